// The command line's overlap of writing with refining: each output frame,
// PPM or PNG, is written by a thread of its own from a copy while the
// session refines the next frames (driver/cli.cpp starts it and takes its
// result before anything else is printed).  This is what that thread runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/output_file.h"
#include "imageio/png.h"
#include "imageio/pnm.h"

// Writes one interleaved RGB frame of 8-bit samples (16-bit when `wide`) as
// PNG or PPM.
inline WriteError write_frame(const char *name, const std::uint8_t *rgb, std::size_t row_bytes, int width,
                              int height, bool wide, bool png, int maxval)
{
    const std::uint16_t *rgb16 = (const std::uint16_t *)rgb;
    if (!wide)
        return png ? write_png(name, rgb, row_bytes, width, height) : write_ppm(name, rgb, row_bytes, width, height);
    return png ? write_png16(name, rgb16, row_bytes, width, height, maxval)
               : write_ppm16(name, rgb16, row_bytes, width, height, maxval);
}
