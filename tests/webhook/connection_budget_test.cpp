#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "webhook/connection_budget.hpp"

namespace {

using Verdict = ConnectionBudget::Verdict;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Stands in for TradingView's addresses.
constexpr const char* EXEMPT = "52.89.214.238";
constexpr const char* A = "198.51.100.1";
constexpr const char* B = "198.51.100.2";
constexpr const char* C = "198.51.100.3";
constexpr const char* D = "198.51.100.4";

HttpServerLimits limits_with(std::size_t per_address, std::size_t reserved)
{
    HttpServerLimits limits;
    limits.connections_per_address = per_address;
    limits.handshakes_per_address = per_address;
    limits.reserved_for_exempt = reserved;
    limits.share_exempt = {EXEMPT};
    return limits;
}

struct ConnectionCase
{
    const char* name;
    std::size_t capacity;
    std::size_t per_address;
    std::size_t reserved;
    std::size_t max_refusing;
    std::vector<const char*> held; // admitted or refused before, in this order
    const char* from;
    Verdict verdict;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) { *os << c.name; }

class ConnectionAdmission : public ::testing::TestWithParam<ConnectionCase>
{
};

TEST_P(ConnectionAdmission, ShareTotalAndReserveDecide)
{
    const auto& c = GetParam();
    ConnectionBudget budget(limits_with(c.per_address, c.reserved), c.capacity, c.max_refusing);
    for (const char* address : c.held)
        budget.admit(address, budget.is_exempt(address));
    const auto before = budget.connections();
    EXPECT_EQ(budget.admit(c.from, budget.is_exempt(c.from)), c.verdict);
    EXPECT_EQ(budget.connections(), before + (c.verdict == Verdict::Dropped ? 0 : 1));
}

constexpr std::size_t MANY = ConnectionBudget::MAX_REFUSING;

INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectionAdmission,
    ::testing::Values(
        ConnectionCase{"WithinTheShare", 100, 2, 0, MANY, {A}, A, Verdict::Admitted},
        ConnectionCase{"OverTheShare", 100, 2, 0, MANY, {A, A}, A, Verdict::OverShare},
        ConnectionCase{
            "OtherAddressBesideAFullShare", 100, 2, 0, MANY, {A, A}, B, Verdict::Admitted},
        ConnectionCase{"ExemptAddressHasNoShare",
                       100,
                       2,
                       0,
                       MANY,
                       {EXEMPT, EXEMPT, EXEMPT},
                       EXEMPT,
                       Verdict::Admitted},
        ConnectionCase{"NoShareAtZero", 100, 0, 0, MANY, {A, A, A}, A, Verdict::Admitted},
        ConnectionCase{
            "RefusalsTakeNoPlaceOfTheTotal", 3, 1, 0, MANY, {A, A, A, B}, C, Verdict::Admitted},
        ConnectionCase{
            "TotalKeepsRoomForTheExempt", 8, 2, 2, MANY, {A, A, B, B, C, C}, D, Verdict::Busy},
        ConnectionCase{"ExemptTakesTheReservedRoom",
                       8,
                       2,
                       2,
                       MANY,
                       {A, A, B, B, C, C, EXEMPT},
                       EXEMPT,
                       Verdict::Admitted},
        ConnectionCase{"ExemptStillBoundByTheTotal",
                       8,
                       2,
                       2,
                       MANY,
                       {A, A, B, B, C, C, EXEMPT, EXEMPT},
                       EXEMPT,
                       Verdict::Busy},
        ConnectionCase{"ShareIsJudgedBeforeTheTotal", 2, 1, 0, MANY, {A, B}, A, Verdict::OverShare},
        ConnectionCase{
            "ReservationNeverTakesMoreThanHalf", 4, 2, 64, MANY, {A}, B, Verdict::Admitted},
        ConnectionCase{"HalfIsReservedAtMost", 4, 2, 64, MANY, {A, B}, C, Verdict::Busy},
        ConnectionCase{"NoCapacityAdmitsNobody", 0, 2, 64, MANY, {}, EXEMPT, Verdict::Busy},
        ConnectionCase{
            "RefusalsPastTheBoundAreDropped", 1, 0, 0, 2, {A, B, C}, D, Verdict::Dropped},
        ConnectionCase{"AdmittedOnesDoNotCountAsRefusing", 2, 0, 0, 1, {A, B}, C, Verdict::Busy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionBudget, ReleaseGivesTheShareAndTheRefusalPlaceBack)
{
    ConnectionBudget budget(limits_with(1, 0), 100, 1);
    ASSERT_EQ(budget.admit(A, false), Verdict::Admitted);
    ASSERT_EQ(budget.admit(A, false), Verdict::OverShare);
    ASSERT_EQ(budget.admit(A, false), Verdict::Dropped);
    EXPECT_EQ(budget.connections(), 2u);

    budget.release(A, false, true); // the refused one
    EXPECT_EQ(budget.admit(A, false), Verdict::OverShare) << "a refusal freed the share";
    budget.release(A, false, true);
    budget.release(A, false, false);
    EXPECT_EQ(budget.connections(), 0u);
    EXPECT_EQ(budget.admit(A, false), Verdict::Admitted);
}

// Handshakes: the held ones entered a millisecond apart from t0, oldest first; the
// newcomer asks at t0 + elapsed.
struct HandshakeCase
{
    const char* name;
    std::size_t max_handshakes;
    std::size_t per_address;
    std::size_t reserved;
    std::vector<const char*> held;
    const char* from;
    bool admitted;
    int evicted = -1; // which of the held gives its place up
    int going = -1;   // which of the held is going anyway, so not closed for room
    // How long a handshake goes on before it may be closed for room.
    milliseconds eviction_age{60'000};
    milliseconds elapsed{10};
};

void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

class HandshakeAdmission : public ::testing::TestWithParam<HandshakeCase>
{
};

TEST_P(HandshakeAdmission, ShareTotalReserveAndAgeDecide)
{
    const auto& c = GetParam();
    auto limits = limits_with(c.per_address, c.reserved);
    limits.max_handshakes = c.max_handshakes;
    limits.handshake_eviction_age = c.eviction_age;
    ConnectionBudget budget(limits, 100);
    const auto t0 = Clock::now();

    std::vector<int> owners(c.held.size() + 1);
    const auto held_owner = [&](int index) -> const void* {
        return index >= 0 ? &owners[static_cast<std::size_t>(index)] : nullptr;
    };
    const auto no_room = [](const void*) {
        ADD_FAILURE() << "a held handshake was closed";
        return false;
    };
    for (std::size_t i = 0; i < c.held.size(); ++i)
        ASSERT_TRUE(budget.enter_handshake(c.held[i], budget.is_exempt(c.held[i]), &owners[i],
                                           t0 + milliseconds(i), no_room))
            << "held " << i;

    std::vector<const void*> asked;
    const auto close = [&](const void* owner) {
        asked.push_back(owner);
        return owner != held_owner(c.going);
    };
    const auto id = budget.enter_handshake(c.from, budget.is_exempt(c.from), &owners.back(),
                                           t0 + c.elapsed, close);
    EXPECT_EQ(id.has_value(), c.admitted);
    std::vector<const void*> expected_asked;
    if (c.going >= 0)
        expected_asked.push_back(held_owner(c.going));
    if (c.evicted >= 0)
        expected_asked.push_back(held_owner(c.evicted));
    EXPECT_EQ(asked, expected_asked);
    EXPECT_EQ(budget.handshakes(), c.held.size() - (c.evicted >= 0 ? 1 : 0) + (c.admitted ? 1 : 0));
}

constexpr milliseconds AT_ONCE{0};

INSTANTIATE_TEST_SUITE_P(
    Handshakes, HandshakeAdmission,
    ::testing::Values(
        HandshakeCase{"WithinTheShare", 100, 2, 0, {A}, A, true},
        HandshakeCase{"OverTheShare", 100, 2, 0, {A, A}, A, false},
        HandshakeCase{"OtherAddressBesideAFullShare", 100, 2, 0, {A, A}, B, true},
        HandshakeCase{"ExemptAddressHasNoShare", 100, 2, 0, {EXEMPT, EXEMPT, EXEMPT}, EXEMPT, true},
        HandshakeCase{"TotalKeepsRoomForTheExempt", 4, 2, 2, {A, B}, C, false},
        HandshakeCase{"ExemptTakesTheReservedRoom", 4, 2, 2, {A, B, EXEMPT}, EXEMPT, true},
        HandshakeCase{"ExemptStillBoundByTheTotal", 4, 2, 2, {A, B, EXEMPT, EXEMPT}, EXEMPT, false},
        HandshakeCase{"ZeroTotalCountsAsOne", 0, 0, 0, {A}, B, false},
        HandshakeCase{"OldestStalledHandshakeMakesRoom", 4, 2, 2, {A, B}, C, true, 0, -1, AT_ONCE},
        HandshakeCase{"FullShareMakesRoomOfItsOwnOldest", 4, 1, 0, {C, A}, A, true, 1, -1, AT_ONCE},
        HandshakeCase{"RoomInTheShareLeavesTheTotalFull",
                      4,
                      1,
                      2,
                      {A, EXEMPT, EXEMPT},
                      A,
                      false,
                      0,
                      -1,
                      AT_ONCE},
        HandshakeCase{"FullShareTakesNoneOfAnotherAddress",
                      4,
                      1,
                      0,
                      {C, A},
                      A,
                      false,
                      -1,
                      -1,
                      milliseconds(1000),
                      milliseconds(1000)},
        HandshakeCase{"ExemptHandshakesAreNeverMadeRoomOf",
                      2,
                      2,
                      1,
                      {EXEMPT, EXEMPT},
                      A,
                      false,
                      -1,
                      -1,
                      AT_ONCE},
        HandshakeCase{"ExemptNewcomerMakesRoomOfAnOrdinaryOne",
                      2,
                      2,
                      1,
                      {A, EXEMPT},
                      EXEMPT,
                      true,
                      0,
                      -1,
                      AT_ONCE},
        HandshakeCase{"OneGoingAnywayIsPassedOver", 2, 2, 0, {A, B}, C, true, 1, 0, AT_ONCE},
        HandshakeCase{"YoungerThanTheAgeKeepsItsPlace",
                      2,
                      2,
                      0,
                      {A, B},
                      C,
                      false,
                      -1,
                      -1,
                      milliseconds(1000),
                      milliseconds(999)},
        HandshakeCase{"AtTheAgeTheOldestGoes",
                      2,
                      2,
                      0,
                      {A, B},
                      C,
                      true,
                      0,
                      -1,
                      milliseconds(1000),
                      milliseconds(1000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionBudget, LeavingAHandshakeClosedForRoomGivesNothingBackTwice)
{
    auto limits = limits_with(1, 0);
    limits.max_handshakes = 2;
    limits.handshake_eviction_age = milliseconds(0);
    ConnectionBudget budget(limits, 100);
    int first = 0;
    int second = 0;
    int third = 0;
    const auto now = Clock::now();
    const ConnectionBudget::CloseForRoom close = [](const void*) { return true; };

    const auto stalled = budget.enter_handshake(A, false, &first, now, close);
    const auto newcomer = budget.enter_handshake(A, false, &second, now, close);
    ASSERT_TRUE(stalled && newcomer);
    EXPECT_EQ(budget.handshakes(), 1u);
    budget.leave_handshake(*stalled); // its owner ends after it was closed for room
    EXPECT_EQ(budget.handshakes(), 1u);
    ASSERT_TRUE(budget.enter_handshake(B, false, &third, now, close));
    EXPECT_EQ(budget.handshakes(), 2u);

    budget.leave_handshake(*newcomer);
    EXPECT_EQ(budget.handshakes(), 1u);
    // A's share is free again: nobody is closed for its next handshake.
    const ConnectionBudget::CloseForRoom refuse = [](const void*) {
        ADD_FAILURE() << "closed for room with a free share";
        return false;
    };
    EXPECT_TRUE(budget.enter_handshake(A, false, &first, now, refuse));
}

} // namespace
