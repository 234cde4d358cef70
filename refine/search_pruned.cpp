// The exact pruning search: plain C++ for any processor, ranked by integer
// sums, a candidate abandoned once its partial sum reaches the bound.
#include <cstdint>
#include <cstdlib>

#include "refine/search.h"
#include "refine/search_fast.h"

namespace {

using namespace search_detail;

// One slot: the scalar scan order and tie rule, ranked by integer sums, with
// each candidate abandoned as soon as its partial sum reaches the tenth
// match's sum.
template <typename T>
void search_slot_pruned(const SourceRowsOf<T> &source, const SearchWindow &w,
                          const T reference[PATCH_SIZE][8], int r, int c, int slot,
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
                const T *a = reference[p], *b = source_row(source, k + p) + x;
                if constexpr (sizeof(T) == 1) {
                    for (int q = 0; q < PATCH_SIZE; q++)
                        sum += a[q] > b[q] ? a[q] - b[q] : b[q] - a[q];
                } else {
                    // Faster for 16-bit samples than the comparison above.
                    for (int q = 0; q < PATCH_SIZE; q++)
                        sum += std::abs((int)a[q] - (int)b[q]);
                }
            }
            if (sum < bound)
                rank_sum(list, sum, i - r, j0 + 2 * m - c, slot);
        }
    }
}

}  // namespace

template <typename T>
void search_block_pruned(const BlockSearch<T> &b, int r, int c, Match *matches)
{
    MatchList list;
    reset_match_list(&list);
    const SearchWindow w = search_window(r, c, b.width, b.height, b.sites);
    T reference[PATCH_SIZE][8];
    gather_reference(b.reference, r, c, b.width, b.height, reference);
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    SourceRowsOf<T> source;
    for (int s = b.first; s < b.end_slot; s++) {
        gather_source_rows(b.planes[s], w, b.width, b.height, true, &source);
        search_slot_pruned(source, w, reference, r, c, s, &list);
    }
    finish_match_list(&list, b.depth, matches);
}

template void search_block_pruned(const BlockSearch<Plane> &, int, int, Match *);
template void search_block_pruned(const BlockSearch<Plane16> &, int, int, Match *);
