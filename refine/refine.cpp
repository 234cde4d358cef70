#include "refine/refine.h"

#include <cstddef>

#include "refine/blocks.h"
#include "refine/search.h"

void refine_block(const Channel &ch, int r, int c)
{
    const int width = ch.width, height = ch.height;
    Plane *target = ch.target;
    const KernelTable &kernels = *ch.kernels;
    Match matches[MATCH_COUNT];
    std::uint8_t values[MATCH_COUNT];
    float distances[MATCH_COUNT];

    kernels.search_block(ch.planes, ch.first, ch.end_slot, target, r, c, width, height, ch.sites,
                         matches);

    // The reference is fused from the candidates' own centres.
    for (int k = 0; k < MATCH_COUNT; k++) {
        const Plane *plane = ch.planes[matches[k].slot];
        values[k] = plane[(std::size_t)(r + matches[k].row_offset) * width +
                          (c + matches[k].column_offset)];
        distances[k] = matches[k].distance;
    }
    target[(std::size_t)r * width + c] =
        fuse_matches(values, MATCH_COUNT, target[(std::size_t)r * width + c], distances);

    // Each neighbour reuses the displacements with fresh distances.
    const Plane *match_planes[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        match_planes[k] = ch.planes[matches[k].slot];
    for (int nr = r - 2; nr <= r + 2; nr += 2) {
        for (int nc = c - 2; nc <= c + 2; nc += 2) {
            if (nr == r && nc == c)
                continue;
            if (nr < 0 || nr >= height || nc < 0 || nc >= width)
                continue;
            target[(std::size_t)nr * width + nc] =
                kernels.fuse_neighbour(kernels, target, nr, nc, match_planes, matches, width, height);
        }
    }
}

namespace {

void refine_channel(const Channel &ch)
{
    const PassList list = passes_of(ch.sites);
    for (int p = 0; p < list.count; p++)
        for (int r = list.passes[p].start_row; r < ch.height - 3; r += BLOCK_STEP)
            for (int c = list.passes[p].start_column; c < ch.width - 3; c += BLOCK_STEP)
                refine_block(ch, r, c);
}

}  // namespace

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
