#pragma once

#include <string>
#include <string_view>

// A webhook address may carry its secret as a path segment after "/webhook"
// (http://host/webhook/<token>) or as a "token" query value (http://host/webhook?token=...).

// True when the address carries such a secret.
bool url_carries_token(std::string_view url);

// The address with the secret replaced by "…", for console and log lines.
std::string hide_url_token(std::string_view url);

// Equal texts, compared in a time that depends on the secret's length only.
bool constant_time_equals(std::string_view presented, std::string_view secret);
