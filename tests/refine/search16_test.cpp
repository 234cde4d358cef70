// What the 16-bit kernels hold beyond the typed checker of every table entry
// (kernel_table_test.cpp): distances of sums at every maxval, the coarse
// search where coarse sums mislead, the plain kernels at maxval 255 against
// the 8-bit ones, patch sums of any count, the fusions by sums and their
// clamp, and whole sessions at 12 and 16 bits on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvane.h"
#include "kernel_paths.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"
#include "tools/scene.h"

namespace {

// The distance of a size x size pair of 16-bit patches whose absolute
// differences add up to `sum`, at `scale` (maxval / 255).
float distance16_of_sum(int sum, int size, double scale)
{
    return (float)((double)sum / ((double)(size * size) * scale));
}

// Sample kinds: uniform noise over 0 .. max; only 0 and max side by side
// (the largest sums); one value everywhere; four neighbouring levels (ties
// everywhere); a ramp with noise.
enum class Fill16 { noise, extremes, flat, few_levels, ramp };

std::vector<std::uint16_t> make_plane16(int width, int height, Fill16 fill, unsigned seed,
                                        int max_value)
{
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> p((std::size_t)width * height);
    const int flat = (int)(seed * 2654435761u % (unsigned)(max_value + 1));
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const unsigned v = rng();
            int s;
            switch (fill) {
            case Fill16::noise: s = (int)(v % (unsigned)(max_value + 1)); break;
            case Fill16::extremes: s = (v & 1) ? max_value : 0; break;
            case Fill16::flat: s = flat; break;
            case Fill16::few_levels: s = std::min(max_value, (max_value / 2) + (int)(v & 3)); break;
            case Fill16::ramp:
            default:
                s = (int)((unsigned)(r * 3 + c * 2 + (int)(v % 9)) * (unsigned)max_value / 120u %
                          (unsigned)(max_value + 1));
                break;
            }
            p[(std::size_t)r * width + c] = (std::uint16_t)s;
        }
    return p;
}

// 2730, 4095, 8191 and 8192 are the edges of the AVX2 search's 16-bit
// groups of 3, 2, 1 and no patch rows (4 maxima per lane and row).
const int MAX_VALUES[] = {1, 255, 2730, 4095, 8191, 8192, 65535};
const CandidateSites ALL_SITES[] = {CandidateSites::green, CandidateSites::red,
                                    CandidateSites::blue};

// The table with the weights by sum a session gives it, kept for the run,
// one set per maxval.
KernelTable<Plane16> with_sum_weights(KernelTable<Plane16> t)
{
    static std::mutex lock;
    static std::map<int, std::vector<float>> kept;
    const std::lock_guard<std::mutex> hold(lock);
    std::vector<float> &weights = kept[t.depth.max_value];
    if (weights.empty()) {
        weights.resize(sum_weights_count(t.depth.max_value));
        fill_sum_weights(weights.data(), t.depth.max_value);
    }
    t.sum_weights = weights.data();
    t.sum_weight_count = (unsigned)weights.size();
    return t;
}

KernelTable<Plane16> table16(KernelPath path, int max_value)
{
    KernelTable<Plane16> t{};
    EXPECT_TRUE(init_kernels(&t, path, max_value)) << kernel_path_name(path);
    return with_sum_weights(t);
}

std::vector<KernelTable<Plane16>> tables16(int max_value)
{
    std::vector<KernelTable<Plane16>> tables;
    for (KernelPath path : ALL_KERNEL_PATHS) {
        KernelTable<Plane16> t{};
        const bool filled = init_kernels(&t, path, max_value);
        EXPECT_EQ(filled, kernel_path_available(path)) << kernel_path_name(path);
        if (filled) {
            EXPECT_EQ(t.path, path);
            EXPECT_EQ(t.depth.max_value, max_value);
            tables.push_back(with_sum_weights(t));
        }
    }
    return tables;
}

