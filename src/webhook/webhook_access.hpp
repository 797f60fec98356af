#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Who may use the webhook server. Both checks are off by default, so that existing alerts
// and masters keep working.
struct AccessSettings
{
    static constexpr const char* FILE_NAME = "zorq_webhook.json";

    // On: "/webhook/<token>" or "?token=<token>" is required on every route but /ping.
    bool require_token = false;
    // Kept while the requirement is switched off, so that switching it on again does not
    // break the alerts that carry it.
    std::string webhook_token;
    // On: only TradingView's senders and allowed_sources may connect at all.
    bool restrict_sources = false;
    std::vector<std::string> allowed_sources; // the user's masters: addresses and CIDR ranges
};

// A new secret: 192 random bits, URL-safe (base64url without padding). Empty when the
// system has no randomness to give.
std::string generate_webhook_token();
// 16 to 256 characters of A-Z, a-z, 0-9, "-" and "_": it goes into a URL unescaped.
bool is_valid_webhook_token(std::string_view token);
inline constexpr const char* WEBHOOK_TOKEN_FORM = "16 to 256 characters of A-Z, a-z, 0-9, - and _";

// Addresses and CIDR ranges, IPv4 and IPv6. An IPv4 entry also matches the IPv4-mapped
// IPv6 form of its addresses, and the other way round.
class SourceList
{
public:
    // Nothing and the offending entry in *error when an entry is neither.
    static std::optional<SourceList> parse(const std::vector<std::string>& entries,
                                           std::string* error);
    bool contains(std::string_view address) const;
    bool empty() const { return networks_.empty(); }

private:
    struct Network
    {
        std::array<std::uint8_t, 16> bytes{}; // IPv4 as ::ffff:a.b.c.d
        int prefix = 128;
    };
    std::vector<Network> networks_;
};

// TradingView's senders followed by the user's own entries.
std::vector<std::string> allowed_source_entries(const AccessSettings& settings);

// The current access settings, shared by the request path, the server's accept path and
// whoever changes them (the webhook card, start-up). Any thread.
class WebhookAccess
{
public:
    WebhookAccess() = default;
    // Invalid settings leave everything open and problem() set.
    explicit WebhookAccess(const AccessSettings& settings);

    // Takes new settings; false, with the reason in *error, when the token or a source
    // entry is invalid. Then the previous settings stay and problem() tells the reason
    // until a valid set, so that a start can refuse rather than serve unprotected.
    bool set(const AccessSettings& settings, std::string* error);
    std::optional<std::string> problem() const;
    // Keeps a start refused for the reason (the settings file could not be read) until a
    // valid set.
    void hold_closed(std::string reason);
    AccessSettings settings() const;

    // Empty when no secret is set.
    std::string token() const;
    bool source_allowed(std::string_view address) const;

private:
    struct State
    {
        AccessSettings settings;
        std::optional<SourceList> sources; // only while restricted
    };
    std::shared_ptr<const State> current() const;

    mutable std::mutex state_mutex_; // guards state_ and problem_
    std::shared_ptr<const State> state_ = std::make_shared<const State>();
    std::optional<std::string> problem_;
};

// The window's access settings file; missing: defaults. One that cannot be read, holds a key
// it does not know or a value of the wrong type, an invalid token or source, gives the
// defaults and the reason in *error, and must keep the server from starting.
AccessSettings load_access_settings(const std::filesystem::path& file, std::string* error);
// Written owner-only through a temporary file; the error text on failure.
std::optional<std::string> save_access_settings(const std::filesystem::path& file,
                                                const AccessSettings& settings);
