#include "base/file_change_watch.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#ifdef _WIN32
#include "base/windows_api.hpp"
#elif defined(__linux__)
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

int remaining_ms(SteadyClock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
}

} // namespace

#ifdef __linux__

struct FileChangeWatch::Impl
{
    explicit Impl(std::string name)
        : file_name(std::move(name))
        , fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }
    ~Impl()
    {
        if (fd >= 0)
            ::close(fd); // takes every watch with it
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    const std::string file_name;
    const int fd;
    const int wake_fd;

    mutable std::mutex folders_mutex; // guards wd_of
    std::map<fs::path, int> wd_of;

    // Without the descriptors waits fall back on a plain timed wait.
    std::mutex woken_mutex; // guards woken
    std::condition_variable woken_cv;
    bool woken = false;

    // Under folders_mutex.
    void drop_wd(int wd, bool remove_from_kernel)
    {
        for (auto it = wd_of.begin(); it != wd_of.end();)
            it = it->second == wd ? wd_of.erase(it) : std::next(it);
        if (remove_from_kernel)
            inotify_rm_watch(fd, wd);
    }

    // True when wake() was called (the wake descriptor was ready), which is then undone.
    bool take_wake(const pollfd& polled) const
    {
        if (!(polled.revents & POLLIN))
            return false;
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wake_fd, &count, sizeof count);
        return true;
    }

    // Counts a wake-up for other files only; true once they come as a burst. Waiting thread.
    bool in_burst()
    {
        const auto now = SteadyClock::now();
        if (now - burst_start > SETTLE) {
            burst_start = now;
            burst_wakes = 0;
        }
        return ++burst_wakes > BURST_WAKES;
    }
    SteadyClock::time_point burst_start{};
    int burst_wakes = 0;

    // Reads every queued event; true when one was our file written.
    bool drain()
    {
        alignas(inotify_event) char buffer[8192];
        bool changed = false;
        for (;;) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return changed; // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    changed = true; // events were lost: a pass finds out what changed
                    continue;
                }
                if (event->mask & (IN_IGNORED | IN_MOVE_SELF)) {
                    // The folder went or moved away: watched again by path at the next watch().
                    std::lock_guard lock(folders_mutex);
                    drop_wd(event->wd, (event->mask & IN_MOVE_SELF) != 0);
                    continue;
                }
                if (event->len > 0 && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) &&
                    file_name == event->name)
                    changed = true;
            }
        }
    }
};

FileChangeWatch::FileChangeWatch(std::string file_name)
    : impl_(std::make_unique<Impl>(std::move(file_name)))
{
}

FileChangeWatch::~FileChangeWatch() = default;

std::size_t FileChangeWatch::watch(const std::vector<fs::path>& folders)
{
    std::lock_guard lock(impl_->folders_mutex);
    if (impl_->fd < 0)
        return 0;
    const std::set<fs::path> wanted(folders.begin(), folders.end());
    for (auto it = impl_->wd_of.begin(); it != impl_->wd_of.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        const int wd = it->second;
        it = impl_->wd_of.erase(it);
        // Two names of one folder share the kernel's watch.
        const bool shared = std::any_of(impl_->wd_of.begin(), impl_->wd_of.end(),
                                        [wd](const auto& entry) { return entry.second == wd; });
        if (!shared)
            inotify_rm_watch(impl_->fd, wd);
    }
    for (const auto& folder : wanted) {
        if (impl_->wd_of.count(folder))
            continue;
        const int wd = inotify_add_watch(impl_->fd, folder.c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd >= 0)
            impl_->wd_of.emplace(folder, wd);
    }
    return impl_->wd_of.size();
}

