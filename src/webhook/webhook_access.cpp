#include "webhook/webhook_access.hpp"

#include <algorithm>
#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "base/file_io.hpp"
#include "base/settings_file.hpp"
#include "base/text.hpp"
#include "webhook/tradingview_addresses.hpp"

namespace {

// Four parts of one to three digits, no leading zero. Windows' parser also takes the
// old short and octal forms ("52.89.214" as 52.89.0.214), which would allow an address
// other than the one the user meant.
bool is_dotted_quad(std::string_view text)
{
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto end = std::min(text.find('.', start), text.size());
        const auto part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        if (end == text.size())
            return parts == 4;
        start = end + 1;
    }
}

std::optional<std::array<std::uint8_t, 16>> address_bytes(std::string_view text, bool* v4)
{
    text = text::trim(text);
    if (text.find(':') == std::string_view::npos && !is_dotted_quad(text))
        return std::nullopt;
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    if (address.is_v4()) {
        *v4 = true;
        return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
            .to_bytes();
    }
    *v4 = address.to_v6().is_v4_mapped();
    return address.to_v6().to_bytes();
}

bool same_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                 int prefix)
{
    int i = 0;
    for (; prefix >= 8; prefix -= 8, ++i)
        if (a[i] != b[i])
            return false;
    if (prefix == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - prefix));
    return (a[i] & mask) == (b[i] & mask);
}

} // namespace

std::string generate_webhook_token()
{
    std::array<unsigned char, 24> random{};
    if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
        return {};
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string token;
    // 24 bytes are 32 characters of six bits each.
    for (std::size_t i = 0; i < random.size(); i += 3) {
        const unsigned v = (random[i] << 16) | (random[i + 1] << 8) | random[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            token += ALPHABET[(v >> shift) & 0x3F];
    }
    return token;
}

bool is_valid_webhook_token(std::string_view token)
{
    return token.size() >= 16 && token.size() <= 256 &&
           std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
           });
}

std::optional<SourceList> SourceList::parse(const std::vector<std::string>& entries,
                                            std::string* error)
{
    SourceList list;
    for (const auto& raw : entries) {
        const auto entry = text::trim(raw);
        if (entry.empty())
            continue;
        const auto slash = entry.find('/');
        bool v4 = false;
        const auto bytes = address_bytes(entry.substr(0, slash), &v4);
        Network network;
        bool ok = bytes.has_value();
        if (ok) {
            network.bytes = *bytes;
            if (slash != std::string_view::npos) {
                const auto digits = entry.substr(slash + 1);
                int prefix = -1;
                if (!digits.empty() && digits.size() <= 3 &&
                    std::all_of(digits.begin(), digits.end(),
                                [](char c) { return c >= '0' && c <= '9'; }))
                    prefix = std::stoi(std::string(digits));
                const bool plain_v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
                const int limit = plain_v4 ? 32 : 128;
                ok = prefix >= 0 && prefix <= limit;
                network.prefix = plain_v4 ? prefix + 96 : prefix;
            }
        }
        if (!ok) {
            if (error)
                *error = "not an address or CIDR range: \"" + std::string(entry) + "\"";
            return std::nullopt;
        }
        list.networks_.push_back(network);
    }
    return list;
}

bool SourceList::contains(std::string_view address) const
{
    bool v4 = false;
    const auto bytes = address_bytes(address, &v4);
    if (!bytes)
        return false;
    return std::any_of(networks_.begin(), networks_.end(),
                       [&](const Network& n) { return same_prefix(n.bytes, *bytes, n.prefix); });
}

std::vector<std::string> allowed_source_entries(const AccessSettings& settings)
{
    auto entries = tradingview_address_list();
    // "tradingview" names the preset itself, for a list of TradingView alone.
    for (const auto& entry : settings.allowed_sources)
        if (text::to_lower_ascii(text::trim(entry)) != "tradingview")
            entries.push_back(entry);
    return entries;
}

WebhookAccess::WebhookAccess(const AccessSettings& settings) { set(settings, nullptr); }

bool WebhookAccess::set(const AccessSettings& settings, std::string* error)
{
    auto state = std::make_shared<State>();
    state->settings = settings;
    std::string reason;
    if (settings.require_token && !is_valid_webhook_token(settings.webhook_token))
        reason = std::string("the webhook token must be ") + WEBHOOK_TOKEN_FORM;
    else if (settings.restrict_sources &&
             !(state->sources = SourceList::parse(allowed_source_entries(settings), &reason)))
        reason = "allowed sources: " + reason;
    std::lock_guard lock(state_mutex_);
    if (!reason.empty()) {
        problem_ = reason;
        if (error)
            *error = reason;
        return false;
    }
    problem_.reset();
    state_ = std::move(state);
    return true;
}

void WebhookAccess::hold_closed(std::string reason)
{
    std::lock_guard lock(state_mutex_);
    problem_ = std::move(reason);
}

std::optional<std::string> WebhookAccess::problem() const
{
    std::lock_guard lock(state_mutex_);
    return problem_;
}

std::shared_ptr<const WebhookAccess::State> WebhookAccess::current() const
{
    std::lock_guard lock(state_mutex_);
    return state_;
}

AccessSettings WebhookAccess::settings() const { return current()->settings; }

std::string WebhookAccess::token() const
{
    const auto state = current();
    return state->settings.require_token ? state->settings.webhook_token : std::string();
}

bool WebhookAccess::source_allowed(std::string_view address) const
{
    const auto state = current();
    return !state->sources || state->sources->contains(address);
}

AccessSettings load_access_settings(const std::filesystem::path& file, std::string* error)
{
    AccessSettings settings;
    auto read = SettingsFile::read(file);
    read.keep_secret("webhook_token");
    read.take("require_token", settings.require_token);
    read.take("webhook_token", settings.webhook_token);
    read.take("restrict_sources", settings.restrict_sources);
    read.take("allowed_sources", settings.allowed_sources);
    // First, so that a misspelt key is named rather than the value it failed to give.
    read.refuse_unknown_keys();
    if ((settings.require_token || !settings.webhook_token.empty()) &&
        !is_valid_webhook_token(settings.webhook_token))
        read.fail("webhook_token", WEBHOOK_TOKEN_FORM);
    std::string source_error;
    if (!SourceList::parse(allowed_source_entries(settings), &source_error))
        read.fail("allowed_sources", "addresses or CIDR ranges (" + source_error + ")");
    if (read.error()) {
        if (error)
            *error = *read.error();
        return AccessSettings{};
    }
    return settings;
}

std::optional<std::string> save_access_settings(const std::filesystem::path& file,
                                                const AccessSettings& settings)
{
    nlohmann::ordered_json doc{
        {"require_token", settings.require_token},
        {"webhook_token", settings.webhook_token},
        {"restrict_sources", settings.restrict_sources},
        {"allowed_sources", settings.allowed_sources},
    };
    return replace_whole_file(file, doc.dump(2) + "\n", FileReaders::OwnerOnly).error;
}
