// PNG files built byte by byte (chunks with their CRCs), for fixtures that
// libpng itself would refuse to write, and the names of the reader's
// statuses for test messages.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "imageio/png.h"

inline std::string big_endian(std::uint32_t v)
{
    return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

// A chunk with its length and CRC.
inline std::string png_chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    return big_endian((std::uint32_t)data.size()) + body +
           big_endian((std::uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

// The bytes of IDAT data in a whole PNG file, chunk by chunk.
inline std::size_t idat_bytes(const std::string &file)
{
    std::size_t bytes = 0;
    for (std::size_t at = 8; at + 8 <= file.size();) {
        const std::uint32_t length = (std::uint32_t)(unsigned char)file[at] << 24 |
                                     (std::uint32_t)(unsigned char)file[at + 1] << 16 |
                                     (std::uint32_t)(unsigned char)file[at + 2] << 8 | (unsigned char)file[at + 3];
        if (file.compare(at + 4, 4, "IDAT") == 0)
            bytes += length;
        at += 12 + (std::size_t)length;
    }
    return bytes;
}

inline const char *error_name(PngError e)
{
    switch (e) {
    case PngError::none: return "none";
    case PngError::open: return "open";
    case PngError::not_png: return "not_png";
    case PngError::truncated: return "truncated";
    case PngError::corrupt: return "corrupt";
    case PngError::kind: return "kind";
    case PngError::size: return "size";
    }
    return "?";
}
