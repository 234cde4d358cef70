// The header reader on arbitrary bytes: it must stay inside its line buffer,
// return one of its three results and, on success, name a known channel count
// and leave the stream just past a line feed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imageio/pnm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer; the load target covers empty files
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    if (!in)
        std::abort();
    int width = -7, height = -7, maxval = -7, channels = -7;
    int result = read_pnm_header(in, &width, &height, &maxval, &channels);
    if (result != 0 && result != -1 && result != -10)
        std::abort();
    if (result == 0) {
        if (channels != 1 && channels != 3 && channels != 4)
            std::abort();
        long at = std::ftell(in);
        if (at <= 0 || (std::size_t)at > size || data[at - 1] != '\n')
            std::abort();
    }
    std::fclose(in);
    return 0;
}
