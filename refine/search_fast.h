// What the exact fast block searches share: the search window, the candidate
// rows gathered per slot, and the match list ranked by integer sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "refine/search.h"

namespace search_detail {

// Where the candidates of a kind of site lie: every row or rows of one parity,
// and within row i the columns of one parity (green: the parity of i).
struct CandidateGrid {
    int row_step;       // 1: every row; 2: rows of row_parity only
    int row_parity;
    int column_parity;  // -1: the parity of the row
};

inline CandidateGrid candidate_grid(CandidateSites sites)
{
    switch (sites) {
    case CandidateSites::red:
        return CandidateGrid{2, 0, 1};
    case CandidateSites::blue:
        return CandidateGrid{2, 1, 0};
    case CandidateSites::green:
    default:
        return CandidateGrid{1, 0, -1};
    }
}

inline int first_at_or_after(int k, int parity)
{
    return (k & 1) == parity ? k : k + 1;
}

// The candidates of one block: rows row_start, row_start + row_step, ... below
// `bottom`; in row i the columns first_column(i), + 2, ... below `right`.
struct SearchWindow {
    int top, bottom, left, right;
    int row_start, row_step;
    int column_parity;  // -1: the parity of the row
};

inline SearchWindow search_window(int r, int c, int width, int height, CandidateSites sites)
{
    CandidateGrid grid = candidate_grid(sites);
    SearchWindow w;
    w.top = std::max(0, r - SEARCH_REACH);
    w.bottom = std::min(r + SEARCH_REACH, height - 1);
    w.left = std::max(0, c - SEARCH_REACH);
    w.right = std::min(c + SEARCH_REACH, width - 1);
    w.row_start = grid.row_step == 2 ? first_at_or_after(w.top, grid.row_parity) : w.top;
    w.row_step = grid.row_step;
    w.column_parity = grid.column_parity;
    return w;
}

inline int first_column(const SearchWindow &w, int i)
{
    return first_at_or_after(w.left, w.column_parity < 0 ? (i & 1) : w.column_parity);
}

// Candidates in row i: the window is at most 30 columns wide, so at most 15.
inline int row_candidates(const SearchWindow &w, int i)
{
    int j = first_column(w, i);
    return j < w.right ? (w.right - j + 1) / 2 : 0;
}

constexpr int MAX_ROW_CANDIDATES = 15;
// Rows a slot offers to one search: the window's 30 and 3 above and below.
constexpr int SOURCE_ROWS = 2 * SEARCH_REACH + PATCH_SIZE - 1;
// Samples readable from each source row, from column left - 3: the widest
// read is 32 samples from offset 1 + 3 * 2 (the fourth quarter of a row whose
// first candidate is one column right of the window's edge).
constexpr int SOURCE_SPAN = 39;
constexpr int SOURCE_STRIDE = 48;

// The rows of one slot that a search reads, already mirrored: row[y - (top -
// 3)][x - (left - 3)] is the sample at (reflect(y), reflect(x)), for every row
// and column a candidate patch can reach.  Rows wholly inside the plane point
// into it; the others are mirrored into `copies`.  Samples past column right + 2
// are unspecified: only lanes without a candidate read them.
struct SourceRows {
    const std::uint8_t *row[SOURCE_ROWS];
    alignas(32) std::uint8_t copies[SOURCE_ROWS][SOURCE_STRIDE];
};

inline void gather_source_rows(const Plane *plane, const SearchWindow &w, int width, int height,
                               SourceRows *source)
{
    const int x0 = w.left - 3, x_last = w.right + 2;
    const std::size_t plane_size = (std::size_t)width * height;
    const bool columns_inside = x0 >= 0 && x_last <= width - 1;
    for (int y = w.top - 3, k = 0; y <= w.bottom + 2 && k < SOURCE_ROWS; y++, k++) {
        const int ry = reflect_index(y, height);
        const std::size_t start = (std::size_t)ry * width + x0;
        if (columns_inside && start + SOURCE_SPAN <= plane_size) {
            source->row[k] = plane + start;
            continue;
        }
        // Mirror the columns outside the plane one by one, copy the rest.
        std::uint8_t *copy = source->copies[k];
        const Plane *plane_row = plane + (std::size_t)ry * width;
        const int inside_from = std::max(x0, 0), inside_to = std::min(x_last, width - 1);
        for (int x = x0; x < inside_from; x++)
            copy[x - x0] = plane_row[reflect_index(x, width)];
        std::memcpy(copy + (inside_from - x0), plane_row + inside_from, inside_to - inside_from + 1);
        for (int x = inside_to + 1; x <= x_last; x++)
            copy[x - x0] = plane_row[reflect_index(x, width)];
        std::memset(copy + (x_last + 1 - x0), 0, SOURCE_STRIDE - (x_last + 1 - x0));
        source->row[k] = copy;
    }
}

// The reference patch, mirrored, one row of 7 samples and a zero per 8 bytes.
inline void gather_reference(const Plane *plane, int r, int c, int width, int height,
                             std::uint8_t reference[PATCH_SIZE][8])
{
    const int half = PATCH_SIZE / 2;
    for (int p = 0; p < PATCH_SIZE; p++) {
        const Plane *plane_row = plane + (std::size_t)reflect_index(r - half + p, height) * width;
        for (int q = 0; q < PATCH_SIZE; q++)
            reference[p][q] = plane_row[reflect_index(c - half + q, width)];
        reference[p][PATCH_SIZE] = 0;
    }
}

// Above every sum (at most 12495), as the reset distance 1000000 is above
// every distance.
constexpr int UNSET_SUM = 1 << 30;

// The ten matches with their sums beside them.
struct MatchList {
    int sums[MATCH_COUNT];
    Match *matches;
};

inline void reset_match_list(MatchList *list, Match *matches)
{
    list->matches = matches;
    for (int k = 0; k < MATCH_COUNT; k++) {
        list->sums[k] = UNSET_SUM;
        matches[k] = Match{1000000.0f, 0, 0, 0};
    }
}

// A candidate ranks exactly when its sum is below the tenth match's: it goes
// before the first match with a strictly greater sum, so earlier candidates
// win ties and a tie with the tenth is not taken.  Since partial sums only
// grow, a partial sum that reaches this bound already excludes a candidate.
inline int match_bound(const MatchList *list)
{
    return list->sums[MATCH_COUNT - 1];
}

// The distances are filled in by finish_match_list: a candidate that ranks
// is often pushed out again, and its division would be wasted.
inline void rank_sum(MatchList *list, int sum, int row_offset, int column_offset, int slot)
{
    int k = 0;
    while (k < MATCH_COUNT && !(list->sums[k] > sum))
        k++;
    if (k == MATCH_COUNT)
        return;
    for (int m = MATCH_COUNT - 1; m > k; m--) {
        list->sums[m] = list->sums[m - 1];
        list->matches[m] = list->matches[m - 1];
    }
    list->sums[k] = sum;
    list->matches[k] = Match{0.0f, row_offset, column_offset, slot};
}

// Entries never filled keep their reset values, as in the scalar search.
inline void finish_match_list(MatchList *list)
{
    for (int k = 0; k < MATCH_COUNT; k++)
        if (list->sums[k] != UNSET_SUM)
            list->matches[k].distance = distance_of_sum(list->sums[k]);
}

}  // namespace search_detail
