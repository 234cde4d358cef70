#include "refine/wavefront.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <new>
#include <thread>

#include "common/thread_stats.h"
#include "refine/refine.h"
#include "refine/search_fast.h"

// Where one block row stands: twice its blocks done, plus one while a worker
// holds the row for its next block.  One cache line each, since neighbouring rows are
// advanced by different threads.
struct alignas(64) RowProgress {
    std::atomic<int> state;
};

// Whether a band of the re-estimate is done.
struct alignas(64) BandProgress {
    std::atomic<bool> done;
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
    Channel<T> channel;
    const BlockRow *rows;
    RowProgress *progress;
    int row_count;
    bool gated;            // waits for the re-estimate of the rows it reads
    std::atomic<int> low;  // every row below is finished
};

// One target's job, or bands alone (no lanes).
template <typename T>
struct WavefrontJob {
    Lane<T> lanes[3];  // green, red, blue
    int lane_count;
    int height;
    // The re-estimate's bands: claimed in order once green allows.
    const RowBandTask *reestimate;  // null: none
    const int *band_green_rows;
    BandProgress *bands;
    int band_rows, band_count;
    std::atomic<int> reestimate_claimed;
    std::atomic<int> reestimated;  // bands 0 .. reestimated - 1 are done
    // The side work's bands: claimed in order whenever nothing else may run.
    const RowBandTask *side;  // null: none
    std::atomic<int> side_claimed;
    std::atomic<int> side_done;
    unsigned char *scratch;
    std::size_t scratch_bytes;
    std::atomic<int> spinners;     // workers awake and looking for work
    std::atomic<int> sleepers;     // workers asleep on `changes`
    std::atomic<unsigned> changes; // advanced to wake sleepers
};


template <typename T>
inline int blocks_done(const Lane<T> &lane, int t)
{
    return lane.progress[t].state.load() >> 1;
}

// Rows the re-estimate has finished from the top: the bands done in order.
// A band's flag is set after its writes, and whoever advances the count has
// read the flag, so a worker that reads the count sees the band's samples.
template <typename T>
int reestimated_rows(WavefrontJob<T> &job)
{
    int done = job.reestimated.load();
    while (done < job.band_count && job.bands[done].done.load()) {
        if (job.reestimated.compare_exchange_strong(done, done + 1))
            done++;
    }
    const long long rows = (long long)done * job.band_rows;
    return rows < job.height ? (int)rows : job.height;
}

// Green block rows finished from the first one on.  A row's last block waits
// for the whole row before it, so finished rows always form a prefix.
template <typename T>
int rows_finished(Lane<T> &lane)
{
    int t = lane.low.load();
    while (t < lane.row_count && blocks_done(lane, t) == lane.rows[t].blocks) {
        if (lane.low.compare_exchange_strong(t, t + 1))
            t++;
    }
    return t;
}

// Whether block `next` of row t may run now: the row before it has finished
// LAG blocks past it (or all of its blocks), and for red and blue, the
// re-estimate has finished every band that the block's rows could meet.
// `before_done` caches what was last read of the row before (-1: nothing),
// `ready_rows` the re-estimate's progress for one claim (-1: not looked up).
template <typename T>
bool may_run(WavefrontJob<T> &job, Lane<T> &lane, int t, int next, int *before_done, int *ready_rows)
{
    if (t > 0) {
        // The row before only moves on, so a count read once that lets the
        // block run still does: its line, which another core keeps writing,
        // is read again only when it must be.
        if (!block_may_start(next, *before_done, lane.rows[t - 1].blocks))
            *before_done = blocks_done(lane, t - 1);
        if (!block_may_start(next, *before_done, lane.rows[t - 1].blocks))
            return false;
    }
    if (lane.gated) {
        // Bands not yet done begin at row `ready_rows` or below it and read
        // from BAND_READ_ROWS rows above their first; the block reaches
        // BLOCK_READ_ROWS rows below its reference.  Apart, neither sees the
        // other's writes, and the band, which the plain order runs first,
        // reads what it would have read then.
        if (*ready_rows < 0)
            *ready_rows = reestimated_rows(job);
        const int need = lane.rows[t].row + BLOCK_READ_ROWS + BAND_READ_ROWS + 1;
        if (*ready_rows < (need < job.height ? need : job.height))
            return false;
    }
    return true;
}

