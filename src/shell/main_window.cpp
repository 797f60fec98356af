#include "shell/main_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/about_tab.hpp"
#include "base/app_logger.hpp"
#include "shell/instructions_window.hpp"
#include "ui/loading_screen.hpp"
#include "base/localisation.hpp"
#include "base/version.hpp"
#include "ui/message_boxes.hpp"
#include "ui/resources.hpp"
#include "app/signal_hub.hpp"
#include "ui/widget_kit.hpp"

namespace {

const QString VERSION_TEXT = QString("Velquor v") + VELQUOR_VERSION_SHORT;
const QString READY_TEXT = "  ● Ready  |  " + VERSION_TEXT;
const QString RUNNING_TEXT = "  ● Running  |  " + VERSION_TEXT;

QFrame* colour_strip(QWidget* parent, std::string_view color, int height)
{
    auto* f = new QFrame(parent);
    f->setFixedHeight(height);
    f->setAutoFillBackground(true);
    QPalette p = f->palette();
    p.setColor(QPalette::Window, qcolor(color));
    f->setPalette(p);
    return f;
}

void set_background(QWidget* w, const QString& color)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor(color));
    w->setPalette(p);
}

QLabel* label(QWidget* parent, const QString& text, const QFont& font, std::string_view color)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setStyleSheet(QString("color: %1;").arg(qstr(color)));
    return l;
}

// A frame with a zero-margin vertical layout that other views fill.
QWidget* slot_frame(QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    set_background(w, qstr(THEME.surface));
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return w;
}

QString entry_sheet(bool focus_border)
{
    QString s = QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                        "padding: 2px 3px; }")
                    .arg(qstr(THEME.input_bg), qstr(THEME.text_primary), qstr(THEME.input_border));
    if (focus_border)
        s += QString("QLineEdit:focus { border: 1px solid %1; }").arg(qstr(THEME.primary));
    return s;
}

} // namespace

QPoint MainWindow::window_position(QSize screen)
{
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = floor_half(screen.width() - WIDTH);
    const int y = static_cast<int>(0.9 * floor_half(screen.height() - HEIGHT));
    return {x, y < 0 ? 0 : y};
}

MainWindow::MainWindow(SignalHub& hub, MainWindowOptions options, QWidget* parent)
    : QWidget(parent)
    , hub_(hub)
    , options_(std::move(options))
    , default_boxes_(std::make_unique<MessageBoxes>())
    , boxes_(default_boxes_.get())
{
    setObjectName("vq_main_window");
    setWindowTitle(VERSION_TEXT);
    resize(WIDTH, HEIGHT);
    setMinimumSize(WIDTH, MIN_HEIGHT);
    set_window_icon(this);
    _tab_colors = {qstr(THEME.primary), "#2196F3", "#00ACC1", "#FF9800", "#7C3AED"};
    setup_ui();
    if (!hub_.is_admin())
        show_admin_warning();
}

MainWindow::~MainWindow() { hub_.set_observer(nullptr); }

void MainWindow::place_on_screen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->geometry();
    move(area.topLeft() + window_position(area.size()));
}

void MainWindow::set_message_boxes(MessageBoxes* boxes)
{
    boxes_ = boxes ? boxes : default_boxes_.get();
}

