// The x86-64 kernels: what the table takes on processors with SSE2 (every
// x86-64) and AVX2.  Built only for x86-64 (CMakeLists.txt); the AVX2 ones
// may only run where cpu_has_avx2().
#pragma once

#include "refine/kernel_table.h"

// Marks the functions compiled for AVX2 and FMA (every processor with AVX2
// that this runs on has both): only they carry the target, so nothing
// compiled for them leaks into code that runs on other processors.  The
// build keeps the compiler from contracting floating point into fused
// multiply-adds (-ffp-contract=off); only those written out are there.
#define CORVANE_AVX2 __attribute__((target("avx2,fma")))

// Whether this processor runs AVX2 and FMA code (refine/x86/cpu_x86.cpp).
bool cpu_has_avx2();

// patch_distance for 8-bit patches inside the plane with SSE2, two patch
// rows per SAD, and the plain loop for the rest; patch sums that load patch
// A once and sum the patches inside with SSE2 (patch_distance8_sse2.cpp).
float patch_distance_sse2(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                          int col_b, int width, int height, int size, const Depth<Plane> &depth);
void patch_sums_sse2(const Plane *a, int row_a, int col_a, const Plane *const *b,
                     const int *rows_b, const int *cols_b, int count, int width, int height,
                     int *sums);

// The 8-bit row projection with SSE2 (project_rows8_sse2.cpp).
void project_rows_sse2(const Plane *plane, int width, int height, int first, int end,
                       RowSum<Plane> *projection);

// The 8-bit AVX2 search (search8_avx2.cpp).
void search_block_avx2(const BlockSearch<Plane> &search, int r, int c, Match *matches);

// The patch sums of every candidate of one 8-bit block search as the AVX2
// search computes them, before it ranks any: in scan order (slot, row,
// column) into `sums` unless it is null.  Returns the number of candidates.
// For the kernel's checker test and benchmark.
int block_sums_avx2(const BlockSearch<Plane> &search, int r, int c, int *sums);

// The eight neighbour fusions of an 8-bit block with AVX2 where
// block_neighbours_inside holds, the table's fusions in turn elsewhere
// (fuse_neighbours8_avx2.cpp).
void fuse_block_neighbours_avx2(const KernelTable<Plane> &kernels, Plane *target, int r, int c,
                                const Plane *const *match_planes, const Match *matches, int width,
                                int height);

// The 16-bit AVX2 search (search16_avx2.cpp) for samples 0 .. max_value:
// from maxval 8192 on one that sums in 32-bit lanes, below it one that adds
// up more in 16-bit lanes.
SearchKernel<Plane16> search_block16_avx2_for(int max_value);

// The AVX2 coarse search (search16_coarse_avx2.cpp): an 8-bit SAD of the
// coarse twins bounds every candidate's sum from below and above, and only
// candidates whose lower bound can still rank get their 16-bit sum.  Needs
// the search's coarse twins.
void search_block16_coarse_avx2(const BlockSearch<Plane16> &search, int r, int c,
                                Match *matches);

// The 16-bit patch sums with AVX2, and the eight neighbour fusions of a
// 16-bit block by them where block_neighbours_inside holds
// (fuse_neighbours16_avx2.cpp).
void patch_sums16_avx2(const Plane16 *a, int row_a, int col_a, const Plane16 *const *b,
                       const int *rows_b, const int *cols_b, int count, int width, int height,
                       int *sums);
void fuse_block_neighbours16_avx2(const KernelTable<Plane16> &kernels, Plane16 *target, int r,
                                  int c, const Plane16 *const *match_planes, const Match *matches,
                                  int width, int height);
