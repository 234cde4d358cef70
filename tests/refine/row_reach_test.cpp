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

// `height` rows of one page each, noise in all, rows outside first .. last
// unreadable.
struct GuardedPlane {
    std::uint8_t *data = nullptr;
    std::size_t bytes = 0;
    int width = 0, height = 0;
    GuardedPlane(int h, int first, int last, unsigned seed)
    {
        width = (int)sysconf(_SC_PAGESIZE);
        height = h;
        bytes = (std::size_t)width * height;
        void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        data = static_cast<std::uint8_t *>(p);
        std::mt19937 rng(seed);
        for (std::size_t k = 0; k < bytes; k++)
            data[k] = (std::uint8_t)(rng() & 255);
        if (first > 0)
            mprotect(data, (std::size_t)first * width, PROT_NONE);
        if (last + 1 < height)
            mprotect(data + (std::size_t)(last + 1) * width, (std::size_t)(height - last - 1) * width,
                     PROT_NONE);
    }
    ~GuardedPlane()
    {
        if (data)
            munmap(data, bytes);
    }
    GuardedPlane(const GuardedPlane &) = delete;
    GuardedPlane &operator=(const GuardedPlane &) = delete;
};

// Patches whose last column is the row's last sample, with the rows below
// and above them unreadable: no table's patch distance or patch sums may
// load the sample after it.
TEST(RowReach, PatchDistanceStopsAtTheRowEnd)
{
    const int r = 4, h = 9;  // patch rows 1 .. 7, rows 0 and 8 unreadable
    GuardedPlane a(h, r - 3, r + 3, 1), b(h, r - 3, r + 3, 2);
    ASSERT_TRUE(a.data && b.data);
    const int w = a.width;
    const KernelTable plain = kernel_table(KernelPath::plain);
    for (const KernelTable &t : available_kernel_tables()) {
        SCOPED_TRACE(kernel_path_name(t.path));
        for (int ca = w - 6; ca <= w - 4; ca++)
            for (int cb : {3, w / 2, w - 5, w - 4}) {
                const float want = plain.patch_distance(a.data, r, ca, b.data, r, cb, w, h, PATCH_SIZE);
                EXPECT_EQ(want, t.patch_distance(a.data, r, ca, b.data, r, cb, w, h, PATCH_SIZE))
                    << "columns " << ca << ", " << cb;
                EXPECT_EQ(want, t.patch_distance(b.data, r, cb, a.data, r, ca, w, h, PATCH_SIZE))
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
    const KernelTable plain = kernel_table(KernelPath::plain);
    const std::vector<KernelTable> tables = available_kernel_tables();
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
                plain.search_block(planes, 0, 3, planes[1], r, c, w, h, sites, want);
                for (const KernelTable &t : tables) {
                    SCOPED_TRACE(kernel_path_name(t.path));
                    t.search_block(planes, 0, 3, planes[1], r, c, w, h, sites, got);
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

}  // namespace
