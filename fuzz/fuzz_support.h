// What the fuzz targets share: an abort that the fuzzer reports, buffers
// filled with a marker so that a store past what was read shows, and the
// PNM header as read_pnm_header reads it from the raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "imageio/pnm.h"

inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

// `count` samples of `fill`; one more than nothing keeps malloc's pointer
// valid for empty frames.  Freed with std::free.
template <typename T>
T *filled_buffer(std::size_t count, T fill)
{
    T *p = (T *)std::malloc((count ? count : 1) * sizeof(T));
    check(p != nullptr);
    for (std::size_t k = 0; k < (count ? count : 1); k++)
        p[k] = fill;
    return p;
}

template <typename T>
bool all_fill(const T *p, std::size_t count, T fill)
{
    for (std::size_t k = 0; k < count; k++)
        if (p[k] != fill)
            return false;
    return true;
}

// The header read from the raw bytes, and where the samples begin.
struct Header {
    bool ok;
    int width, height, maxval, channels;
    std::size_t samples_at;
};

inline Header parse_header(const std::uint8_t *data, std::size_t size)
{
    Header h{false, 0, 0, 0, 0, 0};
    if (size == 0)
        return h;  // fmemopen refuses an empty buffer; no header fits in none
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    check(in != nullptr);
    if (read_pnm_header(in, &h.width, &h.height, &h.maxval, &h.channels) == 0) {
        h.ok = true;
        const long at = std::ftell(in);
        check(at >= 0 && (std::size_t)at <= size);
        h.samples_at = (std::size_t)at;
    }
    std::fclose(in);
    return h;
}
