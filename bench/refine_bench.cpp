// Benchmarks of the refinement: the patch distance inside and at the border,
// one block search, the fusion of one block's neighbours, and each
// refinement on a full 640 x 480 window, through the kernel table of every
// path this machine runs.  Items per second are patch distances per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_window.h"
#include "bench/distance_count.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"
#include "refine/fusion.h"
#if defined(CORVANE_X86_KERNELS)
#include "refine/x86/kernels_x86.h"
#endif

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;

BenchWindow &shared_window()
{
    static BenchWindow *b = [] {
        BenchWindow *w = new BenchWindow;
        if (!make_bench_window(w, WIDTH, HEIGHT)) {
            std::fprintf(stderr, "corvane_bench: cannot allocate the frame window\n");
            std::abort();
        }
        return w;
    }();
    return *b;
}

const Plane *const *colour_planes(const FrameWindow &w, CandidateSites sites)
{
    return sites == CandidateSites::green ? w.green : sites == CandidateSites::red ? w.red : w.blue;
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

void patch_distance_case(benchmark::State &state, KernelTable<Plane> kernels, bool border)
{
    BenchWindow &b = shared_window();
    const Plane *a = b.window.green[4], *other = b.window.green[3];
    const std::vector<int> rc = centres(border);
    const std::size_t n = rc.size() / 2;
    std::size_t k = 0;
    for (auto _ : state) {
        int r = rc[2 * k], c = rc[2 * k + 1];
        benchmark::DoNotOptimize(kernels.patch_distance(a, r, c, other, r + 2, c - 2 + (border ? 0 : 4), WIDTH, HEIGHT, PATCH_SIZE, kernels.depth));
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

// The candidates one search at each centre visits over the searched slots.
std::vector<long long> candidates_per_centre(const std::vector<int> &rc, const FrameWindow &w,
                                             CandidateSites sites)
{
    std::vector<long long> per_centre;
    for (std::size_t k = 0; k + 1 < rc.size(); k += 2)
        per_centre.push_back(block_candidates(rc[k], rc[k + 1], WIDTH, HEIGHT, sites) * (w.last - w.first));
    return per_centre;
}

// One block search over the eight searched slots, cycling through the
// centres above.
void search_case(benchmark::State &state, KernelTable<Plane> kernels, CandidateSites sites, bool corner)
{
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const std::vector<int> rc = search_centres(corner);
    const std::size_t n = rc.size() / 2;
    const std::vector<long long> per_centre = candidates_per_centre(rc, w, sites);
    Match matches[MATCH_COUNT];
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        kernels.search_block(BlockSearch<Plane>{planes, w.first, w.last, planes[w.target], WIDTH, HEIGHT, sites}, rc[2 * k], rc[2 * k + 1], matches);
        benchmark::DoNotOptimize(matches);
        candidates += per_centre[k];
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
}

#if defined(CORVANE_X86_KERNELS)
// The AVX2 kernel alone: every patch sum of one block search (the same
// centres), as the search computes them before ranking any.
void block_sums_case(benchmark::State &state, CandidateSites sites, bool corner)
{
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const std::vector<int> rc = search_centres(corner);
    const std::size_t n = rc.size() / 2;
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        candidates += block_sums_avx2(
            BlockSearch<Plane>{planes, w.first, w.last, planes[w.target], WIDTH, HEIGHT, sites},
            rc[2 * k], rc[2 * k + 1], nullptr);
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
}
#endif

// The interior centres of the searches with each one's ten matches, found
// once by the plain search, and the planes they lie in.
struct BlockMatches {
    std::vector<int> centres;  // row, column, ...
    std::vector<Match> matches;
    std::vector<const Plane *> planes;
};

BlockMatches block_matches(const FrameWindow &w, const Plane *const *planes, CandidateSites sites)
{
    BlockMatches b{search_centres(false), {}, {}};
    const std::size_t n = b.centres.size() / 2;
    b.matches.resize(n * MATCH_COUNT);
    b.planes.resize(n * MATCH_COUNT);
    for (std::size_t k = 0; k < n; k++) {
        search_block_plain(BlockSearch<Plane>{planes, w.first, w.last, planes[w.target], WIDTH, HEIGHT, sites}, b.centres[2 * k], b.centres[2 * k + 1], &b.matches[k * MATCH_COUNT]);
        for (int m = 0; m < MATCH_COUNT; m++)
            b.planes[k * MATCH_COUNT + m] = planes[b.matches[k * MATCH_COUNT + m].slot];
    }
    return b;
}

// The eight neighbours of one block fused from its ten matches, cycling
// through the interior centres of the searches: ten fresh patch distances
// each.
void fuse_neighbour_case(benchmark::State &state, KernelTable<Plane> kernels, CandidateSites sites)
{
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const BlockMatches m = block_matches(w, planes, sites);
    const std::size_t n = m.centres.size() / 2;
    std::size_t k = 0;
    for (auto _ : state) {
        const int r = m.centres[2 * k], c = m.centres[2 * k + 1];
        for (int nr = r - 2; nr <= r + 2; nr += 2)
            for (int nc = c - 2; nc <= c + 2; nc += 2)
                if (nr != r || nc != c)
                    benchmark::DoNotOptimize(kernels.fuse_neighbour(
                        kernels, planes[w.target], nr, nc, &m.planes[k * MATCH_COUNT],
                        &m.matches[k * MATCH_COUNT], WIDTH, HEIGHT));
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations() * 8 * MATCH_COUNT);
}

// The same through the table's fusion of a block's eight neighbours, which
// writes them: into a copy of the target, whose values drift a little from
// one round to the next as a refinement's would.
void fuse_block_case(benchmark::State &state, KernelTable<Plane> kernels, CandidateSites sites)
{
    BenchWindow &b = shared_window();
    const FrameWindow &w = b.window;
    const Plane *const *planes = colour_planes(w, sites);
    const BlockMatches m = block_matches(w, planes, sites);
    const std::size_t n = m.centres.size() / 2;
    std::vector<Plane> target(planes[w.target], planes[w.target] + (std::size_t)WIDTH * HEIGHT);
    std::size_t k = 0;
    for (auto _ : state) {
        kernels.fuse_block_neighbours(kernels, target.data(), m.centres[2 * k], m.centres[2 * k + 1],
                                      &m.planes[k * MATCH_COUNT], &m.matches[k * MATCH_COUNT], WIDTH,
                                      HEIGHT);
        benchmark::ClobberMemory();
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations() * 8 * MATCH_COUNT);
}

// One refinement of the target with eight searched slots, from the same
// demosaicked state every time.
void refine_case(benchmark::State &state, KernelTable<Plane> kernels, CandidateSites sites)
{
    BenchWindow &b = shared_window();
    const WindowFrames<Plane> frames = bench_frames(b);
    const long long distances =
        refine_distance_count(WIDTH, HEIGHT, b.window.last - b.window.first, sites);
    for (auto _ : state) {
        state.PauseTiming();
        restore_target(&b);
        state.ResumeTiming();
        if (sites == CandidateSites::green)
            refine_green(frames, kernels);
        else if (sites == CandidateSites::red)
            refine_red(frames, kernels);
        else
            refine_blue(frames, kernels);
    }
    state.SetItemsProcessed(state.iterations() * distances);
}

// The 8-bit window's planes at 12 bits (v * 4095 / 255, plus a low-bit
// grain so that sums rarely tie): the 16-bit searches' input.
constexpr int MAX_VALUE_12 = 4095;

struct BenchWindow16 {
    std::vector<std::uint16_t> data[3][WINDOW_CAPACITY];
    const Plane16 *planes[3][WINDOW_CAPACITY];
};

const BenchWindow16 &shared_window16()
{
    static const BenchWindow16 *b = [] {
        const FrameWindow &w = shared_window().window;
        BenchWindow16 *b16 = new BenchWindow16;
        const std::size_t size = (std::size_t)WIDTH * HEIGHT;
        for (int s = 0; s <= w.last; s++)
            for (int k = 0; k < 3; k++) {
                const Plane *plane = k == 0 ? w.green[s] : k == 1 ? w.red[s] : w.blue[s];
                std::vector<std::uint16_t> &d = b16->data[k][s];
                d.resize(size);
                for (std::size_t i = 0; i < size; i++)
                    d[i] = (std::uint16_t)std::min<unsigned>(
                        MAX_VALUE_12, plane[i] * MAX_VALUE_12 / 255u + (unsigned)(i * 2654435761u >> 28));
                b16->planes[k][s] = d.data();
            }
        return b16;
    }();
    return *b;
}

// search_case on the 12-bit planes through a 16-bit table.
void search16_case(benchmark::State &state, KernelTable<Plane16> kernels, CandidateSites sites)
{
    const FrameWindow &w = shared_window().window;
    const BenchWindow16 &b = shared_window16();
    const Plane16 *const *planes =
        b.planes[sites == CandidateSites::green ? 0 : sites == CandidateSites::red ? 1 : 2];
    const std::vector<int> rc = search_centres(false);
    const std::size_t n = rc.size() / 2;
    const std::vector<long long> per_centre = candidates_per_centre(rc, w, sites);
    Match matches[MATCH_COUNT];
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        kernels.search_block(BlockSearch<Plane16>{planes, w.first, w.last, planes[w.target], WIDTH, HEIGHT, sites, kernels.depth}, rc[2 * k], rc[2 * k + 1], matches);
        benchmark::DoNotOptimize(matches);
        candidates += per_centre[k];
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
}

// search16_case through the coarse search, on coarse twins of the planes.
void search16_coarse_case(benchmark::State &state, KernelTable<Plane16> kernels, CandidateSites sites)
{
    const FrameWindow &w = shared_window().window;
    const BenchWindow16 &b = shared_window16();
    const int colour = sites == CandidateSites::green ? 0 : sites == CandidateSites::red ? 1 : 2;
    const Plane16 *const *planes = b.planes[colour];
    const std::size_t size = (std::size_t)WIDTH * HEIGHT;
    std::vector<std::vector<Plane>> twins((std::size_t)w.last + 1);
    std::vector<const Plane *> coarse((std::size_t)w.last + 1);
    for (int s = 0; s <= w.last; s++) {
        for (std::size_t i = 0; i < size; i++)
            twins[(std::size_t)s].push_back((Plane)(planes[s][i] >> kernels.coarse_shift));
        coarse[(std::size_t)s] = twins[(std::size_t)s].data();
    }
    const std::vector<int> rc = search_centres(false);
    const std::size_t n = rc.size() / 2;
    const std::vector<long long> per_centre = candidates_per_centre(rc, w, sites);
    Match matches[MATCH_COUNT];
    long long candidates = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        coarse_search_for(kernels.path, kernels.depth.max_value)(BlockSearch<Plane16>{planes, w.first, w.last, planes[w.target], WIDTH, HEIGHT, sites, kernels.depth, coarse.data(), coarse[(std::size_t)w.target], kernels.coarse_shift}, rc[2 * k], rc[2 * k + 1], matches);
        benchmark::DoNotOptimize(matches);
        candidates += per_centre[k];
        k = k + 1 == n ? 0 : k + 1;
    }
    state.SetItemsProcessed(candidates);
}

bool same_patch_distance(const KernelTable<Plane> &a, const KernelTable<Plane> &b)
{
    return a.patch_distance == b.patch_distance;
}

bool same_fusion(const KernelTable<Plane> &a, const KernelTable<Plane> &b)
{
    return a.fuse_neighbour == b.fuse_neighbour && a.patch_distance == b.patch_distance &&
           a.patch_sums == b.patch_sums;
}

bool same_block_fusion(const KernelTable<Plane> &a, const KernelTable<Plane> &b)
{
    return a.fuse_block_neighbours == b.fuse_block_neighbours && same_fusion(a, b);
}

// Whether `kernels` runs the same code for a case as a path already
// registered: the faster paths share some entries (the AVX2 path has the
// portable path's patch distance and fusion), which are timed once, under
// the first path that has them.
bool timed_before(const std::vector<KernelTable<Plane>> &earlier, const KernelTable<Plane> &kernels,
                  bool (*same)(const KernelTable<Plane> &, const KernelTable<Plane> &))
{
    for (const KernelTable<Plane> &e : earlier)
        if (same(e, kernels))
            return true;
    return false;
}

void register_cases()
{
    std::vector<KernelTable<Plane>> paths;
    for (int p = 0; p < KERNEL_PATH_COUNT; p++) {
        KernelTable<Plane> kernels;
        if (init_kernels(&kernels, (KernelPath)p))
            paths.push_back(kernels);
    }
    const struct {
        CandidateSites sites;
        const char *name;
    } colours[] = {{CandidateSites::green, "green"}, {CandidateSites::red, "red"}, {CandidateSites::blue, "blue"}};

    for (std::size_t i = 0; i < paths.size(); i++) {
        const KernelTable<Plane> &k = paths[i];
        const std::vector<KernelTable<Plane>> earlier(paths.begin(), paths.begin() + (long)i);
        if (timed_before(earlier, k, same_patch_distance))
            continue;
        const std::string p = kernel_path_name(k.path);
        benchmark::RegisterBenchmark(("patch_distance/inside/" + p).c_str(), patch_distance_case, k, false);
        benchmark::RegisterBenchmark(("patch_distance/border/" + p).c_str(), patch_distance_case, k, true);
    }
    for (const KernelTable<Plane> &k : paths)
        for (auto colour : colours) {
            std::string name = std::string("search_block/") + colour.name + "/" + kernel_path_name(k.path);
            benchmark::RegisterBenchmark((name + "/interior").c_str(), search_case, k, colour.sites, false);
            benchmark::RegisterBenchmark((name + "/corner").c_str(), search_case, k, colour.sites, true);
        }
#if defined(CORVANE_X86_KERNELS)
    if (kernel_path_available(KernelPath::avx2))
        for (auto colour : colours) {
            std::string name = std::string("block_sums/") + colour.name + "/avx2";
            benchmark::RegisterBenchmark((name + "/interior").c_str(), block_sums_case, colour.sites, false);
            benchmark::RegisterBenchmark((name + "/corner").c_str(), block_sums_case, colour.sites, true);
        }
#endif
    // Each fusion case once for the paths whose kernels differ from every
    // earlier path's.
    const auto register_fusions = [&](const std::string &prefix,
                                      bool (*same)(const KernelTable<Plane> &, const KernelTable<Plane> &),
                                      void (*run)(benchmark::State &, KernelTable<Plane>, CandidateSites)) {
        for (std::size_t i = 0; i < paths.size(); i++) {
            const KernelTable<Plane> &k = paths[i];
            const std::vector<KernelTable<Plane>> earlier(paths.begin(), paths.begin() + (long)i);
            if (timed_before(earlier, k, same))
                continue;
            for (auto colour : colours)
                benchmark::RegisterBenchmark(
                    (prefix + "/" + colour.name + "/" + kernel_path_name(k.path)).c_str(), run, k,
                    colour.sites);
        }
    };
    register_fusions("fuse_neighbour", same_fusion, fuse_neighbour_case);
    register_fusions("fuse_block_neighbours", same_block_fusion, fuse_block_case);
    // The 16-bit searches, each kernel once.
    std::vector<KernelTable<Plane16>> paths16;
    for (int p = 0; p < KERNEL_PATH_COUNT; p++) {
        KernelTable<Plane16> kernels;
        if (!init_kernels(&kernels, (KernelPath)p, MAX_VALUE_12))
            continue;
        bool seen = false;
        for (const KernelTable<Plane16> &e : paths16)
            seen = seen || e.search_block == kernels.search_block;
        if (!seen)
            paths16.push_back(kernels);
    }
    for (const KernelTable<Plane16> &k : paths16)
        for (auto colour : colours)
            benchmark::RegisterBenchmark((std::string("search_block16/") + colour.name + "/" +
                                          kernel_path_name(k.path) + "/interior")
                                             .c_str(),
                                         search16_case, k, colour.sites);
    for (const KernelTable<Plane16> &k : paths16)
        if (coarse_search_for(k.path, k.depth.max_value))
            for (auto colour : colours)
                benchmark::RegisterBenchmark((std::string("search_block16_coarse/") + colour.name +
                                              "/" + kernel_path_name(k.path) + "/interior")
                                                 .c_str(),
                                             search16_coarse_case, k, colour.sites);
    for (const KernelTable<Plane> &k : paths)
        for (auto colour : colours)
            benchmark::RegisterBenchmark(
                (std::string("refine_") + colour.name + "/640x480/" + kernel_path_name(k.path)).c_str(),
                refine_case, k, colour.sites)
                ->Unit(benchmark::kMillisecond);
}

const bool registered = (register_cases(), true);

}  // namespace
