// The threaded refinement: block rows run as a wavefront on a pool of
// workers, with the bytes of the plain row-by-row scan.
//
// Within a pass a block reads the target's plane only within READ_REACH
// columns of its reference (20 for the samples it uses, 2 more for vector
// loads that touch samples they ignore) and writes only within WRITE_REACH,
// so blocks whose references lie INDEPENDENT_COLUMNS or more apart cannot see
// each other's work.  Block k of a row therefore runs once block k - 1 of it
// and blocks up to k + LAG - 1 of the row before it in visiting order (the
// passes' rows one after another) are done; the workers take such blocks one
// at a time, earliest rows first.  Red and blue, which touch disjoint planes,
// run side by side.
#pragma once

#include <atomic>

#include "common/workers.h"
#include "refine/blocks.h"

constexpr int READ_REACH = 22;
constexpr int WRITE_REACH = 2;
constexpr int INDEPENDENT_COLUMNS = READ_REACH + WRITE_REACH + 1;
// Every block not yet done then lies LAG blocks or more to the right in the
// row before (neighbouring rows differ by at most one block); between two
// passes the first reference column shifts by up to one, so LAG blocks cover
// the distance plus one.
constexpr int LAG = (INDEPENDENT_COLUMNS + 1 + BLOCK_STEP - 1) / BLOCK_STEP;
static_assert(LAG == 5);

// One block row of a pass: its reference row, first reference column and
// number of blocks.
struct BlockRow {
    int row;
    int column;
    int blocks;
};

// The block rows of the passes in visiting order; rows without blocks are
// left out, so neighbouring entries differ by at most one block.  `rows`
// holds max_block_rows(height) entries.  Returns their number.
int list_block_rows(const Pass *passes, int pass_count, int width, int height, BlockRow *rows);
int max_block_rows(int height);

// The schedule's rule: a row whose next block is `next` (counted from 0) may
// start it once the row before it, of `before_blocks` blocks, has finished
// `before_done` of them.  The first row may always go on.  The schedule runs
// with LAG; its test also tries shorter lags, to see its check catch them.
inline bool block_may_start(int next, int before_done, int before_blocks, int lag = LAG)
{
    return before_done >= (next + lag < before_blocks ? next + lag : before_blocks);
}

struct RowProgress;

// Per-session bookkeeping for one frame size, allocated once: room for the
// block rows of every pass of two colours and for their progress.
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
void refine_green_threaded(const WindowFrames &frames, const KernelTable &kernels,
                           Workers &workers, RefineSchedule &schedule,
                           const SideTask *side = nullptr);
void refine_red_blue_threaded(const WindowFrames &frames, const KernelTable &kernels,
                              Workers &workers, RefineSchedule &schedule);
// The same on 16-bit planes.
void refine_green_threaded(const WindowFrames16 &frames, const KernelTable16 &kernels,
                           Workers &workers, RefineSchedule &schedule,
                           const SideTask *side = nullptr);
void refine_red_blue_threaded(const WindowFrames16 &frames, const KernelTable16 &kernels,
                              Workers &workers, RefineSchedule &schedule);
