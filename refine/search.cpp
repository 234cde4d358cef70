/*
 * Finds the ten candidates closest to a reference patch by trying every allowed mosaic site in the
 * search window of each slot. A shared scan walks slots, rows and columns in a fixed order and
 * inserts each distance into a sorted list, so that order settles ties. The 8-bit and 16-bit entry
 * points differ only in the distance function they hand to the scan.
 */
#include "refine/search.h"

#include <algorithm>
#include <cstdint>

#include "refine/refine.h"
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
    // With distances 1, 2, 2, 5 and a new 2, k stops at 3 and the newcomer goes in before the 5.
    int k = 0;
    while (k < MATCH_COUNT && !(matches[k].distance > d))
        k++;
    if (k == MATCH_COUNT)
        return;
    // Moves entries from the end backwards, so each is copied before it is overwritten; the old
    // tenth drops out.
    for (int m = MATCH_COUNT - 1; m > k; m--)
        matches[m] = matches[m - 1];
    matches[k] = Match{d, row_offset, column_offset, slot};
}

// The plain scan: `distance(plane, i, j)` is the candidate's patch distance.
template <typename T, typename Distance>
void search_block_scan(const T *const *planes, int first, int end_slot, int r, int c, int width,
                       int height, CandidateSites sites, Distance distance, Match *matches)
{
    // The placeholder exceeds any real distance, so the first ten candidates always enter. With
    // fewer candidates, the remaining entries stay as placeholders at the end.
    for (int k = 0; k < MATCH_COUNT; k++)
        matches[k] = Match{1000000.0f, 0, 0, 0};

    CandidateGrid grid = candidate_grid(sites);
    // The lower limit is exclusive: r = 40 in a tall plane scans rows 25 to 54. Near the border it
    // is height - 1, so the plane's last row is never a candidate, and likewise the last column.
    int top = std::max(0, r - SEARCH_REACH), bottom = std::min(r + SEARCH_REACH, height - 1);
    int left = std::max(0, c - SEARCH_REACH), right = std::min(c + SEARCH_REACH, width - 1);
    int row_start = grid.row_step == 2 ? first_at_or_after(top, grid.row_parity) : top;

    for (int s = first; s < end_slot; s++) {
        const T *plane = planes[s];
        for (int i = row_start; i < bottom; i += grid.row_step) {
            // A negative column_parity means the sites alternate by row: row 25 takes odd columns,
            // row 26 even ones.
            int parity = grid.column_parity < 0 ? (i & 1) : grid.column_parity;
            for (int j = first_at_or_after(left, parity); j < right; j += 2) {
                float d = distance(plane, i, j);
                rank_candidate(matches, d, i - r, j - c, s);
            }
        }
    }
}

}  // namespace

void search_block_plain(const Plane *const *planes, int first, int end_slot,
                        const Plane *reference_plane, int r, int c, int width, int height,
                        CandidateSites sites, Match *matches)
{
    search_block_scan(
        planes, first, end_slot, r, c, width, height, sites,
        [&](const Plane *plane, int i, int j) {
            // Only the candidate's centre has to lie in the plane, as patch_distance reflects the
            // indices of a patch that crosses a border.
            return patch_distance(reference_plane, r, c, plane, i, j, width, height, PATCH_SIZE);
        },
        matches);
}

void search_block16_plain(const Plane16 *const *planes, int first, int end_slot,
                          const Plane16 *reference_plane, int r, int c, int width, int height,
                          CandidateSites sites, double scale, Match *matches)
{
    search_block_scan(
        planes, first, end_slot, r, c, width, height, sites,
        [&](const Plane16 *plane, int i, int j) {
            // Passes scale on, so the ranked distances are in 8-bit units.
            return patch_distance16(reference_plane, r, c, plane, i, j, width, height, PATCH_SIZE,
                                    scale);
        },
        matches);
}
