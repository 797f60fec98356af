#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/console_log.hpp"
#include "relay/slave_relay.hpp"
#include "support/temp_dir.hpp"

namespace {

// One row text with the two addresses expected from it: health for the ping and relay for the
// alert.
struct AddressCase
{
    const char* name;
    const char* row_url;
    const char* health;
    const char* relay;
};

class AddressRules : public testing::TestWithParam<AddressCase>
{
};

TEST_P(AddressRules, BuildPingAndWebhookAddresses)
{
    const auto& c = GetParam();
    EXPECT_EQ(health_check_address(c.row_url), c.health);
    EXPECT_EQ(relay_address(c.row_url), c.relay);
}

// A missing scheme becomes http and trailing slashes go. A final webhook segment is swapped for
// ping, while another path is kept and extended: a row ending in /hook is pinged at /hook/ping and
// posted to at /hook/webhook.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressRules,
    testing::Values(AddressCase{"HostAndPort", "HOST:8080", "http://HOST:8080/ping",
                                "http://HOST:8080/webhook"},
                    AddressCase{"FullWebhookUrl", "http://HOST:8080/webhook",
                                "http://HOST:8080/ping", "http://HOST:8080/webhook"},
                    AddressCase{"HttpsRootWithSlash", "https://HOST/", "https://HOST/ping",
                                "https://HOST/webhook"},
                    AddressCase{"WebhookWithTrailingSlash", "http://HOST:8080/webhook/",
                                "http://HOST:8080/ping", "http://HOST:8080/webhook"},
                    AddressCase{"ManyTrailingSlashes", "http://HOST///", "http://HOST/ping",
                                "http://HOST/webhook"},
                    // "x" may be a token: the ping goes to the origin.
                    AddressCase{"WebhookInsidePath", "http://HOST/webhook/x/webhook",
                                "http://HOST/ping", "http://HOST/webhook/x/webhook"},
                    AddressCase{"OtherPathKept", "10.0.0.5:80/hook", "http://10.0.0.5:80/hook/ping",
                                "http://10.0.0.5:80/hook/webhook"},
                    AddressCase{"UpperCaseScheme", "HTTP://HOST:8080/webhook",
                                "HTTP://HOST:8080/ping", "HTTP://HOST:8080/webhook"},
                    // A host whose name begins with "http" or "webhook" is still a host.
                    AddressCase{"HostNamedHttp", "httpbin.local:8080",
                                "http://httpbin.local:8080/ping",
                                "http://httpbin.local:8080/webhook"},
                    AddressCase{"HostNamedWebhook", "http://webhook.example:80/webhook",
                                "http://webhook.example:80/ping",
                                "http://webhook.example:80/webhook"},
                    // An address with its secret is posted to as pasted; the ping goes to
                    // the origin alone.
                    AddressCase{"TokenInPath", "https://HOST:443/webhook/Ab-9_x",
                                "https://HOST:443/ping", "https://HOST:443/webhook/Ab-9_x"},
                    AddressCase{"TokenInPathWithoutScheme", "HOST:8080/webhook/tok/",
                                "http://HOST:8080/ping", "http://HOST:8080/webhook/tok/"},
                    AddressCase{"TokenInQuery", "http://HOST:8080/webhook?token=tok",
                                "http://HOST:8080/ping", "http://HOST:8080/webhook?token=tok"},
                    AddressCase{"TokenQueryOnRoot", "http://HOST?token=tok", "http://HOST/ping",
                                "http://HOST?token=tok"}),
    [](const auto& info) { return info.param.name; });

// The parts of an HttpResult that the decision is tested with. Cases with a failure carry status 0
// and an empty body, as no answer came.
struct OutcomeCase
{
    const char* name;
    HttpFailure failure;
    int status;
    const char* body;
    CheckOutcome expected;
};

class OutcomeDecision : public testing::TestWithParam<OutcomeCase>
{
};

TEST_P(OutcomeDecision, FollowsStatusBodyAndFailure)
{
    const auto& c = GetParam();
    HttpResult result;
    result.failure = c.failure;
    result.status = c.status;
    result.body = c.body;
    EXPECT_EQ(decide_check_outcome(result), c.expected);
}

