#include "refine/refine.h"

#include <cstddef>

#include "refine/auto_blend.h"
#include "refine/blocks.h"
#include "refine/search.h"

namespace {

// What differs between the sample types: the search's and the reference
// fusion's calls.
inline void search_of(const Channel &ch, int r, int c, Match *matches)
{
    ch.kernels->search_block(ch.planes, ch.first, ch.end_slot, ch.target, r, c, ch.width,
                             ch.height, ch.sites, matches);
}

inline void search_of(const Channel16 &ch, int r, int c, Match *matches)
{
    if (ch.coarse && ch.kernels->search_block_coarse) {
        ch.kernels->search_block_coarse(ch.planes, ch.coarse, ch.first, ch.end_slot, ch.target,
                                        ch.coarse_target, r, c, ch.width, ch.height, ch.sites,
                                        ch.kernels->coarse_shift, ch.kernels->scale, matches);
        return;
    }
    ch.kernels->search_block(ch.planes, ch.first, ch.end_slot, ch.target, r, c, ch.width,
                             ch.height, ch.sites, ch.kernels->scale, matches);
}

inline void update_coarse(const Channel &, int, int) {}

// The target's coarse twin takes the block's new samples, so that later
// searches bound them right.
inline void update_coarse(const Channel16 &ch, int r, int c)
{
    if (!ch.coarse_target)
        return;
    const int shift = ch.kernels->coarse_shift;
    for (int nr = r - 2; nr <= r + 2; nr += 2)
        for (int nc = c - 2; nc <= c + 2; nc += 2)
            if (nr >= 0 && nr < ch.height && nc >= 0 && nc < ch.width) {
                const std::size_t at = (std::size_t)nr * ch.width + nc;
                ch.coarse_target[at] = (Plane)(ch.target[at] >> shift);
            }
}

inline Plane fuse_of(const Channel &, const Plane *values, Plane current, const float *distances)
{
    return fuse_matches(values, MATCH_COUNT, current, distances);
}

inline Plane16 fuse_of(const Channel16 &ch, const Plane16 *values, Plane16 current,
                       const float *distances)
{
    return ch.kernels->fuse_reference(*ch.kernels, values, MATCH_COUNT, current, distances);
}

template <typename T>
void refine_block_of(const ChannelOf<T> &ch, int r, int c)
{
    const int width = ch.width, height = ch.height;
    T *target = ch.target;
    const KernelTableOf<T> &kernels = *ch.kernels;
    Match matches[MATCH_COUNT];
    T values[MATCH_COUNT];
    float distances[MATCH_COUNT];

    search_of(ch, r, c, matches);
    if (ch.auto_blend) {
        auto_fuse_block(ch, r, c, matches);
        update_coarse(ch, r, c);
        return;
    }

    // The reference is fused from the candidates' own centres.
    for (int k = 0; k < MATCH_COUNT; k++) {
        const T *plane = ch.planes[matches[k].slot];
        values[k] = plane[(std::size_t)(r + matches[k].row_offset) * width +
                          (c + matches[k].column_offset)];
        distances[k] = matches[k].distance;
    }
    target[(std::size_t)r * width + c] =
        fuse_of(ch, values, target[(std::size_t)r * width + c], distances);

    // Each neighbour reuses the displacements with fresh distances.
    const T *match_planes[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        match_planes[k] = ch.planes[matches[k].slot];
    kernels.fuse_block_neighbours(kernels, target, r, c, match_planes, matches, width, height);
    update_coarse(ch, r, c);
}

template <typename T>
void refine_channel(const ChannelOf<T> &ch)
{
    const PassList list = passes_of(ch.sites);
    for (int p = 0; p < list.count; p++)
        for (int r = list.passes[p].start_row; r < ch.height - 3; r += BLOCK_STEP)
            for (int c = list.passes[p].start_column; c < ch.width - 3; c += BLOCK_STEP)
                refine_block(ch, r, c);
}

}  // namespace

void refine_block(const Channel &ch, int r, int c)
{
    refine_block_of(ch, r, c);
}

void refine_block(const Channel16 &ch, int r, int c)
{
    refine_block_of(ch, r, c);
}

void refine_green(const WindowFrames &frames, const KernelTable &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::green, kernels));
}

void refine_red(const WindowFrames &frames, const KernelTable &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::red, kernels));
}

void refine_blue(const WindowFrames &frames, const KernelTable &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::blue, kernels));
}

void refine_green(const WindowFrames16 &frames, const KernelTable16 &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::green, kernels));
}

void refine_red(const WindowFrames16 &frames, const KernelTable16 &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::red, kernels));
}

void refine_blue(const WindowFrames16 &frames, const KernelTable16 &kernels)
{
    refine_channel(channel_of(frames, CandidateSites::blue, kernels));
}
