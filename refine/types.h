// What every file of the refinement shares: its sizes, a match, the kinds of
// candidate sites, the window's planes and one block search's inputs.  The
// bottom of the folder: it includes nothing of it.
#pragma once

#include "common/depth.h"
#include "common/plane.h"

constexpr int MATCH_COUNT = 10;
constexpr int PATCH_SIZE = 7;
constexpr int PATCH_AREA = PATCH_SIZE * PATCH_SIZE;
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

// What a refinement sees of the frame window: each slot's plane of each
// colour, the slots it searches (first .. last - 1; the newest, `last`, never)
// and the slot it refines in place.
template <typename T>
struct WindowFrames {
    T *const *red;
    T *const *green;
    T *const *blue;
    int first;
    int target;
    int last;
    int width;
    int height;
    // The coarse twins of each slot's planes (see the coarse search in
    // refine/x86/kernels_x86.h), or null: kept for 16-bit windows only.
    Plane *const *coarse_red = nullptr;
    Plane *const *coarse_green = nullptr;
    Plane *const *coarse_blue = nullptr;
    // Fusions as refine/auto_blend.h weighs them instead of the plain ones.
    bool auto_blend = false;
};

// One colour's block searches: the candidates of `sites` in slots first ..
// end_slot - 1 around a reference of `reference` are ranked into ten matches
// in ascending distance; among equal distances the one met first ranks
// first.  Every search kernel gives the same ten matches in the same order.
// The coarse twins (`coarse` of each slot, `coarse_reference` of the
// reference's plane, samples >> coarse_shift) are read by the coarse search
// alone; the other searches leave them aside.
template <typename T>
struct BlockSearch {
    const T *const *planes;
    int first, end_slot;
    const T *reference;
    int width, height;
    CandidateSites sites;
    Depth<T> depth = Depth<T>();
    const Plane *const *coarse = nullptr;
    const Plane *coarse_reference = nullptr;
    int coarse_shift = 0;
};
