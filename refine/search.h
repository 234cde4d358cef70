// Internals of the refinement shared by its kernels, their checkers and
// benchmarks.
#pragma once

#include <cstdint>

#include "common/plane.h"

constexpr int MATCH_COUNT = 10;
constexpr int PATCH_SIZE = 7;
// The search window reaches SEARCH_REACH rows and columns up and left of the
// reference and SEARCH_REACH - 1 down and right.
constexpr int SEARCH_REACH = 15;

struct Match {
    float distance;
    int row_offset;     // candidate row minus reference row
    int column_offset;  // candidate column minus reference column
    int slot;           // window slot of the candidate
};

// Which mosaic sites a search takes as candidates.
enum class CandidateSites { green, red, blue };

// One block search: the candidates of `sites` in slots first .. end_slot - 1
// around the reference (r, c) of `reference_plane`, ranked into ten matches in
// ascending distance; among equal distances the one met first ranks first.
// Every path below gives the same ten matches in the same order; a session
// calls the one of its kernel table.

// The plain search, one patch_distance per candidate: the truth every other
// path is checked against (refine/search.cpp).
void search_block_plain(const Plane *const *planes, int first, int end_slot,
                        const Plane *reference_plane, int r, int c, int width, int height,
                        CandidateSites sites, Match *matches);

// Exact fast searches: they rank by the integer sum of absolute differences.
// The portable one builds everywhere (refine/search_portable.cpp); the AVX2
// one (refine/x86/search_avx2.cpp) may only run where
// kernel_path_available(KernelPath::avx2).
void search_block_portable(const Plane *const *planes, int first, int end_slot,
                           const Plane *reference_plane, int r, int c, int width, int height,
                           CandidateSites sites, Match *matches);
void search_block_avx2(const Plane *const *planes, int first, int end_slot,
                       const Plane *reference_plane, int r, int c, int width, int height,
                       CandidateSites sites, Match *matches);

// The patch sums of every candidate of one block search as the AVX2 search
// computes them, before it ranks any: in scan order (slot, row, column) into
// `sums` unless it is null.  Returns the number of candidates, or -1 where
// this build has no AVX2 search; may only run where
// kernel_path_available(KernelPath::avx2).  For the kernel's checker test
// and benchmark.
int block_sums_avx2(const Plane *const *planes, int first, int end_slot,
                    const Plane *reference_plane, int r, int c, int width, int height,
                    CandidateSites sites, int *sums);

// Whether this processor runs AVX2 code (false where this build has none).
bool cpu_has_avx2();

// patch_distance (refine/refine.h) for patches inside the plane with SSE2,
// two patch rows per SAD, and the plain loop for the rest
// (refine/x86/patch_distance_sse2.cpp; the plain function where this build
// has no SSE2).
float patch_distance_sse2(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                          int col_b, int width, int height, int size);

// Patch distance with every index mirrored, for patches that touch a border.
float patch_distance_mirrored(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                              int col_b, int width, int height, int size);

// The sum of absolute differences of two size x size patches, every index
// mirrored (at most 49 * 255 for the refinement's patches).
int patch_sum_mirrored(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                       int width, int height, int size);

// The sums of absolute differences (not yet divided by 49) of the 7 x 7
// patch of `a` around (row_a, col_a) against those of b[k] around (rows_b[k],
// cols_b[k]), k < count, every index mirrored as patch_distance mirrors it:
// the neighbour fusions' ten fresh distances at once.  patch_sums_plain is
// the truth; patch_sums_sse2 loads patch A once and sums the patches inside
// with SSE2 (refine/x86/patch_distance_sse2.cpp).
void patch_sums_sse2(const Plane *a, int row_a, int col_a, const Plane *const *b,
                     const int *rows_b, const int *cols_b, int count, int width, int height,
                     int *sums);
void patch_sums_plain(const Plane *a, int row_a, int col_a, const Plane *const *b,
                      const int *rows_b, const int *cols_b, int count, int width, int height,
                      int *sums);

// Patch sums up to WEIGHTED_SUMS - 1 = 490 give a distance of at most 10.
constexpr int WEIGHTED_SUMS = 10 * PATCH_SIZE * PATCH_SIZE + 1;

// The weight fuse_matches gives the distance of each patch sum below
// WEIGHTED_SUMS, and at WEIGHTED_SUMS a 0 for every greater sum: a match of
// weight 0 adds nothing to the fusion's sums and never becomes its best
// weight, so it gives the bytes of leaving the match out.
const float *fusion_weights_by_sum();

// fuse_matches on the distances distance_of_sum(sums[k]), the weights taken
// straight from the table by sum.
std::uint8_t fuse_match_sums(const std::uint8_t *values, const int *sums, int count,
                             std::uint8_t current);

// The 16-bit twins.  A distance is in 8-bit units whatever the maxval M: the
// sum of absolute differences divided by 49 * scale, scale = M / 255.0, in
// double and rounded once to single precision (sum / 49 exactly at M = 255).
// Sums are at most 49 * 65535; neighbouring sums stay more than one single
// apart after the division (their distances differ by more than 2^-14,
// the spacing below 256 is 2^-16), so ranking by the sum is still ranking by
// the distance.
void search_block16_plain(const Plane16 *const *planes, int first, int end_slot,
                          const Plane16 *reference_plane, int r, int c, int width, int height,
                          CandidateSites sites, double scale, Match *matches);
void search_block16_portable(const Plane16 *const *planes, int first, int end_slot,
                             const Plane16 *reference_plane, int r, int c, int width, int height,
                             CandidateSites sites, double scale, Match *matches);
float patch_distance16(const Plane16 *a, int row_a, int col_a, const Plane16 *b, int row_b,
                       int col_b, int width, int height, int size, double scale);
int patch_sum_mirrored16(const Plane16 *a, int row_a, int col_a, const Plane16 *b, int row_b,
                         int col_b, int width, int height, int size);
void patch_sums16_plain(const Plane16 *a, int row_a, int col_a, const Plane16 *const *b,
                        const int *rows_b, const int *cols_b, int count, int width, int height,
                        int *sums);

// The distance of a size x size patch pair of 16-bit samples whose absolute
// differences add up to `sum`.
inline float distance16_of_sum(int sum, int size, double scale)
{
    return (float)((double)sum / ((double)(size * size) * scale));
}

// The distance of a 7 x 7 patch pair whose absolute differences add up to
// `sum`.  Every sum is at most 49 * 255 = 12495, and sums 1/49 apart stay
// apart after one rounding to single precision (its spacing below 256 is at
// most 2^-16), so the rounding keeps distinct sums distinct and in order:
// ranking by the sum is ranking by the distance.  For every such sum the
// product with the double nearest 1/49 rounds to the same single as the
// quotient (the checker test goes through all of them), and costs less.
inline float distance_of_sum(int sum)
{
    return (float)((double)sum * (1.0 / (double)(PATCH_SIZE * PATCH_SIZE)));
}