// Connected takes all of these: no failure, status 200, and a JSON object whose status is the text
// ok. Refused, Unreachable and NameNotResolved mean the slave was not reached and give Offline;
// the other failures, such as a time-out or a TLS fault, give Error.
INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeDecision,
    testing::Values(
        OutcomeCase{"PingReply", HttpFailure::None, 200,
                    R"({"status":"ok","version":"3.1.0","app":"Velquor"})",
                    CheckOutcome::Connected},
        OutcomeCase{"StatusNotOk", HttpFailure::None, 200, R"({"status":"error"})",
                    CheckOutcome::Error},
        OutcomeCase{"StatusNotText", HttpFailure::None, 200, R"({"status":1})",
                    CheckOutcome::Error},
        OutcomeCase{"NoStatus", HttpFailure::None, 200, R"({"app":"Velquor"})",
                    CheckOutcome::Error},
        OutcomeCase{"NotJson", HttpFailure::None, 200, "<html>ok</html>", CheckOutcome::Error},
        OutcomeCase{"JsonList", HttpFailure::None, 200, R"([{"status":"ok"}])",
                    CheckOutcome::Error},
        OutcomeCase{"EmptyBody", HttpFailure::None, 200, "", CheckOutcome::Error},
        OutcomeCase{"OtherStatus", HttpFailure::None, 404, R"({"status":"ok"})",
                    CheckOutcome::Error},
        OutcomeCase{"Refused", HttpFailure::Refused, 0, "", CheckOutcome::Offline},
        OutcomeCase{"Unreachable", HttpFailure::Unreachable, 0, "", CheckOutcome::Offline},
        OutcomeCase{"NameNotResolved", HttpFailure::NameNotResolved, 0, "", CheckOutcome::Offline},
        OutcomeCase{"TimedOut", HttpFailure::TimedOut, 0, "", CheckOutcome::Error},
        OutcomeCase{"Tls", HttpFailure::Tls, 0, "", CheckOutcome::Error},
        OutcomeCase{"ClosedBeforeAnswer", HttpFailure::Closed, 0, "", CheckOutcome::Error},
        OutcomeCase{"BadAddress", HttpFailure::BadAddress, 0, "", CheckOutcome::Error},
        OutcomeCase{"OtherFailure", HttpFailure::Other, 0, "", CheckOutcome::Error}),
    [](const auto& info) { return info.param.name; });

// Rows and records are paired by index, so the blank row 1 has a placeholder record to keep the
// later ones in line. Rows 0 and 4 are connected and pass, row 2 is disconnected and row 3
// unknown, so both are left out.
TEST(RelayTargets, SkipEmptyRowsAndRecordsNotConnected)
{
    const std::vector<std::string> rows{"a:1", "  ", "b:2", "c:3", "d:4", "e:5"};
    const std::vector<SlaveRecord> records{{"a:1", STATUS_CONNECTED},
                                           {"", STATUS_UNKNOWN},
                                           {"b:2", STATUS_DISCONNECTED},
                                           {"c:3", STATUS_UNKNOWN},
                                           {"d:4", STATUS_CONNECTED}};
    // Row 5 has no record: it is relayed to.
    EXPECT_EQ(relay_targets(rows, records),
              (std::vector<std::string>{"http://a:1/webhook", "http://d:4/webhook",
                                        "http://e:5/webhook"}));
}

TEST(MultiAccountFile, MissingMembersTakeTheirDefaults)
{
    const auto records = parse_multi_account_config(R"({"slaves": [
        {"url": "http://a:1/webhook", "status": "connected"},
        {"status": "connected"},
        {"url": "c:3"}
    ]})");
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<SlaveRecord>{{"http://a:1/webhook", STATUS_CONNECTED},
                                                  {"", STATUS_CONNECTED},
                                                  {"c:3", STATUS_UNKNOWN}}));
    EXPECT_EQ(parse_multi_account_config("{}"), std::vector<SlaveRecord>{});
}

