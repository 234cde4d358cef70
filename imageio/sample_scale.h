// A sample of maxval M written at a file's full range (255 or 65535), as the
// PNG and TIFF writers store frames of other depths: clamped to M, then
// v * full / M rounded to nearest (below 2^32, v and full being at most 65535).
#pragma once

#include <cstdint>

inline std::uint32_t full_range_sample(std::uint32_t v, std::uint32_t maxval, std::uint32_t full)
{
    if (v > maxval)
        v = maxval;
    return (v * full + maxval / 2) / maxval;
}
