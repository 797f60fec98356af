#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/headless_app.hpp"
#include "base/app_logger.hpp"
#include "base/localisation.hpp"
#include "base/paths.hpp"
#include "webhook/rate_limiter.hpp"

#ifdef _WIN32
// shellapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#ifdef VELQUOR_HAS_GUI
#include "app/gui_app.hpp"
#endif

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#if defined(VELQUOR_HAS_GUI) || defined(VELQUOR_WINDOW_PROGRAM)
bool display_available()
{
#ifdef _WIN32
    return true;
#else
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#endif
}

// The window, unless a mode without one is asked for or there is no display to show it on.
bool wants_window(const CommandLine& cmd)
{
    return !cmd.headless && !cmd.telegram_login && cmd.export_history.empty() &&
           !cmd.history_stats && !cmd.setup_ea && display_available();
}
#endif

#ifdef _WIN32
// The narrow argv is in the ANSI code page, which loses folder names in other scripts:
// take the wide command line and carry it as UTF-8 like every other text.
std::vector<std::string> utf8_arguments()
{
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return out;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(wcslen(wide[i]));
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], length, arg.data(), size, nullptr, nullptr);
        out.push_back(std::move(arg));
    }
    LocalFree(wide);
    return out;
}
#endif

// The console and the limits the process needs before anything else runs.
void prepare_process()
{
#ifndef _WIN32
    // A console piped into a reader that has gone (velquor | head) must not end the
    // process: writes then fail with EPIPE and the line is dropped.
    std::signal(SIGPIPE, SIG_IGN);
    // Every webhook connection holds a descriptor; the usual soft limit of 1,024 would cap
    // the server far below what it is built to hold.
    if (rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#else
#ifdef VELQUOR_HAS_GUI
    // A window program has no console: started from a command prompt without redirection,
    // it writes its lines to that prompt's console.
    if (!GetStdHandle(STD_OUTPUT_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    // Console lines carry emoji and Vietnamese.
    SetConsoleOutputCP(CP_UTF8);
#endif
}

#ifdef VELQUOR_WINDOW_PROGRAM
// Hands the start over to the window program, in this process; returns only when it
// cannot be started.
int exec_window_program(char** argv)
{
    const auto window = get_exe_dir() / VELQUOR_WINDOW_PROGRAM;
    ::execv(window.c_str(), argv);
    std::cerr << "❌ Cannot start the window " << window.string() << ": " << std::strerror(errno)
              << " (velquor --headless runs the server without it)\n";
    return 1;
}
#endif

// The hub is never destroyed, nor anything it owns: detached request, monitor, scan and
// Telegram threads may use them until the very end. So the process ends here, without
// running static destructors under those threads.
[[noreturn]] void end_process(int exit_code)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

} // namespace

int main(int argc, char** argv)
{
    prepare_process();
#ifdef _WIN32
    auto arguments = utf8_arguments();
    std::vector<char*> arg_pointers;
    for (auto& arg : arguments)
        arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = arg_pointers.data();
    }
#endif
    int exit_code = 0;
    const auto cmd = parse_command_line(argc, argv, &exit_code);
    if (!cmd)
        return exit_code;
#ifdef VELQUOR_WINDOW_PROGRAM
    if (wants_window(*cmd))
        return exec_window_program(argv);
#endif

    // Only the language is lost: the window and the server still start, in English.
    const auto language_problem = load_language();
    if (language_problem)
        std::cout << "❌ " << *language_problem
                  << ". Using English; the next language change keeps the file aside.\n";
    if (cmd->telegram_login)
        end_process(run_telegram_login());
    if (!cmd->export_history.empty() || cmd->history_stats)
        end_process(run_history_command(*cmd, std::cout, std::cerr));
    rate_limiter();
    app_logger().setup();
    if (cmd->setup_ea)
        end_process(run_setup_ea());
#ifdef VELQUOR_HAS_GUI
    if (wants_window(*cmd))
        end_process(run_gui(argc, argv, *cmd, language_problem));
#endif
    end_process(run_headless(*cmd));
}
