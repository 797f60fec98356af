#pragma once

#include <filesystem>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>

class QLabel;
class QTimer;
class QWidget;

// The borderless busy pop-up: a GIF (or six dot patterns), a two-line message and an
// orange bar sliding back and forth. Opens on construction; close() ends it. UI thread.
class LoadingScreen
{
public:
    static constexpr const char* BG = "#2D3446";
    static constexpr const char* ACCENT = "#E8720C";
    static constexpr int WIDTH = 360;
    static constexpr int HEIGHT = 320;
    static constexpr int BAR_TRACK_W = WIDTH * 84 / 100; // 302
    static const char* const DOT_PATTERNS[6];
    // Shorter than this, a pop-up reads as a flicker.
    static constexpr int MIN_SHOWN_MS = 250;

    enum class Steps
    {
        Timed,    // the animations run on their timers
        OnlyCalled // each step only when _animate_gif or _animate_bar is called (tests)
    };

    // The message's first line is the main text, the rest the sub text.
    explicit LoadingScreen(
        QWidget* parent, const QString& message = "Velquor\nAutomation Trading",
        std::vector<std::filesystem::path> gif_candidates = default_gif_candidates(),
        Steps steps = Steps::Timed);
    ~LoadingScreen();
    LoadingScreen(const LoadingScreen&) = delete;
    LoadingScreen& operator=(const LoadingScreen&) = delete;

    // Stops both animations and destroys the pop-up; safe to call again.
    void close();

    // How much longer the pop-up must stay to have been on screen `min_ms` since it was
    // drawn; 0 once that has passed.
    int remaining_ms(int min_ms = MIN_SHOWN_MS) const;

    // Top-left corner that centres the pop-up on a screen of that size.
    static QPoint centred_position(QSize screen);
    // Loading.gif in the resource directory, the working directory, the executable's.
    static std::vector<std::filesystem::path> default_gif_candidates();

    // One step of each animation; the timers call these.
    void _animate_gif();
    void _animate_bar();

    QWidget* window() const { return win_; }
    QLabel* animation_label() const { return anim_; }
    QLabel* main_label() const { return main_; }
    QLabel* sub_label() const { return sub_; }
    int bar_width() const { return _bar_width; }
    int bar_direction() const { return _bar_dir; }
    int gif_frame_count() const { return static_cast<int>(_gif_frames.size()); }
    bool running() const { return _running; }

private:
    void _load_gif(const std::vector<std::filesystem::path>& candidates);
    bool show_and_wait_for_expose();
    void draw_now();

    Steps steps_ = Steps::Timed;
    QPointer<QWidget> win_;
    QLabel* anim_ = nullptr;
    QLabel* main_ = nullptr;
    QLabel* sub_ = nullptr;
    QWidget* bar_ = nullptr;
    QTimer* _after_gif = nullptr;
    QTimer* _after_bar = nullptr;
    bool _running = false;
    std::vector<QImage> _gif_frames;
    int _frame_idx = 0;
    int _bar_width = 0;
    int _bar_dir = 1;
    QElapsedTimer shown_;
};
