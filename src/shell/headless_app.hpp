#pragma once

#include "shell/command_line.hpp"

// Runs the webhook server without a window until SIGINT or SIGTERM; returns the exit code.
int run_headless(const CommandLine& cmd);
