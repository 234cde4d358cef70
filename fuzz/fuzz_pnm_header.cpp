// The header reader on arbitrary bytes: it must stay inside its line buffer,
// return one of its three results and, on success, name a known channel count
// and leave the stream where the last header line read ended.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        if (at <= 0 || (std::size_t)at > size)
            std::abort();
        // The last header read ended at a line feed, at the end of the file,
        // or after 255 characters of a longer line (the rest are samples).
        bool line_feed = data[at - 1] == '\n';
        bool end = (std::size_t)at == size;
        bool full_read = at >= PNM_LINE_SIZE - 1 &&
                         !std::memchr(data + at - (PNM_LINE_SIZE - 1), '\n', PNM_LINE_SIZE - 1);
        if (!line_feed && !end && !full_read)
            std::abort();
    }
    std::fclose(in);
    return 0;
}
