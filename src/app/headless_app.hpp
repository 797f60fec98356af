#pragma once

#include <iosfwd>

#include "app/command_line.hpp"

// The exit code of a start refused for its settings (a broken settings file, an unreadable
// token file): the service manager must not restart into the same refusal.
inline constexpr int SETTINGS_EXIT_CODE = 2;

// Runs the webhook server without a window until SIGINT, SIGTERM or SIGHUP, or on Windows
// until the console is closed, Ctrl-C or Ctrl-Break is pressed, or the user logs off or the
// system shuts down; returns the exit code.
int run_headless(const CommandLine& cmd);

// velquor --setup-ea: one terminal scan, then Setup EA with its result printed; returns 0
// when a terminal was served and none failed, else 1.
int run_setup_ea();

// velquor --export-history FROM TO [--out FILE] and --history-stats: reads the history in the
// working folder, writes the CSV or the counts, and returns the exit code (2 for dates that
// are not dates, 1 when the history cannot be read or the file written).
int run_history_command(const CommandLine& cmd, std::ostream& out, std::ostream& err);

// velquor --telegram-login: the console login; returns the exit code.
int run_telegram_login();
