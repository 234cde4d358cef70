// The refinement's kernel table: one entry per kernel, filled once from the
// chosen path when a session opens and carried by it, so that no hot loop
// tests a flag or compares pointers.  The plain path is the truth; the other
// paths give the same bytes.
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

struct KernelTable {
    KernelPath path;
    SearchKernel search_block;
    PatchDistanceKernel patch_distance;
    PatchSumsKernel patch_sums;
    NeighbourFusionKernel fuse_neighbour;
};

// Whether this build and this processor can run the path.
bool kernel_path_available(KernelPath path);
// The fastest path this processor runs: what a session takes by default.
KernelPath fastest_kernel_path();
// Fills the table for `path`; false, and the table untouched, when the path
// is not available.
bool init_kernels(KernelTable *kernels, KernelPath path);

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
