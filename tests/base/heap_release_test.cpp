#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/heap_release.hpp"

namespace {

struct PeakCase
{
    const char* name;
    std::size_t threshold;
    std::vector<std::size_t> counts;
    std::vector<std::size_t> releases; // indices into counts where a release is due
};

void PrintTo(const PeakCase& c, std::ostream* os) { *os << c.name; }

class ReleaseAfterPeak : public testing::TestWithParam<PeakCase>
{
};

TEST_P(ReleaseAfterPeak, ReleasesOnceTheCountHasFallenFromAHighPeak)
{
    const auto& c = GetParam();
    HeapReleaseAfterPeak policy(c.threshold);
    std::vector<std::size_t> releases;
    for (std::size_t i = 0; i < c.counts.size(); ++i)
        if (policy.observe(c.counts[i]))
            releases.push_back(i);
    EXPECT_EQ(releases, c.releases);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseAfterPeak,
    // A threshold of 160: a sixteenth is 10.
    testing::Values(
        PeakCase{"QuietServerNeverReleases", 160, {0, 5, 60, 3, 0, 159, 0}, {}},
        PeakCase{"StormReleasesAtAQuarterAndWhenGone",
                 160,
                 {10, 500, 2000, 900, 501, 500, 20, 11, 10, 0},
                 {5, 8}},
        PeakCase{"StormGoneAtOnceReleasesOnce", 160, {1000, 0}, {1}},
        PeakCase{"EachStormReleasesAgain", 160, {1000, 0, 0, 800, 0}, {1, 4}},
        PeakCase{"StragglersLeaveTheQuarterReleaseAlone", 160, {1000, 250, 240, 200, 250}, {1}},
        PeakCase{"HigherStormBeforeQuietHasItsOwnQuarter", 160, {400, 100, 2000, 500}, {1, 3}},
        PeakCase{"PeakKeptWhileTheCountLingers", 160, {1000, 300, 300, 1000, 260, 250}, {5}}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(__SANITIZE_ADDRESS__)
#define VELQUOR_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELQUOR_OWN_ALLOCATOR 1
#endif
#endif

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// What a storm leaves: many small blocks freed below one that is still in use, so the
// allocator cannot shrink its heap from the top and keeps the pages.
TEST(ReleaseFreeHeap, GivesBackWhatABurstFreed)
{
#if !defined(__GLIBC__) || defined(VELQUOR_OWN_ALLOCATOR)
    GTEST_SKIP() << "only glibc's own allocator keeps freed pages";
#else
    constexpr std::size_t BLOCK = 16 * 1024; // below the size glibc maps on its own
    constexpr std::size_t BLOCKS = 4096;     // 64 MiB
    std::vector<void*> blocks;
    blocks.reserve(BLOCKS);
    for (std::size_t i = 0; i < BLOCKS; ++i) {
        blocks.push_back(std::malloc(BLOCK));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5a, BLOCK);
    }
    for (std::size_t i = 0; i + 1 < BLOCKS; ++i)
        std::free(blocks[i]);
    const long before = resident_kb();
    release_free_heap();
    const long after = resident_kb();
    std::free(blocks.back());
    EXPECT_GT(before - after, 32 * 1024) << "before " << before << " kB, after " << after << " kB";
#endif
}

} // namespace
