// Per-channel PSNR of an output frame against its true frame.
#pragma once

#include "common/plane.h"

struct ChannelPsnr {
    double red;
    double green;
    double blue;
};

// PSNR in dB over the frame without its 5-sample border.  The running sum is
// held in single precision; frames of 10 rows or columns or fewer give NaN.
ChannelPsnr compute_psnr(RgbPlanes truth, RgbPlanes output, int width, int height);
