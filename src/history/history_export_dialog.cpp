#include "history/history_export_dialog.hpp"

#include <thread>

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "base/localisation.hpp"
#include "base/paths.hpp"
#include "ui/message_boxes.hpp"
#include "ui/widget_kit.hpp"

namespace {

constexpr const char* TITLE = "Export CSV";

QDateEdit* day_entry(QWidget* parent, const char* name)
{
    auto* entry = new QDateEdit(QDate::currentDate(), parent);
    entry->setObjectName(name);
    entry->setCalendarPopup(true);
    entry->setDisplayFormat("yyyy-MM-dd");
    entry->setFont(ui_font(9));
    return entry;
}

QString text_of(const char* key) { return qstr(get_text(key)); }

} // namespace

HistoryExportDialog::HistoryExportDialog(std::filesystem::path store,
                                         std::function<MessageBoxes&()> boxes, QWidget* parent)
    : QDialog(parent)
    , store_(std::move(store))
    , boxes_(std::move(boxes))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("history_export_dialog");
    setWindowTitle(TITLE);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(
        QString("QDialog#history_export_dialog { background: %1; }").arg(qstr(THEME.card)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);
    auto* days = new QGridLayout;
    days->setHorizontalSpacing(8);
    from_ = day_entry(this, "export_from");
    to_ = day_entry(this, "export_to");
    // The range never runs backwards: moving one end past the other moves both.
    connect(from_, &QDateEdit::dateChanged, this, [this](QDate day) {
        if (day > to_->date())
            to_->setDate(day);
    });
    connect(to_, &QDateEdit::dateChanged, this, [this](QDate day) {
        if (day < from_->date())
            from_->setDate(day);
    });
    const auto caption = [this](const char* key) {
        auto* l = new QLabel(text_of(key), this);
        l->setFont(ui_font(9));
        l->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_secondary)));
        return l;
    };
    days->addWidget(caption("export_from"), 0, 0);
    days->addWidget(from_, 0, 1);
    days->addWidget(caption("export_to"), 1, 0);
    days->addWidget(to_, 1, 1);
    days->setColumnStretch(2, 1);
    layout->addLayout(days);

    progress_ = new QLabel(text_of("export_hint"), this);
    progress_->setObjectName("export_progress");
    progress_->setFont(ui_font(8));
    progress_->setWordWrap(true);
    progress_->setStyleSheet(QString("color: %1;").arg(qstr(THEME.text_muted)));
    layout->addWidget(progress_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    export_btn_ = create_modern_button(
        this, text_of("export_save"), [this] { choose_file_and_export(); }, "primary");
    export_btn_->setObjectName("export_save");
    auto* close = create_modern_button(
        this, text_of("export_close"), [this] { reject(); }, "secondary");
    close->setObjectName("export_close");
    buttons->addWidget(export_btn_);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

HistoryExportDialog::~HistoryExportDialog()
{
    if (stop_) {
        *stop_ = true;
        QApplication::restoreOverrideCursor();
    }
}

void HistoryExportDialog::reject()
{
    if (stop_)
        *stop_ = true; // what it wrote so far goes with its temporary
    QDialog::reject();
}

void HistoryExportDialog::choose_file_and_export()
{
    if (stop_)
        return;
    const auto from = from_->date().toString(Qt::ISODate);
    const auto to = to_->date().toString(Qt::ISODate);
    auto folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const auto name = "velquor_alerts_" + from + (from == to ? QString() : "_" + to) + ".csv";
    const auto file = boxes_().save_file_name(this, TITLE, QDir(folder).filePath(name),
                                              "CSV (*.csv);;All files (*)");
    if (!file.isEmpty())
        start(file);
}

void HistoryExportDialog::set_busy(bool busy)
{
    export_btn_->setEnabled(!busy);
    from_->setEnabled(!busy);
    to_->setEnabled(!busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void HistoryExportDialog::start(const QString& file)
{
    const auto from_ms = local_day_start_ms(from_->date().toString(Qt::ISODate).toStdString());
    const auto to_ms = local_day_end_ms(to_->date().toString(Qt::ISODate).toStdString());
    if (!from_ms || !to_ms)
        return;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    set_busy(true);
    progress_->setText(text_of("export_running").replace("{rows}", "0"));
    // The thread hands its news to the application object, which outlives this dialog;
    // the dialog may be gone by then.
    QPointer<HistoryExportDialog> self(this);
    std::thread([store = store_, from = *from_ms, to = *to_ms,
                 out = path_from_utf8(file.toStdString()), stop = stop_, self, file] {
        const auto result = export_history_csv(store, from, to, out, [&](std::size_t rows) {
            QMetaObject::invokeMethod(
                qApp,
                [self, rows] {
                    if (self)
                        self->show_progress(rows);
                },
                Qt::QueuedConnection);
            return !*stop;
        });
        QMetaObject::invokeMethod(
            qApp,
            [self, result, file] {
                if (self)
                    self->finished(result, file);
            },
            Qt::QueuedConnection);
    }).detach();
}

void HistoryExportDialog::show_progress(std::size_t rows)
{
    if (stop_)
        progress_->setText(text_of("export_running").replace("{rows}", QString::number(rows)));
}

void HistoryExportDialog::finished(const CsvFileExport& result, const QString& file)
{
    stop_.reset();
    set_busy(false);
    progress_->setText(text_of("export_hint"));
    if (result.stopped)
        return;
    if (result.error) {
        boxes_().error(this, TITLE,
                       "❌ The alerts were not exported: " + qstr(*result.error) + "\n\n" + file +
                           " was left as it was.");
        return;
    }
    boxes_().information(parentWidget() ? parentWidget()->window() : this, TITLE,
                         QString("✅ %1 %2 written to %3")
                             .arg(result.rows)
                             .arg(result.rows == 1 ? "line" : "lines")
                             .arg(file));
    accept();
}
