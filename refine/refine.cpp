#include "refine/refine.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <thread>

#include "common/workers.h"
#include "refine/search.h"
#include "refine/search_fast.h"

// One block row of a pass: its reference row, first reference column and
// number of blocks.
struct BlockRow {
    int row;
    int column;
    int blocks;
};

// Where one block row stands: twice its blocks done, plus one while a worker
// runs its next block.  One cache line each, since neighbouring rows are
// advanced by different threads.
struct alignas(64) RowProgress {
    std::atomic<int> state;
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
// reference.  The samples it uses lie within 20 columns: the search window's
// 15 plus the patch's 3 for the candidates, and 2 + 15 + 3 for the neighbours'
// displaced patches.  Vector loads may touch a little beyond and ignore what
// they find there; concurrent writes must be kept clear of those samples too,
// so 2 more columns are allowed for.
constexpr int READ_REACH = 22;
// The block search loads SOURCE_SPAN samples of each row from 3 columns left
// of its window, which reaches 15 columns left of the reference.
static_assert(search_detail::SOURCE_SPAN - 1 - (SEARCH_REACH + PATCH_SIZE / 2) <= READ_REACH,
              "the vector search reads beyond what the wavefront keeps apart");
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

    // Each neighbour reuses the displacements with fresh distances.  The
    // plain scalar path keeps one patch_distance per match, as first
    // written; the others take the ten sums at once and fuse by sum.
    const bool plain = current_search_path() == SearchPath::scalar;
    const Plane *match_planes[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        match_planes[k] = ch.planes[matches[k].slot];
    for (int nr = r - 2; nr <= r + 2; nr += 2) {
        for (int nc = c - 2; nc <= c + 2; nc += 2) {
            if (nr == r && nc == c)
                continue;
            if (nr < 0 || nr >= height || nc < 0 || nc >= width)
                continue;
            Plane &site = target[(std::size_t)nr * width + nc];
            if (plain) {
                for (int k = 0; k < MATCH_COUNT; k++) {
                    int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
                    distances[k] = patch_distance(target, nr, nc, match_planes[k], mr, mc, width,
                                                  height, PATCH_SIZE);
                    values[k] = match_planes[k][(std::size_t)reflect_index(mr, height) * width +
                                                reflect_index(mc, width)];
                }
                site = fuse_matches(values, MATCH_COUNT, site, distances);
                continue;
            }
            int rows[MATCH_COUNT], cols[MATCH_COUNT], sums[MATCH_COUNT];
            for (int k = 0; k < MATCH_COUNT; k++) {
                rows[k] = nr + matches[k].row_offset;
                cols[k] = nc + matches[k].column_offset;
                values[k] = match_planes[k][(std::size_t)reflect_index(rows[k], height) * width +
                                            reflect_index(cols[k], width)];
            }
            patch_sums(target, nr, nc, match_planes, rows, cols, MATCH_COUNT, width, height, sums);
            site = fuse_match_sums(values, sums, MATCH_COUNT, site);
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

// A colour's block rows in visiting order and where each stands.
struct Lane {
    Channel channel;
    const BlockRow *rows;
    RowProgress *progress;
    int row_count;
    std::atomic<int> low;  // every row below is finished
};

struct WavefrontJob {
    Lane lanes[2];
    int lane_count;
    const SideTask *side;  // null: none
    std::atomic<bool> side_taken;
    std::atomic<int> sleepers;     // workers asleep on `changes`
    std::atomic<unsigned> changes; // advanced after a block when someone sleeps
};

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

inline int blocks_done(const Lane &lane, int t)
{
    return lane.progress[t].state.load() >> 1;
}

// Claims the earliest block row of the lane whose next block may run now: the
// row before it has finished LAG blocks past it (or all of its blocks).
// Returns the row, or -1.  Rows past the first one not yet begun cannot be
// ready, as each needs the one before it to have begun.
int claim_row(Lane &lane)
{
    for (int t = lane.low.load(); t < lane.row_count; t++) {
        const int n = lane.rows[t].blocks;
        int state = lane.progress[t].state.load();
        const int done = state >> 1;
        if (done == n) {
            int expected = t;
            lane.low.compare_exchange_strong(expected, t + 1);
            continue;
        }
        if (!(state & 1)) {
            bool ready = true;
            if (t > 0) {
                const int before = lane.rows[t - 1].blocks;
                ready = blocks_done(lane, t - 1) >= (done + LAG < before ? done + LAG : before);
            }
            if (ready && lane.progress[t].state.compare_exchange_strong(state, state + 1))
                return t;
        }
        if (done == 0)
            return -1;
    }
    return -1;
}

bool lanes_finished(WavefrontJob &job)
{
    for (int l = 0; l < job.lane_count; l++)
        if (job.lanes[l].low.load() < job.lanes[l].row_count)
            return false;
    return true;
}

// Claims a block row in some lane, this worker's own lane first.
bool claim_any(WavefrontJob &job, int worker, int *lane, int *row)
{
    for (int i = 0; i < job.lane_count; i++) {
        int l = (worker + i) % job.lane_count;
        int t = claim_row(job.lanes[l]);
        if (t >= 0) {
            *lane = l;
            *row = t;
            return true;
        }
    }
    return false;
}

// Runs the claimed row's next block and hands the row back.
void run_claimed(WavefrontJob &job, int l, int t)
{
    Lane &lane = job.lanes[l];
    const BlockRow &row = lane.rows[t];
    std::atomic<int> &state = lane.progress[t].state;
    const int k = state.load(std::memory_order_relaxed) >> 1;
    refine_block(lane.channel, row.row, row.column + k * BLOCK_STEP);
    state.store(2 * (k + 1));
    if (job.sleepers.load() > 0) {
        job.changes.fetch_add(1);
        job.changes.notify_all();
    }
}

// Every worker takes whichever block may run next, earliest rows first, one
// block at a time, so a worker that is slow or descheduled holds up only the
// block it runs, never a whole row.  Each block runs once the block left of it
// and the row before it are far enough along, as the plain scan's order needs;
// the earliest unfinished block can always run, so the job ends.
void run_wavefront(void *context, int worker)
{
    WavefrontJob &job = *static_cast<WavefrontJob *>(context);
    // Whoever comes first runs the side task; the others start on the rows.
    if (job.side && !job.side_taken.exchange(true, std::memory_order_relaxed))
        job.side->run(job.side->context);
    int l = 0, t = 0;
    for (;;) {
        if (claim_any(job, worker, &l, &t)) {
            run_claimed(job, l, t);
            continue;
        }
        if (lanes_finished(job))
            return;
        // Nothing may run yet.  A block takes some microseconds, so look again
        // for a while before sleeping until a block finishes.
        bool claimed = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (!claimed && std::chrono::steady_clock::now() < give_up) {
            for (int spin = 0; spin < 32; spin++)
                cpu_relax();
            claimed = claim_any(job, worker, &l, &t);
        }
        if (!claimed) {
            job.sleepers.fetch_add(1);
            const unsigned seen = job.changes.load();
            claimed = claim_any(job, worker, &l, &t);
            if (!claimed && !lanes_finished(job))
                job.changes.wait(seen);
            job.sleepers.fetch_sub(1);
        }
        if (claimed)
            run_claimed(job, l, t);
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
        progress[t].state.store(0, std::memory_order_relaxed);
    lane.low.store(0, std::memory_order_relaxed);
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
    job.sleepers.store(0, std::memory_order_relaxed);
    job.changes.store(0, std::memory_order_relaxed);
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
    job.sleepers.store(0, std::memory_order_relaxed);
    job.changes.store(0, std::memory_order_relaxed);
    run_on_workers(&workers, run_wavefront, &job);
}
