// The coarse AVX2 search for 16-bit planes: the 8-bit sums of the coarse
// twins (sad8_avx2.h) bound the 16-bit sums, and only candidates that can
// still rank get theirs.
#include "refine/x86/sad8_avx2.h"

namespace {

using namespace sad8_avx2;

// The coarse search for 16-bit planes.  With q = v >> s, every sample pair
// has 2^s |qa - qb| - (2^s - 1) <= |a - b| <= 2^s |qa - qb| + (2^s - 1), so
// a candidate whose coarse patch sum is Q has a 16-bit sum within 2^s Q -+
// SLACK, SLACK = 49 (2^s - 1).  The 8-bit kernel gives every coarse sum; ten
// distinct candidates have coarse sums at or below the tenth of the lane
// minima, tq, so the tenth match's sum is at most 2^s tq + SLACK, and a
// candidate with 2^s Q - SLACK above that can never rank; nor can one whose
// lower bound reaches the list's bound (see match_bound).  Only the others
// get their 16-bit sums, and they rank by their keys as in every search.

// The 16-bit sum of one candidate: its patch starts `column` samples into
// source rows `row` .. `row` + 6 (7 samples of each and the next, masked
// off); `reference` holds the reference patch, 7 samples and a zero a row.
CORVANE_AVX2 inline int exact_sum16(const std::uint16_t (*reference)[8],
                                    const SourceRowsOf<std::uint16_t> &source, int row, int column)
{
    const __m128i seven = _mm_setr_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
    __m256i sum = _mm256_setzero_si256();
    for (int p = 0; p < PATCH_SIZE; p++) {
        const __m128i a = _mm_loadu_si128((const __m128i *)reference[p]);
        const __m128i b = _mm_and_si128(
            _mm_loadu_si128((const __m128i *)(source_row(source, row + p) + column)), seven);
        const __m128i d = _mm_sub_epi16(_mm_max_epu16(a, b), _mm_min_epu16(a, b));
        sum = _mm256_add_epi32(sum, _mm256_cvtepu16_epi32(d));
    }
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
}

// The largest coarse sum whose lower bound stays below `bound` (keys with a
// smaller sum may still rank): 2^s Q - SLACK < bound.
inline int coarse_limit(long long bound, int shift, int slack)
{
    const long long q = (bound + slack - 1) >> shift;
    return q < NO_SUM - 1 ? (int)q : NO_SUM - 1;
}

CORVANE_AVX2 void search16_coarse(const BlockSearch<Plane16> &s, int r, int c, Match *matches)
{
    const Plane16 *const *planes = s.planes;
    const int first = s.first, end_slot = s.end_slot, width = s.width, height = s.height;
    const int shift = s.coarse_shift;
    MatchList list;
    reset_match_list(&list);
    SadSearch b;
    start_block_search(s.coarse_reference, r, c, width, height, s.sites, &b);
    const SearchWindow &w = b.w;
    alignas(16) std::uint16_t reference[PATCH_SIZE][8];
    gather_reference(s.reference, r, c, width, height, reference);
    const int slack = PATCH_SIZE * PATCH_SIZE * ((1 << shift) - 1);
    // Where the bounds leave many candidates (frames alike but for noise,
    // flat areas), their sums one by one would cost more than the 16-bit
    // search: beyond an eighth of them in a batch, that search runs
    // instead (measured: the coarse search then takes 1.4 x its time
    // rather than 4 x).
    int per_slot = 0;
    for (int t = 0; t < b.row_count; t++)
        per_slot += b.rl.count[(w.row_start + t * w.row_step) & 1];
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH];
    __m256i lowest[SLOTS_AT_ONCE];
    SourceRowsOf<std::uint16_t> source;
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        batch_sums(b, s.coarse, base, count, width, height, row_sums, lowest);
        // Fewer than ten real candidates leave a lifted lane as the tenth:
        // then every candidate is summed.
        const int tenth = tenth_lane_minimum(lowest, count);
        const int by_tenth = tenth <= 12495 ? tenth + (2 * slack >> shift) : NO_SUM - 1;
        const int first_limit = std::min(by_tenth, coarse_limit(match_bound(&list), shift, slack));
        int left = 0;
        for (int k = 0; k < count; k++)
            for (int t = 0; t < b.row_count; t++) {
                const int lanes = b.rl.count[(w.row_start + t * w.row_step) & 1];
                left += __builtin_popcount((unsigned)_mm256_movemask_epi8(_mm256_cmpgt_epi16(
                                               _mm256_set1_epi16((short)(first_limit + 1)), row_sums[k][t])) &
                                           0x55555555u & (unsigned)((1ull << (2 * lanes)) - 1));
            }
        if (left > per_slot * count / 8) {
            search_block16_avx2_for(s.depth.max_value)(s, r, c, matches);
            return;
        }
        for (int k = 0; k < count; k++) {
            int limit = std::min(by_tenth, coarse_limit(match_bound(&list), shift, slack));
            if (!_mm256_movemask_epi8(_mm256_cmpgt_epi16(_mm256_set1_epi16((short)(limit + 1)), lowest[k])))
                continue;
            bool gathered = false;
            for (int t = 0; t < b.row_count; t++) {
                const int i = w.row_start + t * w.row_step;
                const int lanes = b.rl.count[i & 1];
                unsigned open = (unsigned)_mm256_movemask_epi8(_mm256_cmpgt_epi16(
                                    _mm256_set1_epi16((short)(limit + 1)), row_sums[k][t])) &
                                0x55555555u & (unsigned)((1ull << (2 * lanes)) - 1);
                if (!open)
                    continue;
                if (!gathered) {
                    gather_source_rows(planes[base + k], w, width, height, true, &source);
                    gathered = true;
                }
                const int j0 = b.rl.first_column[i & 1];
                while (open) {
                    const int e = __builtin_ctz(open) / 2;
                    open &= open - 1;
                    const int j = j0 + 2 * e;
                    rank_sum(&list, exact_sum16(reference, source, i - w.top, j - w.left), i - r,
                             j - c, base + k);
                }
                limit = std::min(limit, coarse_limit(match_bound(&list), shift, slack));
            }
        }
    }
    finish_match_list(&list, s.depth, matches);
}

}  // namespace

void search_block16_coarse_avx2(const BlockSearch<Plane16> &search, int r, int c, Match *matches)
{
    search16_coarse(search, r, c, matches);
}
