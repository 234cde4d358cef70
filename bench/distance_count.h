// How many patch distances the refinement evaluates: the candidates of every
// block search in every searched slot, and ten for each neighbour in the frame.
// The blocks are those the refinement visits (refine/blocks.h, through the
// wavefront's list of block rows) and the candidates those of the searches'
// own window (refine/search_fast.h).
#pragma once

#include <vector>

#include "refine/blocks.h"
#include "refine/search.h"
#include "refine/search_fast.h"
#include "refine/wavefront.h"

// The candidates of one block search around (r, c) in one slot.
inline long long block_candidates(int r, int c, int width, int height, CandidateSites sites)
{
    const search_detail::SearchWindow w = search_detail::search_window(r, c, width, height, sites);
    long long candidates = 0;
    for (int i = w.row_start; i < w.bottom; i += w.row_step)
        candidates += search_detail::row_candidates(w, i);
    return candidates;
}

inline long long refine_distance_count(int width, int height, int searched_slots,
                                       CandidateSites sites)
{
    const PassList list = passes_of(sites);
    std::vector<BlockRow> rows((std::size_t)max_block_rows(height));
    const int row_count = list_block_rows(list.passes, list.count, width, height, rows.data());
    long long count = 0;
    for (int k = 0; k < row_count; k++) {
        const int r = rows[k].row;
        for (int b = 0; b < rows[k].blocks; b++) {
            const int c = rows[k].column + b * BLOCK_STEP;
            count += block_candidates(r, c, width, height, sites) * searched_slots;
            // Each neighbour inside the frame fuses with fresh distances to
            // all ten matches.
            for (int nr = r - 2; nr <= r + 2; nr += 2)
                for (int nc = c - 2; nc <= c + 2; nc += 2)
                    if (!(nr == r && nc == c) && nr >= 0 && nr < height && nc >= 0 && nc < width)
                        count += MATCH_COUNT;
        }
    }
    return count;
}

inline long long frame_distance_count(int width, int height, int searched_slots)
{
    return refine_distance_count(width, height, searched_slots, CandidateSites::green) +
           refine_distance_count(width, height, searched_slots, CandidateSites::red) +
           refine_distance_count(width, height, searched_slots, CandidateSites::blue);
}
