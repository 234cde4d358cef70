/*
 * Checks that refining a window's target slot on a pool of workers leaves exactly the bytes that
 * the same steps leave when run in turn. Each comparison fills two windows with the same synthetic
 * scene, runs the plain order on one and the pooled job on the other, both in place, and then
 * compares the planes of the slots, not just the target's. The 8-bit path is run over frame sizes,
 * kernel tables and pool sizes, and then over successive targets; a 12-bit run follows in 16-bit
 * planes. A separate test counts calls to show that a job runs once on each worker of a pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/workers.h"
#include "kernel_paths.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "demosaic/demosaic.h"
#include "refine/wavefront.h"
#include "session/frame_window.h"
#include "session/row_bands.h"

namespace {

// A textured scene moved by a few samples from slot to slot, plus noise, so
// the searches find real matches across slots and near-ties now and then.
Plane scene_sample(int slot, int colour, int r, int c)
{
    // Slot s shows the scene moved by 3s columns and (5s mod 7) rows. Slot 2 at (r, c) has x = c +
    // 6 and y = r + 3, so it repeats slot 0 at (r + 3, c + 6) up to the slot noise of 0 to 2 added
    // below. This exact shift is what gives a search something to find.
    int x = c + 3 * slot, y = r + (slot * 5) % 7;
    unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u) ^ (unsigned)(colour * 83492791u);
    // The terms reach at most 90 + 40 + 49 + 8 + 2 = 189, which leaves headroom below 255. The
    // 16-bit test relies on this bound when it multiplies samples by 16.
    int v = 90 + 40 * (((x / 5) + (y / 4)) & 1) + (x * 7 + y * 3) % 50 + (int)(h % 9) +
            (int)((unsigned)(slot * 2654435761u ^ (unsigned)(r * 31 + c)) % 3);
    return (Plane)(v > 255 ? 255 : v);
}

// Writes slots 0 to last only. Later slots keep what init_frame_window left in them, yet
// all_planes copies those too, so two windows compare equal only if they also agree there.
void fill_window(FrameWindow &w, int last, int target)
{
    w.last = last;
    w.target = target;
    for (int s = 0; s <= last; s++)
        for (int r = 0; r < w.height; r++)
            for (int c = 0; c < w.width; c++) {
                size_t at = (size_t)r * w.width + c;
                w.red[s][at] = scene_sample(s, 0, r, c);
                w.green[s][at] = scene_sample(s, 1, r, c);
                w.blue[s][at] = scene_sample(s, 2, r, c);
            }
}

// Copies the whole capacity of the window, so a stray write to a slot other than the target shows
// up as well. The order is slot, then red, green, blue, then rows, which lets a reported index be
// traced back. For a 6 x 6 frame a slot takes 108 entries, so index 400 is slot 3 (324), blue (72
// more), row 0, column 4.
std::vector<Plane> all_planes(const FrameWindow &w)
{
    std::vector<Plane> bytes;
    size_t size = (size_t)w.width * w.height;
    for (int s = 0; s < WINDOW_CAPACITY; s++)
        for (const Plane *p : {w.red[s], w.green[s], w.blue[s]})
            bytes.insert(bytes.end(), p, p + size);
    return bytes;
}

struct WindowCase {
    int width, height;
    int last, target;
};

// Small frames with one block or none, odd sizes whose passes have different
// block counts, frames narrower than the wavefront's lag, and targets in the
// first, middle and last slot (the last slot is not searched).
const WindowCase WINDOW_CASES[] = {
    {6, 6, 4, 0},    {7, 6, 3, 3},    {6, 7, 8, 4},    {7, 7, 8, 8},     {13, 11, 5, 1},
    {31, 17, 8, 4},  {40, 8, 3, 0},   {8, 40, 7, 3},   {37, 29, 8, 8},   {64, 48, 8, 4},
    {97, 61, 6, 2},  {160, 120, 8, 4}, {161, 121, 3, 3},
};

// Owners that release what they hold even when an assertion ends a test early:
// a pool left running would hang its destruction.
struct Pool {
    Workers workers;
    int started;
    // started becomes 1 when start_workers returns 0. A constructor cannot end a test with an
    // assertion, so the tests check this field before they use the pool.
    explicit Pool(int count) { started = start_workers(&workers, count) == 0; }
    ~Pool() { stop_workers(&workers); }
};

struct Window {
    FrameWindow w;
    bool ready;
    Window(int width, int height) { ready = init_frame_window(&w, width, height) == 0; }
    ~Window()
    {
        // Only a window whose initialisation succeeded is released; w has no initialiser of its
        // own.
        if (ready)
            release_frame_window(&w);
    }
};

// The mosaic of a new frame for the side work: the scene's own sites.
std::vector<Plane> mosaic(int width, int height)
{
    // Slot number 11 lies outside the slots 0 to 8 that the tests fill, so this frame's content is
    // shifted differently from what the newest slot already holds.
    std::vector<Plane> cfa((size_t)width * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            // Green sits where row and column have the same parity, red on even rows and blue on
            // odd ones. Row 0 therefore reads green, red, green, red and row 1 blue, green, blue,
            // green.
            const int colour = (r % 2 == c % 2) ? 1 : r % 2 == 0 ? 0 : 2;
            cfa[(size_t)r * width + c] = scene_sample(11, colour, r, c);
        }
    return cfa;
}

// The refinement of the window's target in the plain order, as one thread
// runs it: the newest slot's estimate from `cfa` (when given), green, the
// target's red and blue again, red, blue.
void refine_plain_scan(const FrameWindow &w, const KernelTable<Plane> &kernels, const Plane *cfa = nullptr)
{
    // The refinement calls get the window only through frames, so last and target must be set in w
    // before this point.
    const WindowFrames<Plane> frames = window_frames(&w);
    if (cfa) {
        interpolate_green(slot_planes(&w, w.last), w.width, cfa, w.height);
        interpolate_red_blue(slot_planes(&w, w.last), w.width, w.height);
    }
    refine_green(frames, kernels);
    // Red and blue are estimated with the help of green, so this has to follow refine_green and
    // precede the two passes that refine its results. Moving it would change the bytes the pooled
    // job is held to.
    interpolate_red_blue(slot_planes(&w, w.target), w.width, w.height);
    refine_red(frames, kernels);
    refine_blue(frames, kernels);
}

// What a band function needs, handed over as its untyped context. cfa is read only by
// estimate_band and may be null for reestimate_band.
struct Bands {
    RgbPlanes planes;
    const Plane *cfa;
    int width, height;
};

void estimate_band(void *context, int first, int end, void *scratch)
{
    const Bands &b = *static_cast<const Bands *>(context);
    estimate_rows(b.planes, b.cfa, b.width, b.height, MAX_VALUE_8, first, end, scratch);
}

void reestimate_band(void *context, int first, int end, void *scratch)
{
    const Bands &b = *static_cast<const Bands *>(context);
    reestimate_rows(b.planes, b.width, b.height, MAX_VALUE_8, first, end, scratch);
}

// The same as one job on the pool.
void refine_on_pool(const FrameWindow &w, const KernelTable<Plane> &kernels, Workers &workers,
                    RefineSchedule &schedule, const Plane *cfa = nullptr)
{
    const WindowFrames<Plane> frames = window_frames(&w);
    // Both contexts live on this stack frame and the tasks hold bare pointers to them, so they are
    // valid only until refine_target_threaded returns and this function ends.
    Bands target{slot_planes(&w, w.target), nullptr, w.width, w.height};
    Bands newest{slot_planes(&w, w.last), cfa, w.width, w.height};
    const RowBandTask reestimate{reestimate_band, &target}, side{estimate_band, &newest};
    // Without cfa no side task is passed, so the null mosaic in newest is never read.
    refine_target_threaded(frames, kernels, workers, schedule, reestimate, cfa ? &side : nullptr);
}

// The destructor releases s even after a failed initialisation, which is why s starts out zeroed.
// The default of 8 workers covers the largest pool used here, and smaller pools share the same
// schedule.
struct Schedule {
    RefineSchedule s{};
    bool ready;
    Schedule(int width, int height, int workers = 8)
    {
        const std::size_t scratch = band_scratch_bytes(width, band_rows_for(height), sizeof(Plane));
        ready = init_refine_schedule(&s, width, height, workers, scratch) == 0;
    }
    ~Schedule() { release_refine_schedule(&s); }
};

struct Schedule16 {
    RefineSchedule s{};
    bool ready;
    Schedule16(int width, int height, int workers)
    {
        // Scratch is counted in bytes, so the sample size must be that of the 16-bit planes;
        // otherwise this matches Schedule.
        const std::size_t scratch = band_scratch_bytes(width, band_rows_for(height), sizeof(Plane16));
        ready = init_refine_schedule(&s, width, height, workers, scratch) == 0;
    }
    ~Schedule16() { release_refine_schedule(&s); }
};

}  // namespace

// Every kernel path: the schedule's independence rests on how far each
// path's kernels read.
TEST(RefineThreads, SameBytesAsOneThreadForEveryWorkerCount)
{
    // One worker runs the plain order through the same entry.
    const int counts[] = {1, 2, 3, 8};
    // The elements are built in place from these temporaries. A copied Pool would call
    // stop_workers twice for the same workers. The pools are started once and then serve all
    // kernel tables and window cases.
    Pool pools[] = {Pool(counts[0]), Pool(counts[1]), Pool(counts[2]), Pool(counts[3])};
    for (int k = 0; k < 4; k++) {
        ASSERT_TRUE(pools[k].started);
        ASSERT_EQ(pools[k].workers.count, counts[k]);
    }
    for (const KernelTable<Plane> &kernels : available_kernel_tables())
        for (const WindowCase &wc : WINDOW_CASES) {
            const std::string name = std::to_string(wc.width) + "x" + std::to_string(wc.height) +
                                     " last " + std::to_string(wc.last) + " target " +
                                     std::to_string(wc.target) + ", " + kernel_path_name(kernels.path);
            Window plain(wc.width, wc.height);
            Schedule schedule(wc.width, wc.height);
            ASSERT_TRUE(plain.ready && schedule.ready) << name;
            fill_window(plain.w, wc.last, wc.target);
            // The newest slot's estimate runs beside the refinement when
            // the target is not the newest frame, as in a session.
            const std::vector<Plane> cfa = mosaic(wc.width, wc.height);
            const Plane *side = wc.target < wc.last ? cfa.data() : nullptr;
            // Refinement overwrites its window, so the planes are copied before and after the run.
            const std::vector<Plane> before = all_planes(plain.w);
            refine_plain_scan(plain.w, kernels, side);
            const std::vector<Plane> want = all_planes(plain.w);
            // Frames smaller than this may come out unchanged, so only from 13 x 11 up must the
            // run alter something.
            if (wc.width >= 13 && wc.height >= 11) {
                EXPECT_FALSE(want == before) << name << ": the case refines nothing";
            }
            for (Pool &pool : pools) {
                // Each pool gets a freshly filled window, because the previous run has already
                // overwritten its own.
                Window threaded(wc.width, wc.height);
                ASSERT_TRUE(threaded.ready) << name;
                fill_window(threaded.w, wc.last, wc.target);
                refine_on_pool(threaded.w, kernels, pool.workers, schedule.s, side);
                const std::vector<Plane> got = all_planes(threaded.w);
                ASSERT_EQ(want.size(), got.size());
                size_t differ = 0, first = 0;
                // differ counts the mismatches while first keeps the index of the earliest, since
                // differ++ yields 0 only once. Mismatches at 42 and 57 give differ 2 and first 42.
                for (size_t i = 0; i < want.size(); i++)
                    if (want[i] != got[i] && differ++ == 0)
                        first = i;
                EXPECT_EQ(differ, 0u) << name << ", " << pool.workers.count
                                      << " workers: first difference at byte " << first;
            }
        }
}

TEST(RefineThreads, ScheduleIsReusedAcrossFrames)
{
    // One schedule and one pool serve target after target, as in a session,
    // with the kernels a session takes by default.
    const int width = 53, height = 37;
    const KernelTable<Plane> kernels = kernel_table(fastest_kernel_path());
    Pool pool(4);
    ASSERT_TRUE(pool.started);
    Schedule schedule(width, height);
    Window plain(width, height), threaded(width, height);
    ASSERT_TRUE(plain.ready && threaded.ready && schedule.ready);
    // The windows are filled once, and each target is refined on top of the earlier results. A
    // difference can therefore carry over into later targets, and the first target reported is the
    // one to look at.
    fill_window(plain.w, 8, 0);
    fill_window(threaded.w, 8, 0);
    for (int target = 0; target <= 8; target++) {
        plain.w.target = threaded.w.target = target;
        refine_plain_scan(plain.w, kernels);
        refine_on_pool(threaded.w, kernels, pool.workers, schedule.s);
        EXPECT_TRUE(all_planes(plain.w) == all_planes(threaded.w)) << "target " << target;
    }
}

namespace {

// Workers update these at the same time, hence the atomics. The array has room for worker indices
// 0 to 7, so a pool of more than 8 would need a larger one.
struct Tally {
    std::atomic<int> calls[8];
    std::atomic<int> sum;
};

void tally_task(void *context, int worker)
{
    Tally &t = *static_cast<Tally *>(context);
    t.calls[worker]++;
    t.sum += worker;
}

}  // namespace

TEST(Workers, EveryJobRunsOnceOnEveryWorker)
{
    for (int count : {1, 2, 5, 8}) {
        Pool pool(count);
        ASSERT_TRUE(pool.started);
        EXPECT_EQ(pool.workers.count, count);
        // The braces zero the counters, and each pool size starts with a new tally.
        Tally tally{};
        const int jobs = 200;
        for (int j = 0; j < jobs; j++)
            run_on_workers(&pool.workers, tally_task, &tally);
        // run_on_workers returns only once the job is done everywhere.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(tally.calls[i].load(), i < count ? jobs : 0) << count << " workers, worker " << i;
        // Each job adds 0 + 1 + ... + (count - 1) to the sum. With 5 workers that is 10 a job, or
        // 2000 after 200 jobs.
        EXPECT_EQ(tally.sum.load(), jobs * count * (count - 1) / 2) << count << " workers";
    }
    EXPECT_GE(available_cores(), 1);
}

namespace {

// Unlike Bands, this carries max_value, because the depth of 16-bit samples is chosen at run time.
struct Bands16 {
    RgbPlanes16 planes;
    const Plane16 *cfa;
    int width, height, max_value;
};

void estimate_band16(void *context, int first, int end, void *scratch)
{
    const Bands16 &b = *static_cast<const Bands16 *>(context);
    estimate_rows(b.planes, b.cfa, b.width, b.height, b.max_value, first, end, scratch);
}

void reestimate_band16(void *context, int first, int end, void *scratch)
{
    const Bands16 &b = *static_cast<const Bands16 *>(context);
    reestimate_rows(b.planes, b.width, b.height, b.max_value, first, end, scratch);
}

struct Window16 {
    FrameWindow16 w;
    bool ready;
    Window16(int width, int height) { ready = init_frame_window(&w, width, height) == 0; }
    ~Window16()
    {
        if (ready)
            release_frame_window(&w);
    }
};

}  // namespace

// The 16-bit job at 12 bits, the newest frame's estimate beside it: the bytes
// of the plain order.
TEST(RefineThreads, SixteenBitJobGivesThePlainBytes)
{
    const int width = 61, height = 43, max_value = 4095;
    KernelTable<Plane16> kernels;
    ASSERT_TRUE(init_kernels(&kernels, fastest_kernel_path(), max_value));
    const std::vector<Plane> cfa8 = mosaic(width, height);
    std::vector<Plane16> cfa(cfa8.size());
    // Widens 8 bits to 12 by repeating the top four bits at the bottom, so that 0 stays 0 and 255
    // becomes 4080 + 15 = 4095.
    for (size_t i = 0; i < cfa.size(); i++)
        cfa[i] = (Plane16)(cfa8[i] * 16 + cfa8[i] / 16);
    Window16 plain(width, height), threaded(width, height);
    Schedule16 schedule(width, height, 5);
    Pool pool(5);
    ASSERT_TRUE(plain.ready && threaded.ready && schedule.ready && pool.started);
    for (FrameWindow16 *w : {&plain.w, &threaded.w}) {
        w->last = 8;
        w->target = 4;
        for (int s = 0; s <= 8; s++)
            for (size_t i = 0; i < cfa.size(); i++) {
                const int r = (int)(i / width), c = (int)(i % width);
                // The colours get different low bits (0, 7 and 15), so the samples are not all
                // multiples of 16. The largest possible value is 189 * 16 + 15 = 3039, within
                // max_value.
                w->red[s][i] = (Plane16)(scene_sample(s, 0, r, c) * 16);
                w->green[s][i] = (Plane16)(scene_sample(s, 1, r, c) * 16 + 7);
                w->blue[s][i] = (Plane16)(scene_sample(s, 2, r, c) * 16 + 15);
            }
    }
    const WindowFrames<Plane16> frames = window_frames(&plain.w);
    // These are the steps of refine_plain_scan at this depth, with slot 8 as the newest and slot 4
    // as the target.
    interpolate_green(slot_planes(&plain.w, 8), width, cfa.data(), height, max_value);
    interpolate_red_blue(slot_planes(&plain.w, 8), width, height, max_value);
    refine_green(frames, kernels);
    interpolate_red_blue(slot_planes(&plain.w, 4), width, height, max_value);
    refine_red(frames, kernels);
    refine_blue(frames, kernels);

    const Bands16 newest{slot_planes(&threaded.w, 8), cfa.data(), width, height, max_value};
    const Bands16 target{slot_planes(&threaded.w, 4), nullptr, width, height, max_value};
    // The task's context pointer is not const, but the band functions cast it back to a const
    // Bands16 and only read it.
    const RowBandTask reestimate{reestimate_band16, const_cast<Bands16 *>(&target)};
    const RowBandTask side{estimate_band16, const_cast<Bands16 *>(&newest)};
    refine_target_threaded(window_frames(&threaded.w), kernels, pool.workers, schedule.s, reestimate, &side);

    const size_t size = cfa.size();
    // Slot 4 is refined and slot 8 estimated anew; the other slots are compared too, so that a
    // write outside those two is noticed.
    for (int s = 0; s <= 8; s++) {
        EXPECT_TRUE(std::equal(plain.w.red[s], plain.w.red[s] + size, threaded.w.red[s])) << "slot " << s;
        EXPECT_TRUE(std::equal(plain.w.green[s], plain.w.green[s] + size, threaded.w.green[s])) << "slot " << s;
        EXPECT_TRUE(std::equal(plain.w.blue[s], plain.w.blue[s] + size, threaded.w.blue[s])) << "slot " << s;
    }
}
