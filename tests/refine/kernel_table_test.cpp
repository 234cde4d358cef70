// The kernels' checker: every entry of every kernel table this machine runs
// against the plain table's, at both depths (8-bit at maxval 255, 16-bit at
// maxvals from 1 to 65535 that meet the AVX2 search's lane groups and the
// coarse search's shifts), on random planes with extreme values, flat planes
// and ties, at every centre of small planes including the borders, on a
// window of more slots than one batch of the fast searches, and on a frame
// of the common size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_paths.h"
#include "refine/fusion.h"
#include "refine/blocks.h"
#include "refine/kernels.h"
#include "refine/projections.h"
#include "refine/refine.h"
#include "refine/search.h"

namespace {

// The entries the checker walks.  A table with another count of entries
// does not build until its new entry has a check here.
constexpr int CHECKED_ENTRIES = 8;
template <typename T>
constexpr bool every_entry_checked =
    sizeof(KernelTable<T>) == sizeof(KernelSettings<T>) + CHECKED_ENTRIES * sizeof(void (*)());
static_assert(every_entry_checked<Plane> && every_entry_checked<Plane16>,
              "a kernel table entry the checker does not walk");

// Sample kinds: uniform noise over 0 .. max; only 0 and max side by side
// (the largest sums); one value everywhere; four neighbouring levels (ties
// everywhere); a ramp with noise; columns alike in every slot (the best
// matches of a slot in one column, one vector lane).
enum class Fill { noise, extremes, flat, few_levels, ramp, columns };
const Fill ALL_FILLS[] = {Fill::noise, Fill::extremes, Fill::flat, Fill::few_levels, Fill::ramp,
                          Fill::columns};
const CandidateSites ALL_SITES[] = {CandidateSites::green, CandidateSites::red,
                                    CandidateSites::blue};

template <typename T>
std::vector<T> make_plane(int width, int height, Fill fill, unsigned seed, int max_value)
{
    std::mt19937 rng(seed);
    std::vector<T> p((std::size_t)width * height);
    const int flat = (int)(seed * 2654435761u % (unsigned)(max_value + 1));
    const unsigned levels = (unsigned)max_value + 1;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const unsigned v = rng();
            int s;
            switch (fill) {
            case Fill::noise: s = (int)(v % levels); break;
            case Fill::extremes: s = (v & 1) ? max_value : 0; break;
            case Fill::flat: s = flat; break;
            case Fill::few_levels: s = std::min(max_value, max_value / 2 + (int)(v & 3)); break;
            case Fill::columns:
                s = (int)((unsigned)((c * 73) & 0xF8) * levels / 256u) + (int)(v & 3);
                s = std::min(s, max_value);
                break;
            case Fill::ramp:
            default:
                s = (int)((unsigned)(r * 3 + c * 2 + (int)(v % 9)) * (unsigned)max_value / 120u %
                          levels);
                break;
            }
            p[(std::size_t)r * width + c] = (T)s;
        }
    return p;
}

// The maxvals each depth is checked at: 2730, 4095, 8191 and 8192 are the
// edges of the AVX2 16-bit search's groups of 3, 2, 1 and no patch rows; 300
// the first with a coarse search; 9362, 16383, 32767 and 65535 the highest
// whose coarse search sums the differences of 7, 4, 2 and 1 patch rows in
// one 16-bit lane.
template <typename T>
std::vector<int> max_values()
{
    if constexpr (sizeof(T) == 1)
        return {255};
    else
        return {1, 255, 300, 2730, 4095, 8191, 8192, 9362, 16383, 32767, 65535};
}

// A table as a session carries it: with its weights by sum (16-bit ones
// are kept for the run, one set per maxval).
template <typename T>
KernelTable<T> session_table(KernelTable<T> t)
{
    if constexpr (sizeof(T) == 2) {
        static std::vector<std::vector<float>> kept;
        kept.emplace_back(sum_weights_count(t.depth.max_value));
        fill_sum_weights(kept.back().data(), t.depth.max_value);
        t.sum_weights = kept.back().data();
        t.sum_weight_count = (unsigned)kept.back().size();
    }
    return t;
}