bool FileChangeWatch::wait(std::chrono::milliseconds limit)
{
    const auto deadline = SteadyClock::now() + limit;
    if (impl_->fd < 0 || impl_->wake_fd < 0) {
        std::unique_lock lock(impl_->woken_mutex);
        impl_->woken_cv.wait_until(lock, deadline, [&] { return impl_->woken; });
        impl_->woken = false;
        return false;
    }
    for (;;) {
        pollfd fds[2] = {{impl_->wake_fd, POLLIN, 0}, {impl_->fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, remaining_ms(deadline));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0 && impl_->take_wake(fds[0]))
            return false;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            if (impl_->drain())
                return true;
            // Other files of the folder changed (the signal files written beside ours, a
            // few per alert). Past a few wake-ups for them within a SETTLE (a burst of
            // alerts) the folders are heard at most once a SETTLE, so the burst wakes this
            // thread, and makes the writers wake it, that often and not once a file. Ours,
            // written meanwhile, waits in the queue that long at most.
            if (!impl_->in_burst())
                continue;
            pollfd wake = {impl_->wake_fd, POLLIN, 0};
            const int settle = std::min(remaining_ms(deadline), static_cast<int>(SETTLE.count()));
            if (::poll(&wake, 1, settle) > 0 && impl_->take_wake(wake))
                return false;
        }
        if (SteadyClock::now() >= deadline)
            return false;
    }
}

void FileChangeWatch::wake()
{
    if (impl_->fd >= 0 && impl_->wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(impl_->wake_fd, &one, sizeof one);
        return;
    }
    {
        std::lock_guard lock(impl_->woken_mutex);
        impl_->woken = true;
    }
    impl_->woken_cv.notify_all();
}

std::size_t FileChangeWatch::watched() const
{
    std::lock_guard lock(impl_->folders_mutex);
    return impl_->wd_of.size();
}

#elif defined(_WIN32)

namespace {

constexpr ULONG_PTR WAKE_KEY = 0;

} // namespace

struct FileChangeWatch::Impl
{
    struct Folder
    {
        HANDLE dir = INVALID_HANDLE_VALUE;
        OVERLAPPED overlapped{};
        ULONG_PTR key = 0;
        alignas(DWORD) unsigned char buffer[16 * 1024];
    };

    explicit Impl(std::string name)
        : file_name(fs::path(name).wstring())
        , port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1))
    {
    }
    ~Impl()
    {
        std::lock_guard lock(folders_mutex);
        for (auto& [path, folder] : folders)
            close(*folder);
        if (port)
            CloseHandle(port);
    }

    const std::wstring file_name;
    const HANDLE port;

    mutable std::mutex folders_mutex; // guards folders and next_key
    std::map<fs::path, std::unique_ptr<Folder>> folders;
    ULONG_PTR next_key = 1;

    static bool arm(Folder& folder)
    {
        folder.overlapped = OVERLAPPED{};
        return ReadDirectoryChangesW(folder.dir, folder.buffer, sizeof folder.buffer, FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                         FILE_NOTIFY_CHANGE_SIZE,
                                     nullptr, &folder.overlapped, nullptr) != 0;
    }

    // Cancels the folder's read and waits until the system is done with its buffer; the
    // cancelled read's packet still comes through the port, under a key nobody knows then.
    static void close(Folder& folder)
    {
        CancelIoEx(folder.dir, &folder.overlapped);
        DWORD bytes = 0;
        GetOverlappedResult(folder.dir, &folder.overlapped, &bytes, TRUE);
        CloseHandle(folder.dir);
    }

    // Under folders_mutex.
    std::unique_ptr<Folder> open(const fs::path& path)
    {
        auto folder = std::make_unique<Folder>();
        folder->dir =
            CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (folder->dir == INVALID_HANDLE_VALUE)
            return nullptr;
        folder->key = next_key++;
        if (!CreateIoCompletionPort(folder->dir, port, folder->key, 0) || !arm(*folder)) {
            CloseHandle(folder->dir); // no read pending
            return nullptr;
        }
        return folder;
    }

    bool names_our_file(const Folder& folder, DWORD bytes) const
    {
        for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
            const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(folder.buffer + at);
            const int length = static_cast<int>(info->FileNameLength / sizeof(WCHAR));
            if (info->Action != FILE_ACTION_REMOVED &&
                info->Action != FILE_ACTION_RENAMED_OLD_NAME &&
                CompareStringOrdinal(info->FileName, length, file_name.c_str(),
                                     static_cast<int>(file_name.size()), TRUE) == CSTR_EQUAL)
                return true;
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
        return false;
    }

    // One completed read: true when it names our file. Re-arms the folder, or lets it go
    // (watched again by path at the next watch()) when it cannot be.
    bool completed(ULONG_PTR key, bool ok, DWORD bytes)
    {
        std::lock_guard lock(folders_mutex);
        const auto it = std::find_if(folders.begin(), folders.end(),
                                     [key](const auto& entry) { return entry.second->key == key; });
        if (it == folders.end())
            return false; // a folder let go since
        auto& folder = *it->second;
        // No bytes: the buffer overflowed and the names are lost; a pass finds out.
        const bool changed = ok && (bytes == 0 || names_our_file(folder, bytes));
        if (!ok || !arm(folder)) {
            CloseHandle(folder.dir); // nothing pending: the read failed or was not made
            folders.erase(it);
        }
        return changed;
    }
};