TEST(Distance16, ReducesAt255AndKeepsEverySumInOrderAt65535)
{
    for (int sum = 0; sum <= 49 * 255; sum++)
        ASSERT_EQ(distance16_of_sum(sum, PATCH_SIZE, 255 / 255.0), distance_of_sum(sum)) << sum;
    const double scale = 65535 / 255.0;
    for (int sum = 0; sum < 49 * 65535; sum++)
        ASSERT_LT(distance16_of_sum(sum, PATCH_SIZE, scale), distance16_of_sum(sum + 1, PATCH_SIZE, scale))
            << sum;
    EXPECT_EQ(distance16_of_sum(49 * 65535, PATCH_SIZE, scale), 255.0f);
    EXPECT_EQ(distance16_of_sum(490 * 16, PATCH_SIZE, 4080 / 255.0), 10.0f);
}

// Every centre of small planes, with one to four slots, every maxval and
// fill: each table's search, patch sums and neighbour fusion against the
// plain 16-bit table's.
// The coarse twins of `count` planes (each sample >> shift) for the tables
// with a coarse search.
struct Coarse16 {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<const Plane *> planes;
};

Coarse16 coarse_of(const Plane16 *const *planes, int count, std::size_t size, int shift)
{
    Coarse16 c;
    c.data.resize((std::size_t)count);
    for (int k = 0; k < count; k++) {
        for (std::size_t i = 0; i < size; i++)
            c.data[(std::size_t)k].push_back((std::uint8_t)(planes[k][i] >> shift));
    }
    for (int k = 0; k < count; k++)
        c.planes.push_back(c.data[(std::size_t)k].data());
    return c;
}

// Where the coarse sums mislead: the reference's samples all lie just below a
// step of the coarse twins (2^s k + 2^s - 1).  Slot 2 holds a square of
// samples one coarse step up, 2^s (k + 1) (1 away), slot 3 a band across the
// plane of samples of the same coarse value, 2^s k (2^s - 1 away), and every
// other sample of slots 2 .. 9 is far (2^s (k + 10)).  So the best
// candidates, in slot 2's square, have larger coarse sums than those in slot
// 3's band, which give more than ten lanes a coarse minimum of 0; at s = 1
// both have the sum 49 and slot 2's must rank first, with coarse sums right
// at the bound (0 + 2 x 49 / 2).  Few candidates are left to sum, so the
// coarse path itself runs.
TEST(Kernels16, CoarseSearchEqualsThePlainOneWhereCoarseSumsMislead)
{
    const int w = 40, h = 36, slots = 10;
    for (int max_value : {256, 511, 4095, 65535}) {
        const int shift = coarse_shift_for(max_value), step = 1 << shift;
        const int k = (max_value >> shift) / 2;
        std::vector<std::uint16_t> data[slots];
        const Plane16 *planes[slots];
        for (int s = 0; s < slots; s++) {
            for (int r = 0; r < h; r++)
                for (int c = 0; c < w; c++) {
                    const bool square = r >= 12 && r < 25 && c >= 14 && c < 27;
                    const bool band = r >= 14 && r < 22;
                    int v = step * (k + 10);
                    if (s == 1)
                        v = step * k + step - 1;
                    else if (s == 2 && square)
                        v = step * (k + 1);
                    else if (s == 3 && band)
                        v = step * k;
                    data[s].push_back((std::uint16_t)v);
                }
            planes[s] = data[s].data();
        }
        const Coarse16 coarse = coarse_of(planes, slots, (std::size_t)w * h, shift);
        const KernelTable<Plane16> plain = table16(KernelPath::plain, max_value);
        std::vector<KernelTable<Plane16>> coarse_tables;
        for (const KernelTable<Plane16> &t : tables16(max_value))
            if (coarse_search_for(t.path, t.depth.max_value))
                coarse_tables.push_back(t);
        for (CandidateSites sites : ALL_SITES)
            for (int r = 0; r < h; r++)
                for (int c = 0; c < w; c++) {
                    Match want[MATCH_COUNT];
                    // Slots 2 .. 9 only: the reference's own plane would match
                    // itself exactly everywhere.
                    plain.search_block(BlockSearch<Plane16>{planes, 2, slots, planes[1], w, h, sites, plain.depth}, r, c, want);
                    for (const KernelTable<Plane16> &t : coarse_tables) {
                        Match got[MATCH_COUNT];
                        coarse_search_for(t.path, t.depth.max_value)(BlockSearch<Plane16>{planes, 2, slots, planes[1], w, h, sites, t.depth, coarse.planes.data(), coarse.planes[1], t.coarse_shift}, r, c, got);
                        ASSERT_TRUE(same_matches(want, got))
                            << kernel_path_name(t.path) << " max " << max_value << " centre (" << r
                            << "," << c << ")";
                    }
                }
    }
}

