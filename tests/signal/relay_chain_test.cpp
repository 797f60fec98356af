/*
 * Checks how a chain of relay ids is read from a comma-separated header and written back. A table
 * covers accepted and refused headers, with its size limits taken from the constants in RelayChain
 * so that the rows follow any change to them. Further tests cover freshly made ids and the round
 * trip from chain to text to chain.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signal/relay_chain.hpp"

namespace {

const std::string A = "0123456789abcdef";
const std::string B = "fedcba9876543210";

// Repeats the same id n times, which works because parsing keeps duplicates; n = 2 gives "A,A"
// with A's digits, without a trailing comma.
std::string chain_of(std::size_t n)
{
    std::string value;
    for (std::size_t i = 0; i < n; ++i)
        value += (i ? "," : "") + A;
    return value;
}

struct ViaCase
{
    const char* name;
    std::string header;
    bool accepted;
    std::vector<std::string> ids;
};

void PrintTo(const ViaCase& c, std::ostream* os) { *os << c.name; }

class ViaHeader : public testing::TestWithParam<ViaCase>
{
};

TEST_P(ViaHeader, AcceptsOnlyBoundedListsOfWellFormedIds)
{
    const auto& c = GetParam();
    const auto chain = RelayChain::parse(c.header);
    // Stops on a mismatch; a refused header then has no ids to compare.
    ASSERT_EQ(chain.has_value(), c.accepted);
    if (chain) {
        EXPECT_EQ(chain->ids, c.ids);
    }
}

// An empty or blank header is a valid chain without ids, whereas an empty item inside a list
// refuses the whole header. TooLong pads one valid id with spaces, so nothing but the length can
// be the reason for refusing it.
INSTANTIATE_TEST_SUITE_P(
    Table, ViaHeader,
    testing::Values(
        ViaCase{"Absent", "", true, {}}, ViaCase{"Blank", "  ", true, {}},
        ViaCase{"One", A, true, {A}}, ViaCase{"TwoWithSpaces", A + " , " + B, true, {A, B}},
        ViaCase{"AtTheLimit", chain_of(RelayChain::MAX_IDS), true,
                std::vector<std::string>(RelayChain::MAX_IDS, A)},
        ViaCase{"TooManyIds", chain_of(RelayChain::MAX_IDS + 1), false, {}},
        ViaCase{"TooLong", A + std::string(RelayChain::MAX_HEADER_LENGTH, ' '), false, {}},
        ViaCase{"EmptyItem", A + ",," + B, false, {}}, ViaCase{"TrailingComma", A + ",", false, {}},
        ViaCase{"UpperCase", "0123456789ABCDEF", false, {}},
        ViaCase{"Short", "0123456789abcde", false, {}},
        ViaCase{"NotHex", "0123456789abcdeg", false, {}}),
    [](const auto& info) { return info.param.name; });

TEST(InstanceId, IsWellFormedAndFreshEachTime)
{
    const auto first = make_instance_id();
    EXPECT_TRUE(is_instance_id(first)) << first;
    EXPECT_NE(make_instance_id(), first);
}

TEST(RelayChain, HeaderValueReadsBackAsTheSameChain)
{
    // Ids are appended, so the order of the calls is the order in the header.
    const auto chain = RelayChain{}.with(A).with(B);
    EXPECT_EQ(chain.header_value(), A + "," + B);
    EXPECT_EQ(RelayChain::parse(chain.header_value())->ids, chain.ids);
    EXPECT_TRUE(chain.contains(B));
    EXPECT_FALSE(chain.contains("0000000000000000"));
}

} // namespace
