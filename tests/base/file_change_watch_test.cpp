#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_change_watch.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough never to run out on a loaded machine when an event is due; an event that
// is not due makes the wait return false only after it, so those use zero.
constexpr auto DUE = 30s;

class Watch : public ::testing::Test
{
protected:
    Watch()
    {
        fs::create_directories(a);
        fs::create_directories(b);
    }
    TempDir dir;
    fs::path a = dir / "a";
    fs::path b = dir / "b";
    FileChangeWatch watch{"mt_feedback.txt"};
};

TEST_F(Watch, OnlyTheNamedFileWrittenInAWatchedFolderCounts)
{
    EXPECT_EQ(watch.watch({a, b, dir / "missing"}), 2u) << "a missing folder is left to polling";
    struct Case
    {
        const char* what;
        std::function<void()> act;
        bool changed;
    };
    const Case cases[] = {
        {"written in place", [&] { write_file(b / "mt_feedback.txt", "1\tOK\tx"); }, true},
        {"renamed into place",
         [&] {
             write_file(a / "feedback.tmp", "2\tOK\tx");
             fs::rename(a / "feedback.tmp", a / "mt_feedback.txt");
         },
         true},
        {"another file", [&] { write_file(a / "mt_signal.txt", "signal"); }, false},
        {"amid a burst of other files",
         [&] {
             for (int i = 0; i < 50; ++i)
                 write_file(b / "mt_signal.txt", "signal " + std::to_string(i));
             write_file(b / "mt_feedback.txt", "5\tOK\tx");
             for (int i = 0; i < 50; ++i)
                 write_file(a / "mt_signal.txt", "signal " + std::to_string(i));
         },
         true},
        {"removed", [&] { fs::remove(a / "mt_feedback.txt"); }, false},
        {"in an unwatched folder", [&] { write_file(dir / "mt_feedback.txt", "3\tOK\tx"); }, false},
        {"in a sub-folder",
         [&] {
             fs::create_directories(a / "sub");
             write_file(a / "sub" / "mt_feedback.txt", "4\tOK\tx");
         },
         false},
    };
    for (const auto& c : cases) {
        c.act();
#ifdef _WIN32
        // A change there may come in several notices, the last ones late (under Wine a
        // removal among them): a notice of an earlier case may still wake this one, and a
        // wake too many costs one pass. Only the wanted wake-ups are checked.
        if (!c.changed) {
            watch.wait(0ms);
            continue;
        }
#endif
        EXPECT_EQ(watch.wait(c.changed ? DUE : 0ms), c.changed) << c.what;
#ifdef __linux__
        // Windows may tell a write in place in two notices.
        EXPECT_FALSE(watch.wait(0ms)) << c.what << ": one change, one wake-up";
#endif
    }
}

TEST_F(Watch, FollowsTheFolderSetAndAFolderThatComesBack)
{
    ASSERT_EQ(watch.watch({a}), 1u);
    EXPECT_EQ(watch.watch({b}), 1u);
    write_file(a / "mt_feedback.txt", "1\tOK\tx");
    EXPECT_FALSE(watch.wait(0ms)) << "a folder let go no longer counts";

    fs::remove_all(b);
    EXPECT_FALSE(watch.wait(0ms));
#ifdef __linux__
    EXPECT_EQ(watch.watched(), 0u) << "the system dropped the removed folder's watch";
#endif
    fs::create_directories(b);
    EXPECT_EQ(watch.watch({b}), 1u);
    write_file(b / "mt_feedback.txt", "1\tOK\tx");
    EXPECT_TRUE(watch.wait(DUE));
}

TEST_F(Watch, WakeEndsTheWaitAtOnce)
{
    watch.watch({a});
    std::thread waker([&] { watch.wake(); });
    EXPECT_FALSE(watch.wait(24h)) << "woken, nothing changed";
    waker.join();
}

} // namespace
