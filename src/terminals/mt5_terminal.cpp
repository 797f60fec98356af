#include "terminals/mt5_terminal.hpp"

std::unique_ptr<Mt5Terminal> load_mt5_terminal() { return nullptr; }
