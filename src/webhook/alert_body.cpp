/*
 * Turns a webhook request body into one alert text plus an outcome. A content type without
 * application/json makes the whole body the message. Otherwise the JSON is checked for depth,
 * parsed, then tested for emptiness and for being an object, and the first check that fails
 * decides the outcome. A "message" field takes precedence over "action", from which a four-line
 * order text is built through plain_text.
 */
#include "webhook/alert_body.hpp"

#include <nlohmann/json.hpp>

#include "base/json_input.hpp"
#include "base/text.hpp"
#include "signal/number_format.hpp"

using nlohmann::json;

namespace {

// null, false, 0, "", {} and [] count as empty.
bool is_empty_value(const json& v)
{
    switch (v.type()) {
    case json::value_t::null:
        return true;
    case json::value_t::boolean:
        return !v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return v.get<double>() == 0.0;
    case json::value_t::string:
        return v.get_ref<const std::string&>().empty();
    case json::value_t::object:
    case json::value_t::array:
        return v.empty();
    default:
        return false;
    }
}

// The plain text form of a value as it is spliced into the built message.
std::string plain_text(const json& v)
{
    switch (v.type()) {
    case json::value_t::string:
        return v.get<std::string>();
    case json::value_t::number_integer:
        return std::to_string(v.get<long long>());
    case json::value_t::number_unsigned:
        return std::to_string(v.get<unsigned long long>());
    case json::value_t::number_float:
        return format_float(v.get<double>());
    case json::value_t::boolean:
        return v.get<bool>() ? "True" : "False";
    case json::value_t::null:
        return "None";
    default:
        // Objects and arrays are spliced in as compact JSON on a single line.
        return v.dump();
    }
}

} // namespace

AlertBody extract_alert_message(std::string_view content_type, std::string_view body)
{
    AlertBody result;
    if (content_type.find("application/json") == std::string_view::npos) {
        result.message = text::sanitize_utf8(body);
        return result;
    }

    // Depth is measured on the raw text, before the parser builds a tree from it.
    if (!json_depth_within(body)) {
        result.outcome = AlertBody::Outcome::TooDeep;
        result.error = "JSON body nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
        return result;
    }
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    const auto doc = json::parse(body.begin(), body.end(), nullptr, false);
    if (doc.is_discarded()) {
        result.outcome = AlertBody::Outcome::Invalid;
        result.error = "Failed to decode JSON object: invalid JSON body";
        return result;
    }
    // Tested before the object check, so [] gives NoData while [1] gives NotObject.
    if (is_empty_value(doc)) {
        result.outcome = AlertBody::Outcome::NoData;
        return result;
    }
    if (!doc.is_object()) {
        result.outcome = AlertBody::Outcome::NotObject;
        result.error = "JSON body must be an object";
        return result;
    }
    // Once the key exists "action" is not consulted: null or 0 here leaves an empty text with
    // outcome Message.
    if (const auto it = doc.find("message"); it != doc.end()) {
        if (it->is_string()) {
            result.message = it->get<std::string>();
        } else if (!is_empty_value(*it)) {
            result.outcome = AlertBody::Outcome::Invalid;
            result.error = "\"message\" must be text";
        }
        return result;
    }
    if (doc.contains("action")) {
        // The fallback covers only an absent key; a present null is written as "None".
        const auto field = [&](const char* key, json fallback) {
            const auto it = doc.find(key);
            return plain_text(it == doc.end() ? fallback : *it);
        };
        // {"action":"SELL","sl":5} yields the lines Open@SELL@0000, XAUUSD, 5 and 0.
        result.message = "Open@" + field("action", "BUY") + "@0000\n" + field("symbol", "XAUUSD") +
                         "\n" + field("sl", 0) + "\n" + field("tp", 0);
    }
    return result;
}