// Claims row t of the lane if nobody holds it and its next block may run
// now.  `state` is the row's state as just read.
template <typename T>
bool try_claim(WavefrontJob<T> &job, Lane<T> &lane, int t, int state, int *ready_rows)
{
    if (state & 1)
        return false;
    const int done = state >> 1;
    if (done == lane.rows[t].blocks)
        return false;
    int before_done = -1;
    if (!may_run(job, lane, t, done, &before_done, ready_rows))
        return false;
    return lane.progress[t].state.compare_exchange_strong(state, state + 1);
}

// Claims the earliest block row of the lane whose next block may run now.
// Returns the row, or -1.  Rows past the first one not yet begun cannot be
// ready, as each needs the one before it to have begun.
template <typename T>
int claim_row(WavefrontJob<T> &job, Lane<T> &lane)
{
    int ready_rows = -1;
    for (int t = lane.low.load(); t < lane.row_count; t++) {
        const int state = lane.progress[t].state.load();
        const int done = state >> 1;
        if (done == lane.rows[t].blocks) {
            int expected = t;
            lane.low.compare_exchange_strong(expected, t + 1);
            continue;
        }
        if (try_claim(job, lane, t, state, &ready_rows))
            return t;
        if (done == 0)
            return -1;
    }
    return -1;
}

// Whether everything is done, read from what the workers store as they
// finish (a lane's last row finishes last), never from the counts that are
// advanced on the way: the worker that finishes the last block or band then
// sees the job finished, and so does every worker that goes to sleep after it.
template <typename T>
bool job_finished(WavefrontJob<T> &job)
{
    for (int l = 0; l < job.lane_count; l++) {
        const Lane<T> &lane = job.lanes[l];
        const int last = lane.row_count - 1;
        if (last >= 0 && blocks_done(lane, last) < lane.rows[last].blocks)
            return false;
    }
    if (job.reestimate)
        for (int b = 0; b < job.band_count; b++)
            if (!job.bands[b].done.load())
                return false;
    return !job.side || job.side_done.load() == job.band_count;
}

// What a worker has claimed.
enum class Claim { none, block, reestimate, side };

struct Claimed {
    Claim kind;
    int lane, index;  // block: lane and row; band: index
    // A block's row is still held for its next block, which may run; and
    // what was last read of the row before (may_run).
    bool held = false;
    int before_done = -1;
};

// Claims the next band of the re-estimate once green has finished the rows it
// reads (every green block whose writes, 2 rows either side of its reference,
// reach the band's rows or their BAND_READ_ROWS rows around).
template <typename T>
bool claim_reestimate(WavefrontJob<T> &job, int *band)
{
    int b = job.reestimate_claimed.load();
    while (b < job.band_count && rows_finished(job.lanes[0]) >= job.band_green_rows[b]) {
        if (job.reestimate_claimed.compare_exchange_strong(b, b + 1)) {
            *band = b;
            return true;
        }
    }
    return false;
}

// Whether claim_reestimate would find a band, without claiming it.
template <typename T>
bool reestimate_waits(WavefrontJob<T> &job)
{
    const int b = job.reestimate_claimed.load();
    return b < job.band_count && rows_finished(job.lanes[0]) >= job.band_green_rows[b];
}

template <typename T>
bool claim_side(WavefrontJob<T> &job, int *band)
{
    int b = job.side_claimed.load();
    while (b < job.band_count) {
        if (job.side_claimed.compare_exchange_strong(b, b + 1)) {
            *band = b;
            return true;
        }
    }
    return false;
}

// The re-estimate's next band first, once green allows it: red and blue
// wait for it, and green alone, which always has blocks ready, would keep it
// waiting until green's very end.  Then green (everything else waits for it),
// then red and blue, this worker's colour first, then the side work, which
// nothing waits for.
template <typename T>
bool claim_any(WavefrontJob<T> &job, int worker, Claimed *c)
{
    const int lanes = job.lane_count;
    if (job.reestimate && claim_reestimate(job, &c->index)) {
        c->kind = Claim::reestimate;
        return true;
    }
    for (int i = 0; i < lanes; i++) {
        // Green, then red and blue from this worker's colour on.
        const int l = i == 0 ? 0 : 1 + (worker + i - 1) % (lanes - 1);
        int t = claim_row(job, job.lanes[l]);
        if (t >= 0) {
            *c = Claimed{Claim::block, l, t};
            return true;
        }
    }
    if (job.side && claim_side(job, &c->index)) {
        c->kind = Claim::side;
        return true;
    }
    return false;
}

