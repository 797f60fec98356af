#include "telegram/td_json_library.hpp"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& file)
{
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

#ifdef _WIN32
void* open_library(const fs::path& file, std::string* error)
{
    HMODULE module = ::LoadLibraryW(file.wstring().c_str());
    if (!module)
        *error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
#else
void* open_library(const fs::path& file, std::string* error)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* text = ::dlerror();
        *error = text ? text : "dlopen failed";
    }
    return handle;
}

void* find_symbol(void* handle, const char* name) { return ::dlsym(handle, name); }
#endif

template <typename Fn> bool bind(void* handle, const char* name, Fn& fn, std::string* error)
{
    fn = reinterpret_cast<Fn>(find_symbol(handle, name));
    if (!fn)
        *error = std::string("missing function ") + name;
    return fn != nullptr;
}

} // namespace

std::optional<fs::path> TdJsonLibrary::locate(const fs::path& exe_dir)
{
    if (auto beside = exe_dir / FILE_NAME; is_file(beside))
        return beside;
#ifdef _WIN32
    // Wide, so that a folder named in another script than the ANSI code page's is found.
    const std::string name(ENV_PATH);
    if (const wchar_t* env = ::_wgetenv(std::wstring(name.begin(), name.end()).c_str());
        env && *env && is_file(fs::path(env)))
        return fs::path(env);
#else
    if (const char* env = std::getenv(ENV_PATH); env && *env && is_file(fs::u8path(env)))
        return fs::u8path(env);
#endif
    return std::nullopt;
}

std::unique_ptr<TdJsonLibrary> TdJsonLibrary::load(const fs::path& file, std::string* error)
{
    auto lib = deferred(file);
    if (!lib->ensure_loaded(error))
        return nullptr;
    return lib;
}

std::unique_ptr<TdJsonLibrary> TdJsonLibrary::deferred(const fs::path& file)
{
    std::unique_ptr<TdJsonLibrary> lib(new TdJsonLibrary());
    lib->path_ = file;
    return lib;
}

bool TdJsonLibrary::ensure_loaded(std::string* error) const
{
    std::lock_guard lock(load_mutex_);
    if (!tried_) {
        tried_ = true;
        if (void* handle = open_library(path_, &load_error_)) {
            CreateClientId create = nullptr;
            Send send = nullptr;
            Receive receive = nullptr;
            Execute execute = nullptr;
            // A half-bound library stays open: unloading TDLib gains nothing.
            if (bind(handle, "td_create_client_id", create, &load_error_) &&
                bind(handle, "td_send", send, &load_error_) &&
                bind(handle, "td_receive", receive, &load_error_) &&
                bind(handle, "td_execute", execute, &load_error_)) {
                create_client_id_ = create;
                send_ = send;
                receive_ = receive;
                execute_ = execute;
                // TDLib writes everything down to debug level to stderr unless told otherwise.
                execute_(R"({"@type":"setLogVerbosityLevel","new_verbosity_level":1})");
            }
        }
    }
    if (execute_)
        return true;
    if (error)
        *error = load_error_;
    return false;
}

bool TdJsonLibrary::loaded() const
{
    std::lock_guard lock(load_mutex_);
    return execute_ != nullptr;
}

int TdJsonLibrary::create_client_id() const { return create_client_id_(); }

void TdJsonLibrary::send(int client_id, const std::string& request) const
{
    send_(client_id, request.c_str());
}

std::optional<std::string> TdJsonLibrary::receive(double timeout_seconds) const
{
    // The buffer belongs to TDLib until the next receive on this thread: copy it now.
    if (const char* text = receive_(timeout_seconds))
        return std::string(text);
    return std::nullopt;
}

std::string TdJsonLibrary::execute(const std::string& request) const
{
    const char* text = execute_(request.c_str());
    return text ? std::string(text) : std::string();
}

std::string telegram_unavailable_notice(const std::string& reason)
{
    std::string notice = "⚠️ Telegram client library not available";
    if (!reason.empty())
        notice += " (" + reason + ")";
    return notice + ": Telegram features are disabled";
}
