#include "ui/loading_screen.hpp"

#include <cstdio>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "base/paths.hpp"
#include "ui/resources.hpp"
#include "ui/widget_kit.hpp"

namespace fs = std::filesystem;

// Drawn in turn when no GIF frame could be loaded; _animate_gif wraps its index at the same 6.
const char* const LoadingScreen::DOT_PATTERNS[6] = {"●  ○  ○", "●  ●  ○", "●  ●  ●",
                                                    "○  ●  ●", "○  ○  ●", "○  ○  ○"};

namespace {

// A label centred on (fx, fy) of the pop-up, as wide as the pop-up.
void place_centred(QLabel* label, double fx, double fy)
{
    // The size hint depends on text, font and style, so those are set before this is called.
    const QSize hint = label->sizeHint();
    const int h = std::max(hint.height(), 1);
    const int w = LoadingScreen::WIDTH;
    label->setGeometry(static_cast<int>(fx * LoadingScreen::WIDTH) - w / 2,
                       static_cast<int>(fy * LoadingScreen::HEIGHT) - h / 2, w, h);
}

} // namespace

QPoint LoadingScreen::centred_position(QSize screen)
{
    return {(screen.width() - WIDTH) / 2, (screen.height() - HEIGHT) / 2};
}

// _load_gif takes the first of these that is a regular file, so the order is a priority. If the
// working folder cannot be determined, the second entry is just a relative path.
std::vector<fs::path> LoadingScreen::default_gif_candidates()
{
    std::error_code ec;
    return {resource_path("Loading.gif"), fs::current_path(ec) / "Loading.gif",
            get_exe_dir() / "Loading.gif"};
}

LoadingScreen::LoadingScreen(QWidget* parent, const QString& message,
                             std::vector<fs::path> gif_candidates, Steps steps)
    : steps_(steps)
{
    win_ = new QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    win_->setObjectName("vq_loading_screen");
    win_->setAttribute(Qt::WA_ShowWithoutActivating);
    win_->setFixedSize(WIDTH, HEIGHT);
    win_->setStyleSheet(QString("QWidget#vq_loading_screen { background: %1; }").arg(BG));
    win_->setAutoFillBackground(true);
    QPalette pal = win_->palette();
    pal.setColor(QPalette::Window, QColor(BG));
    win_->setPalette(pal);
    QScreen* screen =
        parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen)
        win_->move(centred_position(screen->geometry().size()) + screen->geometry().topLeft());

    const auto lines = message.split('\n');
    anim_ = new QLabel(win_);
    anim_->setObjectName("vq_loading_animation");
    anim_->setAlignment(Qt::AlignCenter);
    anim_->setFont(ui_font(14));
    anim_->setStyleSheet(QString("color: %1; background: %2;").arg(ACCENT, BG));
    anim_->setGeometry(0, static_cast<int>(0.35 * HEIGHT) - 45, WIDTH, 90);

    main_ = new QLabel(lines.value(0), win_);
    main_->setObjectName("vq_loading_main");
    main_->setAlignment(Qt::AlignCenter);
    main_->setFont(ui_font(15, true));
    main_->setStyleSheet(QString("color: #FFFFFF; background: %1;").arg(BG));
    place_centred(main_, 0.5, 0.62);

    const QString sub_text = lines.mid(1).join('\n');
    if (!sub_text.isEmpty()) {
        sub_ = new QLabel(sub_text, win_);
        sub_->setObjectName("vq_loading_sub");
        sub_->setAlignment(Qt::AlignCenter);
        sub_->setFont(ui_font(10));
        sub_->setStyleSheet(QString("color: #8A9BB5; background: %1;").arg(BG));
        place_centred(sub_, 0.5, 0.73);
    }

    const int bar_x = static_cast<int>(0.08 * WIDTH);
    const int bar_y = static_cast<int>(0.89 * HEIGHT);
    auto* track = new QWidget(win_);
    track->setStyleSheet("background: #3D4A5C;");
    track->setAttribute(Qt::WA_StyledBackground);
    track->setGeometry(bar_x, bar_y, BAR_TRACK_W, 5);
    bar_ = new QWidget(win_);
    bar_->setObjectName("vq_loading_bar");
    bar_->setStyleSheet(QString("background: %1;").arg(ACCENT));
    bar_->setAttribute(Qt::WA_StyledBackground);
    bar_->setGeometry(bar_x, bar_y, 0, 5);

    _after_gif = new QTimer(win_);
    _after_gif->setSingleShot(true);
    QObject::connect(_after_gif, &QTimer::timeout, win_, [this] { _animate_gif(); });
    _after_bar = new QTimer(win_);
    _after_bar->setSingleShot(true);
    QObject::connect(_after_bar, &QTimer::timeout, win_, [this] { _animate_bar(); });

    _load_gif(gif_candidates);
    _running = true;
    // The animations start after the wait, so that their first steps are the ones drawn.
    if (!show_and_wait_for_expose())
        return;
    _animate_gif();
    _animate_bar();
    draw_now();
}