// At maxval 255 the 16-bit plain kernels are the 8-bit ones.
TEST(Kernels16, PlainAt255EqualsThe8BitKernels)
{
    const KernelTable<Plane> plain8 = kernel_table(KernelPath::plain);
    const KernelTable<Plane16> plain16 = table16(KernelPath::plain, 255);
    EXPECT_EQ(plain16.depth.scale, 1.0);
    const int w = 17, h = 13;
    std::mt19937 rng(9);
    std::vector<std::uint8_t> data8[3];
    std::vector<std::uint16_t> data16[3];
    const Plane *planes8[3];
    const Plane16 *planes16[3];
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < w * h; i++)
            data8[k].push_back((std::uint8_t)(k == 2 ? (rng() & 1) * 255 : rng() % (k ? 256 : 6)));
        data16[k].assign(data8[k].begin(), data8[k].end());
        planes8[k] = data8[k].data();
        planes16[k] = data16[k].data();
    }
    for (CandidateSites sites : ALL_SITES)
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++) {
                Match want[MATCH_COUNT], got[MATCH_COUNT];
                plain8.search_block(BlockSearch<Plane>{planes8, 0, 3, planes8[1], w, h, sites}, r, c, want);
                plain16.search_block(BlockSearch<Plane16>{planes16, 0, 3, planes16[1], w, h, sites, plain16.depth}, r, c, got);
                ASSERT_TRUE(same_matches(want, got)) << r << "," << c;
                const Plane *m8[MATCH_COUNT];
                const Plane16 *m16[MATCH_COUNT];
                for (int k = 0; k < MATCH_COUNT; k++) {
                    m8[k] = planes8[want[k].slot];
                    m16[k] = planes16[want[k].slot];
                }
                ASSERT_EQ(plain16.fuse_neighbour(plain16, planes16[1], r, c, m16, want, w, h),
                          plain8.fuse_neighbour(plain8, planes8[1], r, c, m8, want, w, h));
            }
    // The fusion on distances around the threshold, with values at the ends.
    for (int trial = 0; trial < 20000; trial++) {
        std::uint8_t values8[MATCH_COUNT];
        Plane16 values16[MATCH_COUNT];
        float distances[MATCH_COUNT];
        for (int k = 0; k < MATCH_COUNT; k++) {
            values8[k] = (std::uint8_t)(trial % 3 == 0 ? (rng() & 1) * 255 : rng() & 255);
            values16[k] = values8[k];
            distances[k] = (float)(rng() % 700) / 49.0f;
        }
        const std::uint8_t current = (std::uint8_t)(rng() & 255);
        ASSERT_EQ(fuse_matches(values16, MATCH_COUNT, (Plane16)current, distances, 255),
                  fuse_matches(values8, MATCH_COUNT, current, distances));
    }
}

// The patch sums of any count of patches B, as the AVX2 entry sums eight at
// a time and the rest one by one: patches inside and across every border,
// at the extremes of the maxval.
TEST(Kernels16, PatchSumsOfAnyCountEqualThePlainOnes)
{
    const int w = 23, h = 19;
    std::mt19937 rng(31);
    for (int max_value : {1, 4095, 8191, 8192, 65535}) {
        const KernelTable<Plane16> plain = table16(KernelPath::plain, max_value);
        std::vector<std::uint16_t> data[3] = {make_plane16(w, h, Fill16::extremes, 1, max_value),
                                              make_plane16(w, h, Fill16::noise, 2, max_value),
                                              make_plane16(w, h, Fill16::ramp, 3, max_value)};
        for (const KernelTable<Plane16> &t : tables16(max_value))
            for (int count = 0; count <= 17; count++)
                for (int trial = 0; trial < 200; trial++) {
                    const Plane16 *b[17];
                    int rows[17], cols[17], want[17], got[17];
                    for (int k = 0; k < count; k++) {
                        b[k] = data[rng() % 3].data();
                        rows[k] = (int)(rng() % h);
                        cols[k] = (int)(rng() % w);
                    }
                    const int ra = (int)(rng() % h), ca = (int)(rng() % w);
                    plain.patch_sums(data[1].data(), ra, ca, b, rows, cols, count, w, h, want);
                    t.patch_sums(data[1].data(), ra, ca, b, rows, cols, count, w, h, got);
                    for (int k = 0; k < count; k++)
                        ASSERT_EQ(got[k], want[k]) << kernel_path_name(t.path) << " maxval " << max_value
                                                   << " count " << count << " patch " << k;
                }
    }
}

