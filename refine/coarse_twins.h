// The coarse twins of a 16-bit window's planes, for the coarse search: each
// plane's samples >> shift in 8 bits, found by the plane's pointer (the slots
// hand their planes on as the window moves), with whether the twin still
// matches its plane.
#pragma once

#include "common/plane.h"

// Three planes for each of a window's nine slots.
constexpr int COARSE_TWIN_CAPACITY = 27;

struct CoarseTwins {
    int shift;
    int count;  // 0: none kept
    const Plane16 *of[COARSE_TWIN_CAPACITY];
    Plane *twin[COARSE_TWIN_CAPACITY];
    bool fresh[COARSE_TWIN_CAPACITY];
};

// Rows first .. end - 1 of a coarse twin from its plane.
void coarsen_rows(const Plane16 *plane, Plane *twin, int width, int first, int end, int shift);

// A twin for each of the `count` planes (at most COARSE_TWIN_CAPACITY), each
// stale until first asked for.  False, and none kept, when one cannot be
// allocated: the refinement then runs without them.
bool init_coarse_twins(CoarseTwins *c, const Plane16 *const *planes, int count, int width,
                       int height, int shift);

// The plane was written (a new frame's estimate goes in).
void mark_coarse_stale(CoarseTwins *c, const Plane16 *plane);

// The twin of `plane`, made anew from it if it no longer matches; null where
// the plane has none.
Plane *fresh_twin(CoarseTwins *c, const Plane16 *plane, int width, int height);

void release_coarse_twins(CoarseTwins *c);