// Once skipped or read as no slaves: a master then relayed to nobody without a word.
TEST(MultiAccountFile, AnythingButSlaveObjectsIsAnErrorNamingTheKey)
{
    for (const char* text :
         {R"({"slaves": ["http://b:2/webhook"]})", R"({"slaves": [{"url": 42}]})",
          R"({"slaves": [null]})", R"({"slaves": {}})", R"({"slaves": null})"}) {
        std::string error;
        EXPECT_FALSE(parse_multi_account_config(text, &error)) << text;
        EXPECT_NE(error.find(R"(zorq_multi_account.json: key "slaves": expected a list of)"),
                  std::string::npos)
            << error;
    }
    for (const char* text : {"[]", "{\"slaves\": [", R"({"slaves": [], "slaves": []})"}) {
        std::string error;
        EXPECT_FALSE(parse_multi_account_config(text, &error)) << text;
        EXPECT_NE(error.find("zorq_multi_account.json: "), std::string::npos) << error;
    }
}

// The URL comes from the row and the status from the record at the same index, even if that record
// holds another URL: row 0 is saved with its own trimmed address and the connected status of the
// record named old. Rows 2 and 3 lie beyond the two records and are saved as unknown.
TEST(MultiAccountFile, SaveCompactsRowsWithTwoSpaceIndentAndPlainUtf8)
{
    const std::vector<std::string> rows{" http://a:1/webhook ", "", "http://bé:2", "x:3"};
    const std::vector<SlaveRecord> records{{"old", STATUS_CONNECTED}, {"", STATUS_UNKNOWN}};
    // Compared as exact text, so key order, indent, the unescaped é and the absence of a final
    // line break are all part of the format.
    EXPECT_EQ(format_multi_account_config(rows, records), "{\n"
                                                          "  \"slaves\": [\n"
                                                          "    {\n"
                                                          "      \"url\": \"http://a:1/webhook\",\n"
                                                          "      \"status\": \"connected\"\n"
                                                          "    },\n"
                                                          "    {\n"
                                                          "      \"url\": \"http://bé:2\",\n"
                                                          "      \"status\": \"unknown\"\n"
                                                          "    },\n"
                                                          "    {\n"
                                                          "      \"url\": \"x:3\",\n"
                                                          "      \"status\": \"unknown\"\n"
                                                          "    }\n"
                                                          "  ]\n"
                                                          "}");
}

class SlaveListTest : public testing::Test
{
protected:
    // Returned by value, so a test can change its copy, as the save failure test does with the
    // path.
    SlaveRelaySettings settings()
    {
        SlaveRelaySettings s;
        s.config_file = dir / MULTI_ACCOUNT_FILE;
        return s;
    }

    TempDir dir;
    std::ostringstream out;
    ConsoleLog console{out};
};

TEST_F(SlaveListTest, SavedRowsComeBackWithoutGapsAfterRestart)
{
    {
        SlaveRelay relay(settings(), console);
        relay.add_row("http://a:1/webhook");
        relay.add_row("");
        relay.add_row("c:3");
        relay.apply_outcome(2, CheckOutcome::Connected);
        ASSERT_FALSE(relay._save_multi_account_config());
    }
    SlaveRelay relay(settings(), console);
    relay._load_multi_account_config();
    relay.use_records_as_rows();
    ASSERT_EQ(relay.row_count(), 2u);
    EXPECT_EQ(relay.row_url(0), "http://a:1/webhook");
    EXPECT_EQ(relay.row_url(1), "c:3");
    EXPECT_EQ(relay.records(), (std::vector<SlaveRecord>{{"http://a:1/webhook", STATUS_UNKNOWN},
                                                         {"c:3", STATUS_CONNECTED}}));
#ifndef _WIN32
    // A slave's address may carry its secret token.
    namespace fs = std::filesystem;
    const auto perms = fs::status(settings().config_file).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST_F(SlaveListTest, UnreadableFileRelaysToNoneSaysSoAndIsKeptAtTheNextSave)
{
    write_file(dir / MULTI_ACCOUNT_FILE, "not json");
    SlaveRelay relay(settings(), console);
    relay._load_multi_account_config();
    EXPECT_TRUE(relay.records().empty());
    EXPECT_NE(
        out.str().find("[ERROR] ❌ " + (dir / MULTI_ACCOUNT_FILE).string() + ": not valid JSON"),
        std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("Relaying to slaves is off"), std::string::npos);
    ASSERT_TRUE(relay.config_problem());
    EXPECT_EQ(read_file(dir / MULTI_ACCOUNT_FILE), "not json");

    relay.add_row("a:1");
    ASSERT_FALSE(relay._save_multi_account_config());
    EXPECT_FALSE(relay.config_problem());
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("zorq_multi_account.json.unreadable-")) {
            EXPECT_EQ(read_file(entry.path()), "not json");
            ++kept;
        }
    EXPECT_EQ(kept, 1);
}

