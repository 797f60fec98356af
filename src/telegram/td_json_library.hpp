#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// TDLib's JSON interface, loaded at run time: at once (load) or at the first client
// (deferred, then ensure_loaded), since mapping the library costs every user memory, even
// one who never logs in. The library is never unloaded: its threads outlive every client.
// Once loaded, send, execute and create_client_id may be called from any thread; receive
// from one thread at a time only.
class TdJsonLibrary
{
public:
    static constexpr const char* ENV_PATH = "VELQUOR_TDJSON";
#ifdef _WIN32
    static constexpr const char* FILE_NAME = "tdjson.dll";
#else
    static constexpr const char* FILE_NAME = "libtdjson.so";
#endif

    // Beside the executable, then the file named by VELQUOR_TDJSON; nothing when neither exists.
    static std::optional<std::filesystem::path> locate(const std::filesystem::path& exe_dir);

    // Loads the file, finds the four functions and turns TDLib's own log down to errors.
    // Nothing, with *error filled, when the file cannot be loaded or lacks a function.
    static std::unique_ptr<TdJsonLibrary> load(const std::filesystem::path& file,
                                               std::string* error);
    // The file, loaded only by the first ensure_loaded.
    static std::unique_ptr<TdJsonLibrary> deferred(const std::filesystem::path& file);

    // Loads the library unless it is loaded; a failure is kept and told again every time
    // (*error filled). The four functions below only after it returned true. Any thread.
    bool ensure_loaded(std::string* error = nullptr) const;
    bool loaded() const;

    TdJsonLibrary(const TdJsonLibrary&) = delete;
    TdJsonLibrary& operator=(const TdJsonLibrary&) = delete;

    int create_client_id() const;
    void send(int client_id, const std::string& request) const;
    // The next answer or update, copied; nothing after the timeout.
    std::optional<std::string> receive(double timeout_seconds) const;
    std::string execute(const std::string& request) const;

    const std::filesystem::path& path() const { return path_; }

private:
    using CreateClientId = int (*)();
    using Send = void (*)(int, const char*);
    using Receive = const char* (*)(double);
    using Execute = const char* (*)(const char*);

    TdJsonLibrary() = default;

    std::filesystem::path path_;
    mutable std::mutex load_mutex_; // guards the loading and the five members below
    mutable bool tried_ = false;
    mutable std::string load_error_;
    // Set once, before any caller may use them: read without the lock afterwards.
    mutable CreateClientId create_client_id_ = nullptr;
    mutable Send send_ = nullptr;
    mutable Receive receive_ = nullptr;
    mutable Execute execute_ = nullptr;
};

// The console notice printed at start when the library is missing.
std::string telegram_unavailable_notice(const std::string& reason);
