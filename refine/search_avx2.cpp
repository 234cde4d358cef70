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

#include <cstring>

namespace {

using namespace search_detail;

#define CORVANE_AVX2 __attribute__((target("avx2")))

// Partial-distance elimination: after this many patch rows, four candidates
// none of which is below the bound any more are not completed.  Checking
// earlier (after 2 to 5 rows) measured slower on sequences of real motion:
// the check and its mispredicted branches cost more than the rows it saves.
constexpr int EARLY_ROWS = 6;

// Patch rows from .. to - 1 of the four candidates whose patches start at
// `offset`, `offset` + 8, + 16 and + 24 of the source rows, added to `sum`.
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i
patch_rows(const __m256i *reference, const std::uint8_t *const *rows, int offset, __m256i seven,
           int from, int to, __m256i sum)
{
#pragma GCC unroll 7
    for (int p = from; p < to; p++) {
        __m256i samples =
            _mm256_and_si256(seven, _mm256_loadu_si256((const __m256i *)(rows[p] + offset)));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(samples, reference[p]));
    }
    return sum;
}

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

// The candidates of search row i of one slot.
CORVANE_AVX2 __attribute__((always_inline)) inline void
search_row_avx2(const SourceRows &source, const SearchWindow &w, const RowLanes &rl,
                const __m256i *reference, int i, int r, int c, int slot, MatchList *list)
{
    const __m256i seven = _mm256_set1_epi64x(0x00FFFFFFFFFFFFFFll);
    const int j0 = rl.first_column[i & 1], n = rl.count[i & 1];
    if (n == 0)
        return;
    const std::uint8_t *const *rows = source.row + (i - w.top);
    const int offset = j0 - w.left;
    const __m256i bound = _mm256_set1_epi64x(match_bound(list));
    __m256i sum[4], below = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int q = 0; q < 4; q++) {
        const __m256i lanes = rl.lanes[i & 1][q];
        sum[q] = patch_rows(reference, rows, offset + 2 * q, seven, 0, EARLY_ROWS,
                            _mm256_setzero_si256());
        __m256i open = _mm256_and_si256(_mm256_cmpgt_epi64(bound, sum[q]), lanes);
        if (_mm256_testz_si256(open, open))
            continue;
        sum[q] = patch_rows(reference, rows, offset + 2 * q, seven, EARLY_ROWS, PATCH_SIZE, sum[q]);
        below = _mm256_or_si256(below, _mm256_and_si256(_mm256_cmpgt_epi64(bound, sum[q]), lanes));
    }
    if (_mm256_testz_si256(below, below))
        return;
    // Rank those below the row's bound, left to right.  A quarter left
    // incomplete had no candidate below it.
    alignas(32) long long sums[4][4];
    unsigned open = 0;
    for (int q = 0; q < 4; q++) {
        _mm256_store_si256((__m256i *)sums[q], sum[q]);
        const unsigned lanes_below =
            (unsigned)_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(bound, sum[q])));
        for (int k = 0; k < 4; k++)
            open |= (lanes_below >> k & 1u) << (q + 4 * k);
    }
    open &= (1u << n) - 1u;
    while (open) {
        const int m = __builtin_ctz(open);
        open &= open - 1;
        rank_sum(list, (int)sums[m & 3][m >> 2], i - r, j0 + 2 * m - c, slot);
    }
}

// Slots whose rows are gathered at once.
constexpr int SLOTS_AT_ONCE = 9;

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
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    RowLanes rl;
    row_lanes(w, &rl);
    SourceRows source[SLOTS_AT_ONCE];
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        for (int k = 0; k < count; k++)
            gather_source_rows(planes[base + k], w, width, height, &source[k]);
        // The best matches mostly lie near the reference: rows r, r - 1,
        // r + 1, r - 2, ... of every slot bring the bound down early, so that
        // fewer candidates are completed or ranked.  The match list does not
        // depend on this order.
        for (int d = 0; d <= 2 * SEARCH_REACH; d++) {
            const int i = (d & 1) ? r - (d + 1) / 2 : r + d / 2;
            if (i < w.row_start || i >= w.bottom || ((i - w.row_start) & (w.row_step - 1)) != 0)
                continue;
            for (int k = 0; k < count; k++)
                search_row_avx2(source[k], w, rl, reference, i, r, c, base + k, &list);
        }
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
