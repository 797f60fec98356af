#pragma once

#include <optional>

#include <QWidget>

#include "signal/alert_log.hpp"
#include "signal/feedback_monitor.hpp"

class QPlainTextEdit;
class QPushButton;
class QTextEdit;

// "📋 Alert Detail": one alert's fields, the reporting account and the Expert Advisor's
// full report. A snapshot: it does not follow later feedback. Deletes itself on close.
class AlertDetailWindow : public QWidget
{
public:
    static constexpr int COPY_REVERT_MS = 1500;

    // The row as the log keeps it, and the report to show for it, if any.
    AlertDetailWindow(const AlertEntry& entry, const std::optional<FeedbackRecord>& feedback,
                      QWidget* parent = nullptr);

    QTextEdit* detail_box() const { return detail_box_; }
    QPushButton* copy_button() const { return copy_btn_; }
    void copy_detail();

private:
    QTextEdit* detail_box_ = nullptr;
    QPushButton* copy_btn_ = nullptr;
};

// The colour of one line of the report, or empty for the default colour.
QString detail_line_colour(const QString& line);
