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
// at a time, earliest rows first.  Green, red and blue, which touch disjoint
// planes, run in one job: red and blue wait only for the bands of rows of
// the target's red and blue interpolation that their blocks could meet, and
// each band only for the green rows it reads (docs/threads.md).
#pragma once

#include <atomic>
#include <cstddef>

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
struct BandProgress;

// Per-session bookkeeping for one frame size, allocated once: room for the
// block rows of every pass of three colours and for their progress, the
// bands of rows of the work beside the refinement, and each worker's scratch.
struct RefineSchedule {
    int capacity;            // block rows per colour
    int height;              // of the frames
    BlockRow *rows;          // 3 x capacity
    RowProgress *progress;   // 3 x capacity
    int band_rows;           // rows per band (even), the last band may have fewer
    int band_count;
    int *band_green_rows;    // band_count: green block rows that must be done before band b
    BandProgress *bands;     // band_count
    std::size_t scratch_bytes;  // per worker
    unsigned char *scratch;     // workers x scratch_bytes
    int workers;
};

// 0 on success, 1 when the bookkeeping cannot be allocated.  `scratch_bytes`
// is what one worker needs for a band of `band_rows_for(height)` rows.
int band_rows_for(int height);
int init_refine_schedule(RefineSchedule *schedule, int width, int height, int workers,
                         std::size_t scratch_bytes);
void release_refine_schedule(RefineSchedule *schedule);

// Work done in bands of rows: run(context, first, end, scratch) for rows
// first .. end - 1 (first even), with the running worker's scratch.
struct RowBandTask {
    void (*run)(void *context, int first, int end, void *scratch);
    void *context;
};

// The target's whole refinement on every worker, in one job: green; the
// target's red and blue again from its refined green (`reestimate`, in
// bands); red and blue.  `reestimate` must read the target's green only within
// BAND_READ_ROWS rows of its band and write only the target's red and blue
// within its band.  `side` (or null), in bands too, must touch nothing that
// the refinement reads or writes, such as the spatial estimate of the
// window's newest frame (slot `last` is never searched).  One thread runs the
// plain order: side, green, reestimate, red, blue.
template <typename T>
void refine_target_threaded(const WindowFrames<T> &frames, const KernelTable<T> &kernels,
                            Workers &workers, RefineSchedule &schedule,
                            const RowBandTask &reestimate, const RowBandTask *side);

// The bands of `task` alone, shared out among the workers.
void run_bands_threaded(Workers &workers, RefineSchedule &schedule, const RowBandTask &task);

// How far a band of the re-estimate reads the target's green beyond its rows.
constexpr int BAND_READ_ROWS = 2;
// How far a block reads and writes the target's plane in rows: 15 rows of
// search above the reference, 3 of patch and 2 to the outer neighbours, 20,
// as in columns; vector loads never cross into another row.  Kept at
// READ_REACH, with room to spare.
constexpr int BLOCK_READ_ROWS = READ_REACH;
constexpr int BLOCK_WRITE_ROWS = WRITE_REACH;
