// Benchmarks of the refinement: the patch distance inside and at the border,
// one block search, and each refinement on a full 640 x 480 window, on every
// search path this machine runs.  Items per second are patch distances per
// second.
#include <benchmark/benchmark.h>

#include <algorithm>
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

// Sixteen references far from the borders, 7 columns apart, so that the
// rows a search reads start at every alignment to the cache lines, as over
// a whole frame; or one in a corner.
std::vector<int> search_centres(bool corner)
{
    std::vector<int> rc;
    for (int k = 0; k < (corner ? 1 : 16); k++) {
        rc.push_back(corner ? 2 : 200);
        rc.push_back(corner ? 3 : 200 + 7 * k);
    }
    return rc;
}

// The candidates of one block search, by counting the sites of the window.
long long search_candidates(CandidateSites sites, int r, int c, int slots)
{
    long long candidates = 0;
    for (int i = std::max(0, r - SEARCH_REACH); i < std::min(r + SEARCH_REACH, HEIGHT - 1); i++)
        for (int j = std::max(0, c - SEARCH_REACH); j < std::min(c + SEARCH_REACH, WIDTH - 1); j++) {
            bool site = sites == CandidateSites::green ? (i & 1) == (j & 1)
                        : sites == CandidateSites::red ? (i & 1) == 0 && (j & 1) == 1
                                                       : (i & 1) == 1 && (j & 1) == 0;
            candidates += site;
        }
    return candidates * slots;
}

const Plane *const *colour_planes(const FrameWindow &w, CandidateSites sites)
{
    return sites == CandidateSites::green ? w.green : sites == CandidateSites::red ? w.red : w.blue;
}

// One block search over the eight searched slots, cycling through the
// centres above.
void search_case(benchmark::State &state, SearchPath path, CandidateSites sites, bool corner)
{
    if (!select_path(state, path))
        return;
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const std::vector<int> rc = search_centres(corner);
    const std::size_t n = rc.size() / 2;
    std::vector<long long> per_centre;
    for (std::size_t k = 0; k < n; k++)
        per_centre.push_back(search_candidates(sites, rc[2 * k], rc[2 * k + 1], w.last - w.first));
    Match matches[MATCH_COUNT];
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        search_block(planes, w.first, w.last, planes[w.target], rc[2 * k], rc[2 * k + 1], WIDTH,
                     HEIGHT, sites, matches);
        benchmark::DoNotOptimize(matches);
        candidates += per_centre[k];
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
}

// The AVX2 kernel alone: every patch sum of one block search (the same
// centres), as the search computes them before ranking any.
void block_sums_case(benchmark::State &state, CandidateSites sites, bool corner)
{
    if (!search_path_available(SearchPath::avx2)) {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const std::vector<int> rc = search_centres(corner);
    const std::size_t n = rc.size() / 2;
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        candidates += block_sums_avx2(planes, w.first, w.last, planes[w.target], rc[2 * k],
                                      rc[2 * k + 1], WIDTH, HEIGHT, sites, nullptr);
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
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
    for (auto colour : colours) {
        std::string name = std::string("block_sums/") + colour.name + "/avx2";
        benchmark::RegisterBenchmark((name + "/interior").c_str(), block_sums_case, colour.sites, false);
        benchmark::RegisterBenchmark((name + "/corner").c_str(), block_sums_case, colour.sites, true);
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
