#pragma once

#include <string>
#include <string_view>

// Takes the alert message out of a webhook body.
struct AlertBody
{
    enum class Outcome
    {
        Message,   // `message` holds the text (possibly empty)
        NoData,    // a JSON value that counts as empty
        NotObject, // JSON that is not an object
        TooDeep,   // JSON nested deeper than JSON_MAX_DEPTH; `error` says so
        Invalid    // bad JSON or a "message" that is not text; `error` says why
    };
    Outcome outcome = Outcome::Message;
    std::string message;
    std::string error;
};

AlertBody extract_alert_message(std::string_view content_type, std::string_view body);
