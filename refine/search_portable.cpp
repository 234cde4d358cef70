// The portable exact search: plain C++ for any processor, ranked by integer
// sums, a candidate abandoned once its partial sum reaches the bound.
#include <cstdint>

#include "refine/search.h"
#include "refine/search_fast.h"

namespace {

using namespace search_detail;

// The portable exact search: the scalar scan order and tie rule, ranked by
// integer sums, with each candidate abandoned as soon as its partial sum
// reaches the tenth match's sum.
void search_slot_portable(const SourceRows &source, const SearchWindow &w,
                          const std::uint8_t reference[PATCH_SIZE][8], int r, int c, int slot,
                          MatchList *list)
{
    for (int i = w.row_start; i < w.bottom; i += w.row_step) {
        const int j0 = first_column(w, i), n = row_candidates(w, i);
        const int k = i - w.top;  // source row of the patches' first row
        for (int m = 0; m < n; m++) {
            const int x = j0 + 2 * m - 3 - (w.left - 3);
            const int bound = match_bound(list);
            int sum = 0;
            for (int p = 0; p < PATCH_SIZE && sum < bound; p++) {
                const std::uint8_t *a = reference[p], *b = source_row(source, k + p) + x;
                for (int q = 0; q < PATCH_SIZE; q++)
                    sum += a[q] > b[q] ? a[q] - b[q] : b[q] - a[q];
            }
            if (sum < bound)
                rank_sum(list, sum, i - r, j0 + 2 * m - c, slot);
        }
    }
}

}  // namespace

void search_block_portable(const Plane *const *planes, int first, int end_slot,
                           const Plane *reference_plane, int r, int c, int width, int height,
                           CandidateSites sites, Match *matches)
{
    MatchList list;
    reset_match_list(&list);
    const SearchWindow w = search_window(r, c, width, height, sites);
    std::uint8_t reference[PATCH_SIZE][8];
    gather_reference(reference_plane, r, c, width, height, reference);
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    SourceRows source;
    for (int s = first; s < end_slot; s++) {
        gather_source_rows(planes[s], w, width, height, true, &source);
        search_slot_portable(source, w, reference, r, c, s, &list);
    }
    finish_match_list(&list, matches);
}

