#pragma once

#include <cstdint>
#include <vector>

// Resamples an 8-bit RGBA image (premultiplied alpha last, rows of `src_stride` bytes)
// to dst_w x dst_h with a Lanczos-3 filter; the aspect ratio is not kept. Rows of the
// result are dst_w * 4 bytes. An empty source or target gives an empty result.
std::vector<std::uint8_t> lanczos_resize(const std::uint8_t* src, int src_w, int src_h,
                                         int src_stride, int dst_w, int dst_h);
