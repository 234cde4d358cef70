// What the exact fast block searches share: the search window, the candidate
// rows gathered per slot, and the match list ranked by integer sums.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "refine/types.h"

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
// Copied rows start on a cache line each, so that no 32-byte load from the
// first 32 samples of one crosses a line (such loads cost two).
constexpr int SOURCE_STRIDE = 64;

// Whether a block lies far enough from every border that each slot's rows
// are read in place (see gather_source_rows): then every candidate's patch
// lies inside the plane, and so do the row sums of its projection.
inline bool far_from_borders(const SearchWindow &w, int width, int height)
{
    const int x0 = w.left - 3;
    return x0 >= 0 && x0 + SOURCE_SPAN <= width && w.top - 3 >= 0 && w.bottom + 2 <= height - 1;
}

// The rows of one slot that a search reads, already mirrored (of 8-bit or
// 16-bit samples; strides and spans count samples): row k, sample
// t of `first` + k * `stride` is the sample at (reflect(top - 3 + k),
// reflect(left - 3 + t)), for every row and column a candidate patch can
// reach.  Far from the borders these may be the plane's own rows; otherwise
// all of them are copied (mirrored where they must be) into `copies`, so that
// rows always lie one fixed stride apart.  Samples past column right + 2 are
// whatever the row holds there: only lanes without a candidate read them.
template <typename T>
struct SourceRowsOf {
    const T *first;
    std::size_t stride;
    alignas(64) T copies[SOURCE_ROWS][SOURCE_STRIDE];
};
using SourceRows = SourceRowsOf<std::uint8_t>;

template <typename T>
inline const T *source_row(const SourceRowsOf<T> &source, int k)
{
    return source.first + (std::size_t)k * source.stride;
}

// One row that the plane cannot hand over directly, mirrored sample by
// sample where it must be and copied in fixed-size pieces where it may be.
template <typename T>
inline void mirror_source_row(const T *plane_row, int x0, int x_last, int width, T *copy)
{
    std::memset(copy, 0, SOURCE_STRIDE * sizeof(T));
    if (x0 < 0 && x_last <= width - 1 && width >= SOURCE_STRIDE) {
        // Left border: columns 0 .. x_last land at -x0 .. x_last - x0.  Only
        // those: columns further right may be written by a block of the row
        // before that runs beside this one.
        std::memcpy(copy - x0, plane_row, ((std::size_t)x_last + 1) * sizeof(T));
        for (int x = x0; x < 0; x++)
            copy[x - x0] = plane_row[-x];
        return;
    }
    const int inside = width - x0;  // columns x0 .. width - 1
    if (x0 >= 0 && x_last - x0 < SOURCE_STRIDE && inside >= 16 && inside <= SOURCE_STRIDE &&
        width >= 32) {
        // Near the right border: the columns inside in two overlapping
        // pieces, then the mirrored ones, if any.
        if (inside >= 32) {
            std::memcpy(copy, plane_row + x0, 32 * sizeof(T));
            std::memcpy(copy + (inside - 32), plane_row + width - 32, 32 * sizeof(T));
        } else {
            std::memcpy(copy, plane_row + x0, 16 * sizeof(T));
            std::memcpy(copy + (inside - 16), plane_row + width - 16, 16 * sizeof(T));
        }
        for (int x = width; x <= x_last; x++)
            copy[x - x0] = plane_row[2 * width - 2 - x];
        return;
    }
    for (int x = x0; x <= x_last && x - x0 < SOURCE_STRIDE; x++)
        copy[x - x0] = plane_row[reflect_index(x, width)];
}

// With `in_place` false every row is copied, and source->stride is always
// SOURCE_STRIDE.
template <typename T>
inline void gather_source_rows(const T *plane, const SearchWindow &w, int width, int height,
                               bool in_place, SourceRowsOf<T> *source)
{
    const int x0 = w.left - 3, x_last = w.right + 2;
    const int y0 = w.top - 3, y_last = w.bottom + 2;
    // A row of the plane is read in place only when all SOURCE_SPAN samples
    // read from it lie in that row: past its end is the next row, which
    // another thread may be refining.  (This implies x_last <= width - 1.)
    const bool span_inside = x0 >= 0 && x0 + SOURCE_SPAN <= width;
    if (in_place && span_inside && y0 >= 0 && y_last <= height - 1) {
        // Far from every border: the plane's own rows.
        source->first = plane + (std::size_t)y0 * width + x0;
        source->stride = (std::size_t)width;
        return;
    }
    for (int y = y0, k = 0; y <= y_last && k < SOURCE_ROWS; y++, k++) {
        const T *plane_row = plane + (std::size_t)reflect_index(y, height) * width;
        if (span_inside) {
            std::memcpy(source->copies[k], plane_row + x0, SOURCE_SPAN * sizeof(T));
            std::memset(source->copies[k] + SOURCE_SPAN, 0,
                        (SOURCE_STRIDE - SOURCE_SPAN) * sizeof(T));
        } else {
            mirror_source_row(plane_row, x0, x_last, width, source->copies[k]);
        }
    }
    source->first = source->copies[0];
    source->stride = SOURCE_STRIDE;
}

