// Internals of the refinement shared by its kernels, their checkers and
// benchmarks.
#pragma once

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
void search_block(const Plane *const *planes, int first, int end_slot, const Plane *reference_plane,
                  int r, int c, int width, int height, CandidateSites sites, Match *matches);

// The plain scalar search, the reference for every faster one.
void search_block_scalar(const Plane *const *planes, int first, int end_slot,
                         const Plane *reference_plane, int r, int c, int width, int height,
                         CandidateSites sites, Match *matches);

// Patch distance with every index mirrored, for patches that touch a border.
float patch_distance_mirrored(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                              int col_b, int width, int height, int size);
