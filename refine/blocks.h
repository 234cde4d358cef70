// The block grid of the refinements: which references each pass visits, in
// which order, and one block's work.  Shared by the plain scan, the
// wavefront schedule, their tests and the benchmarks.
#pragma once

#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"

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

// One colour of one refinement: the planes searched and the one refined, of
// 8-bit or 16-bit samples.
template <typename T>
struct ChannelOf {
    T *const *planes;
    int first, end_slot;  // searched slots: first .. end_slot - 1
    T *target;
    int width, height;
    CandidateSites sites;
    const KernelTableOf<T> *kernels;
    // The slots' coarse twins, or null; the target's is kept exact as the
    // block's sites are written.
    Plane *const *coarse = nullptr;
    Plane *coarse_target = nullptr;
    bool auto_blend = false;  // fuse by refine/auto_blend.h
};
using Channel = ChannelOf<Plane>;
using Channel16 = ChannelOf<Plane16>;

template <typename T>
inline ChannelOf<T> channel_of(const WindowFramesOf<T> &frames, CandidateSites sites,
                               const KernelTableOf<T> &kernels)
{
    T *const *planes = sites == CandidateSites::green ? frames.green
                       : sites == CandidateSites::red ? frames.red
                                                      : frames.blue;
    Plane *const *coarse = sites == CandidateSites::green ? frames.coarse_green
                           : sites == CandidateSites::red ? frames.coarse_red
                                                          : frames.coarse_blue;
    return ChannelOf<T>{planes,        frames.first, frames.last, planes[frames.target],
                        frames.width,  frames.height, sites,      &kernels,
                        coarse,        coarse ? coarse[frames.target] : nullptr,
                        frames.auto_blend};
}

// One search around the reference (r, c) and the fusion of its nine sites,
// each written at once so that later patches see it.
void refine_block(const Channel &ch, int r, int c);
void refine_block(const Channel16 &ch, int r, int c);
