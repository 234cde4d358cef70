// The block searches and patch distances every build has: the plain loops,
// the truth every faster kernel is checked against, and the exact pruning
// search.  Written once for 8-bit and 16-bit samples (instantiated for both).
#pragma once

#include <type_traits>

#include "refine/types.h"

// Every distance is a patch sum divided by 49 * scale (refine/types.h: in
// 8-bit units), in double and rounded once to single precision.  Sums are at
// most 49 * 65535 (49 * 255 at 8 bits); neighbouring sums stay more than one
// single apart after the division (their distances differ by more than
// 2^-14, the spacing below 256 is 2^-16), so ranking by the sum is ranking
// by the distance.

// Mean absolute difference of two size x size patches, every index mirrored
// once at the plane borders.  The plain loop.
template <typename T>
float patch_distance(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b, int width,
                     int height, int size,
                     const std::type_identity_t<Depth<T>> &depth = Depth<T>());

// The sum of absolute differences of two size x size patches, every index
// mirrored.
template <typename T>
int patch_sum_mirrored(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b,
                       int width, int height, int size);

// patch_distance by the mirrored loop alone, for patches that touch a border.
template <typename T>
float patch_distance_mirrored(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b,
                              int width, int height, int size,
                     const std::type_identity_t<Depth<T>> &depth = Depth<T>());

// The neighbour fusions' ten sums, one plain patch sum each (PatchSumsKernel
// in refine/kernel_table.h).
template <typename T>
void patch_sums_plain(const T *a, int row_a, int col_a, const T *const *b, const int *rows_b,
                      const int *cols_b, int count, int width, int height, int *sums);

// The plain search, one patch_distance per candidate (refine/search.cpp).
template <typename T>
void search_block_plain(const BlockSearch<T> &search, int r, int c, Match *matches);

// The exact pruning search in plain C++ for any processor: ranked by integer
// sums, a candidate abandoned once its partial sum reaches the tenth match's
// (refine/search_pruned.cpp).
template <typename T>
void search_block_pruned(const BlockSearch<T> &search, int r, int c, Match *matches);

#define CORVANE_SEARCH_OF(T)                                                                     \
    extern template float patch_distance(const T *, int, int, const T *, int, int, int, int, int, \
                                         const Depth<T> &);                                      \
    extern template float patch_distance_mirrored(const T *, int, int, const T *, int, int, int, \
                                                  int, int, const Depth<T> &);                   \
    extern template int patch_sum_mirrored(const T *, int, int, const T *, int, int, int, int,    \
                                           int);                                                 \
    extern template void patch_sums_plain(const T *, int, int, const T *const *, const int *,     \
                                          const int *, int, int, int, int *);                    \
    extern template void search_block_plain(const BlockSearch<T> &, int, int, Match *);          \
    extern template void search_block_pruned(const BlockSearch<T> &, int, int, Match *);
CORVANE_SEARCH_OF(Plane)
CORVANE_SEARCH_OF(Plane16)
#undef CORVANE_SEARCH_OF
