#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QWidget>

#include "base/contact_links.hpp"

class MessageBoxes;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPixmap;
class QPushButton;

// The fifth tab: product card, language selector, quick guide with a sample alert, and the
// contact links. UI thread.
class AboutTab : public QWidget
{
public:
    static const char* const SAMPLE_ALERT;

    // `boxes` gives the dialog seam in use at the time; `show_instructions` opens the guide.
    AboutTab(const ContactLinks& links, const QPixmap& logo, std::function<MessageBoxes&()> boxes,
             std::function<void()> show_instructions, std::filesystem::path language_file,
             QWidget* parent = nullptr);

    // Saves the chosen language and says a restart is needed, or why the language could not
    // be saved; nothing when unchanged.
    void _apply_lang();
    std::string selected_language() const;
    void select_language(const std::string& code);
    // The notifications' switch, beside the language selector; `changed` runs on each flip.
    void add_notifications_switch(bool on, std::function<void(bool)> changed);
    QCheckBox* notifications_switch() const { return notifications_switch_; }
    // Below the language selector: why the saved language could not be read (English is
    // used until a language is applied).
    void show_language_problem(const std::string& problem);
    // The alert history's card, last: "Delete history…" asks first (through the dialog
    // seam), then calls `delete_history`.
    void add_history_card(std::function<void()> delete_history);
    QPushButton* delete_history_button() const { return delete_history_btn_; }
    // The Delete history button's action.
    void _delete_history();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_product_card(const QPixmap& logo);
    void build_language_card();
    void build_guide_card();
    void build_contact_card(const ContactLinks& links);

    std::function<MessageBoxes&()> boxes_;
    std::function<void()> show_instructions_;
    std::filesystem::path language_file_;
    QButtonGroup* lang_var_ = nullptr;
    QHBoxLayout* language_row_ = nullptr;
    QCheckBox* notifications_switch_ = nullptr;
    QLabel* language_problem_ = nullptr;
    QPushButton* delete_history_btn_ = nullptr;
    std::function<void()> delete_history_;
};
