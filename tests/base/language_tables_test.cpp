#include <cstddef>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/localisation.hpp"

namespace {

const TextTable& table_of(std::string_view code)
{
    for (const auto& language : LANGUAGES())
        if (language.code == code)
            return *language.texts;
    throw std::invalid_argument("no language " + std::string(code));
}

std::set<std::string_view> keys_of(const TextTable& table)
{
    std::set<std::string_view> keys;
    for (const auto& [key, text] : table)
        keys.insert(key);
    return keys;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

TEST(LanguageTablesTest, CodesComeInFixedOrder)
{
    const auto& languages = LANGUAGES();
    ASSERT_EQ(languages[0].code, "en");
    ASSERT_EQ(languages[1].code, "vi");
    ASSERT_EQ(languages[2].code, "zh");
    for (const auto& language : languages)
        ASSERT_NE(language.texts, nullptr) << language.code;
}

// A key missing from one table shows the user the bare key, so every table must hold all of them.
TEST(LanguageTablesTest, AllTablesHoldTheSameKeys)
{
    const auto english = keys_of(table_of("en"));
    for (const std::string_view code : {"vi", "zh"}) {
        const auto other = keys_of(table_of(code));
        for (const auto key : english)
            EXPECT_TRUE(other.count(key)) << code << " lacks " << key;
        for (const auto key : other)
            EXPECT_TRUE(english.count(key)) << code << " has extra " << key;
    }
}

TEST(LanguageTablesTest, EnglishTextsAreExact)
{
    struct Row
    {
        std::string_view key;
        std::string_view text;
    };
    static constexpr Row ROWS[] = {
        {"name", "English"},
        {"tab_metatrader", "MetaTrader"},
        {"webhook_server", "Webhook Server"},
        {"port", "Port:"},
        {"start_server", "START SERVER"},
        {"server_not_running", "Server not running"},
        {"no_mt_warning", "No MetaTrader trading terminal detected. Launch it."},
        {"no_admin_warning", "App running WITHOUT Administrator rights"},
        {"error", "Error"},
        {"too_many_requests", "Too many requests. Please wait {seconds} seconds."},
        {"request_blocked", "Request blocked - Rate limit exceeded"},
        {"token_refused", "Request refused - Missing or wrong webhook token"},
        {"webhook_protect", "Require secret token"},
        {"webhook_access_fixed", "Set by zorq_deployment.json: change the token and sources there"},
        {"webhook_new_token", "New token"},
        {"webhook_allow_sources", "Only TradingView and:"},
        {"webhook_sources_hint", "your masters' addresses (IP or CIDR, comma-separated)"},
        {"webhook_access_invalid", "Not applied: {error}"},
        {"url_private_note", "⚠️ Private address: TradingView cannot reach this URL."},
        {"url_port_note",
         "⚠️ TradingView sends alerts only to port 80 or 443, not to port {port}."},
        {"copy_url", "Copy the webhook URL"},
        {"setup_guide", "Setup guide"},
        {"metatrader_terminals", "MetaTrader Terminals"},
        {"refresh", "Refresh"},
        {"all", "All"},
        {"none", "None"},
        {"setup", "Setup EA"},
        {"found", "found"},
        {"on", "on"},
        {"platform", "Platform"},
        {"broker", "Broker"},
        {"account", "Account"},
        {"balance", "Balance"},
        {"alerts_log", "Alerts Log"},
        {"alerts", "Alerts:"},
        {"clear", "Clear"},
        {"alerts_filter", "🔍 Filter"},
        {"alerts_filter_tip", "Shows the alerts whose symbol, action, status, source, text or time "
                              "hold every word typed"},
        {"export_csv", "Export CSV…"},
        {"export_from", "From:"},
        {"export_to", "To:"},
        {"export_hint", "Every column of the alerts received on these days, with their reports."},
        {"export_save", "Export…"},
        {"export_close", "Close"},
        {"export_running", "Exporting… {rows} lines"},
        {"about_history", "Alert History"},
        {"about_history_desc", "Alerts and the Expert Advisor's reports are kept in "
                               "velquor_history.sqlite3; Clear empties only the table."},
        {"delete_history", "Delete history…"},
        {"tg_login", "Telegram Login"},
        {"tg_phone", "Phone number"},
        {"tg_send_otp", "Send"},
        {"tg_verify", "Verify"},
        {"tg_not_connected", "Not connected"},
        {"tg_reconnect", "Reconnect"},
        {"tg_logout", "Log Out"},
        {"tg_otp_sent", "OTP sent! Check Telegram."},
        {"tg_need_2fa", "Need 2FA password!"},
        {"tg_wrong_otp", "Wrong OTP code!"},
        {"tg_wrong_2fa", "Wrong 2FA password!"},
        {"tg_groups", "Group, Channel"},
        {"tg_load", "Load Groups"},
        {"tg_select_all", "All"},
        {"tg_deselect_all", "None"},
        {"tg_message", "Message"},
        {"tg_send_test", "Test"},
        {"tg_send_all", "Send to Selected"},
        {"tg_forward_alerts", "Forward Alerts to Telegram"},
        {"tg_groups_loaded", "groups loaded"},
        {"tg_sent_ok", "Sent to"},
        {"tg_no_permission", "No permission"},
        {"scan_add_rules", "⊕ ADD MORE RULES"},
        {"scan_guide", "Guide"},
        {"scan_cancel", "CANCEL"},
        {"scan_apply", "APPLY"},
        {"scan_listening", "● Listening"},
        {"scan_stopped", "● Stopped"},
        {"multi_desc",
         "Sync signals across multiple computers via webhook. Manage up to 10 accounts. "
         "Speed <1s per signal."},
        {"multi_manual", "Manual"},
        {"multi_manual_1", "On Slave machine: Start Server => Paste webhook URL below."},
        {"multi_manual_2", "If slave server is off => Shows Offline"},
        {"multi_manual_3", "If slave server is on => Shows Connected"},
        {"multi_manual_note",
         "Note: Ensure software is always running on both master and slave machines."},
        {"multi_slave_list", "List Slave Account"},
        {"multi_check", "Check"},
        {"multi_check_all", "Check All"},
        {"multi_clear_all", "Clear All"},
        {"multi_connected", "Connected"},
        {"multi_offline", "Offline"},
        {"multi_error", "Error"},
        {"multi_checking", "Checking..."},
        {"language", "Language"},
        {"notifications_switch", "Notify me of failures (tray or status bar)"},
        {"notifications_short", "Notify"},
        {"about_desc",
         "Velquor - Harness 10,000+ TradingView indicators, strategy for automated trading on "
         "MetaTrader 4/5. Multi-account support, ID-based order management, custom lot sizes, and "
         "Telegram alert forwarding personalization."},
        {"about_features", "✅ Multi-terminal support  ✅ Close/Open by ID  ✅ Custom Lot & Price  ✅ "
                           "Telegram forwarding"},
        {"about_quick_guide", "Quick Guide"},
        {"about_step1_title", "Open MetaTrader"},
        {"about_step1_desc", "Launch all MT4/MT5 terminals and login"},
        {"about_step2_title", "Start Server"},
        {"about_step2_desc", "Click START to run webhook on port 80/8080"},
        {"about_step3_title", "Install EA"},
        {"about_step3_desc", "Copy EA file to each MT's Experts folder"},
        {"about_step4_title", "Setup Alert"},
        {"about_step4_desc", "Create TradingView alert with webhook URL"},
        {"about_signal_format", "Signal Format:"},
        {"about_full_instructions", "Full Instructions"},
        {"about_contact", "Contact & Links"},
        {"server_refused", "The server will not start: {error}"},
        {"scan_every_chat", "Scan every chat"},
        {"multi_relay_off", "Alerts are not relayed until the slave list is saved again; the "
                            "unreadable file is then kept aside."},
    };

    const auto& english = table_of("en");
    for (const auto& row : ROWS) {
        const auto found = english.find(row.key);
        if (found == english.end()) {
            ADD_FAILURE() << "missing " << row.key;
            continue;
        }
        EXPECT_EQ(found->second, row.text) << row.key;
    }
    // Every key the screens use is listed above; anything more is a misspelt key.
    EXPECT_EQ(english.size(), std::size(ROWS));
}

TEST(LanguageTablesTest, FixedTranslationsAreExact)
{
    struct Row
    {
        std::string_view code;
        std::string_view key;
        std::string_view text;
    };
    static constexpr Row ROWS[] = {
        {"vi", "name", "Tiếng Việt"},
        {"vi", "start_server", "KHỞI ĐỘNG"},
        {"vi", "multi_connected", "Đã kết nối"},
        {"vi", "too_many_requests", "Quá nhiều yêu cầu. Vui lòng đợi {seconds} giây."},
        {"zh", "name", "中文"},
        {"zh", "start_server", "启动服务器"},
        {"zh", "multi_connected", "已连接"},
        {"zh", "too_many_requests", "请求过多。请等待 {seconds} 秒。"},
    };
    for (const auto& row : ROWS) {
        const auto& table = table_of(row.code);
        const auto found = table.find(row.key);
        if (found == table.end()) {
            ADD_FAILURE() << row.code << " lacks " << row.key;
            continue;
        }
        EXPECT_EQ(found->second, row.text) << row.code << " " << row.key;
    }
}

// The product name, the tab caption and the symbols that lead a text are the same in every
// language.
TEST(LanguageTablesTest, SharedPartsSurviveTranslation)
{
    struct Row
    {
        std::string_view key;
        std::string_view prefix;
    };
    static constexpr Row ROWS[] = {
        {"about_desc", "Velquor - "}, {"about_features", "✅ "}, {"scan_add_rules", "⊕ "},
        {"scan_listening", "● "},     {"scan_stopped", "● "},
    };
    for (const auto& language : LANGUAGES()) {
        const auto& table = *language.texts;
        EXPECT_EQ(table.at("tab_metatrader"), "MetaTrader") << language.code;
        for (const auto& row : ROWS)
            EXPECT_TRUE(table.at(row.key).starts_with(row.prefix))
                << language.code << " " << row.key;
    }
}

// The About tab shows the four features on one wrapped line, kept apart by two spaces.
TEST(LanguageTablesTest, FeaturesHoldFourItemsTwoSpacesApart)
{
    constexpr std::string_view SEPARATOR = "  ✅ ";
    for (const auto& language : LANGUAGES()) {
        const auto features = language.texts->at("about_features");
        int separators = 0;
        for (auto at = features.find(SEPARATOR); at != std::string_view::npos;
             at = features.find(SEPARATOR, at + 1))
            ++separators;
        EXPECT_EQ(separators, 3) << language.code;
        EXPECT_EQ(features.find("   "), std::string_view::npos) << language.code;
    }
}

// Placeholders are filled after the lookup; a lost or misspelt one would leave the value
// out, and a stray brace elsewhere would show up verbatim.
TEST(LanguageTablesTest, OnlyTheFilledTextsHoldAPlaceholderEach)
{
    const std::map<std::string_view, std::string_view> placeholders{
        {"too_many_requests", "{seconds}"},
        {"webhook_access_invalid", "{error}"},
        {"server_refused", "{error}"},
        {"url_port_note", "{port}"},
        {"export_running", "{rows}"},
    };
    for (const auto& language : LANGUAGES()) {
        for (const auto& [key, text] : *language.texts) {
            if (const auto it = placeholders.find(key); it != placeholders.end()) {
                const auto at = text.find(it->second);
                ASSERT_NE(at, std::string_view::npos) << language.code << " " << key;
                EXPECT_EQ(text.find('{', at + 1), std::string_view::npos) << language.code;
                EXPECT_EQ(text.substr(0, at).find('{'), std::string_view::npos) << language.code;
            } else {
                EXPECT_EQ(text.find('{'), std::string_view::npos) << language.code << " " << key;
            }
        }
    }
}

TEST(LanguageTablesTest, KeysAreLowerCaseAsciiAndTextsValidUtf8)
{
    for (const auto& language : LANGUAGES()) {
        for (const auto& [key, text] : *language.texts) {
            EXPECT_FALSE(key.empty()) << language.code;
            for (const char c : key)
                EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
                    << language.code << " key " << key;
            EXPECT_FALSE(text.empty()) << language.code << " " << key;
            EXPECT_TRUE(is_valid_utf8(text)) << language.code << " " << key;
        }
    }
}

TEST(LanguageTablesTest, Utf8CheckRejectsMalformedText)
{
    struct Row
    {
        const char* name;
        std::string_view text;
        bool valid;
    };
    static constexpr Row ROWS[] = {
        {"ascii", "Port:", true},
        {"vietnamese", "Tiếng Việt", true},
        {"emoji", "✅ ok", true},
        {"four_byte", "\xF0\x9F\x93\xA5", true},
        {"lone_continuation", "a\x80", false},
        {"truncated_sequence", "\xE4\xB8", false},
        {"overlong_slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past_unicode", "\xF4\x90\x80\x80", false},
        {"latin1_byte", "Vi\xEAt", false},
    };
    for (const auto& row : ROWS)
        EXPECT_EQ(is_valid_utf8(row.text), row.valid) << row.name;
}

} // namespace
