// Multi-frame refinement: block matching across the frame window and weighted
// fusion, in place on the target frame.
#pragma once

#include <cstdint>

#include "common/plane.h"
#include "refine/kernels.h"

// What a refinement sees of the frame window: each slot's plane of each
// colour, the slots it searches (first .. last - 1; the newest, `last`, never)
// and the slot it refines in place.
template <typename T>
struct WindowFramesOf {
    T *const *red;
    T *const *green;
    T *const *blue;
    int first;
    int target;
    int last;
    int width;
    int height;
    // The coarse twins of each slot's planes (see search_block_coarse in
    // refine/kernels.h), or null: kept for 16-bit windows only.
    Plane *const *coarse_red = nullptr;
    Plane *const *coarse_green = nullptr;
    Plane *const *coarse_blue = nullptr;
    // Fusions as refine/auto_blend.h weighs them instead of the plain ones.
    bool auto_blend = false;
};
using WindowFrames = WindowFramesOf<Plane>;
using WindowFrames16 = WindowFramesOf<Plane16>;

// Mean absolute difference of two size x size patches, every index mirrored
// once at the plane borders; the quotient is rounded to single precision.
// The plain loop, the truth of every faster twin.
float patch_distance(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                     int width, int height, int size);

// Exponentially weighted average of the current value and the matched values
// whose distance is at most 10; the current value weighs as the best match.
std::uint8_t fuse_matches(const std::uint8_t *values, int count, std::uint8_t current,
                          const float *distances);

// The same on 16-bit samples: the result is clamped to 0 .. max_value.
Plane16 fuse_matches16(const Plane16 *values, int count, Plane16 current, const float *distances,
                       int max_value);

// Refine the target slot's green, red or blue plane in place, one block after
// another in the plain visiting order, with the table's kernels.
void refine_green(const WindowFrames &frames, const KernelTable &kernels);
void refine_red(const WindowFrames &frames, const KernelTable &kernels);
void refine_blue(const WindowFrames &frames, const KernelTable &kernels);
void refine_green(const WindowFrames16 &frames, const KernelTable16 &kernels);
void refine_red(const WindowFrames16 &frames, const KernelTable16 &kernels);
void refine_blue(const WindowFrames16 &frames, const KernelTable16 &kernels);
