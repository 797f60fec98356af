#pragma once

#include <string>

class QWidget;

// The setup guide's text at this moment: the enabled-terminal count, and the
// administrator note only without administrator rights.
std::string instructions_text(int enabled_terminals, bool is_admin);

// Opens a new read-only "Setup Instructions" window over `parent`; each call opens another.
QWidget* open_instructions_window(QWidget* parent, int enabled_terminals, bool is_admin);
