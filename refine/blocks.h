// The block grid of the refinements: which references each pass visits, in
// which order, and one block's work.  Shared by the plain scan, the
// wavefront schedule, their tests and the benchmarks.
#pragma once

#include "refine/kernel_table.h"

// A pass visits the references start_row + 6i, start_column + 6j inside the
// frame's 3-sample border, row by row.
struct Pass {
    int start_row;
    int start_column;
};

constexpr int BLOCK_STEP = 6;
constexpr int MAX_PASSES = 3;

constexpr Pass GREEN_PASSES[] = {{2, 3}, {3, 2}};
constexpr Pass RED_PASSES[] = {{2, 2}, {3, 2}, {3, 3}};
constexpr Pass BLUE_PASSES[] = {{2, 2}, {2, 3}, {3, 3}};

struct PassList {
    const Pass *passes;
    int count;
};

inline PassList passes_of(CandidateSites sites)
{
    switch (sites) {
    case CandidateSites::red:
        return PassList{RED_PASSES, 3};
    case CandidateSites::blue:
        return PassList{BLUE_PASSES, 3};
    case CandidateSites::green:
    default:
        return PassList{GREEN_PASSES, 2};
    }
}

// Blocks in a row of a pass starting at column c0 (none when c0 >= width - 3).
inline int blocks_in_row(int c0, int width)
{
    return c0 < width - 3 ? (width - 3 - c0 + BLOCK_STEP - 1) / BLOCK_STEP : 0;
}

// One colour of one refinement: the block searches over the window's planes
// of that colour and the plane refined in place (the search's reference), of
// 8-bit or 16-bit samples, with the kernels that run them.
template <typename T>
struct Channel {
    BlockSearch<T> search;
    T *target;
    const KernelTable<T> *kernels;
    // The target's coarse twin (the search's coarse_reference), or null: kept
    // exact as the block's sites are written.
    Plane *coarse_target;
    bool auto_blend = false;  // fuse by refine/auto_blend.h
};

template <typename T>
inline Channel<T> channel_of(const WindowFrames<T> &frames, CandidateSites sites,
                             const KernelTable<T> &kernels)
{
    T *const *planes = sites == CandidateSites::green ? frames.green
                       : sites == CandidateSites::red ? frames.red
                                                      : frames.blue;
    Plane *const *coarse = sites == CandidateSites::green ? frames.coarse_green
                           : sites == CandidateSites::red ? frames.coarse_red
                                                          : frames.coarse_blue;
    Plane *coarse_target = coarse ? coarse[frames.target] : nullptr;
    T *target = planes[frames.target];
    const BlockSearch<T> search{planes,        frames.first,  frames.last, target,
                                frames.width,  frames.height, sites,       kernels.depth,
                                coarse,        coarse_target, kernels.coarse_shift};
    return Channel<T>{search, target, &kernels, coarse_target, frames.auto_blend};
}

// One search around the reference (r, c) and the fusion of its nine sites,
// each written at once so that later patches see it.
template <typename T>
void refine_block(const Channel<T> &ch, int r, int c);

extern template void refine_block(const Channel<Plane> &, int, int);
extern template void refine_block(const Channel<Plane16> &, int, int);
