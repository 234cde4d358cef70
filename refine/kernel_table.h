// The refinement's kernel table: one entry per kernel, filled once from the
// chosen path when a session opens (refine/kernels.h) and carried by it, so
// that no hot loop tests a flag or compares pointers.  One table type for
// both depths: KernelTable<Plane> runs 8-bit planes (maxval 255),
// KernelTable<Plane16> 16-bit planes of any maxval.
#pragma once

#include "refine/types.h"

// The paths: the plain loops, the truth of every other path; the exact
// pruning searches with the processor's baseline vector kernels (SSE2 on
// x86-64); AVX2.
enum class KernelPath { plain, baseline, avx2 };

constexpr int KERNEL_PATH_COUNT = 3;

template <typename T>
struct KernelTable;

// One block search around the reference (r, c) into ten matches.
template <typename T>
using SearchKernel = void (*)(const BlockSearch<T> &search, int r, int c, Match *matches);

// Mean absolute difference of two size x size patches, every index mirrored
// once at the plane borders, in 8-bit units at the depth.
template <typename T>
using PatchDistanceKernel = float (*)(const T *a, int row_a, int col_a, const T *b, int row_b,
                                      int col_b, int width, int height, int size,
                                      const Depth<T> &depth);

// The sums of absolute differences of the 7 x 7 patch of `a` around (row_a,
// col_a) against those of b[k] around (rows_b[k], cols_b[k]), k < count,
// mirrored as patch distances are: a neighbour's fresh distances at once.
template <typename T>
using PatchSumsKernel = void (*)(const T *a, int row_a, int col_a, const T *const *b,
                                 const int *rows_b, const int *cols_b, int count, int width,
                                 int height, int *sums);

// The fused value of the neighbour site (nr, nc) of a block, from the block's
// ten matches displaced to it, with fresh distances.
template <typename T>
using NeighbourFusionKernel = T (*)(const KernelTable<T> &kernels, const T *target, int nr, int nc,
                                    const T *const *match_planes, const Match *matches, int width,
                                    int height);

// The fusions of the eight neighbours of the block around (r, c), each
// written into the target at once, in the order of refine_block.
template <typename T>
using BlockNeighboursKernel = void (*)(const KernelTable<T> &kernels, T *target, int r, int c,
                                       const T *const *match_planes, const Match *matches,
                                       int width, int height);

// The reference's fused value from its matches' values and the search's
// distances.
template <typename T>
using ReferenceFusionKernel = T (*)(const KernelTable<T> &kernels, const T *values, int count,
                                    T current, const float *distances);

// What the kernels of a table run on.
template <typename T>
struct KernelSettings {
    KernelPath path;
    Depth<T> depth;
    // Samples >> coarse_shift fit 8 bits: the coarse twins' shift.
    int coarse_shift;
    // The fusion's weight of each patch sum below sum_weight_count; the last
    // entry is 0, the weight of every greater sum (fill_sum_weights in
    // refine/fusion.h).  The 8-bit table points at one built in; a 16-bit
    // session fills its own when it opens, so that no fusion computes or
    // allocates one while it runs.  Null (count 0), as init_kernels leaves a
    // 16-bit table: each weight is computed where it is needed.
    const float *sum_weights;
    unsigned sum_weight_count;
};

template <typename T>
struct KernelTable : KernelSettings<T> {
    // Every entry is a kernel; the kernels' checker walks all of them
    // (tests/refine/kernel_table_test.cpp does not build with an entry it
    // does not check).
    SearchKernel<T> search_block;
    // The exact search, which reads no coarse twins: search_block but where
    // a session keeps them (then search_block is the coarse search), for
    // searches of a slot that may have none.
    SearchKernel<T> search_exact;
    PatchDistanceKernel<T> patch_distance;
    PatchSumsKernel<T> patch_sums;
    NeighbourFusionKernel<T> fuse_neighbour;
    BlockNeighboursKernel<T> fuse_block_neighbours;
    ReferenceFusionKernel<T> fuse_reference;
};
