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

// Threaded refinement.  Within a pass a block reads the target's plane only
// within 22 columns of its reference (20 for the samples it uses, 2 more for
// vector loads that touch samples they ignore) and writes only within 2, so
// blocks whose references lie 25 or more columns apart cannot see each
// other's work.
// Block rows therefore run as a wavefront: block k of a row runs once block
// k - 1 of it and blocks up to k + 4 of the row before it in visiting order
// (the passes' rows one after another) are done; the workers take such blocks
// one at a time, earliest rows first.  Red and blue, which touch disjoint
// planes, run side by side.  The output is byte for byte that of the plain
// functions above.
struct Workers;
struct BlockRow;
struct RowProgress;

// Per-run bookkeeping for one frame size, allocated once: room for the block
// rows of every pass of two colours and for their progress.
struct RefineSchedule {
    int capacity;            // block rows per colour
    BlockRow *rows;          // 2 x capacity
    RowProgress *progress;   // 2 x capacity
};

// 0 on success, 1 when the bookkeeping cannot be allocated.
int init_refine_schedule(RefineSchedule *schedule, int width, int height);
void release_refine_schedule(RefineSchedule *schedule);

// Work that touches nothing the refinement reads or writes, such as the
// spatial estimate of the window's newest frame (slot `last` is never
// searched), run by one worker beside the refinement.
struct SideTask {
    void (*run)(void *context);
    void *context;
};

// refine_green, and refine_red followed by refine_blue, on every worker.  With
// a side task, refine_green_threaded returns once that is done too; on one
// thread it runs the side task first.
void refine_green_threaded(FrameWindow &window, Workers &workers, RefineSchedule &schedule,
                           const SideTask *side = nullptr);
void refine_red_blue_threaded(FrameWindow &window, Workers &workers, RefineSchedule &schedule);