// The fusions by sums against fuse_matches16 on the sums' distances (and
// the reference fusion also on distances off the sums'): every sum up to
// past the threshold of 10 (once each, among nine random ones, so that every
// weight the fast path keeps by sum is used) and random sets near the
// threshold, at every maxval with the weights a session keeps by sum and
// without them, and on two threads with different maxvals at once.
::testing::AssertionResult fusion_by_sums_agrees(const KernelTable<Plane16> &table, unsigned seed)
{
    std::mt19937 rng(seed);
    const int max_value = table.depth.max_value;
    const double scale = max_value / 255.0;
    const int threshold = (int)(490 * scale);
    const int last = threshold + 64;
    for (int t = 0; t <= last + 5000; t++) {
        Plane16 values[MATCH_COUNT];
        int sums[MATCH_COUNT];
        float distances[MATCH_COUNT];
        for (int k = 0; k < MATCH_COUNT; k++) {
            values[k] = (Plane16)(rng() % 3 == 0 ? (rng() & 1) * max_value : rng() % (max_value + 1));
            const unsigned kind = rng() % 3;
            sums[k] = kind == 0   ? (int)(rng() % (49u * max_value + 1))
                      : kind == 1 ? std::max(0, threshold - 8 + (int)(rng() % 17))
                                  : (int)(rng() % (unsigned)(last + 1));
        }
        if (t <= last)
            sums[t % MATCH_COUNT] = t;
        for (int k = 0; k < MATCH_COUNT; k++)
            distances[k] = distance16_of_sum(sums[k], PATCH_SIZE, scale);
        const Plane16 current = (Plane16)(rng() % (max_value + 1));
        const int count = t % 11 == 0 ? (int)(rng() % 11) : MATCH_COUNT;
        const Plane16 want = fuse_matches(values, count, current, distances, max_value);
        const Plane16 got = fuse_match_sums(table, values, sums, count, current);
        if (want != got)
            return ::testing::AssertionFailure() << "maxval " << max_value << " case " << t << ": "
                                                 << got << ", not " << want;
        // The reference fusion on the same distances, and on distances one
        // step off a sum's, or any.
        if (fuse_reference_by_sums(table, values, count, current, distances) != want)
            return ::testing::AssertionFailure() << "maxval " << max_value << " case " << t
                                                 << ": by distances";
        for (int k = 0; k < MATCH_COUNT; k++) {
            const unsigned kind = rng() % 4;
            if (kind == 0)
                distances[k] = std::nextafter(distances[k], 20.0f);
            else if (kind == 1)
                distances[k] = std::nextafter(distances[k], -1.0f);
            else if (kind == 2)
                distances[k] = (float)(rng() % 12000) / 1000.0f - 0.5f;
        }
        if (fuse_reference_by_sums(table, values, count, current, distances) !=
            fuse_matches(values, count, current, distances, max_value))
            return ::testing::AssertionFailure() << "maxval " << max_value << " case " << t
                                                 << ": by distances off the sums";
    }
    return ::testing::AssertionSuccess();
}