template <typename T>
void run_band(WavefrontJob<T> &job, const RowBandTask &task, int band, int worker)
{
    const int first = band * job.band_rows;
    const int end = first + job.band_rows < job.height ? first + job.band_rows : job.height;
    task.run(task.context, first, end, job.scratch + (std::size_t)worker * job.scratch_bytes);
}

// Runs what was claimed and hands it back, but for a block whose row's next
// block may run at once: the row stays held for it (c->held), so that the
// worker goes on without claiming it again.  A claim is a read-modify-write
// of the row's progress, whose line the worker on the row after it keeps
// reading, so each one costs a transfer between cores; so does a release.
// A band of the re-estimate that green lets run goes first, as in claim_any.
template <typename T>
void run_block(WavefrontJob<T> &job, Claimed *c)
{
    Lane<T> &lane = job.lanes[c->lane];
    const BlockRow &row = lane.rows[c->index];
    std::atomic<int> &state = lane.progress[c->index].state;
    const int k = state.load(std::memory_order_relaxed) >> 1;
    refine_block(lane.channel, row.row, row.column + k * BLOCK_STEP);
    int ready_rows = -1;
    c->held = k + 1 < row.blocks && !(job.reestimate && reestimate_waits(job)) &&
              may_run(job, lane, c->index, k + 1, &c->before_done, &ready_rows);
    state.store(2 * (k + 1) + (c->held ? 1 : 0));
}

template <typename T>
void run_claimed(WavefrontJob<T> &job, Claimed &c, int worker)
{
    THREAD_STATS(thread_stats::WorkScope work(c.kind == Claim::block        ? c.lane
                                              : c.kind == Claim::reestimate ? 3
                                                                            : 4);)
    if (c.kind == Claim::block) {
        run_block(job, &c);
    } else if (c.kind == Claim::reestimate) {
        run_band(job, *job.reestimate, c.index, worker);
        job.bands[c.index].done.store(true);
    } else {
        run_band(job, *job.side, c.index, worker);
        job.side_done.fetch_add(1);
    }
    // What was just done lets at most the next block of a row (which this
    // worker tries next) and one of the row after it run: one sleeper is
    // enough, and none while a worker is already looking.  Waking more only
    // costs system calls and steals time from the workers that have work.
    // At the end every sleeper must see the job finished.  No wake-up is
    // needed for progress: a worker that runs something is awake.
    if (job.sleepers.load() > 0) {
        if (job_finished(job)) {
            job.changes.fetch_add(1);
            job.changes.notify_all();
        } else if (job.spinners.load() == 0) {
            job.changes.fetch_add(1);
            job.changes.notify_one();
        }
    }
}

