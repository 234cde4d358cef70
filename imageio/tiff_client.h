// libtiff's side of the TIFF reader and writer: files opened through our
// own I/O procedures (a descriptor or bytes in memory; never mapped, so a
// file cut while it is read is an error, not a fault), with handlers that
// collect libtiff's first error instead of printing it.
#pragma once

#include <cstddef>
#include <cstdio>

#include <tiffio.h>

// The first error libtiff reported on one file; warnings are dropped.
struct TiffMessages {
    char first[160] = "";
    bool any = false;
};

// Where a file's bytes come from: a descriptor, or bytes in memory.
struct TiffSource {
    int fd = -1;
    const unsigned char *data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

// Opens `source` for reading ("r") or `stream` for writing ("w"): null when
// libtiff refuses (its words in `messages`).
TIFF *open_tiff_source(TiffSource *source, TiffMessages *messages);
TIFF *open_tiff_stream(std::FILE *stream, TiffMessages *messages);
