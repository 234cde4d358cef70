#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/workers.h"
#include "kernel_paths.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/wavefront.h"
#include "session/frame_window.h"

namespace {

// A textured scene moved by a few samples from slot to slot, plus noise, so
// the searches find real matches across slots and near-ties now and then.
Plane scene_sample(int slot, int colour, int r, int c)
{
    int x = c + 3 * slot, y = r + (slot * 5) % 7;
    unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u) ^ (unsigned)(colour * 83492791u);
    int v = 90 + 40 * (((x / 5) + (y / 4)) & 1) + (x * 7 + y * 3) % 50 + (int)(h % 9) +
            (int)((unsigned)(slot * 2654435761u ^ (unsigned)(r * 31 + c)) % 3);
    return (Plane)(v > 255 ? 255 : v);
}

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
    explicit Pool(int count) { started = start_workers(&workers, count) == 0; }
    ~Pool() { stop_workers(&workers); }
};

struct Window {
    FrameWindow w;
    bool ready;
    Window(int width, int height) { ready = init_frame_window(&w, width, height) == 0; }
    ~Window()
    {
        if (ready)
            release_frame_window(&w);
    }
};

// The refinement of the window's target on one thread and on the pool.
void refine_plain_scan(const FrameWindow &w, const KernelTable &kernels)
{
    const WindowFrames frames = window_frames(&w);
    refine_green(frames, kernels);
    refine_red(frames, kernels);
    refine_blue(frames, kernels);
}

void refine_on_pool(const FrameWindow &w, const KernelTable &kernels, Workers &workers,
                    RefineSchedule &schedule)
{
    const WindowFrames frames = window_frames(&w);
    refine_green_threaded(frames, kernels, workers, schedule);
    refine_red_blue_threaded(frames, kernels, workers, schedule);
}

struct Schedule {
    RefineSchedule s{};
    bool ready;
    Schedule(int width, int height) { ready = init_refine_schedule(&s, width, height) == 0; }
    ~Schedule() { release_refine_schedule(&s); }
};

}  // namespace

// Every kernel path: the schedule's independence rests on how far each
// path's kernels read.
TEST(RefineThreads, SameBytesAsOneThreadForEveryWorkerCount)
{
    const int counts[] = {2, 3, 8};
    Pool pools[] = {Pool(counts[0]), Pool(counts[1]), Pool(counts[2])};
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(pools[k].started);
        ASSERT_EQ(pools[k].workers.count, counts[k]);
    }
    for (const KernelTable &kernels : available_kernel_tables())
        for (const WindowCase &wc : WINDOW_CASES) {
            const std::string name = std::to_string(wc.width) + "x" + std::to_string(wc.height) +
                                     " last " + std::to_string(wc.last) + " target " +
                                     std::to_string(wc.target) + ", " + kernel_path_name(kernels.path);
            Window plain(wc.width, wc.height);
            Schedule schedule(wc.width, wc.height);
            ASSERT_TRUE(plain.ready && schedule.ready) << name;
            fill_window(plain.w, wc.last, wc.target);
            const std::vector<Plane> before = all_planes(plain.w);
            refine_plain_scan(plain.w, kernels);
            const std::vector<Plane> want = all_planes(plain.w);
            if (wc.width >= 13 && wc.height >= 11) {
                EXPECT_FALSE(want == before) << name << ": the case refines nothing";
            }
            for (Pool &pool : pools) {
                Window threaded(wc.width, wc.height);
                ASSERT_TRUE(threaded.ready) << name;
                fill_window(threaded.w, wc.last, wc.target);
                refine_on_pool(threaded.w, kernels, pool.workers, schedule.s);
                const std::vector<Plane> got = all_planes(threaded.w);
                ASSERT_EQ(want.size(), got.size());
                size_t differ = 0, first = 0;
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
    const KernelTable kernels = kernel_table(fastest_kernel_path());
    Pool pool(4);
    ASSERT_TRUE(pool.started);
    Schedule schedule(width, height);
    Window plain(width, height), threaded(width, height);
    ASSERT_TRUE(plain.ready && threaded.ready && schedule.ready);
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
        Tally tally{};
        const int jobs = 200;
        for (int j = 0; j < jobs; j++)
            run_on_workers(&pool.workers, tally_task, &tally);
        // run_on_workers returns only once the job is done everywhere.
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(tally.calls[i].load(), i < count ? jobs : 0) << count << " workers, worker " << i;
        EXPECT_EQ(tally.sum.load(), jobs * count * (count - 1) / 2) << count << " workers";
    }
    EXPECT_GE(available_cores(), 1);
}
