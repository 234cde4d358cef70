// The AVX2 block search.  The candidates of one search row lie 2 columns
// apart, so a 32-byte load of a source row holds one patch row of four
// candidates 8 columns apart, each in an 8-byte lane: its 7 samples and the
// next one, which a mask clears.  One SAD instruction against the reference
// row (7 samples and a zero in every lane) then adds up that patch row for
// all four; four loads, 2 columns apart, cover sixteen candidates, the widest
// row.  Only the functions below carry the AVX2 target, so nothing compiled
// for AVX2 can leak into code that runs on other processors.
#include "refine/search.h"

#include "refine/search_fast.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace search_detail;

#define CORVANE_AVX2 __attribute__((target("avx2")))

// Which lanes of the four quarters of a row hold candidates, for rows of
// either parity (only green rows differ).
struct RowLanes {
    int first_column[2], count[2];
    __m256i lanes[2][4];
};

CORVANE_AVX2 inline void row_lanes(const SearchWindow &w, RowLanes *rl)
{
    // Candidate q + 4k of a row sits in lane k of quarter q.
    const __m256i lane_candidate = _mm256_setr_epi64x(0, 4, 8, 12);
    for (int parity = 0; parity < 2; parity++) {
        rl->first_column[parity] = first_column(w, parity);
        rl->count[parity] = row_candidates(w, parity);
        for (int q = 0; q < 4; q++)
            rl->lanes[parity][q] =
                _mm256_cmpgt_epi64(_mm256_set1_epi64x(rl->count[parity] - q), lane_candidate);
    }
}

// Whole patch sums of search rows i and i + 2 of one slot.  The two share
// five of their nine source rows and, being of one parity, their candidate
// columns, so each masked load serves both.  Every patch is summed to the
// end: a check for abandoning candidates part way costs a branch that often
// goes the other way, more than the last patch row it could save.
template <bool PAIR>
CORVANE_AVX2 __attribute__((always_inline)) inline void
row_pair_sums(const __m256i *reference, const std::uint8_t *rows, std::size_t stride,
              __m256i first[4], __m256i second[4])
{
    const __m256i seven = _mm256_set1_epi64x(0x00FFFFFFFFFFFFFFll);
#pragma GCC unroll 1
    for (int q = 0; q < 4; q++) {
        const int at = 2 * q;
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
#pragma GCC unroll 9
        for (int y = 0; y < (PAIR ? PATCH_SIZE + 2 : PATCH_SIZE); y++) {
            const __m256i samples =
                _mm256_and_si256(seven, _mm256_loadu_si256((const __m256i *)(rows + y * stride + at)));
            if (y < PATCH_SIZE)
                a = _mm256_add_epi64(a, _mm256_sad_epu8(samples, reference[y]));
            if (PAIR && y >= 2)
                b = _mm256_add_epi64(b, _mm256_sad_epu8(samples, reference[y - 2]));
        }
        first[q] = a;
        if (PAIR)
            second[q] = b;
    }
}

// Ranks the candidates of search row i whose sums are below the bound, left
// to right.
CORVANE_AVX2 __attribute__((always_inline)) inline void
rank_row(const __m256i sum[4], const __m256i *lanes, int j0, int i, int r, int c, int slot,
         MatchList *list)
{
    const __m256i bound = _mm256_set1_epi64x(match_bound(list));
    __m256i below[4];
    __m256i any = _mm256_setzero_si256();
    for (int q = 0; q < 4; q++) {
        below[q] = _mm256_and_si256(_mm256_cmpgt_epi64(bound, sum[q]), lanes[q]);
        any = _mm256_or_si256(any, below[q]);
    }
    if (_mm256_testz_si256(any, any))
        return;
    // Candidate q + 4k sits in lane k of quarter q; the keys rank them
    // whatever the order they come in.
    for (int q = 0; q < 4; q++) {
        unsigned open = (unsigned)_mm256_movemask_pd(_mm256_castsi256_pd(below[q]));
        if (!open)
            continue;
        alignas(32) long long sums[4];
        _mm256_store_si256((__m256i *)sums, sum[q]);
        while (open) {
            const int k = __builtin_ctz(open);
            open &= open - 1;
            rank_sum(list, (int)sums[k], i - r, j0 + 2 * (q + 4 * k) - c, slot);
        }
    }
}

