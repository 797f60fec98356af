#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>

#include "history/history_csv.hpp"

class MessageBoxes;
class QDateEdit;
class QLabel;
class QPushButton;

// "Export CSV": a range of days (today at first) of the alert history to a CSV file the
// user picks. The export runs on a thread of its own with a busy cursor and a count of the
// lines so far; a file that cannot be written is said in a dialog, and the file chosen keeps
// what it held. Closing the dialog stops an export under way. UI thread; deletes itself.
class HistoryExportDialog : public QDialog
{
public:
    HistoryExportDialog(std::filesystem::path store, std::function<MessageBoxes&()> boxes,
                        QWidget* parent = nullptr);
    ~HistoryExportDialog() override;

    QDateEdit* from_date() const { return from_; }
    QDateEdit* to_date() const { return to_; }
    QPushButton* export_button() const { return export_btn_; }
    QLabel* progress_label() const { return progress_; }
    bool exporting() const { return static_cast<bool>(stop_); }

    // Asks where to save (through the dialog seam), then exports the chosen days there.
    void choose_file_and_export();

protected:
    void reject() override;

private:
    void start(const QString& file);
    void show_progress(std::size_t rows);
    void finished(const CsvFileExport& result, const QString& file);
    void set_busy(bool busy);

    std::filesystem::path store_;
    std::function<MessageBoxes&()> boxes_;
    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QLabel* progress_ = nullptr;
    // Set while an export runs; the thread stops at its next count once it is true.
    std::shared_ptr<std::atomic<bool>> stop_;
};
