// The fast kernels must read nothing of a row beyond the samples the plain
// ones read there: under threads another worker may be writing the next
// row's first samples.  Each row of these planes is one page and the rows
// the plain kernel has no business with are unmapped for reading, so a
// vector load that runs past the end of the last row it needs faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel_paths.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"

namespace {

// `height` rows of one page each (or of `row_bytes`, where rows first and
// last + 1 then start on a page), noise over 0 .. max_value in all, rows
// outside first .. last unreadable.
template <typename T>
struct GuardedPlaneOf {
    T *data = nullptr;
    std::size_t bytes = 0;
    int width = 0, height = 0;
    GuardedPlaneOf(int h, int first, int last, unsigned seed, int max_value = 255,
                   std::size_t row_bytes = 0)
    {
        const std::size_t page = (std::size_t)sysconf(_SC_PAGESIZE);
        const std::size_t row = row_bytes ? row_bytes : page;
        width = (int)(row / sizeof(T));
        height = h;
        bytes = (row * (std::size_t)height + page - 1) / page * page;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        data = static_cast<T *>(p);
        std::mt19937 rng(seed);
        for (std::size_t k = 0; k < (std::size_t)width * height; k++)
            data[k] = (T)(rng() % ((unsigned)max_value + 1));
        if (first > 0)
            mprotect(data, (std::size_t)first * row, PROT_NONE);
        if (last + 1 < height)
            mprotect((char *)data + (std::size_t)(last + 1) * row, bytes - (std::size_t)(last + 1) * row,
                     PROT_NONE);
    }
    ~GuardedPlaneOf()
    {
        if (data)
            munmap(data, bytes);
    }
    GuardedPlaneOf(const GuardedPlaneOf &) = delete;
    GuardedPlaneOf &operator=(const GuardedPlaneOf &) = delete;
};
using GuardedPlane = GuardedPlaneOf<std::uint8_t>;

// Patches whose last column is the row's last sample, with the rows below
// and above them unreadable: no table's patch distance or patch sums may
// load the sample after it.
TEST(RowReach, PatchDistanceStopsAtTheRowEnd)
{
    const int r = 4, h = 9;  // patch rows 1 .. 7, rows 0 and 8 unreadable
    GuardedPlane a(h, r - 3, r + 3, 1), b(h, r - 3, r + 3, 2);
    ASSERT_TRUE(a.data && b.data);
    const int w = a.width;
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    for (const KernelTable<Plane> &t : available_kernel_tables()) {
        SCOPED_TRACE(kernel_path_name(t.path));
        for (int ca = w - 6; ca <= w - 4; ca++)
            for (int cb : {3, w / 2, w - 5, w - 4}) {
                const float want = plain.patch_distance(a.data, r, ca, b.data, r, cb, w, h, PATCH_SIZE, plain.depth);
                EXPECT_EQ(want, t.patch_distance(a.data, r, ca, b.data, r, cb, w, h, PATCH_SIZE, t.depth))
                    << "columns " << ca << ", " << cb;
                EXPECT_EQ(want, t.patch_distance(b.data, r, cb, a.data, r, ca, w, h, PATCH_SIZE, t.depth))
                    << "columns " << cb << ", " << ca;
                // The neighbours' batch, patch A or B ending its rows.
                const Plane *planes[2] = {b.data, a.data};
                const int rows[2] = {r, r}, cols[2] = {cb, ca};
                int sums[2];
                t.patch_sums(a.data, r, ca, planes, rows, cols, 2, w, h, sums);
                EXPECT_EQ(want, distance_of_sum(sums[0])) << "columns " << ca << ", " << cb;
                EXPECT_EQ(0, sums[1]);
            }
    }
}

// Block searches by the right edge: the rows they gather must not run into
// the row below the last one a candidate patch reaches (or, at the plane's
// left edge, start in the row above).
TEST(RowReach, BlockSearchStaysInItsRows)
{
    const CandidateSites all_sites[] = {CandidateSites::green, CandidateSites::red,
                                        CandidateSites::blue};
    const KernelTable<Plane> plain = kernel_table(KernelPath::plain);
    const std::vector<KernelTable<Plane>> tables = available_kernel_tables();
    for (int r : {19, 20}) {
        // The search reads rows r - 18 .. r + 17; one more row below is kept
        // unreadable too, beyond what the window could ask for.
        const int first = r - SEARCH_REACH - 3, last = r + SEARCH_REACH - 1 + 3, h = last + 3;
        GuardedPlane s0(h, first, last, 10u + (unsigned)r), s1(h, first, last, 20u + (unsigned)r),
            s2(h, first, last, 30u + (unsigned)r);
        ASSERT_TRUE(s0.data && s1.data && s2.data);
        const Plane *planes[3] = {s0.data, s1.data, s2.data};
        const int w = s0.width;
        for (CandidateSites sites : all_sites)
            for (int k = 0; k < 48; k++) {
                const int c = k < 24 ? k : w - 48 + k;
                Match want[MATCH_COUNT], got[MATCH_COUNT];
                plain.search_block(BlockSearch<Plane>{planes, 0, 3, planes[1], w, h, sites}, r, c, want);
                for (const KernelTable<Plane> &t : tables) {
                    SCOPED_TRACE(kernel_path_name(t.path));
                    t.search_block(BlockSearch<Plane>{planes, 0, 3, planes[1], w, h, sites}, r, c, got);
                    for (int m = 0; m < MATCH_COUNT; m++) {
                        ASSERT_EQ(want[m].distance, got[m].distance) << r << "," << c << " " << m;
                        ASSERT_EQ(want[m].row_offset, got[m].row_offset) << r << "," << c;
                        ASSERT_EQ(want[m].column_offset, got[m].column_offset) << r << "," << c;
                        ASSERT_EQ(want[m].slot, got[m].slot) << r << "," << c;
                    }
                }
            }
    }
}

// A block's eight neighbour fusions by the right edge, the rows outside the
// eleven its patches reach unreadable: neither the fast path (whose loads
// take the sample after each patch row) nor the fusions in turn may load the
// next row's first sample.  Some matches lie in the target's own plane.
template <typename T, typename Table>
void expect_block_neighbours_in_rows(const std::vector<Table> &tables, const Table &plain,
                                     int max_value)
{
    const int r = 5, h = 12;  // rows 0 .. 10 readable, row 11 not
    for (int c_back = 5; c_back <= 9; c_back++)
        for (int m_back = 6; m_back <= 9; m_back++) {
            GuardedPlaneOf<T> want(h, 0, 10, 1, max_value), other(h, 0, 10, 2, max_value);
            ASSERT_TRUE(want.data && other.data);
            const int w = want.width, c = w - c_back;
            Match matches[MATCH_COUNT];
            const T *want_planes[MATCH_COUNT];
            for (int k = 0; k < MATCH_COUNT; k++) {
                const int mc = k == 0 ? w - m_back : c - 10 + k;
                matches[k] = Match{0.0f, 0, mc - c, k};
                want_planes[k] = k & 1 ? want.data : other.data;
            }
            plain.fuse_block_neighbours(plain, want.data, r, c, want_planes, matches, w, h);
            for (const Table &t : tables) {
                GuardedPlaneOf<T> got(h, 0, 10, 1, max_value);
                ASSERT_TRUE(got.data);
                const T *got_planes[MATCH_COUNT];
                for (int k = 0; k < MATCH_COUNT; k++)
                    got_planes[k] = k & 1 ? got.data : other.data;
                t.fuse_block_neighbours(t, got.data, r, c, got_planes, matches, w, h);
                for (int i = 0; i < 11 * w; i++)
                    ASSERT_EQ(want.data[i], got.data[i])
                        << kernel_path_name(t.path) << " reference column w - " << c_back
                        << ", match column w - " << m_back;
            }
        }
}

TEST(RowReach, BlockNeighboursStayInTheirRows)
{
    expect_block_neighbours_in_rows<std::uint8_t>(available_kernel_tables(),
                                                  kernel_table(KernelPath::plain), 255);
    for (int max_value : {4095, 65535}) {
        std::vector<KernelTable<Plane16>> tables;
        KernelTable<Plane16> plain{};
        ASSERT_TRUE(init_kernels(&plain, KernelPath::plain, max_value));
        for (KernelPath path : ALL_KERNEL_PATHS) {
            KernelTable<Plane16> t{};
            if (init_kernels(&t, path, max_value))
                tables.push_back(t);
        }
        expect_block_neighbours_in_rows<std::uint16_t>(tables, plain, max_value);
    }
}

// The coarse 16-bit search by the left and right edges, its planes and their
// coarse twins guarded as in BlockSearchStaysInItsRows.
TEST(RowReach, CoarseSearchStaysInItsRows)
{
    const CandidateSites all_sites[] = {CandidateSites::green, CandidateSites::red,
                                        CandidateSites::blue};
    const int max_value = 4095;
    KernelTable<Plane16> plain{}, fast{};
    ASSERT_TRUE(init_kernels(&plain, KernelPath::plain, max_value));
    if (!init_kernels(&fast, KernelPath::avx2, max_value) || !coarse_search_for(fast.path, fast.depth.max_value))
        GTEST_SKIP() << "no coarse search on this machine";
    // Twin rows are half a page: rows first and last + 1 even start pages.
    const int r = 20, first = r - SEARCH_REACH - 3, last = r + SEARCH_REACH - 1 + 3, h = last + 3;
    static_assert((20 - SEARCH_REACH - 3) % 2 == 0 && (20 + SEARCH_REACH + 3) % 2 == 0);
    GuardedPlaneOf<std::uint16_t> s0(h, first, last, 40, max_value), s1(h, first, last, 41, max_value),
        s2(h, first, last, 42, max_value);
    const std::size_t twin_row = (std::size_t)s0.width;
    GuardedPlane q0(h, first, last, 0, 255, twin_row), q1(h, first, last, 0, 255, twin_row),
        q2(h, first, last, 0, 255, twin_row);
    ASSERT_TRUE(s0.data && s1.data && s2.data && q0.data && q1.data && q2.data);
    const Plane16 *planes[3] = {s0.data, s1.data, s2.data};
    const Plane *coarse[3] = {q0.data, q1.data, q2.data};
    const int w = s0.width;
    for (int k = 0; k < 3; k++)
        for (std::size_t i = (std::size_t)first * w; i < (std::size_t)(last + 1) * w; i++)
            const_cast<Plane *>(coarse[k])[i] = (Plane)(planes[k][i] >> fast.coarse_shift);
    for (CandidateSites sites : all_sites)
        for (int k = 0; k < 48; k++) {
            const int c = k < 24 ? k : w - 48 + k;
            Match want[MATCH_COUNT], got[MATCH_COUNT];
            plain.search_block(BlockSearch<Plane16>{planes, 0, 3, planes[1], w, h, sites, plain.depth}, r, c, want);
            coarse_search_for(fast.path, fast.depth.max_value)(BlockSearch<Plane16>{planes, 0, 3, planes[1], w, h, sites, fast.depth, coarse, coarse[1], fast.coarse_shift}, r, c, got);
            for (int m = 0; m < MATCH_COUNT; m++) {
                ASSERT_EQ(want[m].distance, got[m].distance) << c << " " << m;
                ASSERT_EQ(want[m].row_offset, got[m].row_offset) << c;
                ASSERT_EQ(want[m].column_offset, got[m].column_offset) << c;
                ASSERT_EQ(want[m].slot, got[m].slot) << c;
            }
        }
}

}  // namespace