TEST_F(SlaveListTest, SaveFailureIsReportedOnTheConsoleAndToTheCaller)
{
    auto s = settings();
    s.config_file = dir / "missing-folder" / MULTI_ACCOUNT_FILE;
    SlaveRelay relay(s, console);
    relay.add_row("a:1");
    const auto error = relay._save_multi_account_config();
    ASSERT_TRUE(error);
    EXPECT_NE(out.str().find("[ERROR] Error saving multi account config: " + *error),
              std::string::npos)
        << out.str();
    EXPECT_FALSE(std::filesystem::exists(s.config_file.parent_path()));
}

TEST_F(SlaveListTest, SuccessfulCheckOfLaterRowFillsUnknownRecordsBeforeIt)
{
    SlaveRelay relay(settings(), console);
    for (const char* url : {"a:1", "b:2", "c:3", "d:4"})
        relay.add_row(url);
    relay.apply_outcome(0, CheckOutcome::Connected);
    // The list grows from one record to four so that index 3 exists. The two fillers keep an empty
    // URL although rows 1 and 2 have addresses, and they are not counted as connected.
    relay.apply_outcome(3, CheckOutcome::Connected);
    EXPECT_EQ(relay.records(), (std::vector<SlaveRecord>{{"a:1", STATUS_CONNECTED},
                                                         {"", STATUS_UNKNOWN},
                                                         {"", STATUS_UNKNOWN},
                                                         {"d:4", STATUS_CONNECTED}}));
    EXPECT_EQ(relay.connected_count(), 2);
}

TEST_F(SlaveListTest, FailedCheckMarksOnlyExistingRecords)
{
    SlaveRelay relay(settings(), console);
    relay.add_row("a:1");
    relay.add_row("b:2");
    relay.apply_outcome(0, CheckOutcome::Connected);
    relay.apply_outcome(0, CheckOutcome::Offline);
    // Row 1 has no record yet, and a failed check does not create one. Without a record the row
    // still counts as a relay target, unlike row 0, which is now disconnected.
    relay.apply_outcome(1, CheckOutcome::Error);
    EXPECT_EQ(relay.records(), (std::vector<SlaveRecord>{{"a:1", STATUS_DISCONNECTED}}));
}

TEST_F(SlaveListTest, ClearAllEmptiesRowsAndDropsRecords)
{
    SlaveRelay relay(settings(), console);
    relay.add_row("a:1");
    relay.add_row("b:2");
    relay.apply_outcome(1, CheckOutcome::Connected);
    relay.clear_all();
    EXPECT_EQ(relay.row_count(), 2u);
    EXPECT_EQ(relay.filled_row_count(), 0);
    EXPECT_TRUE(relay.records().empty());
    ASSERT_FALSE(relay._save_multi_account_config());
    EXPECT_EQ(nlohmann::json::parse(read_file(dir / MULTI_ACCOUNT_FILE)),
              nlohmann::json::parse(R"({"slaves": []})"));
}

TEST_F(SlaveListTest, CheckAllSchedulesByRowNumber)
{
    SlaveRelay relay(settings(), console);
    relay.add_row("a:1");
    relay.add_row(" ");
    relay.add_row("c:3");
    using ms = std::chrono::milliseconds;
    // The delay follows the row number and not the place among the filled rows. The blank row 1 is
    // left out but keeps its time slot, so row 2 starts at 2 × 500 = 1000 ms and not at 500.
    EXPECT_EQ(relay.check_all_schedule(),
              (std::vector<std::pair<std::size_t, ms>>{{0, ms(0)}, {2, ms(1000)}}));
}

TEST_F(SlaveListTest, NothingToRelayStartsNoWorker)
{
    SlaveRelay relay(settings(), console);
    relay.add_row("");
    relay.forward("Close@1", RelayChain{});
    // The only row is blank, so forward finds no target. A wait of zero succeeds only if the relay
    // is idle already, which shows that nothing was queued.
    EXPECT_TRUE(relay.wait_idle(std::chrono::milliseconds(0)));
}

} // namespace
