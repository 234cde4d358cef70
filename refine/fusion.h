// The fusions: the weighted average of a site's matches, for the reference
// from the search's own distances and for each neighbour from fresh ones.
// Written once for 8-bit and 16-bit samples (instantiated for both).
#pragma once

#include <type_traits>

#include "refine/kernel_table.h"

// Exponentially weighted average of the current value and the matched values
// whose distance is at most 10; the current value weighs as the best match.
// The result is clamped to 0 .. max_value.  The plain fusion.
template <typename T>
T fuse_matches(const T *values, int count, T current, const float *distances,
               const std::type_identity_t<Depth<T>> &depth = Depth<T>());

// Patch sums up to WEIGHTED_SUMS - 1 = 490 give a distance of at most 10 at
// 8 bits.
constexpr int WEIGHTED_SUMS = 10 * PATCH_AREA + 1;

// The weight fuse_matches gives the 8-bit distance of each patch sum below
// WEIGHTED_SUMS, and at WEIGHTED_SUMS a 0 for every greater sum: a match of
// weight 0 adds nothing to the fusion's sums and never becomes its best
// weight, so it gives the bytes of leaving the match out.  The 8-bit
// table's weights by sum.
const float *fusion_weights_by_sum();

// How many weights by sum a table holds at max_value: every sum whose
// distance can be at most 10, one more, and a last 0 that every greater sum
// takes.
unsigned sum_weights_count(int max_value);
// Writes the sum_weights_count(max_value) weights.
void fill_sum_weights(float *weights, int max_value);

// The table's reference fusions: fuse_matches at the table's depth, and the
// same with the table's weights by sum (each distance that is one of a
// sum's takes that sum's weight).
template <typename T>
T fuse_reference_plain(const KernelTable<T> &kernels, const T *values, int count, T current,
                       const float *distances);
template <typename T>
T fuse_reference_by_sums(const KernelTable<T> &kernels, const T *values, int count, T current,
                         const float *distances);

// fuse_matches on the distances of these patch sums at the table's depth,
// the weights taken from its table by sum.
template <typename T>
T fuse_match_sums(const KernelTable<T> &kernels, const T *values, const int *sums, int count,
                  T current);

// The neighbour fusions: the plain one, one patch_distance and fuse_matches
// per match; and the one that takes the ten sums from the table's patch_sums
// and fuses by sum.
template <typename T>
T fuse_neighbour_plain(const KernelTable<T> &kernels, const T *target, int nr, int nc,
                       const T *const *match_planes, const Match *matches, int width, int height);
template <typename T>
T fuse_neighbour_by_sums(const KernelTable<T> &kernels, const T *target, int nr, int nc,
                         const T *const *match_planes, const Match *matches, int width,
                         int height);

// The block's neighbours one by one through the table's fuse_neighbour, those
// outside the frame left out: the plain fuse_block_neighbours.
template <typename T>
void fuse_block_neighbours_in_turn(const KernelTable<T> &kernels, T *target, int r, int c,
                                   const T *const *match_planes, const Match *matches, int width,
                                   int height);

// Whether every patch of the neighbours of the block around (r, c), their own
// and those of the matches displaced to them, lies inside the plane with one
// more sample on its right: neighbours are up to 2 rows and columns from the
// reference, their patches 3 more, and the fast kernels' 8-sample loads take
// the sample after each patch row (never past the row's end).
inline bool block_neighbours_inside(int r, int c, const Match *matches, int width, int height)
{
    bool inside = r >= 5 && r + 5 <= height - 1 && c >= 5 && c + 6 <= width - 1;
    for (int k = 0; k < MATCH_COUNT; k++) {
        const int mr = r + matches[k].row_offset, mc = c + matches[k].column_offset;
        inside &= mr >= 5 && mr + 5 <= height - 1 && mc >= 5 && mc + 6 <= width - 1;
    }
    return inside;
}

#define CORVANE_FUSION_OF(T)                                                                     \
    extern template T fuse_matches(const T *, int, T, const float *, const Depth<T> &);           \
    extern template T fuse_reference_plain(const KernelTable<T> &, const T *, int, T,             \
                                           const float *);                                       \
    extern template T fuse_reference_by_sums(const KernelTable<T> &, const T *, int, T,           \
                                             const float *);                                     \
    extern template T fuse_match_sums(const KernelTable<T> &, const T *, const int *, int, T);    \
    extern template T fuse_neighbour_plain(const KernelTable<T> &, const T *, int, int,           \
                                           const T *const *, const Match *, int, int);           \
    extern template T fuse_neighbour_by_sums(const KernelTable<T> &, const T *, int, int,         \
                                             const T *const *, const Match *, int, int);         \
    extern template void fuse_block_neighbours_in_turn(const KernelTable<T> &, T *, int, int,     \
                                                       const T *const *, const Match *, int,     \
                                                       int);
CORVANE_FUSION_OF(Plane)
CORVANE_FUSION_OF(Plane16)
#undef CORVANE_FUSION_OF