TEST(Kernels16, FusionBySumsEqualsTheFusionOfTheirDistances)
{
    unsigned seed = 5;
    for (int round = 0; round < 2; round++)
        for (int max_value : {1, 255, 1000, 4080, 4095, 8192, 65535}) {
            KernelTable<Plane16> table = table16(KernelPath::baseline, max_value);
            if (round == 1) {
                table.sum_weights = nullptr;  // each weight computed
                table.sum_weight_count = 0;
            }
            ASSERT_TRUE(fusion_by_sums_agrees(table, seed++)) << "round " << round;
        }
    const KernelTable<Plane16> twelve = table16(KernelPath::baseline, 4095);
    const KernelTable<Plane16> sixteen = table16(KernelPath::baseline, 65535);
    ::testing::AssertionResult other = ::testing::AssertionSuccess();
    std::thread thread([&] {
        for (int round = 0; round < 3 && other; round++)
            other = fusion_by_sums_agrees(round == 1 ? twelve : sixteen, 70 + round);
    });
    ::testing::AssertionResult here = ::testing::AssertionSuccess();
    for (int round = 0; round < 3 && here; round++)
        here = fusion_by_sums_agrees(round == 1 ? sixteen : twelve, 80 + round);
    thread.join();
    EXPECT_TRUE(here);
    EXPECT_TRUE(other);
}

// The fusion stays within 0 .. max_value: all values at the maximum, and the
// current value at the maximum against matches a step below.
TEST(Kernels16, FusionClampsToTheMaxval)
{
    for (int max_value : MAX_VALUES) {
        Plane16 values[MATCH_COUNT];
        float distances[MATCH_COUNT];
        for (int k = 0; k < MATCH_COUNT; k++) {
            values[k] = (Plane16)max_value;
            distances[k] = (float)k;
        }
        EXPECT_EQ(fuse_matches(values, MATCH_COUNT, (Plane16)max_value, distances, max_value),
                  max_value);
        for (int k = 0; k < MATCH_COUNT; k++)
            values[k] = (Plane16)(max_value - 1);
        const Plane16 fused = fuse_matches(values, MATCH_COUNT, (Plane16)max_value, distances,
                                             max_value);
        EXPECT_LE(fused, max_value);
        EXPECT_GE(fused, max_value - 1);
    }
}

// Whole sessions at 12 and 16 bits, 1 and 3 threads: every kernel path pulls
// the plain path's frames.  More frames than the window holds, so that slots
// hand their planes on to new frames (and the coarse twins must follow).
TEST(Kernels16, EveryPathPullsThePlainPathsFramesAtAnyDepth)
{
    const int width = 41, height = 27, frames = 12;
    for (int max_value : {4095, 65535}) {
        std::vector<std::vector<std::uint16_t>> cfa;
        std::mt19937 rng((unsigned)max_value);
        for (int f = 0; f < frames; f++) {
            std::vector<std::uint8_t> mosaic((std::size_t)width * height);
            render_scene_frame(f, width, height, 21, 6, nullptr, mosaic.data());
            std::vector<std::uint16_t> wide;
            for (std::uint8_t v : mosaic)  // the scene with low bits of noise
                wide.push_back((std::uint16_t)std::min<long>(
                    max_value, (long)v * max_value / 255 + (long)(rng() % 16)));
            cfa.push_back(std::move(wide));
        }
        std::vector<std::vector<std::uint16_t>> want;
        for (int kernels : {CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE, CORVANE_KERNELS_AVX2}) {
            if (!corvane_kernels_available(kernels))
                continue;
            for (int threads : {1, 3}) {
                corvane_options o;
                corvane_options_init(&o);
                o.width = width;
                o.height = height;
                o.kernels = kernels;
                o.threads = threads;
                o.max_value = max_value;
                corvane_session *s = nullptr;
                ASSERT_EQ(corvane_open(&o, &s), CORVANE_OK);
                std::vector<std::vector<std::uint16_t>> got;
                std::vector<std::uint16_t> rgb((std::size_t)width * height * 3);
                for (const auto &f : cfa) {
                    ASSERT_EQ(corvane_push16(s, f.data(), (std::size_t)width * 2), CORVANE_OK);
                    while (corvane_pull16(s, rgb.data(), (std::size_t)width * 6) == 1)
                        got.push_back(rgb);
                }
                corvane_finish(s);
                while (corvane_pull16(s, rgb.data(), (std::size_t)width * 6) == 1)
                    got.push_back(rgb);
                corvane_close(s);
                ASSERT_EQ(got.size(), (std::size_t)frames);
                if (want.empty())
                    want = got;
                else
                    EXPECT_TRUE(got == want) << "kernels " << kernels << ", threads " << threads
                                             << ", max " << max_value;
            }
        }
    }
}

}  // namespace