void MainWindow::setup_ui()
{
    set_background(this, qstr(THEME.surface));
    // Slim vertical scroll bars for every scrolled view of the window.
    setStyleSheet(QString("QScrollBar:vertical { background: %1; width: 10px; border: none; "
                          "margin: 0; }"
                          "QScrollBar::handle:vertical { background: %2; min-height: 20px; }"
                          "QScrollBar::handle:vertical:pressed { background: %3; }"
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical "
                          "{ height: 0; border: none; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical "
                          "{ background: none; }")
                      .arg(qstr(THEME.surface), qstr(THEME.divider), qstr(THEME.text_muted)));
    root_layout_ = new QVBoxLayout(this);
    root_layout_->setContentsMargins(0, 0, 0, 0);
    root_layout_->setSpacing(0);

    logo_image_ = load_logo(28, options_.logo_dir);
    header_ = build_header();
    root_layout_->addWidget(header_);
    root_layout_->addWidget(colour_strip(this, THEME.primary, 3));

    root_layout_->addSpacing(10);
    root_layout_->addWidget(build_tab_bar());

    divider_ = new QWidget(this);
    auto* divider_row = new QHBoxLayout(divider_);
    divider_row->setContentsMargins(14, 0, 14, 0);
    divider_row->addWidget(colour_strip(divider_, THEME.divider, 1));
    root_layout_->addWidget(divider_);

    // The login strip: placed by _switch_tab under the divider, with 4 px above it.
    _tg_login_container = slot_frame(this, "vq_tg_login_container");
    _tg_login_container->layout()->setContentsMargins(14, 4, 14, 0);
    _tg_login_container->hide();
    root_layout_->addWidget(_tg_login_container);

    _tab_container = new QWidget(this);
    _tab_container->setObjectName("vq_tab_container");
    auto* tabs_layout = new QVBoxLayout(_tab_container);
    tabs_layout->setContentsMargins(14, 0, 14, 0);
    tabs_layout->setSpacing(0);
    for (int i = 0; i < TAB_COUNT; ++i) {
        _tab_frames[i] = slot_frame(_tab_container, "vq_tab_frame");
        _tab_frames[i]->setProperty("vq_tab", i);
        _tab_frames[i]->hide();
        tabs_layout->addWidget(_tab_frames[i], 1);
    }
    root_layout_->addWidget(_tab_container, 1);

    // Tab 0: the webhook card, then the terminals card's slot.
    create_webhook_section(_tab_frames[0]);
    _tab_frames[0]->layout()->addItem(
        new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    terminals_slot_ = slot_frame(_tab_frames[0], "vq_terminals_slot");
    static_cast<QVBoxLayout*>(_tab_frames[0]->layout())->addWidget(terminals_slot_, 1);

    auto* about = about_tab_ = new AboutTab(
        options_.links, logo_image_, [this]() -> MessageBoxes& { return *boxes_; },
        [this] { show_instructions(); }, options_.language_file, _tab_frames[4]);
    _tab_frames[4]->layout()->addWidget(about);

    log_area_ = new QWidget(this);
    auto* log_layout = new QVBoxLayout(log_area_);
    log_layout->setContentsMargins(14, 4, 14, 0);
    _log_frame = slot_frame(log_area_, "vq_log_frame");
    log_layout->addWidget(_log_frame);
    root_layout_->addWidget(log_area_);

    _current_tab = 0;
    _switch_tab(0);
    root_layout_->addSpacing(4);
    root_layout_->addWidget(build_status_bar());

    blink_timer_ = new QTimer(this);
    blink_timer_->setSingleShot(true);
    connect(blink_timer_, &QTimer::timeout, this, [this] { _blink_step(); });
}

QWidget* MainWindow::build_header()
{
    auto* header = new QFrame(this);
    header->setObjectName("vq_header");
    header->setFixedHeight(54);
    set_background(header, qstr(THEME.header_bg));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 12, 0);
    row->setSpacing(0);

    if (!logo_image_.isNull()) {
        row->addSpacing(16);
        auto* logo = new QLabel(header);
        logo->setObjectName("vq_header_logo");
        logo->setPixmap(logo_image_);
        logo->setFixedSize(28, 28);
        row->addWidget(logo);
        row->addSpacing(10);
    } else {
        row->addSpacing(18);
        auto* square = colour_strip(header, THEME.header_accent, 8);
        square->setObjectName("vq_header_square");
        square->setFixedWidth(8);
        row->addWidget(square);
        row->addSpacing(10);
    }

    auto* title = new QVBoxLayout;
    title->setSpacing(0);
    title->addStretch();
    title->addWidget(label(header, "Velquor", ui_font(13, true), THEME.header_fg));
    title->addWidget(label(header, QString("v") + VELQUOR_VERSION_SHORT, ui_font(8), THEME.text_muted));
    title->addStretch();
    row->addLayout(title);
    row->addStretch();

    auto* home = new QPushButton("🌐 Home", header);
    home->setObjectName("vq_home_button");
    home->setFont(ui_font(8));
    home->setCursor(Qt::PointingHandCursor);
    home->setFlat(true);
    set_button_colors(home, "#2D2D44", "#B8C0CC");
    set_button_shape(home, 10, 2, "#3D3D54", "#FFFFFF");
    add_hover_effect(home, "#2D2D44", "#3D3D54");
    const QString url = QString::fromStdString(options_.links.home_url);
    connect(home, &QPushButton::clicked, this, [url] { open_home_url(url); });
    row->addWidget(home);
    return header;
}

