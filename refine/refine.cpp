#include "refine/refine.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <thread>

#include "common/workers.h"
#include "refine/search.h"

// One block row of a pass: its reference row, first reference column and
// number of blocks.
struct BlockRow {
    int row;
    int column;
    int blocks;
};

// Blocks finished by one block row; one cache line each, since neighbouring
// rows are advanced by different threads.
struct alignas(64) RowProgress {
    std::atomic<int> done;
};

namespace {

struct Pass {
    int start_row;
    int start_column;
};

constexpr Pass GREEN_PASSES[] = {{2, 3}, {3, 2}};
constexpr Pass RED_PASSES[] = {{2, 2}, {3, 2}, {3, 3}};
constexpr Pass BLUE_PASSES[] = {{2, 2}, {2, 3}, {3, 3}};
constexpr int MAX_PASSES = 3;

// How far a block reaches in the target's plane, in columns from its
// reference.  Its samples are read up to 20 columns away: the search window's
// 15 plus the patch's 3 for the candidates, and 2 + 15 + 3 for the neighbours'
// displaced patches.  The vector search loads whole 16-sample spans and so
// touches up to 22 columns to the right, samples it then ignores; concurrent
// writes there must still be kept apart.  A block writes 2 columns away.
constexpr int READ_REACH = 22;
constexpr int WRITE_REACH = 2;
constexpr int BLOCK_STEP = 6;
// Two blocks of a pass whose references are this many columns apart neither
// read nor write what the other writes, so they may run in either order or at
// the same time.
constexpr int INDEPENDENT_COLUMNS = READ_REACH + WRITE_REACH + 1;
// A block row starts block k once the row before it in visiting order has
// finished blocks up to k + LAG - 1.  Every row further back is then as far
// ahead (neighbouring rows differ by at most one block), so every block that
// has not finished yet lies LAG blocks or more to the right.  Between two
// passes the first reference column shifts by up to one, so LAG blocks must
// cover the distance plus one.
constexpr int LAG = (INDEPENDENT_COLUMNS + 1 + BLOCK_STEP - 1) / BLOCK_STEP;
static_assert(LAG == 5);

struct Channel {
    Plane *const *planes;
    int first, end_slot;  // searched slots: first .. end_slot - 1
    Plane *target;
    int width, height;
    CandidateSites sites;
};

Channel channel_of(const FrameWindow &window, Plane *const *planes, CandidateSites sites)
{
    return Channel{planes, window.first, window.last, planes[window.target], window.width,
                   window.height, sites};
}

// One search around the reference (r, c) and the fusion of its nine sites,
// each written at once so later patches see it.
void refine_block(const Channel &ch, int r, int c)
{
    const int width = ch.width, height = ch.height;
    Plane *target = ch.target;
    Match matches[MATCH_COUNT];
    std::uint8_t values[MATCH_COUNT];
    float distances[MATCH_COUNT];

    search_block(ch.planes, ch.first, ch.end_slot, target, r, c, width, height, ch.sites, matches);

    // The reference is fused from the candidates' own centres.
    for (int k = 0; k < MATCH_COUNT; k++) {
        const Plane *plane = ch.planes[matches[k].slot];
        values[k] = plane[(std::size_t)(r + matches[k].row_offset) * width +
                          (c + matches[k].column_offset)];
        distances[k] = matches[k].distance;
    }
    target[(std::size_t)r * width + c] =
        fuse_matches(values, MATCH_COUNT, target[(std::size_t)r * width + c], distances);

    // Each neighbour reuses the displacements with fresh distances.
    for (int nr = r - 2; nr <= r + 2; nr += 2) {
        for (int nc = c - 2; nc <= c + 2; nc += 2) {
            if (nr == r && nc == c)
                continue;
            if (nr < 0 || nr >= height || nc < 0 || nc >= width)
                continue;
            for (int k = 0; k < MATCH_COUNT; k++) {
                const Plane *plane = ch.planes[matches[k].slot];
                int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
                distances[k] = patch_distance(target, nr, nc, plane, mr, mc, width, height, PATCH_SIZE);
                values[k] =
                    plane[(std::size_t)reflect_index(mr, height) * width + reflect_index(mc, width)];
            }
            Plane &site = target[(std::size_t)nr * width + nc];
            site = fuse_matches(values, MATCH_COUNT, site, distances);
        }
    }
}

void refine_channel(const Channel &ch, const Pass *passes, int pass_count)
{
    for (int p = 0; p < pass_count; p++)
        for (int r = passes[p].start_row; r < ch.height - 3; r += BLOCK_STEP)
            for (int c = passes[p].start_column; c < ch.width - 3; c += BLOCK_STEP)
                refine_block(ch, r, c);
}

// The block rows of the passes in visiting order; rows without blocks are
// left out, so neighbouring entries differ by at most one block.
int list_block_rows(const Pass *passes, int pass_count, int width, int height, BlockRow *rows)
{
    int n = 0;
    for (int p = 0; p < pass_count; p++) {
        int c0 = passes[p].start_column;
        int blocks = c0 < width - 3 ? (width - 3 - c0 + BLOCK_STEP - 1) / BLOCK_STEP : 0;
        if (blocks == 0)
            continue;
        for (int r = passes[p].start_row; r < height - 3; r += BLOCK_STEP)
            rows[n++] = BlockRow{r, c0, blocks};
    }
    return n;
}

int max_block_rows(int height)
{
    return MAX_PASSES * (height / BLOCK_STEP + 1);
}

struct Lane {
    Channel channel;
    const BlockRow *rows;
    RowProgress *progress;
    int row_count;
    std::atomic<int> next_row;  // the next block row to hand out
};

struct WavefrontJob {
    Lane lanes[2];
    int lane_count;
    const SideTask *side;  // null: none
    std::atomic<bool> side_taken;
};

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until `progress` reaches `need`.  A block takes some microseconds, so
// the row ahead is usually about to move: spin briefly before sleeping, as a
// sleep and its wake-up would cost more than the block itself.
void wait_for(const std::atomic<int> &progress, int need)
{
    int seen = progress.load(std::memory_order_acquire);
    if (seen >= need)
        return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (seen < need && std::chrono::steady_clock::now() < give_up) {
        cpu_relax();
        seen = progress.load(std::memory_order_acquire);
    }
    while (seen < need) {
        progress.wait(seen, std::memory_order_acquire);
        seen = progress.load(std::memory_order_acquire);
    }
}

// Runs block row t of the lane, each block once the row before it is far
// enough ahead.  Every row handed out before t is being run by some worker,
// and the earliest unfinished one never waits, so this always ends.
void run_block_row(Lane &lane, int t)
{
    const BlockRow &row = lane.rows[t];
    std::atomic<int> &done = lane.progress[t].done;
    for (int k = 0; k < row.blocks; k++) {
        if (t > 0) {
            const BlockRow &before = lane.rows[t - 1];
            wait_for(lane.progress[t - 1].done, k + LAG < before.blocks ? k + LAG : before.blocks);
        }
        refine_block(lane.channel, row.row, row.column + k * BLOCK_STEP);
        done.store(k + 1, std::memory_order_release);
        done.notify_all();
    }
}

void run_wavefront(void *context, int /*worker*/)
{
    WavefrontJob &job = *static_cast<WavefrontJob *>(context);
    // Whoever comes first runs the side task; rows are handed out meanwhile.
    if (job.side && !job.side_taken.exchange(true, std::memory_order_relaxed))
        job.side->run(job.side->context);
    for (;;) {
        // Take the next row of the lane that is least far along.
        int pick = -1;
        for (int l = 0; l < job.lane_count; l++) {
            Lane &lane = job.lanes[l];
            if (lane.next_row.load(std::memory_order_relaxed) >= lane.row_count)
                continue;
            if (pick < 0 || lane.next_row.load(std::memory_order_relaxed) * job.lanes[pick].row_count <
                                job.lanes[pick].next_row.load(std::memory_order_relaxed) * lane.row_count)
                pick = l;
        }
        if (pick < 0)
            return;
        int t = job.lanes[pick].next_row.fetch_add(1, std::memory_order_relaxed);
        if (t < job.lanes[pick].row_count)
            run_block_row(job.lanes[pick], t);
    }
}

void set_lane(Lane &lane, const Channel &ch, const Pass *passes, int pass_count,
              RefineSchedule &schedule, int index)
{
    BlockRow *rows = schedule.rows + (std::size_t)index * schedule.capacity;
    RowProgress *progress = schedule.progress + (std::size_t)index * schedule.capacity;
    lane.channel = ch;
    lane.rows = rows;
    lane.progress = progress;
    lane.row_count = list_block_rows(passes, pass_count, ch.width, ch.height, rows);
    for (int t = 0; t < lane.row_count; t++)
        progress[t].done.store(0, std::memory_order_relaxed);
    lane.next_row.store(0, std::memory_order_relaxed);
}

}  // namespace

