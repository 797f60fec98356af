#include "shell/gui_main.hpp"

#include "shell/headless_app.hpp"

// The window arrives later; until then the application runs as the headless server.
int run_gui(int, char**, const CommandLine& cmd) { return run_headless(cmd); }
