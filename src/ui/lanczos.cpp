/*
 * Resizes an image in two one-dimensional passes, first along the rows and then down the columns.
 * make_taps works out for each target position which source pixels count and with what weight;
 * lanczos_resize builds one such table for the width and one for the height. Values stay unrounded
 * between the passes and are clamped to bytes only at the end.
 */
#include "ui/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double LANCZOS_A = 3.0;

double lanczos_kernel(double x)
{
    x = std::abs(x);
    // The formula below is 0/0 at the centre, where its limit is 1.
    if (x < 1e-12)
        return 1.0;
    if (x >= LANCZOS_A)
        return 0.0;
    const double px = std::numbers::pi * x;
    // Between 1 and 2 the result is negative, about -0.135 at 1.5, which is why weighted sums can
    // leave the range of a byte.
    return LANCZOS_A * std::sin(px) * std::sin(px / LANCZOS_A) / (px * px);
}

// For each target position: the first source index and the normalised weights.
struct Taps
{
    std::vector<int> first;
    // Weights in use, at most max_taps; the rest of the slot stays zero.
    std::vector<int> count;
    std::vector<double> weights; // `max_taps` per target position
    int max_taps = 0;
};

Taps make_taps(int src, int dst)
{
    Taps t;
    const double scale = static_cast<double>(src) / dst;
    // When shrinking, the filter widens so that every source pixel contributes.
    const double support_scale = std::max(1.0, scale);
    const double support = LANCZOS_A * support_scale;
    t.max_taps = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(dst);
    t.count.resize(dst);
    t.weights.assign(static_cast<std::size_t>(dst) * t.max_taps, 0.0);
    for (int i = 0; i < dst; ++i) {
        // Pixel centres lie at half positions. Shrinking 160 to 80 gives scale 2 and support 6;
        // position 10 has its centre at 21 and takes the sources 15 to 26, twelve of its 13 slots.
        const double centre = (i + 0.5) * scale;
        int lo = static_cast<int>(std::floor(centre - support + 0.5));
        int hi = static_cast<int>(std::floor(centre + support + 0.5));
        lo = std::max(lo, 0);
        hi = std::min(hi, src);
        hi = std::min(hi, lo + t.max_taps);
        double sum = 0;
        double* w = &t.weights[static_cast<std::size_t>(i) * t.max_taps];
        for (int j = lo; j < hi; ++j) {
            w[j - lo] = lanczos_kernel((j + 0.5 - centre) / support_scale);
            sum += w[j - lo];
        }
        // The weights are made to sum to 1, so an even area keeps its value, also at the borders,
        // where the window is cut short.
        if (sum != 0)
            for (int j = 0; j < hi - lo; ++j)
                w[j] /= sum;
        t.first[i] = lo;
        t.count[i] = hi - lo;
    }
    return t;
}

std::uint8_t clamp_byte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

std::vector<std::uint8_t> lanczos_resize(const std::uint8_t* src, int src_w, int src_h,
                                         int src_stride, int dst_w, int dst_h)
{
    if (!src || src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0)
        return {};
    // Horizontal pass into a double buffer of src_h rows, then vertical pass.
    const auto horizontal = make_taps(src_w, dst_w);
    std::vector<double> mid(static_cast<std::size_t>(src_h) * dst_w * 4);
    for (int y = 0; y < src_h; ++y) {
        // src_stride may exceed src_w * 4; stepping by it skips the padding at the row end.
        const std::uint8_t* row = src + static_cast<std::size_t>(y) * src_stride;
        for (int x = 0; x < dst_w; ++x) {
            const double* w =
                &horizontal.weights[static_cast<std::size_t>(x) * horizontal.max_taps];
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < horizontal.count[x]; ++k) {
                const std::uint8_t* px =
                    row + static_cast<std::size_t>(horizontal.first[x] + k) * 4;
                for (int c = 0; c < 4; ++c)
                    acc[c] += px[c] * w[k];
            }
            double* out = &mid[(static_cast<std::size_t>(y) * dst_w + x) * 4];
            for (int c = 0; c < 4; ++c)
                out[c] = acc[c];
        }
    }
    const auto vertical = make_taps(src_h, dst_h);
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(dst_w) * dst_h * 4);
    for (int y = 0; y < dst_h; ++y) {
        const double* w = &vertical.weights[static_cast<std::size_t>(y) * vertical.max_taps];
        for (int x = 0; x < dst_w; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < vertical.count[y]; ++k) {
                const double* px =
                    &mid[(static_cast<std::size_t>(vertical.first[y] + k) * dst_w + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += px[c] * w[k];
            }
            std::uint8_t* out = &dst[(static_cast<std::size_t>(y) * dst_w + x) * 4];
            // Premultiplied input: Lanczos overshoot must not push a colour past its alpha.
            const std::uint8_t alpha = clamp_byte(acc[3]);
            out[3] = alpha;
            // With alpha 128, a colour sum of 140.3 is stored as 128.
            for (int c = 0; c < 3; ++c)
                out[c] = std::min(clamp_byte(acc[c]), alpha);
        }
    }
    return dst;
}