// Every worker takes whichever block or band may run next, one at a time,
// so a worker that is slow or descheduled holds up only what it runs, never
// a whole row (it holds its row between two blocks only when the next one
// may run at once).  Each block runs once the block left of it and the row before
// it are far enough along, as the plain scan's order needs; the earliest
// unfinished block or band can always run, so the job ends.
template <typename T>
void run_wavefront(void *context, int worker)
{
    WavefrontJob<T> &job = *static_cast<WavefrontJob<T> *>(context);
    Claimed c{Claim::none, 0, 0};
    for (;;) {
        if (c.kind == Claim::block && c.held) {
            run_claimed(job, c, worker);
            continue;
        }
        // After a block, a band of the re-estimate that green has just let
        // run, as in claim_any; else the same row's next block: its search
        // reads mostly what the last one read, still in this core's caches,
        // and the rows before it are ahead.
        c.before_done = -1;
        if (c.kind == Claim::block && job.reestimate && claim_reestimate(job, &c.index)) {
            c.kind = Claim::reestimate;
            run_claimed(job, c, worker);
            continue;
        }
        if (c.kind == Claim::block) {
            Lane<T> &lane = job.lanes[c.lane];
            int ready_rows = -1;
            if (try_claim(job, lane, c.index, lane.progress[c.index].state.load(), &ready_rows)) {
                run_claimed(job, c, worker);
                continue;
            }
        }
        if (claim_any(job, worker, &c)) {
            run_claimed(job, c, worker);
            continue;
        }
        if (job_finished(job))
            return;
        // Nothing may run yet.  A block takes some microseconds, so look again
        // for a while before sleeping until a block finishes.  Between looks
        // the core goes to whoever else may run: on a busy machine that is
        // often the worker whose block everything waits for.
        bool claimed = false;
        job.spinners.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (!claimed && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
            claimed = claim_any(job, worker, &c);
        }
        if (!claimed) {
            job.sleepers.fetch_add(1);
            job.spinners.fetch_sub(1);
            const unsigned seen = job.changes.load();
            claimed = claim_any(job, worker, &c);
            if (!claimed && !job_finished(job))
                job.changes.wait(seen);
            job.sleepers.fetch_sub(1);
        } else {
            job.spinners.fetch_sub(1);
        }
        if (claimed)
            run_claimed(job, c, worker);
    }
}

template <typename T>
void set_lane(Lane<T> &lane, const Channel<T> &ch, RefineSchedule &schedule, int index)
{
    const PassList list = passes_of(ch.search.sites);
    BlockRow *rows = schedule.rows + (std::size_t)index * schedule.capacity;
    RowProgress *progress = schedule.progress + (std::size_t)index * schedule.capacity;
    lane.channel = ch;
    lane.rows = rows;
    lane.progress = progress;
    lane.row_count = list_block_rows(list.passes, list.count, ch.search.width, ch.search.height, rows);
    lane.gated = index > 0;
    for (int t = 0; t < lane.row_count; t++)
        progress[t].state.store(0, std::memory_order_relaxed);
    lane.low.store(0, std::memory_order_relaxed);
}

template <typename T>
void init_job(WavefrontJob<T> &job, RefineSchedule &schedule, int height)
{
    job.lane_count = 0;
    job.height = height;
    job.reestimate = nullptr;
    job.side = nullptr;
    job.band_green_rows = schedule.band_green_rows;
    job.bands = schedule.bands;
    job.band_rows = schedule.band_rows;
    job.band_count = schedule.band_count;
    job.reestimate_claimed.store(0, std::memory_order_relaxed);
    job.reestimated.store(0, std::memory_order_relaxed);
    job.side_claimed.store(0, std::memory_order_relaxed);
    job.side_done.store(0, std::memory_order_relaxed);
    job.scratch = schedule.scratch;
    job.scratch_bytes = schedule.scratch_bytes;
    job.spinners.store(0, std::memory_order_relaxed);
    job.sleepers.store(0, std::memory_order_relaxed);
    job.changes.store(0, std::memory_order_relaxed);
    for (int b = 0; b < schedule.band_count; b++)
        schedule.bands[b].done.store(false, std::memory_order_relaxed);
}

// Every band of rows first .. end - 1 of the target reads green only from
// rows first - BAND_READ_ROWS .. end + BAND_READ_ROWS - 1, which a green block
// writes when its reference lies within BLOCK_WRITE_ROWS of them: the band
// waits for the green rows up to the last such one.
void count_band_green_rows(RefineSchedule &schedule, const BlockRow *green, int green_rows, int height)
{
    for (int b = 0; b < schedule.band_count; b++) {
        const int end = (b + 1) * schedule.band_rows < height ? (b + 1) * schedule.band_rows : height;
        const int last_read = end - 1 + BAND_READ_ROWS;
        int need = 0;
        for (int t = 0; t < green_rows; t++)
            if (green[t].row - BLOCK_WRITE_ROWS <= last_read)
                need = t + 1;
        schedule.band_green_rows[b] = need;
    }
}

void run_job(Workers &workers, WorkerTask task, void *job)
{
    THREAD_STATS(thread_stats::JobScope stats(workers.count);)
    run_on_workers(&workers, task, job);
}