FileChangeWatch::FileChangeWatch(std::string file_name)
    : impl_(std::make_unique<Impl>(std::move(file_name)))
{
}

FileChangeWatch::~FileChangeWatch() = default;

std::size_t FileChangeWatch::watch(const std::vector<fs::path>& folders)
{
    std::lock_guard lock(impl_->folders_mutex);
    if (!impl_->port)
        return 0;
    const std::set<fs::path> wanted(folders.begin(), folders.end());
    for (auto it = impl_->folders.begin(); it != impl_->folders.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        Impl::close(*it->second);
        it = impl_->folders.erase(it);
    }
    for (const auto& path : wanted) {
        if (impl_->folders.count(path))
            continue;
        if (auto folder = impl_->open(path))
            impl_->folders.emplace(path, std::move(folder));
    }
    return impl_->folders.size();
}

bool FileChangeWatch::wait(std::chrono::milliseconds limit)
{
    const auto deadline = SteadyClock::now() + limit;
    if (!impl_->port) {
        Sleep(static_cast<DWORD>(remaining_ms(deadline)));
        return false;
    }
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(impl_->port, &bytes, &key, &overlapped,
                                                  static_cast<DWORD>(remaining_ms(deadline)));
        if (!overlapped) {
            if (ok && key == WAKE_KEY)
                return false; // woken
            if (!ok)
                return false; // time is up (or the port failed)
        } else if (impl_->completed(key, ok != 0, bytes)) {
            return true;
        }
        if (SteadyClock::now() >= deadline)
            return false;
    }
}

void FileChangeWatch::wake()
{
    if (impl_->port)
        PostQueuedCompletionStatus(impl_->port, 0, WAKE_KEY, nullptr);
}

std::size_t FileChangeWatch::watched() const
{
    std::lock_guard lock(impl_->folders_mutex);
    return impl_->folders.size();
}

#else

// Elsewhere nothing is watched: the caller's polling does all the work.
struct FileChangeWatch::Impl
{
    std::mutex woken_mutex; // guards woken
    std::condition_variable woken_cv;
    bool woken = false;
};

FileChangeWatch::FileChangeWatch(std::string)
    : impl_(std::make_unique<Impl>())
{
}

FileChangeWatch::~FileChangeWatch() = default;

std::size_t FileChangeWatch::watch(const std::vector<fs::path>&) { return 0; }

bool FileChangeWatch::wait(std::chrono::milliseconds limit)
{
    std::unique_lock lock(impl_->woken_mutex);
    impl_->woken_cv.wait_for(lock, limit, [&] { return impl_->woken; });
    impl_->woken = false;
    return false;
}

void FileChangeWatch::wake()
{
    {
        std::lock_guard lock(impl_->woken_mutex);
        impl_->woken = true;
    }
    impl_->woken_cv.notify_all();
}

std::size_t FileChangeWatch::watched() const { return 0; }

#endif
