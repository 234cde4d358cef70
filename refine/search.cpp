#include "refine/search.h"

#include <algorithm>
#include <atomic>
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
    int k = 0;
    while (k < MATCH_COUNT && !(matches[k].distance > d))
        k++;
    if (k == MATCH_COUNT)
        return;
    for (int m = MATCH_COUNT - 1; m > k; m--)
        matches[m] = matches[m - 1];
    matches[k] = Match{d, row_offset, column_offset, slot};
}

}  // namespace

void search_block_scalar(const Plane *const *planes, int first, int end_slot,
                         const Plane *reference_plane, int r, int c, int width, int height,
                         CandidateSites sites, Match *matches)
{
    for (int k = 0; k < MATCH_COUNT; k++)
        matches[k] = Match{1000000.0f, 0, 0, 0};

    CandidateGrid grid = candidate_grid(sites);
    int top = std::max(0, r - SEARCH_REACH), bottom = std::min(r + SEARCH_REACH, height - 1);
    int left = std::max(0, c - SEARCH_REACH), right = std::min(c + SEARCH_REACH, width - 1);
    int row_start = grid.row_step == 2 ? first_at_or_after(top, grid.row_parity) : top;

    for (int s = first; s < end_slot; s++) {
        const Plane *plane = planes[s];
        for (int i = row_start; i < bottom; i += grid.row_step) {
            int parity = grid.column_parity < 0 ? (i & 1) : grid.column_parity;
            for (int j = first_at_or_after(left, parity); j < right; j += 2) {
                float d = patch_distance(reference_plane, r, c, plane, i, j, width, height, PATCH_SIZE);
                rank_candidate(matches, d, i - r, j - c, s);
            }
        }
    }
}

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

namespace {

using SearchFunction = void (*)(const Plane *const *, int, int, const Plane *, int, int, int, int,
                                CandidateSites, Match *);

SearchFunction path_function(SearchPath path)
{
    switch (path) {
    case SearchPath::avx2:
        return search_block_avx2;
    case SearchPath::portable:
        return search_block_portable;
    case SearchPath::scalar:
    default:
        return search_block_scalar;
    }
}

// The one dispatch pointer, chosen on the first search unless a path was set
// before; constant-initialised, so a setter in a static initialiser is safe.
std::atomic<SearchFunction> chosen_search{nullptr};

SearchFunction chosen_function()
{
    SearchFunction f = chosen_search.load(std::memory_order_relaxed);
    if (!f) {
        f = path_function(fastest_search_path());
        chosen_search.store(f, std::memory_order_relaxed);
    }
    return f;
}

}  // namespace

bool search_path_available(SearchPath path)
{
    switch (path) {
    case SearchPath::scalar:
    case SearchPath::portable:
        return true;
    case SearchPath::avx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

SearchPath fastest_search_path()
{
    return search_path_available(SearchPath::avx2) ? SearchPath::avx2 : SearchPath::portable;
}

bool set_search_path(SearchPath path)
{
    if (!search_path_available(path))
        return false;
    chosen_search.store(path_function(path), std::memory_order_relaxed);
    use_plain_patch_distance(path == SearchPath::scalar);
    return true;
}

SearchPath current_search_path()
{
    SearchFunction f = chosen_function();
    if (f == search_block_avx2)
        return SearchPath::avx2;
    if (f == search_block_portable)
        return SearchPath::portable;
    return SearchPath::scalar;
}

void search_block(const Plane *const *planes, int first, int end_slot, const Plane *reference_plane,
                  int r, int c, int width, int height, CandidateSites sites, Match *matches)
{
    chosen_function()(planes, first, end_slot, reference_plane, r, c, width, height, sites, matches);
}
