#pragma once

#include <optional>
#include <string>

struct TdError;

// The failures the session and the senders tell apart, from TDLib's errors.
enum class TdFailure
{
    Other,
    InvalidPhone,
    FloodWait,
    InvalidCode,
    WrongPassword,
    NoPermission,
};

struct ClassifiedError
{
    TdFailure kind = TdFailure::Other;
    int seconds = 0; // for FloodWait
};

ClassifiedError classify_td_error(const TdError& error);

// The seconds of a flood wait: 429 "Too Many Requests: retry after N" or "FLOOD_WAIT_N".
std::optional<int> flood_wait_seconds(const TdError& error);
