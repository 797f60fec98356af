#pragma once

#include <filesystem>
#include <functional>

#include <QWidget>

#include "webhook/webhook_access.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The webhook card's access rows: the secret-token switch with the token and a "new token"
// button, and the allowed-sources check box with the user's own addresses. Every change is
// applied to the running server at once and saved to the settings file. UI thread.
class WebhookAccessCard : public QWidget
{
public:
    WebhookAccessCard(WebhookAccess& access, std::filesystem::path settings_file,
                      QWidget* parent = nullptr);

    // Called after every applied change (the shown URL carries the token).
    void set_on_changed(std::function<void()> changed) { changed_ = std::move(changed); }
    // The deployer's token or sources are in force: the rows show what is and take no
    // change, so nothing of the deployer's is copied into the user's file.
    void show_fixed(const QString& note);

    QCheckBox* protect_box() const { return protect_box_; }
    QLineEdit* token_entry() const { return token_entry_; }
    QPushButton* new_token_btn() const { return new_token_btn_; }
    QCheckBox* sources_box() const { return sources_box_; }
    QLineEdit* sources_entry() const { return sources_entry_; }
    QLabel* problem_label() const { return problem_label_; }

private:
    void show_new_token_enabled(bool on);
    void new_token();
    // Takes the widgets' state; keeps the previous settings and says why when invalid.
    void apply();
    void show_settings(const AccessSettings& settings);

    WebhookAccess& access_;
    const std::filesystem::path settings_file_;
    std::function<void()> changed_;
    std::string token_;
    bool keep_file_aside_ = false; // the file could not be read: move it before a save
    QCheckBox* protect_box_ = nullptr;
    QLineEdit* token_entry_ = nullptr;
    QPushButton* new_token_btn_ = nullptr;
    QCheckBox* sources_box_ = nullptr;
    QLineEdit* sources_entry_ = nullptr;
    QLabel* problem_label_ = nullptr;
};