// Every available table at max_value, the plain one first.
template <typename T>
std::vector<KernelTable<T>> tables_at(int max_value)
{
    std::vector<KernelTable<T>> tables;
    for (const KernelTable<T> &t : available_kernel_tables<T>(max_value))
        tables.push_back(session_table(t));
    return tables;
}

// The slots of one check with their coarse twins (16-bit at a maxval with a
// coarse search).
template <typename T>
struct Slots {
    std::vector<std::vector<T>> data;
    std::vector<const T *> planes;
    std::vector<std::vector<Plane>> coarse_data;
    std::vector<const Plane *> coarse;
    int shift = 0;
    // Each slot's row projection (plain), null for the reference's slot 1.
    std::vector<std::vector<RowSum<T>>> projection_data;
    std::vector<const RowSum<T> *> projections;

    void add(std::vector<T> plane)
    {
        data.push_back(std::move(plane));
        planes.clear();
        for (const std::vector<T> &d : data)
            planes.push_back(d.data());
    }

    void coarsen(int max_value)
    {
        shift = coarse_shift_for(max_value);
        coarse_data.clear();
        coarse.clear();
        for (const std::vector<T> &d : data) {
            std::vector<Plane> twin(d.size());
            for (std::size_t i = 0; i < d.size(); i++)
                twin[i] = (Plane)(d[i] >> shift);
            coarse_data.push_back(std::move(twin));
        }
        for (const std::vector<Plane> &d : coarse_data)
            coarse.push_back(d.data());
    }

    void project(int w, int h)
    {
        projection_data.clear();
        projections.clear();
        for (const std::vector<T> &d : data) {
            projection_data.emplace_back(projection_size(w, h));
            project_rows_plain(d.data(), w, h, 0, h, projection_data.back().data());
        }
        for (std::size_t k = 0; k < projection_data.size(); k++)
            projections.push_back(k == 1 ? nullptr : projection_data[k].data());
    }

    BlockSearch<T> search(const KernelTable<T> &t, int end_slot, int w, int h,
                          CandidateSites sites) const
    {
        BlockSearch<T> s{planes.data(), 0, end_slot, planes[1], w, h, sites, t.depth};
        if (!coarse.empty()) {
            s.coarse = coarse.data();
            s.coarse_reference = coarse[1];
            s.coarse_shift = shift;
        }
        if (!projections.empty())
            s.projections = projections.data();
        return s;
    }
};