// Search row i of one slot, and row i + 2 with it when `pair`.
CORVANE_AVX2 __attribute__((always_inline)) inline void
search_rows_avx2(const SourceRows &source, const SearchWindow &w, const RowLanes &rl,
                 const __m256i *reference, int i, bool pair, int r, int c, int slot,
                 MatchList *list)
{
    const int j0 = rl.first_column[i & 1], n = rl.count[i & 1];
    if (n == 0)
        return;
    const std::uint8_t *rows = source_row(source, i - w.top) + (j0 - w.left);
    __m256i first[4], second[4];
    if (pair) {
        row_pair_sums<true>(reference, rows, source.stride, first, second);
        rank_row(first, rl.lanes[i & 1], j0, i, r, c, slot, list);
        rank_row(second, rl.lanes[i & 1], j0, i + 2, r, c, slot, list);
    } else {
        row_pair_sums<false>(reference, rows, source.stride, first, second);
        rank_row(first, rl.lanes[i & 1], j0, i, r, c, slot, list);
    }
}

// Slots whose rows are gathered at once.
constexpr int SLOTS_AT_ONCE = 9;
// Pairs of search rows i and i + 2: at most 30 rows.
constexpr int MAX_ROW_PAIRS = 2 * SEARCH_REACH;

struct RowPair {
    int row;
    bool pair;
};

// The search rows in pairs (i, i + 2), the pairs nearest the reference row
// first: the best matches mostly lie near it, so the bound comes down early
// and fewer candidates are ranked.  The match list does not depend on this
// order.
inline int row_pairs(const SearchWindow &w, int r, RowPair *pairs)
{
    int n = 0;
    for (int i = w.row_start; i < w.bottom; i += w.row_step) {
        // Rows already taken as the second of a pair: i - 2 began one.
        const int k = (i - w.row_start) / w.row_step;
        if (w.row_step == 2 ? (k & 1) : (k & 2))
            continue;
        pairs[n++] = RowPair{i, i + 2 < w.bottom};
    }
    // Insertion sort by the distance of the pair's middle from r.
    for (int a = 1; a < n; a++) {
        const RowPair p = pairs[a];
        const int d = std::abs(2 * p.row + (p.pair ? 2 : 0) - 2 * r);
        int b = a;
        while (b > 0 && std::abs(2 * pairs[b - 1].row + (pairs[b - 1].pair ? 2 : 0) - 2 * r) > d) {
            pairs[b] = pairs[b - 1];
            b--;
        }
        pairs[b] = p;
    }
    return n;
}

CORVANE_AVX2 void search_avx2(const Plane *const *planes, int first, int end_slot,
                              const Plane *reference_plane, int r, int c, int width, int height,
                              CandidateSites sites, Match *matches)
{
    MatchList list;
    reset_match_list(&list);
    const SearchWindow w = search_window(r, c, width, height, sites);
    std::uint8_t patch[PATCH_SIZE][8];
    gather_reference(reference_plane, r, c, width, height, patch);
    __m256i reference[PATCH_SIZE];
    for (int p = 0; p < PATCH_SIZE; p++) {
        long long row;
        std::memcpy(&row, patch[p], 8);
        reference[p] = _mm256_set1_epi64x(row);
    }
    RowPair pairs[MAX_ROW_PAIRS];
    const int pair_count = row_pairs(w, r, pairs);
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    RowLanes rl;
    row_lanes(w, &rl);
    SourceRows source[SLOTS_AT_ONCE];
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        for (int k = 0; k < count; k++)
            gather_source_rows(planes[base + k], w, width, height, &source[k]);
        for (int t = 0; t < pair_count; t++)
            for (int k = 0; k < count; k++)
                search_rows_avx2(source[k], w, rl, reference, pairs[t].row, pairs[t].pair, r, c,
                                 base + k, &list);
    }
    finish_match_list(&list, matches);
}

}  // namespace

void search_block_avx2(const Plane *const *planes, int first, int end_slot,
                       const Plane *reference_plane, int r, int c, int width, int height,
                       CandidateSites sites, Match *matches)
{
    search_avx2(planes, first, end_slot, reference_plane, r, c, width, height, sites, matches);
}

#else

// Never chosen where AVX2 cannot exist; kept so that every build links.
void search_block_avx2(const Plane *const *planes, int first, int end_slot,
                       const Plane *reference_plane, int r, int c, int width, int height,
                       CandidateSites sites, Match *matches)
{
    search_block_portable(planes, first, end_slot, reference_plane, r, c, width, height, sites,
                          matches);
}

#endif