void MainWindow::show_admin_warning()
{
    admin_band_ = new QFrame(this);
    admin_band_->setObjectName("vq_admin_band");
    set_background(admin_band_, "#FFA726");
    auto* l = new QVBoxLayout(admin_band_);
    l->setContentsMargins(14, 5, 14, 5);
    auto* text = label(admin_band_, "⚠️ " + QString::fromStdString(get_text("no_mt_warning")),
                       ui_font(9), THEME.text_primary);
    text->setWordWrap(true);
    l->addWidget(text);
    root_layout_->insertWidget(root_layout_->indexOf(header_) + 1, admin_band_);
    hub_.log_message("⚠️ " + get_text("no_admin_warning"), "WARNING");
}

QWidget* MainWindow::build_tab_bar()
{
    static const char* const fixed_captions[] = {
        nullptr, "Telegram\n→ MetaTrader", "Tradingview\n→ Telegram", "Multi Account", "About"};
    auto* bar = new QWidget(this);
    bar->setObjectName("vq_tab_bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(0);
    for (int i = 0; i < TAB_COUNT; ++i) {
        auto* column = new QWidget(bar);
        auto* col = new QVBoxLayout(column);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        const QString caption = i == 0 ? QString::fromStdString(get_text("tab_metatrader"))
                                       : QString::fromUtf8(fixed_captions[i]);
        auto* cap = new QLabel(caption, column);
        cap->setObjectName("vq_tab_caption");
        cap->setAlignment(Qt::AlignCenter);
        cap->setFont(ui_font(10, true));
        cap->setCursor(Qt::PointingHandCursor);
        cap->setProperty("vq_tab", i);
        cap->installEventFilter(this);
        _tab_btns[i] = cap;
        _tab_lines[i] = colour_strip(column, THEME.surface, 3);
        col->addWidget(cap);
        col->addWidget(_tab_lines[i]);
        row->addWidget(column);
    }
    row->addStretch();
    // Where the faces are wider than Segoe UI, narrow the captions' side padding rather
    // than clip the last tab.
    int text_width = 0;
    for (auto* cap : _tab_btns) {
        const QFontMetrics fm(cap->font());
        int widest = 0;
        for (const auto& line : cap->text().split('\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
        text_width += widest + 2;
    }
    const int room = WIDTH - 28 - text_width;
    tab_pad_x_ = std::clamp(room / (2 * TAB_COUNT), 2, 14);
    return bar;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        const auto tab = watched->property("vq_tab");
        if (me->button() == Qt::LeftButton && tab.isValid() && qobject_cast<QLabel*>(watched)) {
            _switch_tab(tab.toInt());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::create_webhook_section(QWidget* parent)
{
    auto [shadow, card] = create_card(parent, QString::fromStdString(get_text("webhook_server")));
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 4, 12, 10);
    box->setSpacing(6);

    auto* row1 = new QHBoxLayout;
    row1->setSpacing(0);
    row1->addWidget(
        label(card, QString::fromStdString(get_text("port")), ui_font(9), THEME.text_secondary));
    row1->addSpacing(6);
    port_entry_ = new QLineEdit(card);
    port_entry_->setObjectName("vq_port_entry");
    port_entry_->setFont(mono_font(9));
    port_entry_->setStyleSheet(entry_sheet(true));
    port_entry_->setFixedWidth(port_entry_->fontMetrics().horizontalAdvance("000000") + 12);
    port_entry_->setText(QString::number(hub_.is_admin() ? 80 : 8080));
    row1->addWidget(port_entry_);
    row1->addSpacing(10);
    server_btn_ = create_modern_button(
        card, QString::fromStdString(get_text("start_server")), [this] { toggle_server(); },
        "primary", "▶");
    server_btn_->setObjectName("vq_server_btn");
    row1->addWidget(server_btn_);
    row1->addStretch();
    auto* guide = create_modern_button(
        card, "", [this] { show_instructions(); }, "blue", "📖");
    guide->setObjectName("vq_instructions_btn");
    row1->addWidget(guide);
    box->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    row2->addWidget(label(card, "URL:", ui_font(9), THEME.text_secondary));
    url_entry_ = new QLineEdit(card);
    url_entry_->setObjectName("vq_url_entry");
    url_entry_->setReadOnly(true);
    url_entry_->setFont(mono_font(8));
    url_entry_->setStyleSheet(entry_sheet(false));
    url_entry_->setText(QString::fromStdString(hub_.lifecycle().webhook_url()));
    row2->addWidget(url_entry_, 1);
    box->addLayout(row2);

    status_label_ = label(card, QString::fromStdString(get_text("server_not_running")), ui_font(8),
                          THEME.text_muted);
    status_label_->setObjectName("vq_status_label");
    box->addWidget(status_label_);

    parent->layout()->addWidget(shadow);
}

QWidget* MainWindow::build_status_bar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName("vq_status_bar");
    bar->setFixedHeight(20);
    set_background(bar, qstr(THEME.header_bg));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 0, 6, 0);
    _bottom_status = new QLabel(READY_TEXT, bar);
    _bottom_status->setObjectName("vq_bottom_status");
    _bottom_status->setFont(ui_font(7));
    set_label_color(_bottom_status, READY_TEXT, "#EF4444");
    row->addWidget(_bottom_status);
    row->addStretch();
    return bar;
}

void MainWindow::set_label_color(QLabel* l, const QString& text, const QString& color)
{
    l->setText(text);
    l->setStyleSheet(QString("color: %1;").arg(color));
    l->setProperty("vq_color", color);
}

void MainWindow::_switch_tab(int index)
{
    if (index < 0 || index >= TAB_COUNT)
        return;
    std::shared_ptr<LoadingScreen> popup;
    if (index != _current_tab) {
        popup = std::make_shared<LoadingScreen>(this);
        ++loading_screens_opened_;
    }
    setUpdatesEnabled(false);
    for (auto* f : _tab_frames)
        f->hide();
    _tab_frames[index]->show();
    for (int i = 0; i < TAB_COUNT; ++i) {
        const QString color = i == index ? _tab_colors[i] : qstr(THEME.tab_inactive_fg);
        _tab_btns[i]->setStyleSheet(QString("QLabel { color: %1; background: %2; "
                                            "padding: 10px %3px; }")
                                        .arg(color, qstr(THEME.surface))
                                        .arg(tab_pad_x_));
        QPalette p = _tab_lines[i]->palette();
        p.setColor(QPalette::Window, i == index ? QColor(_tab_colors[i]) : qcolor(THEME.surface));
        _tab_lines[i]->setPalette(p);
    }
    _tg_login_container->setVisible(index == 1 || index == 2);
    log_area_->setVisible(index <= 2);
    _current_tab = index;
    setUpdatesEnabled(true);
    if (popup)
        QTimer::singleShot(0, this, [popup] { popup->close(); });
}

void MainWindow::toggle_server()
{
    if (hub_.lifecycle().server_running())
        stop_server();
    else
        start_server();
}

void MainWindow::start_server()
{
    hub_.lifecycle().start_server(port_entry_->text().toStdString(), *this);
}

void MainWindow::stop_server() { hub_.lifecycle().stop_server(*this); }

void MainWindow::show_instructions()
{
    open_instructions_window(this, static_cast<int>(hub_.terminals().enabled_count()),
                             hub_.is_admin());
}

bool MainWindow::confirm_port_80(const std::string& title, const std::string& text)
{
    return boxes_->question(this, QString::fromStdString(title), QString::fromStdString(text));
}

void MainWindow::show_error(const std::string& title, const std::string& text)
{
    boxes_->error(this, QString::fromStdString(title), QString::fromStdString(text));
}

void MainWindow::set_port(int port) { port_entry_->setText(QString::number(port)); }

void MainWindow::set_webhook_url(const std::string& url)
{
    url_entry_->setText(QString::fromStdString(url));
    url_entry_->setCursorPosition(0);
}

void MainWindow::show_local_ip_status(const std::string& text)
{
    set_label_color(status_label_, QString::fromStdString(text), qstr(THEME.error));
}

void MainWindow::server_started(int port, const std::string&)
{
    server_btn_->setText("■ STOP");
    set_button_colors(server_btn_, qstr(THEME.error));
    set_label_color(status_label_, "✅ Running on port " + QString::number(port),
                    qstr(THEME.success));
    _start_status_blink();
}

void MainWindow::server_stopped()
{
    server_btn_->setText("▶ " + QString::fromStdString(get_text("start_server")));
    set_button_colors(server_btn_, qstr(THEME.primary));
    set_label_color(status_label_, QString::fromStdString(get_text("server_not_running")),
                    qstr(THEME.text_muted));
    set_label_color(_bottom_status, READY_TEXT, "#EF4444");
    blink_timer_->stop();
}

void MainWindow::connectivity_changed(bool online, int port)
{
    QMetaObject::invokeMethod(
        this,
        [this, online, port] {
            // A change found just before a stop must not overwrite "Server not running".
            if (!hub_.lifecycle().server_running())
                return;
            if (online)
                set_label_color(status_label_, "✅ Running on port " + QString::number(port),
                                qstr(THEME.success));
            else
                set_label_color(status_label_, "⚠️ No internet!", qstr(THEME.error));
        },
        Qt::QueuedConnection);
}

void MainWindow::alert_logged(const AlertRow& row)
{
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            if (alert_sink_)
                alert_sink_(row);
        },
        Qt::QueuedConnection);
}

void MainWindow::_start_status_blink()
{
    _blink_state = true;
    _blink_step();
}

void MainWindow::_blink_step()
{
    if (!hub_.lifecycle().server_running()) {
        set_label_color(_bottom_status, READY_TEXT, "#EF4444");
        return;
    }
    set_label_color(_bottom_status, RUNNING_TEXT, _blink_state ? "#10B981" : "#059669");
    _blink_state = !_blink_state;
    blink_timer_->start(1000);
}

bool MainWindow::blink_active() const { return blink_timer_->isActive(); }

void MainWindow::on_closing()
{
    if (closing_done_)
        return;
    closing_done_ = true;
    auto& logger = hub_.logger();
    logger.info("APPLICATION CLOSING - Starting cleanup...");
    try {
        hub_.cleanup_signal_files();
    } catch (...) {
    }
    for (auto& hook : close_hooks_) {
        try {
            hook();
        } catch (...) {
        }
    }
    logger.info("APPLICATION CLOSED by user");
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    on_closing();
    event->accept();
    // Ends the event loop even while instruction windows are still open.
    QCoreApplication::exit(0);
}
