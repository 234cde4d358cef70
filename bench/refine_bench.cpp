// Benchmarks of the refinement: the patch distance inside and at the border,
// one block search, and each refinement on a full 640 x 480 window, on every
// search path this machine runs.  Items per second are patch distances per
// second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_window.h"
#include "bench/distance_count.h"
#include "refine/refine.h"
#include "refine/search.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;

BenchWindow &shared_window()
{
    static BenchWindow *b = [] {
        BenchWindow *w = new BenchWindow;
        make_bench_window(w, WIDTH, HEIGHT);
        return w;
    }();
    return *b;
}

const char *path_name(SearchPath path)
{
    switch (path) {
    case SearchPath::scalar:
        return "scalar";
    case SearchPath::portable:
        return "portable";
    case SearchPath::avx2:
        return "avx2";
    }
    return "?";
}

bool select_path(benchmark::State &state, SearchPath path)
{
    if (!set_search_path(path)) {
        state.SkipWithError("search path not available on this machine");
        return false;
    }
    state.SetLabel(path_name(path));
    return true;
}

// Centres wholly inside (both patches in the plane) or touching a border
// (the first patch's centre in the first three rows or columns, or up to two
// samples outside, as the neighbour fusions pass them).
std::vector<int> centres(bool border)
{
    std::vector<int> rc;
    for (int k = 0; k < 256; k++) {
        int r = 3 + (k * 37) % (HEIGHT - 6), c = 3 + (k * 53) % (WIDTH - 6);
        if (border) {
            if (k & 1)
                r = -2 + k % 5;
            else
                c = WIDTH - 3 + k % 5;
        }
        rc.push_back(r);
        rc.push_back(c);
    }
    return rc;
}

void patch_distance_case(benchmark::State &state, SearchPath path, bool border)
{
    if (!select_path(state, path))
        return;
    BenchWindow &b = shared_window();
    const Plane *a = b.window.green[4], *other = b.window.green[3];
    const std::vector<int> rc = centres(border);
    const std::size_t n = rc.size() / 2;
    std::size_t k = 0;
    for (auto _ : state) {
        int r = rc[2 * k], c = rc[2 * k + 1];
        benchmark::DoNotOptimize(patch_distance(a, r, c, other, r + 2, c - 2 + (border ? 0 : 4), WIDTH,
                                                HEIGHT, PATCH_SIZE));
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// One block search over the eight searched slots, for a reference far from
// the borders (the common case) or in a corner.
void search_case(benchmark::State &state, SearchPath path, CandidateSites sites, bool corner)
{
    if (!select_path(state, path))
        return;
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = sites == CandidateSites::green ? w.green
                                 : sites == CandidateSites::red ? w.red : w.blue;
    const int r = corner ? 2 : 200, c = corner ? 3 : 303;
    Match matches[MATCH_COUNT];
    long long candidates = 0;
    for (int s = w.first; s < w.last; s++)
        for (int i = 0; i < HEIGHT; i++)
            for (int j = 0; j < WIDTH; j++) {
                bool site = sites == CandidateSites::green ? (i & 1) == (j & 1)
                            : sites == CandidateSites::red ? (i & 1) == 0 && (j & 1) == 1
                                                           : (i & 1) == 1 && (j & 1) == 0;
                if (site && i >= r - SEARCH_REACH && i < r + SEARCH_REACH && j >= c - SEARCH_REACH &&
                    j < c + SEARCH_REACH && i < HEIGHT - 1 && j < WIDTH - 1)
                    candidates++;
            }
    for (auto _ : state) {
        search_block(planes, w.first, w.last, planes[w.target], r, c, WIDTH, HEIGHT, sites, matches);
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * candidates);
}

// One refinement of the target with eight searched slots, from the same
// demosaicked state every time.
void refine_case(benchmark::State &state, SearchPath path, CandidateSites sites)
{
    if (!select_path(state, path))
        return;
    BenchWindow &b = shared_window();
    const long long distances =
        refine_distance_count(WIDTH, HEIGHT, b.window.last - b.window.first, sites);
    for (auto _ : state) {
        state.PauseTiming();
        restore_target(&b);
        state.ResumeTiming();
        if (sites == CandidateSites::green)
            refine_green(b.window);
        else if (sites == CandidateSites::red)
            refine_red(b.window);
        else
            refine_blue(b.window);
    }
    state.SetItemsProcessed(state.iterations() * distances);
}

void register_cases()
{
    const SearchPath paths[] = {SearchPath::scalar, SearchPath::portable, SearchPath::avx2};
    const struct {
        CandidateSites sites;
        const char *name;
    } colours[] = {{CandidateSites::green, "green"}, {CandidateSites::red, "red"}, {CandidateSites::blue, "blue"}};
    for (SearchPath path : paths) {
        if (path == SearchPath::avx2)
            continue;  // patch_distance has one fast path for every processor
        std::string p = path == SearchPath::scalar ? "scalar" : "fast";
        benchmark::RegisterBenchmark(("patch_distance/inside/" + p).c_str(), patch_distance_case, path, false);
        benchmark::RegisterBenchmark(("patch_distance/border/" + p).c_str(), patch_distance_case, path, true);
    }
    for (SearchPath path : paths)
        for (auto colour : colours) {
            std::string name = std::string("search_block/") + colour.name + "/" + path_name(path);
            benchmark::RegisterBenchmark((name + "/interior").c_str(), search_case, path, colour.sites, false);
            benchmark::RegisterBenchmark((name + "/corner").c_str(), search_case, path, colour.sites, true);
        }
    for (SearchPath path : paths)
        for (auto colour : colours)
            benchmark::RegisterBenchmark(
                (std::string("refine_") + colour.name + "/640x480/" + path_name(path)).c_str(),
                refine_case, path, colour.sites)
                ->Unit(benchmark::kMillisecond);
}

const bool registered = (register_cases(), true);

}  // namespace
