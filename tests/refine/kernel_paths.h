// The kernel tables of the paths this machine runs, for the checkers that
// compare every entry of each with the plain table's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <random>
#include <vector>

#include "refine/fusion.h"
#include "refine/kernels.h"
#include "refine/search.h"

// The distance of an 8-bit patch pair whose absolute differences add up to
// `sum`.
inline float distance_of_sum(int sum)
{
    return Depth<Plane>().distance_of_sum(sum, PATCH_AREA);
}

constexpr KernelPath ALL_KERNEL_PATHS[] = {KernelPath::plain, KernelPath::baseline,
                                           KernelPath::avx2};

// The table of an available path (a failure, and the plain table, otherwise).
template <typename T = Plane>
inline KernelTable<T> kernel_table(KernelPath path, int max_value = Depth<T>().max_value)
{
    KernelTable<T> table{};
    if (!init_kernels(&table, path, max_value)) {
        ADD_FAILURE() << kernel_path_name(path) << " is not available";
        init_kernels(&table, KernelPath::plain, max_value);
    }
    return table;
}

// Plain first; a path that is available but cannot fill its table fails
// rather than being left out of the comparisons unseen.
template <typename T = Plane>
inline std::vector<KernelTable<T>> available_kernel_tables(int max_value = Depth<T>().max_value)
{
    std::vector<KernelTable<T>> tables;
    for (KernelPath path : ALL_KERNEL_PATHS) {
        KernelTable<T> table{};
        const bool filled = init_kernels(&table, path, max_value);
        EXPECT_EQ(filled, kernel_path_available(path)) << kernel_path_name(path);
        if (filled) {
            EXPECT_EQ(table.path, path) << kernel_path_name(path);
            tables.push_back(table);
        }
    }
    return tables;
}

// Whether two searches ranked the same ten matches, bit for bit.
inline ::testing::AssertionResult same_matches(const Match *want, const Match *got)
{
    for (int k = 0; k < MATCH_COUNT; k++)
        if (std::memcmp(&want[k].distance, &got[k].distance, sizeof(float)) != 0 ||
            want[k].row_offset != got[k].row_offset ||
            want[k].column_offset != got[k].column_offset || want[k].slot != got[k].slot)
            return ::testing::AssertionFailure()
                   << "match " << k << ": (" << got[k].distance << ", " << got[k].row_offset << ", "
                   << got[k].column_offset << ", slot " << got[k].slot << "), not ("
                   << want[k].distance << ", " << want[k].row_offset << ", "
                   << want[k].column_offset << ", slot " << want[k].slot << ")";
    return ::testing::AssertionSuccess();
}

// One pass of a block's eight neighbour fusions over the whole plane, blocks
// 3 apart (1 near the borders), through the plain table and through `table` on two copies of
// `start`: each block's ten matches are candidates of its search window
// inside the frame, from others[0 .. 2] or from the target's own plane (whose
// patches then hold what earlier fusions wrote).  Fails at the first block
// whose bytes differ; returns the samples the pass changed.
template <typename T, typename Table>
int expect_block_neighbours_as_plain(const Table &plain, const Table &table,
                                     const std::vector<T> &start, const std::vector<T> *others,
                                     int w, int h, unsigned seed)
{
    std::vector<T> want = start, got = start;
    std::mt19937 rng(seed);
    // Every reference near the borders, where the fast paths begin and end.
    for (int r = 0; r < h; r += r < 8 || r > h - 9 ? 1 : 3)
        for (int c = 0; c < w; c += c < 8 || c > w - 9 ? 1 : 3) {
            Match matches[MATCH_COUNT];
            const T *want_planes[MATCH_COUNT], *got_planes[MATCH_COUNT];
            // Every third block takes its matches from the plane's inside
            // and one sample beyond on each side (rows 4 .. h - 5, columns
            // 4 .. w - 6), so that the fast path's limits are met from both
            // sides, by the blocks near the borders too.
            const bool inside = rng() % 3 == 0 && h > 12 && w > 12;
            for (int k = 0; k < MATCH_COUNT; k++) {
                int mr = std::clamp(r + (int)(rng() % 30) - 15, 0, h - 1);
                int mc = std::clamp(c + (int)(rng() % 30) - 15, 0, w - 1);
                if (inside) {
                    mr = 4 + (int)(rng() % (unsigned)(h - 8));
                    mc = 4 + (int)(rng() % (unsigned)(w - 9));
                }
                matches[k] = Match{0.0f, mr - r, mc - c, k};
                const unsigned kind = rng() % 4;
                want_planes[k] = kind < 3 ? others[kind].data() : want.data();
                got_planes[k] = kind < 3 ? others[kind].data() : got.data();
            }
            plain.fuse_block_neighbours(plain, want.data(), r, c, want_planes, matches, w, h);
            table.fuse_block_neighbours(table, got.data(), r, c, got_planes, matches, w, h);
            if (want != got) {
                ADD_FAILURE() << kernel_path_name(table.path) << " " << w << "x" << h << " block (" << r
                              << "," << c << ")";
                return 0;
            }
        }
    int moved = 0;
    for (std::size_t i = 0; i < start.size(); i++)
        moved += want[i] != start[i];
    return moved;
}
