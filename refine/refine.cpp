/*
 * Refines one colour channel of a frame in place, block by block. refine_channel walks the passes
 * of the channel's sites, and refine_block searches each reference's matches once, fuses the
 * reference, then fuses the eight neighbours with the same displacements. Blocks write straight
 * into the target, so the order of passes, blocks and sites is part of the result. Where a coarse
 * twin is kept, it is updated after each block to stay in step with the target.
 */
#include "refine/refine.h"

#include <cstddef>

#include "refine/auto_blend.h"
#include "refine/blocks.h"

namespace {

// The target's coarse twin takes the block's new samples, so that later
// searches bound them right.
template <typename T>
inline void update_coarse(const Channel<T> &ch, int r, int c)
{
    // 8-bit planes have no coarse twin, so for them the function compiles to nothing.
    if constexpr (sizeof(T) == 2) {
        if (!ch.coarse_target)
            return;
        const int shift = ch.search.coarse_shift, width = ch.search.width;
        // Steps of 2 visit the nine sites of the block, the reference and its eight neighbours;
        // those outside the frame are skipped, as no sample was written there.
        for (int nr = r - 2; nr <= r + 2; nr += 2)
            for (int nc = c - 2; nc <= c + 2; nc += 2)
                if (nr >= 0 && nr < ch.search.height && nc >= 0 && nc < width) {
                    const std::size_t at = (std::size_t)nr * width + nc;
                    // With a max_value of 1023 the shift is 2, so 1023 becomes 255 and fits the
                    // 8-bit twin.
                    ch.coarse_target[at] = (Plane)(ch.target[at] >> shift);
                }
    }
}

template <typename T>
void refine_channel(const Channel<T> &ch)
{
    const PassList list = passes_of(ch.search.sites);
    // The bounds keep three samples below and to the right of each reference: at height 20 the
    // last possible row is 16, whose 7 x 7 patch ends at row 19.
    for (int p = 0; p < list.count; p++)
        for (int r = list.passes[p].start_row; r < ch.search.height - 3; r += BLOCK_STEP)
            for (int c = list.passes[p].start_column; c < ch.search.width - 3; c += BLOCK_STEP)
                refine_block(ch, r, c);
}

}  // namespace

template <typename T>
void refine_block(const Channel<T> &ch, int r, int c)
{
    const int width = ch.search.width, height = ch.search.height;
    T *target = ch.target;
    const KernelTable<T> &kernels = *ch.kernels;
    Match matches[MATCH_COUNT];
    T values[MATCH_COUNT];
    float distances[MATCH_COUNT];

    // Must fill all MATCH_COUNT entries, since the loops below read each of them without a count.
    kernels.search_block(ch.search, r, c, matches);
    if (ch.auto_blend) {
        auto_fuse_block(ch, r, c, matches);
        // Both ways out of this function need this call, or the twin would lag behind the target.
        update_coarse(ch, r, c);
        return;
    }

    // The reference is fused from the candidates' own centres: here the
    // fused value replaces the spatial estimate.
    for (int k = 0; k < MATCH_COUNT; k++) {
        const T *plane = ch.search.planes[matches[k].slot];
        values[k] = plane[(std::size_t)(r + matches[k].row_offset) * width +
                          (c + matches[k].column_offset)];
        distances[k] = matches[k].distance;
    }
    T &reference = target[(std::size_t)r * width + c];
    // The right side still reads the old sample as the current value; the fused one replaces it
    // afterwards.
    reference = kernels.fuse_reference(kernels, values, MATCH_COUNT, reference, distances);

    // Each neighbour reuses the displacements with fresh distances.
    const T *match_planes[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        match_planes[k] = ch.search.planes[matches[k].slot];
    // Runs after the reference is written: a neighbour lies 2 samples away and its patch reaches
    // 3, so its fresh distances take in the new reference value. Swapping the two steps would
    // change the output.
    kernels.fuse_block_neighbours(kernels, target, r, c, match_planes, matches, width, height);
    update_coarse(ch, r, c);
}

// The three colour entries differ only in the candidate sites they pass on.
template <typename T>
void refine_green(const WindowFrames<T> &frames, const KernelTable<T> &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::green, kernels));
}

template <typename T>
void refine_red(const WindowFrames<T> &frames, const KernelTable<T> &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::red, kernels));
}

template <typename T>
void refine_blue(const WindowFrames<T> &frames, const KernelTable<T> &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::blue, kernels));
}

#define CORVANE_REFINE_OF(T)                                                                 \
    template void refine_block(const Channel<T> &, int, int);                                 \
    template void refine_green(const WindowFrames<T> &, const KernelTable<T> &);              \
    template void refine_red(const WindowFrames<T> &, const KernelTable<T> &);                \
    template void refine_blue(const WindowFrames<T> &, const KernelTable<T> &);
CORVANE_REFINE_OF(Plane)
CORVANE_REFINE_OF(Plane16)
