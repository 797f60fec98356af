#include "shell/notifier_window.hpp"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "shell/main_window.hpp"
#include "ui/widget_kit.hpp"

namespace {

// A label that opens the events list when clicked.
class ClickLabel : public QLabel
{
public:
    ClickLabel(const QString& text, std::function<void()> clicked, QWidget* parent)
        : QLabel(text, parent)
        , clicked_(std::move(clicked))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton)
            clicked_();
    }

private:
    std::function<void()> clicked_;
};

QIcon tray_icon_for(const QWidget& window)
{
    if (!window.windowIcon().isNull())
        return window.windowIcon();
    // The tray refuses an empty icon: the brand square stands in.
    QPixmap square(32, 32);
    square.fill(QColor(qstr(THEME.primary)));
    return QIcon(square);
}

} // namespace

Notifier::Notifier(MainWindow& window, bool enabled, bool use_tray, SteadyClock clock)
    : QObject(&window)
    , window_(window)
    , enabled_(enabled)
    , clock_(std::move(clock))
{
    events_button_ = new ClickLabel(
        "🔔 Events", [this] { show_events(); }, &window);
    events_button_->setObjectName("events_button");
    events_button_->setFont(ui_font(7));
    events_button_->setStyleSheet("color: #94A3B8;");
    events_button_->setToolTip("The last " + QString::number(EVENTS_KEPT) +
                               " failures the window reported");
    window.add_status_bar_widget(events_button_);

    if (use_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(tray_icon_for(window), this);
        tray_->setToolTip("Velquor");
        auto* menu = new QMenu(&window);
        menu->addAction("Show window", [w = &window] {
            w->showNormal();
            w->raise();
            w->activateWindow();
        });
        menu->addAction("Quit", [w = &window] { w->close(); });
        tray_->setContextMenu(menu);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [w = &window](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick) {
                        w->showNormal();
                        w->raise();
                        w->activateWindow();
                    }
                });
        tray_->show();
    }
}

Notifier::~Notifier() = default;

void Notifier::post(Notice notice)
{
    QMetaObject::invokeMethod(
        this, [this, notice = std::move(notice)] { show_notice(notice); }, Qt::QueuedConnection);
}

void Notifier::slave_failed(const std::string& slave, const std::string& reason)
{
    QMetaObject::invokeMethod(
        this,
        [this, slave, reason] {
            const auto now = clock_();
            const auto it = slave_shown_.find(slave);
            if (it != slave_shown_.end() && now - it->second < SLAVE_QUIET)
                return;
            slave_shown_[slave] = now;
            show_notice({NoticeKind::SlaveFailed, "Slave relay failed",
                         QString::fromStdString(slave + ": " + reason)});
        },
        Qt::QueuedConnection);
}

void Notifier::show_notice(const Notice& notice, bool alert)
{
    const auto line = QDateTime::currentDateTime().toString("HH:mm:ss") + "  " + notice.title +
                      ": " + notice.text;
    events_.push_front(line);
    if (events_.size() > static_cast<std::size_t>(EVENTS_KEPT))
        events_.pop_back();
    if (events_list_) {
        events_list_->insertItem(0, line);
        while (events_list_->count() > EVENTS_KEPT)
            delete events_list_->takeItem(events_list_->count() - 1);
    }
    events_button_->setText("🔔 Events (" + QString::number(events_.size()) + ")");
    if (!enabled_ || !alert)
        return;
    const auto channel = tray_ ? NoticeChannel::Balloon : NoticeChannel::StatusBar;
    if (tray_) {
        const auto icon = notice.kind == NoticeKind::TradeFailed ? QSystemTrayIcon::Critical
                                                                 : QSystemTrayIcon::Warning;
        tray_->showMessage(notice.title, notice.text, icon, STATUS_BAR_MS);
    } else {
        // A trade's outcome carries its own icon.
        const QString icon = notice.kind == NoticeKind::TradeFailed ? "" : "⚠️ ";
        window_.show_notice_status("  " + icon + notice.title + ": " + notice.text, "#F59E0B",
                                   STATUS_BAR_MS);
    }
    if (recorder_)
        recorder_(notice, channel);
}

QStringList Notifier::events() const
{
    QStringList list;
    for (const auto& e : events_)
        list << e;
    return list;
}

QWidget* Notifier::show_events()
{
    if (!events_window_) {
        events_window_ = new QWidget(&window_, Qt::Window);
        events_window_->setObjectName("events_window");
        events_window_->setWindowTitle("Events");
        events_window_->resize(460, 300);
        auto* layout = new QVBoxLayout(events_window_);
        events_list_ = new QListWidget(events_window_);
        events_list_->setObjectName("events_list");
        events_list_->setWordWrap(true);
        events_list_->addItems(events());
        layout->addWidget(events_list_);
    }
    centre_over(events_window_, &window_);
    events_window_->show();
    events_window_->raise();
    return events_window_;
}
