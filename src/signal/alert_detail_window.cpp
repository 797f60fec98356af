#include "signal/alert_detail_window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "signal/alert_row.hpp"
#include "ui/theme.hpp"
#include "ui/widget_kit.hpp"

namespace {

QGroupBox* labelled_frame(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    box->setFont(ui_font(9, true));
    box->setStyleSheet(QString("QGroupBox { background: %1; color: #333333; }"
                               "QGroupBox::title { color: #333333; }")
                           .arg(qstr(THEME.card)));
    return box;
}

// Label and value pairs, `per_line` pairs on each grid line.
void fill_pairs(QGroupBox* box, const std::vector<std::pair<QString, QString>>& pairs, int per_line)
{
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(10, 5, 10, 5);
    grid->setHorizontalSpacing(4);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const int row = static_cast<int>(i) / per_line;
        const int col = (static_cast<int>(i) % per_line) * 2;
        auto* label = new QLabel(pairs[i].first, box);
        label->setFont(ui_font(8, true));
        label->setStyleSheet("color: #666666;");
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = new QLabel(pairs[i].second, box);
        value->setTextFormat(Qt::PlainText); // alert and Expert Advisor fields
        value->setFont(ui_font(8));
        value->setStyleSheet("color: #000000; margin-right: 12px;");
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, col);
        grid->addWidget(value, row, col + 1);
    }
}

QPushButton* flat_button(const QString& text, const char* background, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFont(ui_font(9));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QString("QPushButton { color: white; background: %1; border: none; "
                             "padding: 5px 12px; }")
                         .arg(background));
    return b;
}

} // namespace

QString detail_line_colour(const QString& line)
{
    if (line.contains("OK") && !line.contains("FAIL"))
        return "#4ec9b0";
    if (line.contains("FAILED") || line.contains("ERROR"))
        return "#f44747";
    if (line.contains("REJECTED"))
        return "#dcdcaa";
    if (line.contains("[Signal]") || line.contains("[Result]"))
        return "#569cd6";
    return {};
}

AlertDetailWindow::AlertDetailWindow(const AlertEntry& entry,
                                     const std::optional<FeedbackRecord>& feedback, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("alert_detail_window");
    setWindowTitle("📋 Alert Detail");
    resize(620, 450);
    setStyleSheet(QString("QWidget#alert_detail_window { background: %1; }").arg(qstr(THEME.card)));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("detail_header");
    header->setFixedHeight(45);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet("QWidget#detail_header { background: #2c3e50; }");
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(10, 10, 10, 10);
    // The table shows a pending row's age; the window shows that it waits.
    const QString status =
        entry.pending() ? QString("⏳ Waiting for EA feedback...") : qstr(entry.status_text);
    auto* header_label = new QLabel("  " + status, header);
    header_label->setTextFormat(Qt::PlainText);
    header_label->setObjectName("detail_status");
    header_label->setFont(ui_font(11, true));
    header_label->setStyleSheet("color: white;");
    header_layout->addWidget(header_label);
    header_layout->addStretch(1);
    layout->addWidget(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 10, 10, 10);
    body->setSpacing(5);
    layout->addLayout(body, 1);

    auto* info = labelled_frame("Signal Info", this);
    info->setObjectName("signal_info");
    const auto& row = entry.row;
    fill_pairs(info,
               {{"Time:", qstr(full_time_text(row))},
                {"Type:", qstr(row.type)},
                {"Symbol:", qstr(row.symbol)},
                {"Action:", qstr(row.shown_action)},
                {"Lot:", qstr(row.lot)},
                {"Price:", qstr(row.price)},
                {"SL:", qstr(row.sl)},
                {"TP:", qstr(row.tp)}},
               4);
    body->addWidget(info);

    if (feedback) {
        const auto or_na = [](const std::string& s) {
            return s.empty() ? QString("N/A") : qstr(s);
        };
        auto* account = labelled_frame("EA Account", this);
        account->setObjectName("ea_account");
        fill_pairs(account,
                   {{"Account:", or_na(feedback->account)},
                    {"Broker:", or_na(feedback->broker)},
                    {"EA Time:", or_na(feedback->ea_time)},
                    {"Received:", or_na(feedback->received_at)}},
                   2);
        body->addWidget(account);
    }

    auto* log_box = labelled_frame("EA Feedback Detail (Full Log)", this);
    auto* log_layout = new QVBoxLayout(log_box);
    log_layout->setContentsMargins(5, 5, 5, 5);
    detail_box_ = new QTextEdit(log_box);
    detail_box_->setObjectName("detail_box");
    detail_box_->setFont(mono_font(9));
    detail_box_->setFrameShape(QFrame::NoFrame);
    detail_box_->setLineWrapMode(QTextEdit::WidgetWidth);
    detail_box_->setStyleSheet("QTextEdit { color: #d4d4d4; background: #1e1e1e; padding: 8px; }");
    if (feedback && !feedback->detail.empty()) {
        // Inserted as text: append() would render a line that looks like HTML.
        const auto lines = qstr(feedback->detail).split('\n');
        QTextCursor cursor(detail_box_->document());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                cursor.insertBlock();
            const auto colour = detail_line_colour(lines[i]);
            QTextCharFormat format;
            format.setForeground(QColor(colour.isEmpty() ? "#d4d4d4" : colour));
            cursor.insertText(lines[i], format);
        }
    } else {
        detail_box_->setTextColor(QColor("#d4d4d4"));
        detail_box_->setPlainText("⏳ No EA feedback received yet.\n\nPossible reasons:\n"
                                  "• EA has not processed this signal yet\n"
                                  "• EA is not running or not attached to chart\n"
                                  "• Signal file path mismatch\n"
                                  "• Check MT5 Experts tab for EA logs");
    }
    detail_box_->setReadOnly(true);
    log_layout->addWidget(detail_box_);
    body->addWidget(log_box, 1);

    auto* buttons = new QHBoxLayout;
    copy_btn_ = flat_button("📋 Copy", "#3498db", this);
    copy_btn_->setObjectName("copy_btn");
    connect(copy_btn_, &QPushButton::clicked, this, [this] { copy_detail(); });
    auto* close_btn = flat_button("Close", "#95a5a6", this);
    close_btn->setObjectName("close_btn");
    connect(close_btn, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(copy_btn_);
    buttons->addStretch(1);
    buttons->addWidget(close_btn);
    body->addLayout(buttons);
}

void AlertDetailWindow::copy_detail()
{
    QApplication::clipboard()->setText(detail_box_->toPlainText());
    copy_btn_->setText("✅ Copied!");
    QTimer::singleShot(COPY_REVERT_MS, this, [this] { copy_btn_->setText("📋 Copy"); });
}
