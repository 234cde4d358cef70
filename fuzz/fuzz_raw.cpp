// read_raw_buffer on an arbitrary file: LibRaw opens and unpacks it, then our
// crop, levels and layout code takes the visible area.  Whatever LibRaw
// makes of the bytes, a frame that is taken must be whole and consistent:
// width x height samples, none above the maxval, the maxval white minus the
// smallest black, a Bayer layout; a refused one holds no samples.  LibRaw
// allocates the mosaic with malloc, so AddressSanitizer sees any read past it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "imageio/raw.h"

namespace {

// Small enough that no sensor area costs the fuzzer much memory or time.
constexpr long long MAX_SAMPLES = 1 << 22;

bool bayer_layout(const char *layout)
{
    for (const char *name : {"GRBG", "RGGB", "BGGR", "GBRG"})
        if (std::strcmp(layout, name) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const RawFrame f = read_raw_buffer(data, size, MAX_SAMPLES);
    if (f.error != RawError::none) {
        check(f.samples.empty());
        return 0;
    }
    check(f.width > 0 && f.height > 0);
    check(f.samples.size() == (std::size_t)f.width * (std::size_t)f.height);
    check(bayer_layout(f.layout));
    const int smallest = *std::min_element(f.black, f.black + 4);
    check(f.maxval >= 1 && f.maxval <= 65535 && f.maxval == f.white - smallest);
    for (std::uint16_t v : f.samples)
        check(v <= f.maxval);
    for (int k = 0; k < 3; k++)
        check(f.white_balance[k] > 0);
    return 0;
}
