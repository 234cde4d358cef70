// Multi-frame refinement: block matching across the frame window and weighted
// fusion, in place on the target frame.
#pragma once

#include <cstdint>

#include "common/plane.h"
#include "driver/frame_window.h"

// Mean absolute difference of two size x size patches, every index mirrored
// once at the plane borders; the quotient is rounded to single precision.
float patch_distance(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                     int width, int height, int size);

// Exponentially weighted average of the current value and the matched values
// whose distance is at most 10; the current value weighs as the best match.
std::uint8_t fuse_matches(const std::uint8_t *values, int count, std::uint8_t current,
                          const float *distances);

// Refine the target slot's green, red or blue plane of the window in place.
void refine_green(FrameWindow &window);
void refine_red(FrameWindow &window);
void refine_blue(FrameWindow &window);
