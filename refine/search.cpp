/*
 * Exhaustive search for the patches nearest to one block: each candidate site in the window of
 * each slot gets a full patch_distance, and insertion into a sorted list keeps the best. Slots,
 * rows and columns are visited in ascending order, which settles the order of equal distances.
 */
#include "refine/search.h"

#include <algorithm>

#include "refine/search_fast.h"

namespace {

using search_detail::candidate_grid;
using search_detail::CandidateGrid;
using search_detail::first_at_or_after;

// Ranks (d, ...) into the sorted list: it goes before the first match whose
// distance is strictly greater, so earlier candidates win ties and a tie with
// the tenth match is not taken.
inline void rank_candidate(Match *matches, float d, int row_offset, int column_offset, int slot)
{
    int k = 0;
    // With distances 1, 2, 2, 5 and d = 2, k stops at 3, behind both equals.
    while (k < MATCH_COUNT && !(matches[k].distance > d))
        k++;
    if (k == MATCH_COUNT)
        return;
    // Runs from the end so each entry is copied before it is overwritten.
    for (int m = MATCH_COUNT - 1; m > k; m--)
        matches[m] = matches[m - 1];
    matches[k] = Match{d, row_offset, column_offset, slot};
}

}  // namespace

template <typename T>
void search_block_plain(const BlockSearch<T> &b, int r, int c, Match *matches)
{
    // Places left unfilled when candidates run short keep this distance.
    for (int k = 0; k < MATCH_COUNT; k++)
        matches[k] = Match{1000000.0f, 0, 0, 0};

    const CandidateGrid grid = candidate_grid(b.sites);
    // Bottom and right are exclusive, so offsets stop at SEARCH_REACH - 1.
    const int top = std::max(0, r - SEARCH_REACH), bottom = std::min(r + SEARCH_REACH, b.height - 1);
    const int left = std::max(0, c - SEARCH_REACH), right = std::min(c + SEARCH_REACH, b.width - 1);
    const int row_start = grid.row_step == 2 ? first_at_or_after(top, grid.row_parity) : top;

    for (int s = b.first; s < b.end_slot; s++) {
        const T *plane = b.planes[s];
        for (int i = row_start; i < bottom; i += grid.row_step) {
            // On green sites with left = 3, row 6 starts at column 4 and row 7 at 3.
            const int parity = grid.column_parity < 0 ? (i & 1) : grid.column_parity;
            for (int j = first_at_or_after(left, parity); j < right; j += 2) {
                const float d = patch_distance(b.reference, r, c, plane, i, j, b.width, b.height,
                                               PATCH_SIZE, b.depth);
                rank_candidate(matches, d, i - r, j - c, s);
            }
        }
    }
}

template void search_block_plain(const BlockSearch<Plane> &, int, int, Match *);
template void search_block_plain(const BlockSearch<Plane16> &, int, int, Match *);
