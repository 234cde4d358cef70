// The refinement's kernel tables: one entry per kernel, filled once from the
// chosen path when a session opens and carried by it, so that no hot loop
// tests a flag or compares pointers.  The plain path is the truth; the other
// paths give the same bytes.  KernelTable runs 8-bit planes (maxval 255),
// KernelTable16 16-bit planes of any maxval.
#pragma once

#include <cstdint>

#include "common/plane.h"
#include "refine/search.h"

enum class KernelPath { plain, portable, avx2 };

constexpr int KERNEL_PATH_COUNT = 3;

using SearchKernel = void (*)(const Plane *const *planes, int first, int end_slot,
                              const Plane *reference_plane, int r, int c, int width, int height,
                              CandidateSites sites, Match *matches);
using PatchDistanceKernel = float (*)(const Plane *a, int row_a, int col_a, const Plane *b,
                                      int row_b, int col_b, int width, int height, int size);
using PatchSumsKernel = void (*)(const Plane *a, int row_a, int col_a, const Plane *const *b,
                                 const int *rows_b, const int *cols_b, int count, int width,
                                 int height, int *sums);

struct KernelTable;

// The fused value of the neighbour site (nr, nc) of a block, from the block's
// ten matches displaced to it, with fresh distances.
using NeighbourFusionKernel = std::uint8_t (*)(const KernelTable &kernels, const Plane *target,
                                               int nr, int nc, const Plane *const *match_planes,
                                               const Match *matches, int width, int height);

// The fusions of the eight neighbours of the block around (r, c), each
// written into the target at once, in the order of refine_block.
using BlockNeighboursKernel = void (*)(const KernelTable &kernels, Plane *target, int r, int c,
                                       const Plane *const *match_planes, const Match *matches,
                                       int width, int height);

struct KernelTable {
    KernelPath path;
    SearchKernel search_block;
    PatchDistanceKernel patch_distance;
    PatchSumsKernel patch_sums;
    NeighbourFusionKernel fuse_neighbour;
    BlockNeighboursKernel fuse_block_neighbours;
};

// Whether this build and this processor can run the path.
bool kernel_path_available(KernelPath path);
// The fastest path this processor runs: what a session takes by default.
KernelPath fastest_kernel_path();
// Fills the table for `path`; false, and the table untouched, when the path
// is not available.
bool init_kernels(KernelTable *kernels, KernelPath path);

// The 16-bit table for samples 0 .. max_value (1 .. 65535).  Its portable
// path has the exact pruning search and the fusions by sums, and takes the
// plain patch distances and sums; the avx2 path has the portable entries but
// for the AVX2 16-bit search and patch sums.
using SearchKernel16 = void (*)(const Plane16 *const *planes, int first, int end_slot,
                                const Plane16 *reference_plane, int r, int c, int width,
                                int height, CandidateSites sites, double scale, Match *matches);
using PatchDistanceKernel16 = float (*)(const Plane16 *a, int row_a, int col_a, const Plane16 *b,
                                        int row_b, int col_b, int width, int height, int size,
                                        double scale);
using PatchSumsKernel16 = void (*)(const Plane16 *a, int row_a, int col_a,
                                   const Plane16 *const *b, const int *rows_b, const int *cols_b,
                                   int count, int width, int height, int *sums);

// The AVX2 16-bit search (refine/x86/search_avx2_16.cpp): may only run
// where kernel_path_available(KernelPath::avx2).
void search_block16_avx2(const Plane16 *const *planes, int first, int end_slot,
                         const Plane16 *reference_plane, int r, int c, int width, int height,
                         CandidateSites sites, double scale, Match *matches);
// The AVX2 16-bit search for samples 0 .. max_value: search_block16_avx2
// from maxval 8192 on, below it one that adds up more in 16-bit lanes.
SearchKernel16 search_block16_avx2_for(int max_value);
// The AVX2 coarse search (refine/x86/search_avx2.cpp): an 8-bit SAD of the
// coarse patches bounds every candidate's sum from below and above, and only
// candidates whose lower bound can still rank get their 16-bit sum.  May only
// run where kernel_path_available(KernelPath::avx2).
void search_block16_coarse_avx2(const Plane16 *const *planes, const Plane *const *coarse,
                                int first, int end_slot, const Plane16 *reference_plane,
                                const Plane *coarse_reference, int r, int c, int width, int height,
                                CandidateSites sites, int shift, double scale, Match *matches);
// The shift that brings samples 0 .. max_value into 8 bits.
inline int coarse_shift_for(int max_value)
{
    int shift = 0;
    while ((max_value >> shift) > 255)
        shift++;
    return shift;
}

// patch_sums16_plain with AVX2 for the patches inside the plane
// (refine/x86/patch_sums16_avx2.cpp), likewise.
void patch_sums16_avx2(const Plane16 *a, int row_a, int col_a, const Plane16 *const *b,
                       const int *rows_b, const int *cols_b, int count, int width, int height,
                       int *sums);

struct KernelTable16;

using NeighbourFusionKernel16 = Plane16 (*)(const KernelTable16 &kernels, const Plane16 *target,
                                            int nr, int nc, const Plane16 *const *match_planes,
                                            const Match *matches, int width, int height);

// The fusion of a reference from its search's distances (fuse_matches16).
using ReferenceFusionKernel16 = Plane16 (*)(const KernelTable16 &kernels, const Plane16 *values,
                                            int count, Plane16 current, const float *distances);

using BlockNeighboursKernel16 = void (*)(const KernelTable16 &kernels, Plane16 *target, int r,
                                         int c, const Plane16 *const *match_planes,
                                         const Match *matches, int width, int height);

