#include "shell/main_window.hpp"

#include <algorithm>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "base/app_logger.hpp"
#include "base/console_log.hpp"
#include "base/localisation.hpp"
#include "base/version.hpp"
#include "shell/about_tab.hpp"
#include "shell/instructions_window.hpp"
#include "ui/loading_screen.hpp"
#include "ui/message_boxes.hpp"
#include "ui/resources.hpp"
#include "ui/widget_kit.hpp"

namespace {

const QString VERSION_TEXT = QString("Velquor v") + VELQUOR_VERSION_SHORT;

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

} // namespace

QPoint MainWindow::window_position(QSize screen)
{
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const int x = floor_half(screen.width() - WIDTH);
    const int y = static_cast<int>(0.9 * floor_half(screen.height() - HEIGHT));
    return {x, y < 0 ? 0 : y};
}

MainWindow::MainWindow(MainWindowOptions options, ConsoleLog& console, AppLogger& logger,
                       QWidget* parent)
    : QWidget(parent)
    , options_(std::move(options))
    , console_(console)
    , logger_(logger)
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
    if (!options_.is_admin)
        show_admin_warning();
}

MainWindow::~MainWindow() = default;

void MainWindow::place_on_screen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->geometry();
    QPoint pos = area.topLeft() + window_position(area.size());
    // Before the first show the frame is not known yet: a title bar's height stands in.
    const int known_frame = frameGeometry().height() - height();
    const int frame =
        known_frame > 0 ? known_frame : style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
    const QRect free_area = s->availableGeometry();
    const int h = window_height(free_area.height(), frame);
    if (h < HEIGHT) {
        // A short screen: the whole window with its status bar inside the free area.
        resize(WIDTH, h);
        pos.setY(free_area.top());
    }
    move(pos);
}

int MainWindow::window_height(int available_height, int frame_height)
{
    return std::clamp(available_height - frame_height, MIN_HEIGHT, HEIGHT);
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

    // Tab 0: the webhook card's slot, then the terminals card's.
    webhook_slot_ = slot_frame(_tab_frames[0], "vq_webhook_slot");
    _tab_frames[0]->layout()->addWidget(webhook_slot_);
    _tab_frames[0]->layout()->addItem(
        new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
    terminals_slot_ = slot_frame(_tab_frames[0], "vq_terminals_slot");
    static_cast<QVBoxLayout*>(_tab_frames[0]->layout())->addWidget(terminals_slot_, 1);

    // Scrolled where the window is too short for the whole tab (a laptop, taller CJK lines):
    // squeezed, its cards would draw over one another.
    auto* about_scroll = new QScrollArea(_tab_frames[4]);
    about_scroll->setObjectName("vq_about_scroll");
    about_scroll->setFrameShape(QFrame::NoFrame);
    about_scroll->setWidgetResizable(true);
    about_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    about_scroll->viewport()->setAutoFillBackground(false);
    auto* about = about_tab_ = new AboutTab(
        options_.links, logo_image_, [this]() -> MessageBoxes& { return *boxes_; },
        [this] { show_instructions(); }, options_.language_file, about_scroll);
    set_background(about, qstr(THEME.surface));
    about_scroll->setWidget(about);
    _tab_frames[4]->layout()->addWidget(about_scroll);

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
    title->addWidget(
        label(header, QString("v") + VELQUOR_VERSION_SHORT, ui_font(8), THEME.text_muted));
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
    console_.log_message("⚠️ " + get_text("no_admin_warning"), "WARNING");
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

QWidget* MainWindow::build_status_bar()
{
    auto* bar = new QFrame(this);
    bar->setObjectName("vq_status_bar");
    bar->setFixedHeight(20);
    set_background(bar, qstr(THEME.header_bg));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(6, 0, 6, 0);
    _bottom_status = new QLabel(bar);
    _bottom_status->setObjectName("vq_bottom_status");
    _bottom_status->setFont(ui_font(7));
    row->addWidget(_bottom_status);
    row->addStretch();
    status_bar_ = bar;
    notice_timer_ = new QTimer(this);
    notice_timer_->setSingleShot(true);
    connect(notice_timer_, &QTimer::timeout, this, [this] {
        if (!held_status_.isNull())
            set_label_color(_bottom_status, held_status_, held_color_);
    });
    return bar;
}

void MainWindow::set_label_color(QLabel* l, const QString& text, const QString& color)
{
    l->setText(text);
    l->setStyleSheet(QString("color: %1;").arg(color));
    l->setProperty("vq_color", color);
}

void MainWindow::show_status(const QString& text, const QString& color)
{
    if (notice_timer_ && notice_timer_->isActive()) {
        held_status_ = text;
        held_color_ = color;
        return;
    }
    set_label_color(_bottom_status, text, color);
}

void MainWindow::show_notice_status(const QString& text, const QString& color, int ms)
{
    if (!notice_timer_->isActive()) {
        held_status_ = _bottom_status->text();
        held_color_ = _bottom_status->property("vq_color").toString();
    }
    set_label_color(_bottom_status, text, color);
    notice_timer_->start(ms);
}

void MainWindow::add_status_bar_widget(QWidget* widget)
{
    status_bar_->layout()->addWidget(widget);
}

void MainWindow::_switch_tab(int index)
{
    if (index < 0 || index >= TAB_COUNT)
        return;
    LoadingScreen* popup = nullptr;
    if (index != _current_tab) {
        // The window holds the focus itself: left in a frame about to hide, it would move on
        // to the next entry of the new tab (and clear its placeholder).
        setFocus(Qt::OtherFocusReason);
        popups_.push_back(std::make_unique<LoadingScreen>(this));
        popup = popups_.back().get();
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
    // The MetaTrader tab's lists end at their rows: the room they leave goes to the alerts
    // table, so a short screen still shows several alerts. The Telegram tabs' group lists
    // take theirs.
    root_layout_->setStretchFactor(_tab_container, index == 0 ? 0 : 1);
    root_layout_->setStretchFactor(log_area_, index == 0 ? 1 : 0);
    _current_tab = index;
    setUpdatesEnabled(true);
    // Closed once the new tab is laid out and the pop-up has been seen long enough. The
    // window owns it, so a window that goes first takes it along.
    if (popup)
        QTimer::singleShot(popup->remaining_ms(popup_min_shown_ms_), this, [this, popup] {
            std::erase_if(popups_, [popup](const auto& p) { return p.get() == popup; });
        });
}

void MainWindow::show_instructions()
{
    const int enabled = options_.enabled_terminals ? options_.enabled_terminals() : 0;
    open_instructions_window(this, enabled, options_.is_admin);
}

void MainWindow::on_closing()
{
    if (closing_done_)
        return;
    closing_done_ = true;
    logger_.info("APPLICATION CLOSING - Starting cleanup...");
    for (auto& hook : close_hooks_) {
        try {
            hook();
        } catch (...) {
        }
    }
    logger_.info("APPLICATION CLOSED by user");
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    on_closing();
    event->accept();
    // Ends the event loop even while instruction windows are still open.
    QCoreApplication::exit(0);
}
