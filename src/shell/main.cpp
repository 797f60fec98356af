#include "shell/app_logger.hpp"
#include "shell/command_line.hpp"
#include "shell/headless_app.hpp"
#include "shell/localisation.hpp"
#include "webhook/rate_limiter.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef VELQUOR_HAS_GUI
#include "shell/gui_main.hpp"
#endif

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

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

} // namespace

int main(int argc, char** argv)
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
#endif
    int exit_code = 0;
    const auto cmd = parse_command_line(argc, argv, &exit_code);
    if (!cmd)
        return exit_code;

    load_language();
    rate_limiter();
    app_logger().setup();

#ifdef VELQUOR_HAS_GUI
    if (!cmd->headless && display_available())
        exit_code = run_gui(argc, argv, *cmd);
    else
        exit_code = run_headless(*cmd);
#else
    exit_code = run_headless(*cmd);
#endif
    // Background threads are detached and may still hold the application's objects:
    // end the process without running static destructors under them.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}
