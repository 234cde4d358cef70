#include "refine/wavefront.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <thread>

#include "refine/search_fast.h"

// Where one block row stands: twice its blocks done, plus one while a worker
// runs its next block.  One cache line each, since neighbouring rows are
// advanced by different threads.
struct alignas(64) RowProgress {
    std::atomic<int> state;
};

// The block search loads SOURCE_SPAN samples of each row from 3 columns left
// of its window, which reaches 15 columns left of the reference.
static_assert(search_detail::SOURCE_SPAN - 1 - (SEARCH_REACH + PATCH_SIZE / 2) <= READ_REACH,
              "the vector search reads beyond what the wavefront keeps apart");

int list_block_rows(const Pass *passes, int pass_count, int width, int height, BlockRow *rows)
{
    int n = 0;
    for (int p = 0; p < pass_count; p++) {
        int c0 = passes[p].start_column;
        int blocks = blocks_in_row(c0, width);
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


namespace {

// A colour's block rows in visiting order and where each stands.
template <typename T>
struct Lane {
    ChannelOf<T> channel;
    const BlockRow *rows;
    RowProgress *progress;
    int row_count;
    std::atomic<int> low;  // every row below is finished
};

template <typename T>
struct WavefrontJob {
    Lane<T> lanes[2];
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

template <typename T>
inline int blocks_done(const Lane<T> &lane, int t)
{
    return lane.progress[t].state.load() >> 1;
}

// Claims the earliest block row of the lane whose next block may run now: the
// row before it has finished LAG blocks past it (or all of its blocks).
// Returns the row, or -1.  Rows past the first one not yet begun cannot be
// ready, as each needs the one before it to have begun.
template <typename T>
int claim_row(Lane<T> &lane)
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
                ready = block_may_start(done, blocks_done(lane, t - 1), lane.rows[t - 1].blocks);
            }
            if (ready && lane.progress[t].state.compare_exchange_strong(state, state + 1))
                return t;
        }
        if (done == 0)
            return -1;
    }
    return -1;
}

template <typename T>
bool lanes_finished(WavefrontJob<T> &job)
{
    for (int l = 0; l < job.lane_count; l++)
        if (job.lanes[l].low.load() < job.lanes[l].row_count)
            return false;
    return true;
}

// Claims a block row in some lane, this worker's own lane first.
template <typename T>
bool claim_any(WavefrontJob<T> &job, int worker, int *lane, int *row)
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
template <typename T>
void run_claimed(WavefrontJob<T> &job, int l, int t)
{
    Lane<T> &lane = job.lanes[l];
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
template <typename T>
void run_wavefront(void *context, int worker)
{
    WavefrontJob<T> &job = *static_cast<WavefrontJob<T> *>(context);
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

template <typename T>
void set_lane(Lane<T> &lane, const ChannelOf<T> &ch, RefineSchedule &schedule, int index)
{
    const PassList list = passes_of(ch.sites);
    BlockRow *rows = schedule.rows + (std::size_t)index * schedule.capacity;
    RowProgress *progress = schedule.progress + (std::size_t)index * schedule.capacity;
    lane.channel = ch;
    lane.rows = rows;
    lane.progress = progress;
    lane.row_count = list_block_rows(list.passes, list.count, ch.width, ch.height, rows);
    for (int t = 0; t < lane.row_count; t++)
        progress[t].state.store(0, std::memory_order_relaxed);
    lane.low.store(0, std::memory_order_relaxed);
}

template <typename T>
void refine_green_threaded_of(const WindowFramesOf<T> &frames, const KernelTableOf<T> &kernels,
                              Workers &workers, RefineSchedule &schedule, const SideTask *side)
{
    if (workers.count <= 1) {
        if (side)
            side->run(side->context);
        refine_green(frames, kernels);
        return;
    }
    WavefrontJob<T> job;
    set_lane(job.lanes[0], channel_of(frames, CandidateSites::green, kernels), schedule, 0);
    job.lane_count = 1;
    job.side = side;
    job.side_taken.store(false, std::memory_order_relaxed);
    job.sleepers.store(0, std::memory_order_relaxed);
    job.changes.store(0, std::memory_order_relaxed);
    run_on_workers(&workers, run_wavefront<T>, &job);
}

template <typename T>
void refine_red_blue_threaded_of(const WindowFramesOf<T> &frames, const KernelTableOf<T> &kernels,
                                 Workers &workers, RefineSchedule &schedule)
{
    if (workers.count <= 1) {
        refine_red(frames, kernels);
        refine_blue(frames, kernels);
        return;
    }
    // Red reads and writes only red planes, blue only blue ones.
    WavefrontJob<T> job;
    set_lane(job.lanes[0], channel_of(frames, CandidateSites::red, kernels), schedule, 0);
    set_lane(job.lanes[1], channel_of(frames, CandidateSites::blue, kernels), schedule, 1);
    job.lane_count = 2;
    job.side = nullptr;
    job.sleepers.store(0, std::memory_order_relaxed);
    job.changes.store(0, std::memory_order_relaxed);
    run_on_workers(&workers, run_wavefront<T>, &job);
}

}  // namespace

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

void refine_green_threaded(const WindowFrames &frames, const KernelTable &kernels,
                           Workers &workers, RefineSchedule &schedule, const SideTask *side)
{
    refine_green_threaded_of(frames, kernels, workers, schedule, side);
}

void refine_red_blue_threaded(const WindowFrames &frames, const KernelTable &kernels,
                              Workers &workers, RefineSchedule &schedule)
{
    refine_red_blue_threaded_of(frames, kernels, workers, schedule);
}

void refine_green_threaded(const WindowFrames16 &frames, const KernelTable16 &kernels,
                           Workers &workers, RefineSchedule &schedule, const SideTask *side)
{
    refine_green_threaded_of(frames, kernels, workers, schedule, side);
}

void refine_red_blue_threaded(const WindowFrames16 &frames, const KernelTable16 &kernels,
                              Workers &workers, RefineSchedule &schedule)
{
    refine_red_blue_threaded_of(frames, kernels, workers, schedule);
}
