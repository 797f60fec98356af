/*
 * Checks the network helpers: which addresses count as local, how probe addresses and port entries
 * are parsed, and whether a probe reports online or offline. Address rules run as a table, the
 * rest as single tests. The probes stay on loopback, so the results do not depend on an outside
 * connection.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "support/probe_listener.hpp"
#include "webhook/connectivity.hpp"
#include "webhook/server_lifecycle.hpp"

namespace {

struct AddressCase
{
    const char* address;
    bool local;
};

// Short test names in the runner's listing.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class PrivateAddressTable : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(PrivateAddressTable, DecidesWhatTradingViewCannotReach)
{
    EXPECT_EQ(is_local_ip(GetParam().address), GetParam().local) << GetParam().address;
}

// The 172 rows pin both edges of the private block: 16 and 31 are inside, 15 and 32 outside. Text
// without exactly four parts counts as local. With four parts, "8.x.1.1" is local but "8.8.x.y" is
// not, so a bad second part matters where bad later ones do not.
INSTANTIATE_TEST_SUITE_P(
    Addresses, PrivateAddressTable,
    ::testing::Values(AddressCase{"10.1.2.3", true}, AddressCase{"172.15.0.1", false},
                      AddressCase{"172.16.0.1", true}, AddressCase{"172.31.255.255", true},
                      AddressCase{"172.32.0.1", false}, AddressCase{"192.168.1.1", true},
                      AddressCase{"192.169.1.1", false}, AddressCase{"127.0.0.1", true},
                      AddressCase{"169.254.1.1", false}, AddressCase{"100.64.0.1", false},
                      AddressCase{"203.0.113.10", false}, AddressCase{"1.2.3", true},
                      AddressCase{"1.2.3.4.5", true}, AddressCase{"a.b.c.d", true},
                      AddressCase{"8.x.1.1", true}, AddressCase{"8.8.x.y", false},
                      AddressCase{"", true}));

TEST(ProbeAddressText, HostAndOptionalPort)
{
    const auto plain = ProbeAddress::parse("203.0.113.10");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "203.0.113.10");
    // 53 is the port used when the text names none.
    EXPECT_EQ(plain->tcp_port, 53);
    const auto with_port = ProbeAddress::parse("127.0.0.1:5353");
    ASSERT_TRUE(with_port);
    EXPECT_EQ(with_port->tcp_port, 5353);
    // A colon with nothing after it is rejected and does not fall back to the default port. Port 0
    // and anything above 65535 are refused too, as are host names and IPv6 text.
    for (const char* bad : {"", "host.example", "1.2.3.4:", "1.2.3.4:0", "1.2.3.4:70000", "::1"})
        EXPECT_FALSE(ProbeAddress::parse(bad)) << bad;
}

TEST(InternetCheck, OpenProbeIsOnlineAndClosedPortIsOffline)
{
    // The listener has to stay in scope during the first check, because its open port is what
    // makes the probe succeed.
    ProbeListener listener;
    EXPECT_TRUE(check_internet_connection(ProbeAddress{"127.0.0.1", listener.port()}));
    EXPECT_FALSE(check_internet_connection(ProbeAddress{"127.0.0.1", closed_port()}));
}

TEST(OutwardAddress, LoopbackProbeGivesLoopbackAddress)
{
    std::string error;
    EXPECT_EQ(outward_address(ProbeAddress{"127.0.0.1", 53}, &error), "127.0.0.1") << error;
}

TEST(PortEntry, OnlyWholeNumbersInRange)
{
    EXPECT_EQ(parse_port("8080", nullptr), 8080);
    EXPECT_EQ(parse_port(" 80 ", nullptr), 80);
    for (const std::string bad : {"", "abc", "80.5", "0", "65536", "-1", "8o"}) {
        std::string error; // fresh for each entry, so every one must set it
        EXPECT_FALSE(parse_port(bad, &error)) << bad;
        // The message must repeat the entry in quotes exactly as given, so the empty entry is
        // looked for as two quotes side by side.
        EXPECT_NE(error.find("\"" + bad + "\""), std::string::npos) << bad << ": " << error;
    }
}

} // namespace
