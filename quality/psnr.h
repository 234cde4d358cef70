// Per-channel PSNR of an output frame against its true frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/plane.h"

struct ChannelPsnr {
    double red;
    double green;
    double blue;
};

// PSNR in dB over the frame without its 5-sample border.  The running sum is
// held in single precision; frames of 10 rows or columns or fewer give NaN.
ChannelPsnr compute_psnr(RgbPlanes truth, RgbPlanes output, int width, int height);

// The same on interleaved R, G, B frames whose rows lie `stride` bytes apart.
ChannelPsnr compute_psnr_interleaved(const std::uint8_t *truth, std::size_t truth_stride,
                                     const std::uint8_t *output, std::size_t output_stride,
                                     int width, int height);

// The same on samples 0 .. max_value of 16 bits, rows `stride` samples apart.
// At max_value 255 exactly the computation above; at any other the sum of
// squared differences is kept exactly and the PSNR is
// 10 log10(max_value^2 / MSE) in double.
ChannelPsnr compute_psnr(RgbPlanes16 truth, RgbPlanes16 output, int width, int height,
                         int max_value);
ChannelPsnr compute_psnr_interleaved(const std::uint16_t *truth, std::size_t truth_stride,
                                     const std::uint16_t *output, std::size_t output_stride,
                                     int width, int height, int max_value);