// The block search with coarse twins: coarse[s] holds slot s's plane with
// every sample shifted right by `shift` (8 bits), for every searched slot and
// the target's; the ten matches are those of search_block.
using CoarseSearchKernel16 = void (*)(const Plane16 *const *planes, const Plane *const *coarse,
                                      int first, int end_slot, const Plane16 *reference_plane,
                                      const Plane *coarse_reference, int r, int c, int width,
                                      int height, CandidateSites sites, int shift, double scale,
                                      Match *matches);

struct KernelTable16 {
    KernelPath path;
    int max_value;  // samples are 0 .. max_value
    double scale;   // max_value / 255.0: distances are in 8-bit units
    // Samples >> coarse_shift fit 8 bits; search_block_coarse is null where
    // the path has none (then no coarse twins are kept).
    int coarse_shift;
    CoarseSearchKernel16 search_block_coarse;
    SearchKernel16 search_block;
    PatchDistanceKernel16 patch_distance;
    PatchSumsKernel16 patch_sums;
    NeighbourFusionKernel16 fuse_neighbour;
    BlockNeighboursKernel16 fuse_block_neighbours;
    ReferenceFusionKernel16 fuse_reference;
    // The fusion's weight of each patch sum below sum_weight_count
    // (fill_sum_weights16), read by the fusions by sums: a session fills it
    // when it opens, so that no fusion computes or allocates one while it
    // runs.  Null (count 0), as init_kernels16 leaves it: each weight is
    // computed where it is needed.
    const float *sum_weights;
    unsigned sum_weight_count;
};

// How many sums a table of weights by sum holds at max_value: every sum
// whose distance can be at most 10, and one more.
unsigned sum_weights16_count(int max_value);
// Writes the sum_weights16_count(max_value) weights.
void fill_sum_weights16(float *weights, int max_value);

// Fills the 16-bit table for `path` and max_value; false, and the table
// untouched, when the path is not available or max_value is out of range.
bool init_kernels16(KernelTable16 *kernels, KernelPath path, int max_value);

// The table of each sample type, for code written once for both.
template <typename T>
struct KernelTableFor;
template <>
struct KernelTableFor<Plane> {
    using type = KernelTable;
};
template <>
struct KernelTableFor<Plane16> {
    using type = KernelTable16;
};
template <typename T>
using KernelTableOf = typename KernelTableFor<T>::type;

// "plain", "portable", "avx2".
const char *kernel_path_name(KernelPath path);

// The two neighbour fusions (refine/fusion.cpp): the plain one, one
// patch_distance and fuse_matches per match; and the one that takes the ten
// sums from the table's patch_sums and fuses by sum.
std::uint8_t fuse_neighbour_plain(const KernelTable &kernels, const Plane *target, int nr, int nc,
                                  const Plane *const *match_planes, const Match *matches,
                                  int width, int height);
std::uint8_t fuse_neighbour_by_sums(const KernelTable &kernels, const Plane *target, int nr, int nc,
                                    const Plane *const *match_planes, const Match *matches,
                                    int width, int height);

// The block's neighbours one by one through the table's fuse_neighbour, those
// outside the frame left out: the plain fuse_block_neighbours.
void fuse_block_neighbours_in_turn(const KernelTable &kernels, Plane *target, int r, int c,
                                   const Plane *const *match_planes, const Match *matches,
                                   int width, int height);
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

// The same with AVX2 for the blocks where block_neighbours_inside holds
// (refine/x86/fuse_neighbours_avx2.cpp); may only run where
// kernel_path_available(KernelPath::avx2).
void fuse_block_neighbours_avx2(const KernelTable &kernels, Plane *target, int r, int c,
                                const Plane *const *match_planes, const Match *matches, int width,
                                int height);

// The 16-bit neighbour fusions, likewise.
Plane16 fuse_neighbour16_plain(const KernelTable16 &kernels, const Plane16 *target, int nr, int nc,
                               const Plane16 *const *match_planes, const Match *matches,
                               int width, int height);
// fuse_matches16 at the table's maxval, the plain reference fusion.
Plane16 fuse_reference16_plain(const KernelTable16 &kernels, const Plane16 *values, int count,
                               Plane16 current, const float *distances);
// fuse_matches16 with the table's weights by patch sum (refine/fusion.cpp):
// each distance that is one of a sum's takes that sum's weight.
Plane16 fuse_matches16_by_sums(const KernelTable16 &kernels, const Plane16 *values, int count,
                               Plane16 current, const float *distances);
// fuse_matches16 (refine/refine.h) on the distances distance16_of_sum(sums[k])
// at the table's scale, with its weights by sum.
Plane16 fuse_match_sums16(const KernelTable16 &kernels, const Plane16 *values, const int *sums,
                          int count, Plane16 current);
Plane16 fuse_neighbour16_by_sums(const KernelTable16 &kernels, const Plane16 *target, int nr,
                                 int nc, const Plane16 *const *match_planes,
                                 const Match *matches, int width, int height);
void fuse_block_neighbours16_in_turn(const KernelTable16 &kernels, Plane16 *target, int r, int c,
                                     const Plane16 *const *match_planes, const Match *matches,
                                     int width, int height);
// The same with AVX2 for the blocks where block_neighbours_inside holds
// (refine/x86/patch_sums16_avx2.cpp), likewise.
void fuse_block_neighbours16_avx2(const KernelTable16 &kernels, Plane16 *target, int r, int c,
                                  const Plane16 *const *match_planes, const Match *matches,
                                  int width, int height);