// Every table's search, and the coarse search where the table's path has
// one, against the plain table's at one centre (slot 1 is the reference).
template <typename T>
::testing::AssertionResult searches_agree(const std::vector<KernelTable<T>> &tables,
                                          const Slots<T> &s, int end_slot, int r, int c, int w,
                                          int h, CandidateSites sites, Match *want)
{
    const KernelTable<T> &plain = tables[0];
    plain.search_block(s.search(plain, end_slot, w, h, sites), r, c, want);
    for (std::size_t i = 1; i < tables.size(); i++) {
        const KernelTable<T> &t = tables[i];
        Match got[MATCH_COUNT];
        t.search_block(s.search(t, end_slot, w, h, sites), r, c, got);
        ::testing::AssertionResult same = same_matches(want, got);
        if (!same)
            return same << " " << kernel_path_name(t.path);
        BlockSearch<T> exact = s.search(t, end_slot, w, h, sites);
        exact.coarse = nullptr;
        exact.coarse_reference = nullptr;
        t.search_exact(exact, r, c, got);
        same = same_matches(want, got);
        if (!same)
            return same << " " << kernel_path_name(t.path) << " exact search";
        if constexpr (sizeof(T) == 2) {
            if (const SearchKernel<Plane16> coarse = coarse_search_for(t.path, t.depth.max_value)) {
                coarse(s.search(t, end_slot, w, h, sites), r, c, got);
                same = same_matches(want, got);
                if (!same)
                    return same << " " << kernel_path_name(t.path) << " coarse search";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

template <typename T>
class KernelTables : public ::testing::Test {};
using SampleTypes = ::testing::Types<Plane, Plane16>;
TYPED_TEST_SUITE(KernelTables, SampleTypes);

// At every centre of small planes, one to four slots: the search (and the
// coarse search), then at the same centre the patch distances and sums of
// ten matches displaced up to two samples outside the plane, the neighbour
// fusion by them and the reference fusion from the search's distances.
TYPED_TEST(KernelTables, EveryEntryEqualsThePlainOneAtEveryCentre)
{
    using T = TypeParam;
    const struct {
        int width, height;
    } sizes[] = {{6, 6}, {7, 7}, {9, 11}, {13, 8}, {33, 21}};
    unsigned seed = 1;
    for (int max_value : max_values<T>()) {
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        const KernelTable<T> &plain = tables[0];
        for (auto size : sizes)
            for (Fill fill : ALL_FILLS) {
                const int w = size.width, h = size.height;
                Slots<T> s;
                for (int k = 0; k < 4; k++)  // slot 3: extremes, far sums among near ones
                    s.add(make_plane<T>(w, h, k == 3 ? Fill::extremes : fill, seed++, max_value));
                if (sizeof(T) == 2 && max_value > 255)
                    s.coarsen(max_value);
                s.project(w, h);
                const int end_slot = 1 + (int)(seed % 4);
                std::mt19937 rng(seed);
                for (CandidateSites sites : ALL_SITES)
                    for (int r = 0; r < h; r++)
                        for (int c = 0; c < w; c++) {
                            SCOPED_TRACE("max " + std::to_string(max_value) + " " +
                                         std::to_string(w) + "x" + std::to_string(h) +
                                         " centre (" + std::to_string(r) + "," +
                                         std::to_string(c) + ")");
                            Match want[MATCH_COUNT];
                            ASSERT_TRUE(searches_agree(tables, s, end_slot, r, c, w, h, sites, want));
                            const T *target = s.planes[1];
                            Match displaced[MATCH_COUNT];
                            const T *match_planes[MATCH_COUNT];
                            int rows[MATCH_COUNT], cols[MATCH_COUNT], want_sums[MATCH_COUNT];
                            float want_distances[MATCH_COUNT];
                            for (int k = 0; k < MATCH_COUNT; k++) {
                                displaced[k] = Match{0.0f, (int)(rng() % 5) - 2,
                                                     (int)(rng() % 5) - 2, (int)(rng() % 4)};
                                match_planes[k] = s.planes[(std::size_t)displaced[k].slot];
                                rows[k] = r + displaced[k].row_offset;
                                cols[k] = c + displaced[k].column_offset;
                                want_sums[k] = patch_sum_mirrored(target, r, c, match_planes[k],
                                                                  rows[k], cols[k], w, h, PATCH_SIZE);
                                want_distances[k] = plain.patch_distance(
                                    target, r, c, match_planes[k], rows[k], cols[k], w, h,
                                    PATCH_SIZE, plain.depth);
                                ASSERT_EQ(want_distances[k],
                                          plain.depth.distance_of_sum(want_sums[k], PATCH_AREA));
                            }
                            const T want_fused = plain.fuse_neighbour(plain, target, r, c,
                                                                      match_planes, displaced, w, h);
                            ASSERT_LE((int)want_fused, max_value);
                            T values[MATCH_COUNT];
                            float distances[MATCH_COUNT];
                            for (int k = 0; k < MATCH_COUNT; k++) {
                                values[k] = s.planes[(std::size_t)(k % 4)][(std::size_t)r * w + c];
                                distances[k] = want[k].distance;
                            }
                            const T current = target[(std::size_t)r * w + c];
                            const T want_reference = plain.fuse_reference(
                                plain, values, MATCH_COUNT, current, distances);
                            for (const KernelTable<T> &t : tables) {
                                SCOPED_TRACE(kernel_path_name(t.path));
                                int sums[MATCH_COUNT];
                                t.patch_sums(target, r, c, match_planes, rows, cols, MATCH_COUNT,
                                             w, h, sums);
                                for (int k = 0; k < MATCH_COUNT; k++) {
                                    ASSERT_EQ(sums[k], want_sums[k]) << "match " << k;
                                    ASSERT_EQ(t.patch_distance(target, r, c, match_planes[k],
                                                               rows[k], cols[k], w, h, PATCH_SIZE,
                                                               t.depth),
                                              want_distances[k])
                                        << "match " << k;
                                }
                                ASSERT_EQ(t.fuse_neighbour(t, target, r, c, match_planes,
                                                           displaced, w, h),
                                          want_fused);
                                ASSERT_EQ(t.fuse_reference(t, values, MATCH_COUNT, current,
                                                           distances),
                                          want_reference);
                            }
                        }
            }
    }
}

// Every table's fusion of a block's eight neighbours against the plain
// table's, block after block over whole planes as a pass goes, so that each
// block reads what the ones before it wrote: blocks on and near the borders
// (where the fast paths hand over to the fusions one by one) and far from
// them, matches from the target's own plane among planes whose distances lie
// well below, around and far above the fusion threshold of 10.
TYPED_TEST(KernelTables, BlockNeighboursEqualThePlainFusionsInTurn)
{
    using T = TypeParam;
    unsigned seed = 70;
    for (int max_value : max_values<T>()) {
        if (max_value == 1)
            continue;  // no level 10 apart
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        for (auto size : {std::pair<int, int>{7, 7}, {13, 12}, {96, 72}}) {
            const int w = size.first, h = size.second;
            const auto start = make_plane<T>(w, h, Fill::few_levels, seed++, max_value);
            // Levels about 10 in 8-bit units from the target's.
            auto near_threshold = start;
            const int step = (int)std::lround(10.0 * max_value / 255.0);
            for (T &v : near_threshold)
                v = (T)std::max(0, (int)v - step);
            const std::vector<T> others[3] = {make_plane<T>(w, h, Fill::few_levels, seed++, max_value),
                                              near_threshold,
                                              make_plane<T>(w, h, Fill::extremes, seed++, max_value)};
            int moved = 0;
            for (const KernelTable<T> &t : tables) {
                SCOPED_TRACE("max " + std::to_string(max_value));
                moved += expect_block_neighbours_as_plain(tables[0], t, start, others, w, h, seed);
            }
            // The fixture must make the fusions weigh matches, not keep
            // every value.
            EXPECT_GT(moved, (int)start.size() / 8) << w << "x" << h;
        }
    }
}

// Eleven slots, more than one batch of the fast searches, so that their
// bounds come from many slots' lowest sums and from the matches of an
// earlier batch: slots repeating the reference's plane (equal sums in
// several slots, which only the ranking keys order), flat ones (every sum of
// a slot equal), and noise, four levels or only 0 and the maxval; every
// centre, the borders included.
TYPED_TEST(KernelTables, SearchEqualsThePlainOneWithElevenSlotsOfTies)
{
    using T = TypeParam;
    const int w = 34, h = 31, slots = 11;
    unsigned seed = 700;
    for (int max_value : max_values<T>()) {
        if (sizeof(T) == 2 && max_value != 1 && max_value != 4095 && max_value != 65535)
            continue;
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        for (Fill fill : {Fill::few_levels, Fill::extremes, Fill::noise}) {
            Slots<T> s;
            for (int k = 0; k < slots; k++) {
                if (k == 4 || k == 9)
                    s.add(s.data[1]);
                else if (k % 4 == 3)
                    s.add(std::vector<T>((std::size_t)w * h, (T)(k * 23 % (max_value + 1))));
                else
                    s.add(make_plane<T>(w, h, k % 2 ? Fill::extremes : fill, seed++, max_value));
            }
            if (sizeof(T) == 2 && max_value > 255)
                s.coarsen(max_value);
            s.project(w, h);
            for (CandidateSites sites : ALL_SITES)
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++) {
                        Match want[MATCH_COUNT];
                        ASSERT_TRUE(searches_agree(tables, s, slots, r, c, w, h, sites, want))
                            << "max " << max_value << " centre (" << r << "," << c << ")";
                    }
        }
    }
}

// A 640 x 480 plane: the first and last rows and columns the search window
// can touch, crossed, and a scattered set of interior centres.
TYPED_TEST(KernelTables, SearchEqualsThePlainOneOnAFullFrame)
{
    using T = TypeParam;
    const int w = 640, h = 480;
    std::vector<int> rows, cols;
    for (int k = 0; k < 20; k += sizeof(T)) {
        rows.push_back(k);
        rows.push_back(h - 1 - k);
        cols.push_back(k);
        cols.push_back(w - 1 - k);
    }
    for (int k = 0; k < 6; k++) {
        rows.push_back(20 + k * 71);
        cols.push_back(20 + k * 101);
    }
    unsigned seed = 40;
    for (int max_value : max_values<T>()) {
        if (sizeof(T) == 2 && max_value != 300 && max_value != 4095 && max_value != 65535)
            continue;
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        for (Fill fill : {Fill::ramp, Fill::few_levels, Fill::columns}) {
            Slots<T> s;
            s.add(make_plane<T>(w, h, fill, seed++, max_value));
            s.add(make_plane<T>(w, h, fill, seed++, max_value));
            if (sizeof(T) == 2 && max_value > 255)
                s.coarsen(max_value);
            s.project(w, h);
            for (CandidateSites sites : ALL_SITES)
                for (int r : rows)
                    for (int c : cols) {
                        Match want[MATCH_COUNT];
                        ASSERT_TRUE(searches_agree(tables, s, 2, r, c, w, h, sites, want))
                            << "max " << max_value << " (" << r << "," << c << ")";
                    }
        }
    }
}

// Every table's row projection against the plain one: widths around the
// vector groups' edges, extreme values (the largest sums), rows in parts.
TYPED_TEST(KernelTables, RowProjectionsEqualThePlainOnes)
{
    using T = TypeParam;
    unsigned seed = 900;
    for (int max_value : max_values<T>()) {
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        for (int w : {6, 7, 8, 22, 23, 24, 25, 39, 40, 64, 97})
            for (Fill fill : {Fill::noise, Fill::extremes, Fill::flat}) {
                const int h = 5;
                std::vector<T> plane = make_plane<T>(w, h, fill, seed++, max_value);
                if (fill == Fill::flat)
                    std::fill(plane.begin(), plane.end(), (T)max_value);
                std::vector<RowSum<T>> want(projection_size(w, h), 1);
                project_rows_plain(plane.data(), w, h, 0, h, want.data());
                for (int x = 3; x <= w - 4; x++) {
                    int sum = 0;
                    for (int q = -3; q <= 3; q++)
                        sum += plane[(std::size_t)2 * w + x + q];
                    ASSERT_EQ((int)projection_row(want.data(), w, 2, x & 1)[x >> 1], sum);
                }
                for (const KernelTable<T> &t : tables) {
                    std::vector<RowSum<T>> got(projection_size(w, h), 7);
                    t.project_rows(plane.data(), w, h, 0, 2, got.data());
                    t.project_rows(plane.data(), w, h, 2, h, got.data());
                    ASSERT_TRUE(want == got) << kernel_path_name(t.path) << " width " << w
                                             << " max " << max_value;
                }
            }
    }
}

// Planes large enough for blocks far from every border, where the searches
// bound candidates out by the slots' row projections: eleven slots, copies
// of the reference's plane (ties only the keys order; slot 0, before the
// reference's own exact slot, takes the places of its equal sums, which on
// flat planes equal their bounds), flat ones, shifted copies (the best
// matches in one slot), noise and extremes.
TYPED_TEST(KernelTables, SearchWithRowProjectionsEqualsThePlainOne)
{
    using T = TypeParam;
    const int w = 72, h = 64, slots = 11;
    unsigned seed = 1100;
    for (int max_value : max_values<T>()) {
        const std::vector<KernelTable<T>> tables = tables_at<T>(max_value);
        if (sizeof(T) == 2 && max_value != 4095 && max_value != 65535)
            continue;
        // Only tables that take projections have anything to show here.
        if (std::none_of(tables.begin(), tables.end(),
                         [](const KernelTable<T> &t) { return t.uses_projections; }))
            continue;
        for (Fill fill : {Fill::ramp, Fill::few_levels, Fill::noise, Fill::flat}) {
            Slots<T> s;
            const std::vector<T> reference = make_plane<T>(w, h, fill, seed++, max_value);
            for (int k = 0; k < slots; k++) {
                if (k == 0 || k == 1)  // slot 0 ties slot 1, exact, and ranks first
                    s.add(reference);
                else if (k == 4 || k == 9)
                    s.add(s.data[1]);
                else if (k == 5) {
                    // The reference's plane moved by (1, 2), with noise.
                    std::vector<T> moved = s.data[1];
                    std::mt19937 rng(seed++);
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < w; x++) {
                            const int v = s.data[1][(std::size_t)((y + 1) % h) * w + (x + 2) % w] +
                                          (int)(rng() % 3) - 1;
                            moved[(std::size_t)y * w + x] = (T)std::clamp(v, 0, max_value);
                        }
                    s.add(moved);
                } else if (k % 4 == 3)
                    s.add(std::vector<T>((std::size_t)w * h, (T)(k * 23 % (max_value + 1))));
                else
                    s.add(make_plane<T>(w, h, k % 2 ? Fill::extremes : fill, seed++, max_value));
            }
            if (sizeof(T) == 2 && max_value > 255)
                s.coarsen(max_value);
            s.project(w, h);
            // The centres whose blocks take bounds (rows 18 .. h - 18,
            // columns 18 .. w - 21) and 3 more around them.
            for (int end_slot : {2, slots})
                for (CandidateSites sites : ALL_SITES)
                    for (int r = 15; r <= h - 15; r++)
                        for (int c = 15; c <= w - 18; c++) {
                            Match want[MATCH_COUNT];
                            ASSERT_TRUE(searches_agree(tables, s, end_slot, r, c, w, h, sites, want))
                                << "max " << max_value << " slots " << end_slot << " centre (" << r
                                << "," << c << ")";
                        }
        }
    }
}

// A whole refinement of the target, slot 1, which its blocks write in place,
// while the other slots' projections stay as made before it: every table
// gives the plain table's planes.
TEST(KernelTablesInPlace, RefinementWithProjectionsOfTheOtherSlotsEqualsThePlainOne)
{
    const int w = 96, h = 80, slots = 4;
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    for (const KernelTable<Plane> &t : tables_at<Plane>(255)) {
        std::vector<std::vector<Plane>> planes[2][3];
        for (int copy = 0; copy < 2; copy++)
            for (int colour = 0; colour < 3; colour++)
                for (int k = 0; k < slots; k++)
                    planes[copy][colour].push_back(make_plane<Plane>(
                        w, h, k == 2 ? Fill::few_levels : Fill::ramp, 1300 + 10 * colour + k, 255));
        std::vector<std::vector<RowSum<Plane>>> made[3];
        std::vector<const RowSum<Plane> *> projections[3];
        for (int colour = 0; colour < 3; colour++)
            for (int k = 0; k < slots; k++) {
                made[colour].emplace_back(projection_size(w, h));
                t.project_rows(planes[1][colour][k].data(), w, h, 0, h, made[colour][k].data());
                projections[colour].push_back(k == 1 ? nullptr : made[colour][k].data());
            }
        Plane *pointers[2][3][slots];
        for (int copy = 0; copy < 2; copy++)
            for (int colour = 0; colour < 3; colour++)
                for (int k = 0; k < slots; k++)
                    pointers[copy][colour][k] = planes[copy][colour][k].data();
        const WindowFrames<Plane> want{pointers[0][0], pointers[0][1], pointers[0][2], 0, 1,
                                       slots - 1,      w,              h};
        WindowFrames<Plane> got{pointers[1][0], pointers[1][1], pointers[1][2], 0, 1,
                                slots - 1,      w,              h};
        got.projection_red = projections[0].data();
        got.projection_green = projections[1].data();
        got.projection_blue = projections[2].data();
        refine_green(want, plain);
        refine_red(want, plain);
        refine_blue(want, plain);
        refine_green(got, t);
        refine_red(got, t);
        refine_blue(got, t);
        for (int colour = 0; colour < 3; colour++)
            EXPECT_TRUE(planes[0][colour][1] == planes[1][colour][1])
                << kernel_path_name(t.path) << " colour " << colour;
        // The fixture must change the target.
        EXPECT_FALSE(planes[0][1][1] == make_plane<Plane>(w, h, Fill::ramp, 1311, 255));
    }
}

}  // namespace
