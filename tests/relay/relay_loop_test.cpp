// Relay chains between whole instances on loopback: a loop ends at the first instance that
// finds its own id in X-Velquor-Via; a chain without a loop goes on, the alert unchanged.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "relay/http_client.hpp"
#include "relay/loopback_instances.hpp"

namespace {

using namespace loopback;

// Instance i relays to instance i + 1, the last one back to the first; one instance relays
// to itself.
class RelayRing : public testing::TestWithParam<int>
{
};

TEST_P(RelayRing, EveryInstanceWritesTheAlertOnceAndTheLoopEndsWith409)
{
    const int size = GetParam();
    std::vector<std::unique_ptr<Instance>> ring;
    for (int i = 0; i < size; ++i)
        ring.push_back(std::make_unique<Instance>());
    std::vector<SlaveRelay*> relays;
    for (int i = 0; i < size; ++i)
        relays.push_back(&ring[i]->relay_to({ring[(i + 1) % size]->webhook_url()}));

    HttpClient client;
    const auto reply = client.post(ring[0]->webhook_url(), "Close@1", "text/plain");
    ASSERT_TRUE(reply.answered()) << reply.error;
    ASSERT_EQ(reply.status, 200) << reply.body;

    // The last instance hands the alert back to the first, which refuses it.
    auto& last = *ring.back();
    ASSERT_TRUE(eventually([&] { return last.out.contains("... returned 409"); }, GENEROUS))
        << last.out.text();
    for (auto* relay : relays)
        ASSERT_TRUE(relay->wait_idle(GENEROUS));
    for (const auto& instance : ring)
        EXPECT_EQ(instance->hub->alert_count(), 1) << instance->out.text();
    EXPECT_TRUE(ring[0]->out.contains(
        "[WARNING] ⚠️ Relay loop: alert from 127.0.0.1 already passed through this instance"))
        << ring[0]->out.text();
}

INSTANTIATE_TEST_SUITE_P(Sizes, RelayRing, testing::Values(1, 2, 3), [](const auto& info) {
    return info.param == 1 ? std::string("ListsItself") : std::to_string(info.param) + "Instances";
});

TEST(RelayChainOfInstances, EachHopWritesTheAlertAndAddsItsId)
{
    Instance a, b, c;
    StubSlave end({200, "application/json", R"({"status":"success"})"});
    auto& relay_a = a.relay_to({b.webhook_url()});
    auto& relay_b = b.relay_to({c.webhook_url()});
    auto& relay_c = c.relay_to({local_url(end.server.port())});
    const std::string alert = "Open@BUY@0.1@77\nXAUUSD\n300\n600";

    HttpClient client;
    const auto reply = client.post(a.webhook_url(), alert, "text/plain");
    ASSERT_EQ(reply.status, 200) << reply.error << reply.body;

    ASSERT_TRUE(eventually([&] { return end.received_count() == 1; }, GENEROUS));
    for (auto* relay : {&relay_a, &relay_b, &relay_c})
        ASSERT_TRUE(relay->wait_idle(GENEROUS));
    for (auto* instance : {&a, &b, &c}) {
        EXPECT_EQ(instance->hub->alert_count(), 1);
        EXPECT_NE(read_file(instance->signal_file()).find("|BUY|0.1|77|XAUUSD|"),
                  std::string::npos);
    }
    const auto received = end.received().front();
    EXPECT_EQ(received.body, alert);
    EXPECT_EQ(received.velquor_via,
              a.hub->instance_id() + "," + b.hub->instance_id() + "," + c.hub->instance_id());
}

TEST(InstanceIds, TwoInstancesInOneFolderStayDistinct)
{
    Instance a;
    RateLimiter limiter;
    ConsoleText out;
    ConsoleLog console{out};
    AppLogger logger;
    HubSettings settings;
    settings.folders.working_dir = a.dir.path();
    settings.folders.appdata = [] { return std::optional<std::filesystem::path>(); };
    SignalHub second(settings, limiter, console, logger);
    EXPECT_NE(second.instance_id(), a.hub->instance_id());
}

struct ViaCase
{
    const char* name;
    // The header to send, given the receiving instance's id.
    std::function<std::string(const std::string& own)> header;
    int status;
};

void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }

class IncomingVia : public testing::TestWithParam<ViaCase>
{
};

TEST_P(IncomingVia, OwnIdOrMalformedChainIsRefusedAndNothingWritten)
{
    const auto& c = GetParam();
    Instance instance;
    HttpClient client;
    const auto reply = client.post(instance.webhook_url(), "Close@1", "text/plain",
                                   {{"X-Velquor-Via", c.header(instance.hub->instance_id())}});
    ASSERT_TRUE(reply.answered()) << reply.error;
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const auto body = nlohmann::json::parse(reply.body);
    EXPECT_EQ(body["status"], c.status == 200 ? "success" : "error");
    const bool written = c.status == 200;
    EXPECT_EQ(instance.hub->alert_count(), written ? 1 : 0);
    EXPECT_EQ(std::filesystem::exists(instance.signal_file()), written);
    if (c.status == 409) {
        EXPECT_NE(body["message"].get<std::string>().find("Relay loop"), std::string::npos);
    }
}

const std::string OTHER = "00000000000000ff";

INSTANTIATE_TEST_SUITE_P(
    Table, IncomingVia,
    testing::Values(
        ViaCase{"OtherInstances", [](const std::string&) { return OTHER + ",00000000000000fe"; },
                200},
        ViaCase{"OwnIdAlone", [](const std::string& own) { return own; }, 409},
        ViaCase{"OwnIdInTheMiddle",
                [](const std::string& own) { return OTHER + "," + own + ",00000000000000fe"; },
                409},
        ViaCase{"NotAnId", [](const std::string&) { return std::string("master"); }, 400},
        ViaCase{"TooManyIds",
                [](const std::string& own) {
                    std::string value = own;
                    for (std::size_t i = 0; i < RelayChain::MAX_IDS; ++i)
                        value += "," + OTHER;
                    return value;
                },
                400}),
    [](const auto& info) { return info.param.name; });

} // namespace
