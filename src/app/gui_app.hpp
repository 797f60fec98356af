#pragma once

#include "app/command_line.hpp"

// Runs the application with its main window; returns the exit code.
int run_gui(int argc, char** argv, const CommandLine& cmd);