// The bands in order on the calling thread.
void run_whole(const RowBandTask &task, RefineSchedule &schedule, int height)
{
    for (int first = 0; first < height; first += schedule.band_rows)
        task.run(task.context, first, first + schedule.band_rows < height ? first + schedule.band_rows : height,
                 schedule.scratch);
}

}  // namespace

template <typename T>
void refine_target_threaded(const WindowFrames<T> &frames, const KernelTable<T> &kernels,
                            Workers &workers, RefineSchedule &schedule,
                            const RowBandTask &reestimate, const RowBandTask *side)
{
    if (workers.count <= 1) {
        if (side)
            run_whole(*side, schedule, frames.height);
        refine_green(frames, kernels);
        run_whole(reestimate, schedule, frames.height);
        refine_red(frames, kernels);
        refine_blue(frames, kernels);
        return;
    }
    // Green reads and writes only green planes, red only red ones, blue only
    // blue ones; the re-estimate writes the target's red and blue, the side
    // work nothing that any of them reads.
    WavefrontJob<T> job;
    init_job(job, schedule, frames.height);
    set_lane(job.lanes[0], channel_of(frames, CandidateSites::green, kernels), schedule, 0);
    set_lane(job.lanes[1], channel_of(frames, CandidateSites::red, kernels), schedule, 1);
    set_lane(job.lanes[2], channel_of(frames, CandidateSites::blue, kernels), schedule, 2);
    job.lane_count = 3;
    count_band_green_rows(schedule, job.lanes[0].rows, job.lanes[0].row_count, frames.height);
    job.reestimate = &reestimate;
    job.side = side;
    run_job(workers, run_wavefront<T>, &job);
}

template void refine_target_threaded(const WindowFrames<Plane> &, const KernelTable<Plane> &,
                                     Workers &, RefineSchedule &, const RowBandTask &,
                                     const RowBandTask *);
template void refine_target_threaded(const WindowFrames<Plane16> &, const KernelTable<Plane16> &,
                                     Workers &, RefineSchedule &, const RowBandTask &,
                                     const RowBandTask *);

void run_bands_threaded(Workers &workers, RefineSchedule &schedule, const RowBandTask &task)
{
    if (workers.count <= 1) {
        run_whole(task, schedule, schedule.height);
        return;
    }
    // No lanes, so the sample type does not matter.
    WavefrontJob<Plane> job;
    init_job(job, schedule, schedule.height);
    job.side = &task;
    run_job(workers, run_wavefront<Plane>, &job);
}

int band_rows_for(int height)
{
    // About sixteen bands: enough to share out, few enough that the halos
    // the bands compute twice stay small.  Even, so that every band starts on
    // an even row.
    const int rows = (height + 15) / 16;
    const int even = rows + rows % 2;
    return even < 16 ? 16 : even;
}

int init_refine_schedule(RefineSchedule *schedule, int width, int height, int workers,
                         std::size_t scratch_bytes)
{
    (void)width;
    *schedule = RefineSchedule{};
    schedule->capacity = max_block_rows(height);
    schedule->height = height;
    schedule->band_rows = band_rows_for(height);
    schedule->band_count = (height + schedule->band_rows - 1) / schedule->band_rows;
    schedule->workers = workers < 1 ? 1 : workers;
    schedule->scratch_bytes = (scratch_bytes + 63) / 64 * 64;
    schedule->rows = new (std::nothrow) BlockRow[3 * (std::size_t)schedule->capacity];
    schedule->progress = new (std::nothrow) RowProgress[3 * (std::size_t)schedule->capacity];
    schedule->band_green_rows = new (std::nothrow) int[(std::size_t)schedule->band_count];
    schedule->bands = new (std::nothrow) BandProgress[(std::size_t)schedule->band_count];
    schedule->scratch =
        new (std::nothrow) unsigned char[(std::size_t)schedule->workers * schedule->scratch_bytes]();
    if (!schedule->rows || !schedule->progress || !schedule->band_green_rows || !schedule->bands ||
        !schedule->scratch) {
        release_refine_schedule(schedule);
        return 1;
    }
    return 0;
}

void release_refine_schedule(RefineSchedule *schedule)
{
    delete[] schedule->rows;
    delete[] schedule->progress;
    delete[] schedule->band_green_rows;
    delete[] schedule->bands;
    delete[] schedule->scratch;
    *schedule = RefineSchedule{};
}
