// The exact pruning search: plain C++ for any processor, ranked by integer
// sums, a candidate abandoned once its partial sum reaches the bound.
#include <cstdint>
#include <cstdlib>

#include "refine/projections.h"
#include "refine/search.h"
#include "refine/search_fast.h"

namespace {

using namespace search_detail;

// The projection bound of candidates: the reference's row sums, and where a
// slot's are.
template <typename T>
struct RowBounds {
    long long reference[PATCH_SIZE];
    const RowSum<T> *projection;  // null: no bounds
    int width;
};

// Whether the candidate (i, j) can still rank by its projection bound: the
// sum over its rows of |row sum of the reference - its row sum|, at most its
// patch sum, below `bound`.
template <typename T>
inline bool may_rank(const RowBounds<T> &rb, int i, int j, int bound)
{
    long long least = 0;
    for (int p = 0; p < PATCH_SIZE; p++) {
        const long long d =
            rb.reference[p] - (long long)projection_row(rb.projection, rb.width, i - 3 + p, j & 1)[j >> 1];
        least += d < 0 ? -d : d;
    }
    return least < bound;
}

// One slot: the scalar scan order and tie rule, ranked by integer sums, with
// each candidate abandoned as soon as its partial sum reaches the tenth
// match's sum, or before its first row where its projection bound does.
template <typename T>
void search_slot_pruned(const SourceRowsOf<T> &source, const SearchWindow &w,
                        const T reference[PATCH_SIZE][8], const RowBounds<T> &rb, int r, int c,
                        int slot, MatchList *list)
{
    for (int i = w.row_start; i < w.bottom; i += w.row_step) {
        const int j0 = first_column(w, i), n = row_candidates(w, i);
        const int k = i - w.top;  // source row of the patches' first row
        for (int m = 0; m < n; m++) {
            const int x = j0 + 2 * m - 3 - (w.left - 3);
            const int bound = match_bound(list);
            if (rb.projection && !may_rank(rb, i, j0 + 2 * m, bound))
                continue;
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
    RowBounds<T> rb{};
    rb.width = b.width;
    const bool bounds = b.projections && far_from_borders(w, b.width, b.height);
    if (bounds)
        for (int p = 0; p < PATCH_SIZE; p++)
            for (int q = 0; q < PATCH_SIZE; q++)
                rb.reference[p] += reference[p][q];
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.  The slots without
    // bounds first (the target's own, which holds the nearest matches), so
    // that the bounds meet a tenth match already low; the keys make the
    // order free.
    SourceRowsOf<T> source;
    for (int pass = 0; pass < 2; pass++)
        for (int s = b.first; s < b.end_slot; s++) {
            rb.projection = bounds ? b.projections[s] : nullptr;
            if ((rb.projection != nullptr) != (pass == 1))
                continue;
            gather_source_rows(b.planes[s], w, b.width, b.height, true, &source);
            search_slot_pruned(source, w, reference, rb, r, c, s, &list);
        }
    finish_match_list(&list, b.depth, matches);
}

template void search_block_pruned(const BlockSearch<Plane> &, int, int, Match *);
template void search_block_pruned(const BlockSearch<Plane16> &, int, int, Match *);
