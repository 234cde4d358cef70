// What the 8-bit kernels hold beyond the typed checker of every table entry
// (kernel_table_test.cpp): distances of sums, the tabled weights against the
// exponential, patch distances and sums at every pair of centres and on the
// borders of a full frame, the AVX2 search's sums of every candidate, and
// whole sessions on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "kernel_paths.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"
#if defined(CORVANE_X86_KERNELS)
#include "refine/x86/fuse_sums_avx2.h"
#include "refine/x86/kernels_x86.h"
#endif
#include "tools/scene.h"

namespace {

// Sample kinds: uniform noise; values 0..3 (ties everywhere); only 0 and 255
// (the largest sums); a smooth ramp with noise (the usual case); vertical
// stripes alike in every slot with a little noise, so that the best matches
// of a slot all lie in one column, in one vector lane of a row.
enum class Fill { noise, few_levels, extremes, ramp, columns };

std::vector<std::uint8_t> make_plane(int width, int height, Fill fill, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> p((std::size_t)width * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            unsigned v = rng();
            int s;
            switch (fill) {
            case Fill::noise: s = (int)(v & 255); break;
            case Fill::few_levels: s = (int)(v & 3); break;
            case Fill::extremes: s = (v & 1) ? 255 : 0; break;
            case Fill::columns: s = ((c * 73) & 0xF8) + (int)(v & 3); break;
            case Fill::ramp:
            default: s = (r * 3 + c * 2 + (int)(v % 9)) & 255; break;
            }
            p[(std::size_t)r * width + c] = (std::uint8_t)s;
        }
    return p;
}

TEST(DistanceOfSum, KeepsEverySumDistinctAndInOrder)
{
    for (int sum = 0; sum < 49 * 255; sum++) {
        ASSERT_LT(distance_of_sum(sum), distance_of_sum(sum + 1)) << "sum " << sum;
        ASSERT_EQ(distance_of_sum(sum), (float)((double)sum / 49.0));
    }
    EXPECT_LT(distance_of_sum(49 * 255), 1000000.0f);
}

// The fusion with an exponential per match: the weights that
// fuse_matches takes from its table for patch-sum distances must not change a
// byte.
std::uint8_t fuse_with_exponentials(const std::uint8_t *values, int count, std::uint8_t current,
                                    const float *distances)
{
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        if (distances[i] > 10.0f)
            continue;
        float x = (float)(-(double)distances[i] / (double)1.8f);
        float w = (float)std::exp((double)x);
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    if (count <= 0 || weight_sum == 0.0f)
        return current;
    float numerator = (float)((double)best_weight * (double)current + (double)value_sum);
    float denominator = (float)((double)best_weight + (double)weight_sum);
    float q = (float)((double)numerator / (double)denominator);
    if (q < 0.0f)
        return 0;
    if (q > 255.0f)
        return 255;
    return (std::uint8_t)(int)(float)((double)q + 0.5);
}

TEST(FuseMatches, TabledWeightsGiveTheBytesOfTheExponential)
{
    std::mt19937 rng(3);
    // Every patch-sum distance up to just past 10, then distances that are
    // no patch sum's (between two of them, negative, large).
    std::vector<float> ds;
    for (int sum = 0; sum <= 500; sum++)
        ds.push_back(distance_of_sum(sum));
    for (int k = 0; k < 200; k++)
        ds.push_back(std::nextafter(distance_of_sum(k * 3 % 495), 20.0f));
    ds.push_back(-0.5f);
    ds.push_back(1e30f);
    for (std::size_t k = 0; k + MATCH_COUNT <= ds.size(); k++) {
        std::uint8_t values[MATCH_COUNT];
        float distances[MATCH_COUNT];
        for (int m = 0; m < MATCH_COUNT; m++) {
            values[m] = (std::uint8_t)(rng() & 255);
            distances[m] = ds[(k + (std::size_t)m * 37) % ds.size()];
        }
        const std::uint8_t current = (std::uint8_t)(rng() & 255);
        for (int count : {1, 3, MATCH_COUNT})
            ASSERT_EQ(fuse_matches(values, count, current, distances),
                      fuse_with_exponentials(values, count, current, distances))
                << "entry " << k << " count " << count;
    }
}

// Whether a table's patch distance is the plain table's.
::testing::AssertionResult same_distance(const KernelTable<Plane> &plain, const KernelTable<Plane> &t,
                                         const Plane *a, int ra, int ca, const Plane *b, int rb,
                                         int cb, int w, int h)
{
    const float want = plain.patch_distance(a, ra, ca, b, rb, cb, w, h, PATCH_SIZE, plain.depth);
    const float got = t.patch_distance(a, ra, ca, b, rb, cb, w, h, PATCH_SIZE, t.depth);
    if (got == want)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << w << "x" << h << " (" << ra << "," << ca << ") against ("
                                         << rb << "," << cb << "): " << got << ", not " << want;
}

// Every table's patch_distance against the plain one, for every pair of
// centres from two samples outside the plane on small planes, and on a
// 640 x 480 plane for border rows and columns against a scattered set.
TEST(FastPatchDistance, EqualsThePlainLoop)
{
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    const struct {
        int width, height;
    } sizes[] = {{6, 6}, {7, 7}, {9, 11}, {13, 8}, {15, 15}};
    const Fill fills[] = {Fill::noise, Fill::extremes, Fill::ramp};
    for (const KernelTable<Plane> &t : available_kernel_tables()) {
        SCOPED_TRACE(kernel_path_name(t.path));
        for (auto size : sizes)
            for (Fill fill : fills) {
                const int w = size.width, h = size.height;
                auto a = make_plane(w, h, fill, 11u + (unsigned)w);
                auto b = make_plane(w, h, fill, 97u + (unsigned)h);
                for (int ra = -2; ra < h + 2; ra++)
                    for (int ca = -2; ca < w + 2; ca++)
                        for (int rb = -2; rb < h + 2; rb++)
                            for (int cb = -2; cb < w + 2; cb++)
                                ASSERT_TRUE(same_distance(plain, t, a.data(), ra, ca, b.data(), rb, cb, w, h));
            }

        const int w = 640, h = 480;
        auto a = make_plane(w, h, Fill::noise, 5), b = make_plane(w, h, Fill::extremes, 6);
        std::vector<int> edge = {-2, -1, 0, 1, 2, 3, 4};
        for (int k = 0; k < 7; k++)
            edge.push_back(h - 5 + k);
        for (int x : edge)
            for (int y = -2; y < w + 2; y += 7)
                for (int u = 0; u < 4; u++) {
                    const int rb = 3 + (x * 31 + y * 7 + u * 101) % (h - 6);
                    const int cb = 3 + (x * 17 + y * 13 + u * 59) % (w - 6);
                    int rows[2] = {x, y % h}, cols[2] = {y, x};
                    for (int v = 0; v < 2; v++) {
                        ASSERT_TRUE(same_distance(plain, t, a.data(), rows[v], cols[v], b.data(), rb, cb, w, h));
                        ASSERT_TRUE(same_distance(plain, t, b.data(), rb, cb, a.data(), rows[v], cols[v], w, h));
                    }
                }
        // The plane's very last sample ends both patches.
        EXPECT_TRUE(same_distance(plain, t, a.data(), h - 4, w - 4, b.data(), h - 4, w - 4, w, h));
    }
}

// Every table's batch of ten sums against one plain patch_distance per
// match: every centre of small planes (from two samples outside, as the
// displaced centres go) against matches scattered over the plane and its
// borders, and the borders of a 640 x 480 plane.
TEST(PatchSums, EqualOnePatchDistancePerMatch)
{
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    const std::vector<KernelTable<Plane>> tables = available_kernel_tables();
    const struct {
        int width, height;
    } sizes[] = {{6, 6}, {7, 7}, {8, 9}, {13, 8}, {17, 15}, {640, 480}};
    unsigned seed = 300;
    for (auto size : sizes) {
        const int w = size.width, h = size.height;
        auto a = make_plane(w, h, Fill::noise, seed++);
        std::vector<std::uint8_t> others[3] = {make_plane(w, h, Fill::extremes, seed++),
                                               make_plane(w, h, Fill::ramp, seed++), a};
        std::vector<int> rows, cols;
        for (int k = -2; k < 5; k++) {
            rows.push_back(k);
            rows.push_back(h - 1 - k);
            cols.push_back(k);
            cols.push_back(w - 1 - k);
        }
        for (int k = 0; k < 5; k++) {
            rows.push_back(k * 37 % h);
            cols.push_back(k * 53 % w);
        }
        std::mt19937 rng(seed);
        for (int ra : rows)
            for (int ca : cols) {
                const Plane *b[MATCH_COUNT];
                int rb[MATCH_COUNT], cb[MATCH_COUNT], want[MATCH_COUNT], got[MATCH_COUNT];
                for (int k = 0; k < MATCH_COUNT; k++) {
                    b[k] = others[rng() % 3].data();
                    rb[k] = (int)(rng() % (unsigned)(h + 4)) - 2;
                    cb[k] = (int)(rng() % (unsigned)(w + 4)) - 2;
                    if (k < 4) {  // by the borders, where the loads need most care
                        rb[k] = rows[rng() % rows.size()];
                        cb[k] = cols[rng() % cols.size()];
                    }
                    want[k] = (int)std::lround(
                        plain.patch_distance(a.data(), ra, ca, b[k], rb[k], cb[k], w, h, PATCH_SIZE, plain.depth) * 49.0);
                }
                for (const KernelTable<Plane> &t : tables) {
                    t.patch_sums(a.data(), ra, ca, b, rb, cb, MATCH_COUNT, w, h, got);
                    for (int k = 0; k < MATCH_COUNT; k++)
                        ASSERT_EQ(want[k], got[k]) << kernel_path_name(t.path) << " " << w << "x" << h
                                                   << " (" << ra << "," << ca << ") against (" << rb[k]
                                                   << "," << cb[k] << ")";
                }
            }
    }
}

// Fusing by sums gives the bytes of fuse_matches on the sums' distances,
// around the threshold of 10 (sum 490) above all.
TEST(FuseMatchSums, GivesTheBytesOfFuseMatches)
{
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    std::mt19937 rng(8);
    for (int t = 0; t < 200000; t++) {
        std::uint8_t values[MATCH_COUNT];
        int sums[MATCH_COUNT];
        float distances[MATCH_COUNT];
        for (int k = 0; k < MATCH_COUNT; k++) {
            values[k] = (std::uint8_t)(rng() & 255);
            const unsigned kind = rng() % 4;
            sums[k] = kind == 0 ? (int)(rng() % 12496) : kind == 1 ? 485 + (int)(rng() % 11)
                                                                   : (int)(rng() % 600);
            distances[k] = distance_of_sum(sums[k]);
        }
        const std::uint8_t current = (std::uint8_t)(rng() & 255);
        const int count = t % 7 == 0 ? (int)(rng() % 11) : MATCH_COUNT;
        ASSERT_EQ(fuse_match_sums(plain, values, sums, count, current),
                  fuse_matches(values, count, current, distances))
            << "case " << t;
    }
}

#if defined(CORVANE_X86_KERNELS)
// The AVX2 fusions' last step in single precision with fused multiply-adds
// against fuse_match_sums' double steps rounded each time, at 8 bits and at
// maxvals whose weights by sum reach the threshold differently: values and
// the current value at the ends of the range, weights near the smallest one
// (the bound its exactness rests on) and the largest, many equal weights.
template <typename T>
void check_single_precision_fusion(int max_value, unsigned seed)
{
    KernelTable<T> table = kernel_table<T>(KernelPath::plain, max_value);
    std::vector<float> weights;
    if (sizeof(T) == 2) {
        weights.resize(sum_weights_count(max_value));
        fill_sum_weights(weights.data(), max_value);
        table.sum_weights = weights.data();
        table.sum_weight_count = (unsigned)weights.size();
    }
    const int threshold = (int)table.sum_weight_count - 2;  // the last sum that weighs
    std::mt19937 rng(seed);
    const auto value = [&]() -> T {
        const unsigned kind = rng() % 4;
        return (T)(kind == 0 ? max_value : kind == 1 ? 0 : (int)(rng() % ((unsigned)max_value + 1)));
    };
    for (int t = 0; t < 200000; t++) {
        T values[MATCH_COUNT];
        int sums[MATCH_COUNT];
        const int shared = (int)(rng() % (unsigned)(threshold + 1));
        for (int k = 0; k < MATCH_COUNT; k++) {
            values[k] = value();
            const unsigned kind = rng() % 5;
            sums[k] = kind == 0   ? threshold - (int)(rng() % 4)
                      : kind == 1 ? (int)(rng() % 4)
                      : kind == 2 ? shared
                      : kind == 3 ? threshold + 1 + (int)(rng() % 50)
                                  : (int)(rng() % (unsigned)(threshold + 1));
        }
        const T current = value();
        ASSERT_EQ(fuse_match_sums(table, values, sums, MATCH_COUNT, current),
                  fuse_match_sums_avx2(table, values, sums, current))
            << "maxval " << max_value << ", case " << t;
    }
}

TEST(FuseMatchSums, SinglePrecisionStepsGiveTheBytesOfTheDoubleOnes)
{
    if (!kernel_path_available(KernelPath::avx2))
        GTEST_SKIP() << "no AVX2 on this machine";
    check_single_precision_fusion<Plane>(255, 31);
    for (int max_value : {1, 300, 4095, 65535})
        check_single_precision_fusion<Plane16>(max_value, 32 + (unsigned)max_value);
}

// Slots 0 .. 3 hold different planes; the reference plane is slot 1 itself,
// as the target's own slot is searched.
struct SlotPlanes {
    std::vector<std::uint8_t> data[4];
    const Plane *planes[4];
};

void make_slots(SlotPlanes *s, int width, int height, Fill fill, unsigned seed)
{
    for (int k = 0; k < 4; k++) {
        s->data[k] = make_plane(width, height, fill, seed * 4 + (unsigned)k);
        s->planes[k] = s->data[k].data();
    }
}

const CandidateSites all_sites[] = {CandidateSites::green, CandidateSites::red, CandidateSites::blue};

// The AVX2 kernel's sums themselves, before any is ranked: every candidate's
// sum must be the plain sum of absolute differences, in scan order, at
// centres on and near every border and inside, on planes whose widths put
// the rows at every alignment to the cache lines.
TEST(FastBlockSums, EqualThePlainSumOfEveryCandidate)
{
    if (!kernel_path_available(KernelPath::avx2))
        GTEST_SKIP() << "no AVX2 on this machine";
    const struct {
        int width, height;
    } sizes[] = {{6, 6}, {7, 9}, {37, 35}, {64, 48}, {101, 67}, {640, 60}};
    const Fill fills[] = {Fill::noise, Fill::extremes, Fill::ramp};
    unsigned seed = 90;
    std::vector<int> want, got;
    for (auto size : sizes)
        for (Fill fill : fills) {
            SlotPlanes s;
            make_slots(&s, size.width, size.height, fill, seed++);
            std::vector<int> rows, cols;
            for (int k = 0; k < 20; k++) {
                rows.push_back(std::min(k, size.height - 1));
                rows.push_back(std::max(size.height - 1 - k, 0));
                cols.push_back(std::min(k, size.width - 1));
                cols.push_back(std::max(size.width - 1 - k, 0));
            }
            for (int k = 0; k < 40; k++)
                cols.push_back((k * 37 + 5) % size.width);
            rows.push_back(size.height / 2);
            for (CandidateSites sites : all_sites)
                for (int r : rows)
                    for (int c : cols) {
                        // Scan order: slots, then rows, then columns.
                        want.clear();
                        const int top = std::max(0, r - SEARCH_REACH);
                        const int bottom = std::min(r + SEARCH_REACH, size.height - 1);
                        const int left = std::max(0, c - SEARCH_REACH);
                        const int right = std::min(c + SEARCH_REACH, size.width - 1);
                        for (int slot = 0; slot < 4; slot++)
                            for (int i = top; i < bottom; i++)
                                for (int j = left; j < right; j++) {
                                    const bool site = sites == CandidateSites::green ? (i & 1) == (j & 1)
                                                      : sites == CandidateSites::red
                                                          ? (i & 1) == 0 && (j & 1) == 1
                                                          : (i & 1) == 1 && (j & 1) == 0;
                                    if (!site)
                                        continue;
                                    int sum;
                                    patch_sums_plain(s.planes[1], r, c, &s.planes[slot], &i, &j, 1,
                                                     size.width, size.height, &sum);
                                    want.push_back(sum);
                                }
                        got.assign(want.size() + 16, -1);
                        const int n = block_sums_avx2(
                            BlockSearch<Plane>{s.planes, 0, 4, s.planes[1], size.width, size.height,
                                               sites},
                            r, c, got.data());
                        got.resize(n < 0 ? 0 : (std::size_t)n);
                        ASSERT_EQ(want, got) << size.width << "x" << size.height << " centre (" << r
                                             << "," << c << ")";
                    }
        }
}
#endif

// Whole sessions through the library's interface, one per kernel path, on
// make_sequence's scene: every frame pulled must be the plain path's, byte
// for byte.
void run_session(int width, int height, int frames, int kernels, std::vector<std::uint8_t> *out)
{
    corvane_options options;
    corvane_options_init(&options);
    options.width = width;
    options.height = height;
    options.kernels = kernels;
    corvane_session *session = nullptr;
    ASSERT_EQ(corvane_open(&options, &session), CORVANE_OK);
    std::vector<std::uint8_t> cfa((std::size_t)width * height), rgb((std::size_t)3 * width * height);
    int pulled = 0;
    auto pull_ready = [&] {
        int status;
        while ((status = corvane_pull(session, rgb.data(), (std::size_t)3 * width)) == 1) {
            out->insert(out->end(), rgb.begin(), rgb.end());
            pulled++;
        }
        EXPECT_EQ(status, 0);
    };
    for (int f = 0; f < frames; f++) {
        render_scene_frame(f, width, height, 7, 7, nullptr, cfa.data());
        EXPECT_EQ(corvane_push(session, cfa.data(), (std::size_t)width), CORVANE_OK) << "frame " << f;
        pull_ready();
    }
    EXPECT_EQ(corvane_finish(session), CORVANE_OK);
    pull_ready();
    corvane_close(session);
    EXPECT_EQ(pulled, frames);
}

int session_kernels(KernelPath path)
{
    switch (path) {
    case KernelPath::plain:
        return CORVANE_KERNELS_PLAIN;
    case KernelPath::baseline:
        return CORVANE_KERNELS_PORTABLE;
    case KernelPath::avx2:
        return CORVANE_KERNELS_AVX2;
    }
    return -1;
}

TEST(KernelPathSession, EveryPathPullsThePlainPathsFrames)
{
    const struct {
        int width, height, frames;
    } cases[] = {{40, 30, 6}, {37, 29, 11}, {7, 7, 4}};
    for (auto k : cases) {
        const std::string name = std::to_string(k.width) + "x" + std::to_string(k.height);
        std::vector<std::uint8_t> want;
        ASSERT_NO_FATAL_FAILURE(run_session(k.width, k.height, k.frames, CORVANE_KERNELS_PLAIN, &want))
            << name;
        ASSERT_EQ(want.size(), (std::size_t)3 * k.width * k.height * k.frames) << name;
        for (KernelPath path : ALL_KERNEL_PATHS) {
            SCOPED_TRACE(std::string(kernel_path_name(path)) + " " + name);
            EXPECT_EQ(corvane_kernels_available(session_kernels(path)), kernel_path_available(path) ? 1 : 0);
            if (path == KernelPath::plain || !kernel_path_available(path))
                continue;
            std::vector<std::uint8_t> got;
            ASSERT_NO_FATAL_FAILURE(run_session(k.width, k.height, k.frames, session_kernels(path), &got));
            const auto at = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
            EXPECT_TRUE(at.first == want.end() && at.second == got.end())
                << "first difference at byte " << (at.first - want.begin()) << " of " << want.size();
        }
    }
}

}  // namespace
