#pragma once

#include <filesystem>
#include <string>

#include <QWidget>

#include "app/deployment_settings.hpp"

class MainWindow;
class QButtonGroup;
class QPixmap;
class SignalHub;

// The fifth tab: product card, language selector, quick guide with a sample alert, and the
// contact links. UI thread.
class AboutTab : public QWidget
{
public:
    static const char* const SAMPLE_ALERT;

    AboutTab(SignalHub& hub, const DeploymentSettings& deployment, const QPixmap& logo,
             MainWindow& window, std::filesystem::path language_file, QWidget* parent = nullptr);

    // Saves the chosen language and says a restart is needed; nothing when unchanged.
    void _apply_lang();
    std::string selected_language() const;
    void select_language(const std::string& code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_product_card(const QPixmap& logo);
    void build_language_card();
    void build_guide_card();
    void build_contact_card(const DeploymentSettings& deployment);

    MainWindow& window_;
    std::filesystem::path language_file_;
    QButtonGroup* lang_var_ = nullptr;
};