// A window system drops paints on a window it has not exposed yet, so wait for the expose
// first (briefly: a window system that never exposes it costs half a second, once).
bool LoadingScreen::show_and_wait_for_expose()
{
    win_->show();
    win_->raise();
    QElapsedTimer waited;
    waited.start();
    // win_ is tested on each turn because a handled event can close the pop-up. User input is held
    // back meanwhile.
    while (win_ && win_->windowHandle() && !win_->windowHandle()->isExposed() &&
           waited.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    return win_ != nullptr;
}

// Drawn now, so it shows even while the caller keeps the UI thread busy.
void LoadingScreen::draw_now()
{
    win_->repaint();
    // Pushes the drawing out to the window system before the caller goes on.
    QGuiApplication::sync();
    shown_.start();
}

int LoadingScreen::remaining_ms(int min_ms) const
{
    if (!shown_.isValid())
        return 0;
    // With min_ms 800, a call 300 ms after drawing gives 500 and one after 900 ms gives 0.
    return static_cast<int>(std::max<qint64>(0, min_ms - shown_.elapsed()));
}

LoadingScreen::~LoadingScreen() { close(); }

void LoadingScreen::_load_gif(const std::vector<fs::path>& candidates)
{
    const fs::path* found = nullptr;
    for (const auto& c : candidates) {
        // The error code makes an unreadable path count as missing instead of throwing.
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) {
            found = &c;
            break;
        }
    }
    if (!found) {
        std::printf("LoadingScreen: 'Loading.gif' not found\n");
        std::fflush(stdout);
        return;
    }
    QImageReader reader(QString::fromStdString(found->string()));
    for (;;) {
        // canRead is also false after the last frame, so it is reported as an error only when
        // nothing has been read yet.
        if (!reader.canRead()) {
            if (_gif_frames.empty()) {
                std::printf("LoadingScreen: cannot load GIF: %s\n",
                            reader.errorString().toUtf8().constData());
                std::fflush(stdout);
            }
            return; // past the last frame
        }
        const QImage frame = reader.read();
        if (frame.isNull()) {
            std::printf("LoadingScreen: cannot load GIF: %s\n",
                        reader.errorString().toUtf8().constData());
            std::fflush(stdout);
            return;
        }
        _gif_frames.push_back(
            lanczos_scaled(frame.convertToFormat(QImage::Format_RGBA8888), 80, 80));
    }
}

void LoadingScreen::_animate_gif()
{
    if (!_running || !win_)
        return;
    int delay = 200;
    if (!_gif_frames.empty()) {
        anim_->setText({});
        anim_->setPixmap(QPixmap::fromImage(_gif_frames[_frame_idx % _gif_frames.size()]));
        delay = 50;
    } else {
        anim_->setText(QString::fromUtf8(DOT_PATTERNS[_frame_idx % 6]));
    }
    ++_frame_idx;
    if (_running && steps_ == Steps::Timed)
        _after_gif->start(delay);
}

void LoadingScreen::_animate_bar()
{
    if (!_running || !win_)
        return;
    _bar_width += 6 * _bar_dir;
    if (_bar_width >= BAR_TRACK_W) {
        _bar_width = BAR_TRACK_W;
        _bar_dir = -1;
    } else if (_bar_width <= 0) {
        _bar_width = 0;
        _bar_dir = 1;
    }
    bar_->resize(_bar_width, 5);
    if (_running && steps_ == Steps::Timed)
        _after_bar->start(12);
}

void LoadingScreen::close()
{
    _running = false;
    // Deleting win_ also deletes its child labels, bars and timers, so the pointers to them must
    // not be used afterwards; a second call finds win_ null and skips this.
    if (win_) {
        _after_gif->stop();
        _after_bar->stop();
        delete win_.data();
    }
    win_ = nullptr;
}
