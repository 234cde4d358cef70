// How many patch distances the refinement evaluates: the candidates of every
// block search in every searched slot, and ten for each neighbour in the frame.
#pragma once

#include "refine/search.h"
#include "refine/search_fast.h"

inline long long refine_distance_count(int width, int height, int searched_slots,
                                       CandidateSites sites)
{
    static const int passes[3][3][2] = {
        {{2, 3}, {3, 2}, {-1, -1}},  // green
        {{2, 2}, {3, 2}, {3, 3}},    // red
        {{2, 2}, {2, 3}, {3, 3}},    // blue
    };
    const int colour = sites == CandidateSites::green ? 0 : sites == CandidateSites::red ? 1 : 2;
    long long count = 0;
    for (int p = 0; p < 3 && passes[colour][p][0] >= 0; p++) {
        for (int r = passes[colour][p][0]; r < height - 3; r += 6) {
            for (int c = passes[colour][p][1]; c < width - 3; c += 6) {
                search_detail::SearchWindow w = search_detail::search_window(r, c, width, height, sites);
                long long candidates = 0;
                for (int i = w.row_start; i < w.bottom; i += w.row_step)
                    candidates += search_detail::row_candidates(w, i);
                count += candidates * searched_slots;
                for (int nr = r - 2; nr <= r + 2; nr += 2)
                    for (int nc = c - 2; nc <= c + 2; nc += 2)
                        if (!(nr == r && nc == c) && nr >= 0 && nr < height && nc >= 0 && nc < width)
                            count += MATCH_COUNT;
            }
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
