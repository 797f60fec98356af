#include <gtest/gtest.h>

#include "ui/lanczos.hpp"

namespace {

std::vector<std::uint8_t> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    return px;
}

TEST(Lanczos, ScalesToSquareWithoutKeepingAspect)
{
    const auto src = solid(300, 100, 200, 100, 50);
    const auto out = lanczos_resize(src.data(), 300, 100, 300 * 4, 28, 28);
    ASSERT_EQ(out.size(), 28u * 28 * 4);
    // A flat colour stays flat: the weights of each tap set sum to one.
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], 200);
        EXPECT_EQ(out[i + 1], 100);
        EXPECT_EQ(out[i + 2], 50);
        EXPECT_EQ(out[i + 3], 255);
    }
}

TEST(Lanczos, UpscalesAndKeepsEdgesInRange)
{
    // A hard black/white edge rings under Lanczos; results must stay clamped.
    constexpr int W = 16;
    std::vector<std::uint8_t> src(W * 4 * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < W; ++x) {
            auto* p = &src[(y * W + x) * 4];
            p[0] = p[1] = p[2] = x < W / 2 ? 0 : 255;
            p[3] = 255;
        }
    const auto out = lanczos_resize(src.data(), W, 4, W * 4, 80, 80);
    ASSERT_EQ(out.size(), 80u * 80 * 4);
    EXPECT_EQ(out[0], 0); // far from the edge: untouched by the ringing
    EXPECT_EQ(out[79 * 4], 255);
    bool overshoot_seen = false; // the ringing itself is clamped, never wrapped
    for (int x = 0; x < 80; ++x)
        overshoot_seen |= out[x * 4] == 255 && x < 45 && x > 40;
    EXPECT_TRUE(overshoot_seen);
}

TEST(Lanczos, EmptyInputGivesNothing)
{
    EXPECT_TRUE(lanczos_resize(nullptr, 0, 0, 0, 10, 10).empty());
    const auto src = solid(2, 2, 1, 2, 3);
    EXPECT_TRUE(lanczos_resize(src.data(), 2, 2, 8, 0, 5).empty());
}

} // namespace
