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

constexpr short NO_SUM = 0x7FFF;

// Where the candidates of a row lie and end, for rows of either parity (only
// green rows differ): `empty` holds NO_SUM in the 16-bit lanes past the last.
struct RowLanes {
    int first_column[2], count[2];
    __m256i empty[2];
};

CORVANE_AVX2 inline void row_lanes(const SearchWindow &w, RowLanes *rl)
{
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int parity = 0; parity < 2; parity++) {
        rl->first_column[parity] = first_column(w, parity);
        rl->count[parity] = row_candidates(w, parity);
        rl->empty[parity] = _mm256_and_si256(
            _mm256_cmpgt_epi16(lane, _mm256_set1_epi16((short)(rl->count[parity] - 1))),
            _mm256_set1_epi16(NO_SUM));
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

// The sums of one search row as sixteen 16-bit lanes, lane e holding
// candidate e (sums are at most 12495); lanes without a candidate hold
// NO_SUM, above every sum.

CORVANE_AVX2 __attribute__((always_inline)) inline __m256i pack_row(const __m256i sum[4],
                                                                     __m256i empty)
{
    // Candidate q + 4k sits in lane k of quarter q: the shifts put it at
    // 16-bit lane 4k + q.
    const __m256i lo = _mm256_or_si256(sum[0], _mm256_slli_epi64(sum[1], 16));
    const __m256i hi = _mm256_or_si256(_mm256_slli_epi64(sum[2], 32), _mm256_slli_epi64(sum[3], 48));
    return _mm256_or_si256(_mm256_or_si256(lo, hi), empty);
}

// Search rows i and i + 2 of one slot (only i when not `pair`), their sums
// stored by row index.
CORVANE_AVX2 __attribute__((always_inline)) inline void
search_rows_avx2(const SourceRows &source, const SearchWindow &w, const RowLanes &rl,
                 const __m256i *reference, int i, bool pair, __m256i *row_sums, __m256i *lowest)
{
    const int n = rl.count[i & 1];
    const int t = (i - w.row_start) / w.row_step;
    if (n == 0) {
        row_sums[t] = _mm256_set1_epi16(NO_SUM);
        if (pair)
            row_sums[t + 2 / w.row_step] = _mm256_set1_epi16(NO_SUM);
        return;
    }
    const std::uint8_t *rows = source_row(source, i - w.top) + (rl.first_column[i & 1] - w.left);
    __m256i first[4], second[4];
    if (pair) {
        row_pair_sums<true>(reference, rows, source.stride, first, second);
        const __m256i a = pack_row(first, rl.empty[i & 1]), b = pack_row(second, rl.empty[i & 1]);
        row_sums[t] = a;
        row_sums[t + 2 / w.row_step] = b;
        *lowest = _mm256_min_epu16(*lowest, _mm256_min_epu16(a, b));
    } else {
        row_pair_sums<false>(reference, rows, source.stride, first, second);
        const __m256i a = pack_row(first, rl.empty[i & 1]);
        row_sums[t] = a;
        *lowest = _mm256_min_epu16(*lowest, a);
    }
}

// The tenth smallest of the 16-bit values of `v[0 .. count)`: the smallest
// s with at least ten values at or below it, by bisection.
CORVANE_AVX2 inline int tenth_smallest(const __m256i *v, int count)
{
    int lo = 0, hi = NO_SUM;  // the answer lies in [lo, hi]
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const __m256i above = _mm256_set1_epi16((short)(mid + 1));
        int at_or_below = 0;
        for (int k = 0; k < count; k++)
            at_or_below += __builtin_popcount(
                (unsigned)_mm256_movemask_epi8(_mm256_cmpgt_epi16(above, v[k])));
        if (at_or_below >= 2 * MATCH_COUNT)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Slots whose rows are gathered at once.
constexpr int SLOTS_AT_ONCE = 9;
// Pairs of search rows i and i + 2: at most 30 rows.
constexpr int MAX_ROW_PAIRS = 2 * SEARCH_REACH;

struct RowPair {
    int row;
    bool pair;
};

// The search rows in pairs (i, i + 2), top to bottom.  All sums are stored
// before any is ranked, so the order does not matter.
inline int row_pairs(const SearchWindow &w, RowPair *pairs)
{
    int n = 0;
    for (int i = w.row_start; i < w.bottom; i += w.row_step) {
        // Rows already taken as the second of a pair: i - 2 began one.
        const int k = (i - w.row_start) / w.row_step;
        if (w.row_step == 2 ? (k & 1) : (k & 2))
            continue;
        pairs[n++] = RowPair{i, i + 2 < w.bottom};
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
    const int pair_count = row_pairs(w, pairs);
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    RowLanes rl;
    row_lanes(w, &rl);
    const int row_count = (w.bottom - w.row_start + w.row_step - 1) / w.row_step;
    SourceRows source;
    // First every sum of a batch of slots, without a branch on any of them;
    // then the tenth smallest of the slots' lowest sums per lane, which
    // belong to distinct candidates, bounds the tenth match from above, and
    // only the few candidates at or below it are ranked, by their keys.
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH];
    __m256i lowest[SLOTS_AT_ONCE];
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        for (int k = 0; k < count; k++) {
            gather_source_rows(planes[base + k], w, width, height, &source);
            __m256i low = _mm256_set1_epi16(NO_SUM);
            for (int t = 0; t < pair_count; t++)
                search_rows_avx2(source, w, rl, reference, pairs[t].row, pairs[t].pair, row_sums[k],
                                 &low);
            lowest[k] = low;
        }
        const int bound =
            std::min(std::min(tenth_smallest(lowest, count), 12495) + 1, match_bound(&list));
        const __m256i below = _mm256_set1_epi16((short)bound);
        for (int k = 0; k < count; k++)
            for (int t = 0; t < row_count; t++) {
                unsigned open = (unsigned)_mm256_movemask_epi8(_mm256_cmpgt_epi16(below, row_sums[k][t])) &
                                0x55555555u;
                if (!open)
                    continue;
                alignas(32) std::uint16_t sums[16];
                _mm256_store_si256((__m256i *)sums, row_sums[k][t]);
                const int i = w.row_start + t * w.row_step;
                const int j0 = rl.first_column[i & 1];
                while (open) {
                    const int e = __builtin_ctz(open) / 2;
                    open &= open - 1;
                    rank_sum(&list, sums[e], i - r, j0 + 2 * e - c, base + k);
                }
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