void refine_green(FrameWindow &window)
{
    refine_channel(channel_of(window, window.green, CandidateSites::green), GREEN_PASSES, 2);
}

void refine_red(FrameWindow &window)
{
    refine_channel(channel_of(window, window.red, CandidateSites::red), RED_PASSES, 3);
}

void refine_blue(FrameWindow &window)
{
    refine_channel(channel_of(window, window.blue, CandidateSites::blue), BLUE_PASSES, 3);
}

int init_refine_schedule(RefineSchedule *schedule, int /*width*/, int height)
{
    schedule->capacity = max_block_rows(height);
    schedule->rows = new (std::nothrow) BlockRow[2 * (std::size_t)schedule->capacity];
    schedule->progress = new (std::nothrow) RowProgress[2 * (std::size_t)schedule->capacity];
    if (!schedule->rows || !schedule->progress) {
        release_refine_schedule(schedule);
        return 1;
    }
    return 0;
}

void release_refine_schedule(RefineSchedule *schedule)
{
    delete[] schedule->rows;
    delete[] schedule->progress;
    schedule->rows = nullptr;
    schedule->progress = nullptr;
    schedule->capacity = 0;
}

void refine_green_threaded(FrameWindow &window, Workers &workers, RefineSchedule &schedule,
                           const SideTask *side)
{
    if (workers.count <= 1) {
        if (side)
            side->run(side->context);
        refine_green(window);
        return;
    }
    WavefrontJob job;
    set_lane(job.lanes[0], channel_of(window, window.green, CandidateSites::green), GREEN_PASSES, 2,
             schedule, 0);
    job.lane_count = 1;
    job.side = side;
    job.side_taken.store(false, std::memory_order_relaxed);
    run_on_workers(&workers, run_wavefront, &job);
}

void refine_red_blue_threaded(FrameWindow &window, Workers &workers, RefineSchedule &schedule)
{
    if (workers.count <= 1) {
        refine_red(window);
        refine_blue(window);
        return;
    }
    // Red reads and writes only red planes, blue only blue ones.
    WavefrontJob job;
    set_lane(job.lanes[0], channel_of(window, window.red, CandidateSites::red), RED_PASSES, 3,
             schedule, 0);
    set_lane(job.lanes[1], channel_of(window, window.blue, CandidateSites::blue), BLUE_PASSES, 3,
             schedule, 1);
    job.lane_count = 2;
    job.side = nullptr;
    run_on_workers(&workers, run_wavefront, &job);
}
