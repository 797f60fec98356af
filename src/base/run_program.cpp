#include "base/run_program.hpp"

#include <thread>

#include "base/paths.hpp"

#ifdef _WIN32
#include "base/windows_api.hpp"
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace {

constexpr std::chrono::milliseconds POLL{20};

std::string duration_text(std::chrono::milliseconds timeout)
{
    return timeout >= std::chrono::seconds(1) ? std::to_string(timeout.count() / 1000) + " s"
                                              : std::to_string(timeout.count()) + " ms";
}

#ifdef _WIN32
std::wstring wide(const std::string& utf8) { return path_from_utf8(utf8).wstring(); }

// The C runtime's rules: backslashes before a quote are doubled.
std::wstring quoted(const std::wstring& arg)
{
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
        } else {
            if (c == L'"')
                out.append(slashes + 1, L'\\');
            slashes = 0;
        }
        out.push_back(c);
    }
    out.append(slashes, L'\\');
    return out + L"\"";
}
#endif

} // namespace

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& extra_env,
                       std::chrono::milliseconds timeout)
{
    ProgramRun run;
    try {
#ifdef _WIN32
        (void)extra_env;
        std::wstring command = quoted(program.wstring());
        for (const auto& arg : args) {
            const auto w = wide(arg);
            const bool plain =
                w.find_first_of(L" \t") == std::wstring::npos || w.find(L'"') != std::wstring::npos;
            command += L" " + (plain && !w.empty() ? w : quoted(w));
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
            run.error = "cannot start " + path_to_utf8(program) + " (error " +
                        std::to_string(GetLastError()) + ")";
            return run;
        }
        CloseHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) !=
            WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 5000);
            CloseHandle(process.hProcess);
            run.error =
                path_to_utf8(program.filename()) + " did not end within " + duration_text(timeout);
            return run;
        }
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        run.exit_code = static_cast<int>(code);
#else
        std::vector<std::string> env_strings;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& [key, value] : extra_env)
                replaced = replaced || entry.starts_with(key + "=");
            if (!replaced)
                env_strings.push_back(entry);
        }
        for (const auto& [key, value] : extra_env)
            env_strings.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_strings{program.string()};
        argv_strings.insert(argv_strings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : argv_strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned =
            program.has_parent_path()
                ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())
                : posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            run.error = "cannot start " + program.string() + ": " + std::strerror(spawned);
            return run;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                run.error =
                    std::string("waiting for ") + program.string() + ": " + std::strerror(errno);
                return run;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                run.error =
                    program.filename().string() + " did not end within " + duration_text(timeout);
                return run;
            }
            std::this_thread::sleep_for(POLL);
        }
        if (WIFEXITED(status))
            run.exit_code = WEXITSTATUS(status);
        else
            run.error = program.filename().string() + " ended by signal " +
                        std::to_string(WTERMSIG(status));
#endif
    } catch (const std::exception& e) {
        run.error = e.what();
    }
    return run;
}
