#include "imageio/file_start.h"

#include <cstdio>
#include <cstring>

#include "imageio/tiff.h"

FileStart file_start(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return FileStart::unknown;
    unsigned char bytes[8];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n == 0)
        return FileStart::unknown;
    if (bytes[0] == 'P')
        return FileStart::pnm;
    if (std::memcmp(bytes, "\x89PNG\r\n\x1a\n", n) == 0)
        return FileStart::png;  // whole, or cut inside the signature
    if (looks_like_tiff(bytes, n))
        return FileStart::tiff;  // or a camera raw file built on TIFF
    return FileStart::other;
}
