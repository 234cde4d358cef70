// Viewable frames for --develop: the linear camera RGB the session gives,
// white balanced, turned into sRGB and its transfer curve, for the output
// files only.  The measured output stays the linear one.
#pragma once

#include <cstddef>
#include <cstdint>

struct DevelopSettings {
    int maxval = 255;                  // of the linear frames
    double white_balance[3] = {1, 1, 1};
    double camera_to_srgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int out_maxval = 255;              // 255 or 65535
};

// One pixel: linear samples 0 .. maxval in, sRGB codes 0 .. out_maxval out.
void develop_pixel(const DevelopSettings &settings, const int linear[3], int out[3]);

// A frame of interleaved RGB rows: 8-bit samples in when `wide_in` is false
// (maxval 255), 16-bit otherwise; 8-bit samples out at out_maxval 255,
// 16-bit at 65535.
void develop_frame(const DevelopSettings &settings, const void *linear, bool wide_in, std::size_t in_row_bytes,
                   int width, int height, void *out, std::size_t out_row_bytes);
