#pragma once

#include <functional>
#include <iosfwd>
#include <string>

class TelegramService;

// Reads one line without echoing it when the stream is the process's terminal.
using SecretReader = std::function<std::string(std::istream& in, std::ostream& out)>;
std::string read_console_secret(std::istream& in, std::ostream& out);

// velquor --telegram-login, for machines without a window: asks on the console for the phone
// number, the login code and, when the account has one, the two-step password (not echoed);
// stores the session and the phone number like a login from the window. Returns the
// process's exit code: 0 when logged in.
int telegram_console_login(TelegramService& service, std::istream& in, std::ostream& out,
                           SecretReader read_secret = read_console_secret);