// The reference patch, mirrored, one row of 7 samples and a zero per 8.
template <typename T>
inline void gather_reference(const T *plane, int r, int c, int width, int height,
                             T reference[PATCH_SIZE][8])
{
    const int half = PATCH_SIZE / 2;
    if (r >= half && r + half < height && c >= half && c + half < width) {
        for (int p = 0; p < PATCH_SIZE; p++) {
            std::memcpy(reference[p], plane + (std::size_t)(r - half + p) * width + (c - half),
                        PATCH_SIZE * sizeof(T));
            reference[p][PATCH_SIZE] = 0;
        }
        return;
    }
    for (int p = 0; p < PATCH_SIZE; p++) {
        const T *plane_row = plane + (std::size_t)reflect_index(r - half + p, height) * width;
        for (int q = 0; q < PATCH_SIZE; q++)
            reference[p][q] = plane_row[reflect_index(c - half + q, width)];
        reference[p][PATCH_SIZE] = 0;
    }
}

// The ten best candidates so far, each as one key that orders candidates by
// sum and then by scan order (slot, row, column): sum << 24 | slot << 16 |
// (row offset + 16) << 8 | (column offset + 16), offsets being -15 .. 14.
// Keys are distinct, and the scalar rule (insert before the first match whose
// sum is strictly greater, drop the tenth) keeps the ten smallest keys met so
// far in ascending order: an earlier candidate with the same sum stays ahead,
// a later one that only ties the tenth is not taken.  Holding the ten
// smallest keys does not depend on the order in which candidates are met, so
// a fast search may visit them in any order, each once, and still end with
// the scalar search's list.
struct MatchList {
    std::uint64_t keys[MATCH_COUNT];
};

// Above every key of a real candidate, as the reset distance 1000000 is
// above every distance.
constexpr std::uint64_t UNSET_KEY = ~0ull;
constexpr int KEY_SUM_SHIFT = 24;

inline void reset_match_list(MatchList *list)
{
    for (int k = 0; k < MATCH_COUNT; k++)
        list->keys[k] = UNSET_KEY;
}

// The smallest sum that can no longer rank: one above the tenth match's.  A
// greater sum makes a greater key than the tenth's, which only decreases, so
// such a candidate never ranks; and since partial sums only grow, a partial
// sum at or above this bound already excludes a candidate.  A candidate with
// the tenth's sum may still rank when met before it in scan order, so it is
// left to the keys.  Unset, the bound is above every sum (at most 12495 at
// 8 bits, 49 * 65535 at 16; either leaves the sum 22 bits of the key).
inline int match_bound(const MatchList *list)
{
    return (int)std::min<std::uint64_t>((list->keys[MATCH_COUNT - 1] >> KEY_SUM_SHIFT) + 1, 1u << 30);
}

// A candidate's key.
inline std::uint64_t match_key(int sum, int row_offset, int column_offset, int slot)
{
    return (std::uint64_t)sum << KEY_SUM_SHIFT | (std::uint64_t)slot << 16 |
           (std::uint64_t)(row_offset + 16) << 8 | (std::uint64_t)(column_offset + 16);
}

// Ranks one candidate: the matches with greater keys shift down one place
// and the tenth drops out.
inline void rank_sum(MatchList *list, int sum, int row_offset, int column_offset, int slot)
{
    const std::uint64_t key = match_key(sum, row_offset, column_offset, slot);
    if (!(key < list->keys[MATCH_COUNT - 1]))
        return;
    // Without a branch on where it goes (which a processor can rarely
    // guess): keys are distinct, so place m keeps its key while that is below
    // the new one, takes the new one after the last such, and the key before
    // it from there on: max(keys[m - 1], min(keys[m], key)).
    std::uint64_t before = list->keys[0];
    list->keys[0] = std::min(before, key);
    for (int m = 1; m < MATCH_COUNT; m++) {
        const std::uint64_t here = list->keys[m];
        list->keys[m] = std::max(before, std::min(here, key));
        before = here;
    }
}

// Entries never filled keep their reset values, as in the scalar search.
template <typename T>
inline void finish_match_list(const MatchList *list, const Depth<T> &depth, Match *matches)
{
    for (int k = 0; k < MATCH_COUNT; k++) {
        const std::uint64_t key = list->keys[k];
        if (key == UNSET_KEY) {
            matches[k] = Match{1000000.0f, 0, 0, 0};
            continue;
        }
        matches[k] = Match{depth.distance_of_sum((int)(key >> KEY_SUM_SHIFT), PATCH_AREA),
                           (int)(key >> 8 & 255) - 16, (int)(key & 255) - 16,
                           (int)(key >> 16 & 255)};
    }
}

}  // namespace search_detail
