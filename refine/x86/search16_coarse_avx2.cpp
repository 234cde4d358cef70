// The coarse AVX2 search for 16-bit planes: the 8-bit sums of the coarse
// twins (sad8_avx2.h) bound the 16-bit sums, and only candidates that can
// still rank get theirs.
#include "refine/x86/key_lanes_avx2.h"
#include "refine/x86/sad8_avx2.h"

namespace {

using namespace sad8_avx2;
using namespace key_lanes_avx2;

// The coarse search for 16-bit planes.  With q = v >> s, every sample pair
// has 2^s |qa - qb| - (2^s - 1) <= |a - b| <= 2^s |qa - qb| + (2^s - 1), so
// a candidate whose coarse patch sum is Q has a 16-bit sum within 2^s Q -+
// SLACK, SLACK = 49 (2^s - 1).  The 8-bit kernel gives every coarse sum; ten
// distinct candidates have coarse sums at or below the tenth of the lane
// minima, tq, so the tenth match's sum is at most 2^s tq + SLACK, and a
// candidate with 2^s Q - SLACK above that can never rank; nor can one whose
// lower bound reaches the list's bound (see match_bound).  Only the others
// get their 16-bit sums, and they rank by their keys as in every search.

// The candidates a batch keeps for their 16-bit sums, at most: beyond an
// eighth of its candidates the 16-bit search runs instead (see below).
constexpr int KEPT_AT_MOST = SLOTS_AT_ONCE * 2 * SEARCH_REACH * MAX_ROW_CANDIDATES / 8;
// A kept candidate's name while the batch is walked: slot k, search row
// index t (0 .. 29) and lane e, as k * 512 + t * 16 + e.
constexpr int KEPT_SLOT_SHIFT = 9;

// The kept candidates of one batch, eight more entries than can be kept:
// names are written eight at a time, and the sums are taken eight at a time.
struct KeptCandidates {
    std::uint16_t names[KEPT_AT_MOST + 8];
    const std::uint16_t *first_row[KEPT_AT_MOST + 8];  // the patch's first source row
    std::uint32_t place[KEPT_AT_MOST + 8];  // slot << 16 | (row offset + 16) << 8 | (column offset + 16)
    alignas(32) int sums[KEPT_AT_MOST + 8];
};

// The 16-bit sums of eight candidates (patch row p of candidate m at
// first_row[m] + p * stride, 7 samples and the next), two to a register.
// |a - b| is added up in 16-bit lanes over ROWS patch rows (ROWS x maxval
// <= 65535, so a lane holds its sum unsigned), then biased by -32768 so that
// the pair multiply-add, which weights the sample after the patch row 0,
// sums the lanes into 32 bits; the bias is added back at the end.
template <int ROWS>
CORVANE_AVX2 inline void sums_of_eight(const __m256i *reference, const std::uint16_t *const *first_row,
                                       std::size_t stride, int *sums)
{
    const __m256i weights = _mm256_setr_epi16(1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0);
    const __m256i bias = _mm256_set1_epi16((short)0x8000);
    __m256i pair_sums[4];
#pragma GCC unroll 4
    for (int h = 0; h < 4; h++) {
        const std::uint16_t *a = first_row[2 * h], *b = first_row[2 * h + 1];
        __m256i total = _mm256_setzero_si256(), rows = _mm256_setzero_si256();
#pragma GCC unroll 7
        for (int p = 0; p < PATCH_SIZE; p++) {
            const __m256i x = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(a + p * stride))),
                _mm_loadu_si128((const __m128i *)(b + p * stride)), 1);
            rows = _mm256_add_epi16(rows, _mm256_sub_epi16(_mm256_max_epu16(x, reference[p]),
                                                           _mm256_min_epu16(x, reference[p])));
            if ((p + 1) % ROWS == 0 || p == PATCH_SIZE - 1) {
                total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_xor_si256(rows, bias), weights));
                rows = _mm256_setzero_si256();
            }
        }
        pair_sums[h] = total;
    }
    // Four lanes a candidate, candidates 2h and 2h + 1 in the halves of
    // register h: two levels of pairwise additions leave 0, 2, 4, 6 in the
    // lower half and 1, 3, 5, 7 in the upper.
    const __m256i folded = _mm256_hadd_epi32(_mm256_hadd_epi32(pair_sums[0], pair_sums[1]),
                                             _mm256_hadd_epi32(pair_sums[2], pair_sums[3]));
    constexpr int groups = (PATCH_SIZE + ROWS - 1) / ROWS;
    const __m256i in_order = _mm256_add_epi32(
        _mm256_permutevar8x32_epi32(folded, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)),
        _mm256_set1_epi32(groups * PATCH_SIZE * 32768));
    _mm256_store_si256((__m256i *)sums, in_order);
}

// The names of the candidates of row_sums[k][t .. t + 1] at or below the
// limit, from `open`, the byte mask of the two rows' comparisons packed
// (bits 0-7: row t's lanes 0-7, 8-15: row t + 1's, 16-23 and 24-31: their
// lanes 8-15), appended to names[n ...] eight at a time; returns the new
// count.
CORVANE_AVX2 inline int name_open_lanes(unsigned open, int first_name, std::uint16_t *names, int n)
{
    static constexpr int offset[4] = {0, 16, 8, 24};
    for (int q = 0; q < 4; q++) {
        const unsigned lanes = open >> (8 * q) & 0xFF;
        const __m128i order = _mm_cvtepu8_epi16(_mm_cvtsi64_si128((long long)COMPRESS.lanes[lanes]));
        _mm_storeu_si128((__m128i *)(names + n),
                         _mm_add_epi16(order, _mm_set1_epi16((short)(first_name + offset[q]))));
        n += __builtin_popcount(lanes);
    }
    return n;
}

// A slot's source rows as gather_source_rows gives them, except that where
// they must be copied only the rows in `needed` are (bit k: source row k),
// those of the kept candidates' patches.  Only the patches' samples are read,
// which lie within SOURCE_SPAN of every row.  Whether the rows are the
// plane's own depends on the window alone: all slots' have one stride.
inline void gather_needed_rows(const std::uint16_t *plane, const SearchWindow &w, int width, int height,
                               std::uint64_t needed, SourceRowsOf<std::uint16_t> *source)
{
    const int x0 = w.left - 3, x_last = w.right + 2;
    const int y0 = w.top - 3, y_last = w.bottom + 2;
    const bool span_inside = x0 >= 0 && x0 + SOURCE_SPAN <= width;
    if (span_inside && y0 >= 0 && y_last <= height - 1) {
        gather_source_rows(plane, w, width, height, true, source);
        return;
    }
    const int rows = std::min(y_last - y0 + 1, SOURCE_ROWS);
    needed &= rows < 64 ? (1ull << rows) - 1 : ~0ull;
    while (needed) {
        const int k = __builtin_ctzll(needed);
        needed &= needed - 1;
        const std::uint16_t *plane_row = plane + (std::size_t)reflect_index(y0 + k, height) * width;
        if (span_inside)
            std::memcpy(source->copies[k], plane_row + x0, SOURCE_SPAN * sizeof(std::uint16_t));
        else
            mirror_source_row(plane_row, x0, x_last, width, source->copies[k]);
    }
    source->first = source->copies[0];
    source->stride = SOURCE_STRIDE;
}

// The largest coarse sum whose lower bound stays below `bound` (keys with a
// smaller sum may still rank): 2^s Q - SLACK < bound.
inline int coarse_limit(long long bound, int shift, int slack)
{
    const long long q = (bound + slack - 1) >> shift;
    return q < NO_SUM - 1 ? (int)q : NO_SUM - 1;
}

// The highest coarse sum of a real candidate: lifted lanes and rows without
// candidates lie above it.
constexpr int COARSE_SUM_MAX = PATCH_AREA * 255;

template <int ROWS>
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
    __m256i reference[PATCH_SIZE];
    {
        alignas(16) std::uint16_t patch[PATCH_SIZE][8];
        gather_reference(s.reference, r, c, width, height, patch);
        for (int p = 0; p < PATCH_SIZE; p++)
            reference[p] = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)patch[p]));
    }
    const int slack = PATCH_AREA * ((1 << shift) - 1);
    // Where the bounds leave many candidates (frames alike but for noise,
    // flat areas), their sums would cost more than the 16-bit search: beyond
    // an eighth of them in a batch, that search runs instead (measured: the
    // coarse search then takes 1.3 x its time rather than 4 x, and summing
    // them costs as much as that search already at a quarter).
    int per_slot = 0;
    for (int t = 0; t < b.row_count; t++)
        per_slot += b.rl.count[(w.row_start + t * w.row_step) & 1];
    // Rows are compared two at a time: an odd count gets a row above every
    // limit.
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH];
    __m256i lowest[SLOTS_AT_ONCE];
    SourceRowsOf<std::uint16_t> source[SLOTS_AT_ONCE];
    KeptCandidates kept;
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        batch_sums(b, s.coarse, base, count, width, height, row_sums, lowest);
        // Fewer than ten real candidates leave a lifted lane as the tenth:
        // then every candidate is summed.
        const int tenth = tenth_lane_minimum(lowest, count);
        const int by_tenth = tenth <= COARSE_SUM_MAX ? tenth + (2 * slack >> shift) : NO_SUM - 1;
        const int limit = std::min({by_tenth, coarse_limit(match_bound(&list), shift, slack), COARSE_SUM_MAX});
        // The row pairs with candidates at or below the limit, and how many
        // such candidates there are, without a branch on either.
        const __m256i above = _mm256_set1_epi16((short)(limit + 1));
        unsigned open[SLOTS_AT_ONCE * SEARCH_REACH];
        int open_name[SLOTS_AT_ONCE * SEARCH_REACH];
        int open_pairs = 0, left = 0;
        for (int k = 0; k < count; k++) {
            if (b.row_count & 1)
                row_sums[k][b.row_count] = _mm256_set1_epi16(NO_SUM);
            for (int t = 0; t < b.row_count; t += 2) {
                const unsigned m = (unsigned)_mm256_movemask_epi8(_mm256_packs_epi16(
                    _mm256_cmpgt_epi16(above, row_sums[k][t]), _mm256_cmpgt_epi16(above, row_sums[k][t + 1])));
                open[open_pairs] = m;
                open_name[open_pairs] = k << KEPT_SLOT_SHIFT | t << 4;
                open_pairs += m != 0;
                left += __builtin_popcount(m);
            }
        }
        if (left > per_slot * count / 8) {
            search_block16_avx2_for(s.depth.max_value)(s, r, c, matches);
            return;
        }
        // The kept candidates' names, and the source rows their patches
        // span in each slot (search rows t and t + 1 of a pair).
        int n = 0;
        std::uint64_t needed[SLOTS_AT_ONCE] = {};
        const std::uint64_t pair_span = (1ull << (PATCH_SIZE + w.row_step)) - 1;
        for (int q = 0; q < open_pairs; q++) {
            n = name_open_lanes(open[q], open_name[q], kept.names, n);
            const int i = w.row_start + (open_name[q] >> 4 & 31) * w.row_step;
            needed[open_name[q] >> KEPT_SLOT_SHIFT] |= pair_span << (i - w.top);
        }
        // Each slot's source rows, then each name's patch and place.
        for (int k = 0; k < count; k++)
            gather_needed_rows(planes[base + k], w, width, height, needed[k], &source[k]);
        for (int q = 0; q < n; q++) {
            const int name = kept.names[q], k = name >> KEPT_SLOT_SHIFT;
            const int i = w.row_start + (name >> 4 & 31) * w.row_step;
            const int j = b.rl.first_column[i & 1] + 2 * (name & 15);
            kept.first_row[q] = source_row(source[k], i - w.top) + (j - w.left);
            kept.place[q] = (std::uint32_t)(base + k) << 16 | (std::uint32_t)(i - r + 16) << 8 |
                            (std::uint32_t)(j - c + 16);
        }
        // The last eight filled up with the first patch.
        for (int q = n; q < (n + 7) / 8 * 8; q++)
            kept.first_row[q] = kept.first_row[0];
        for (int q = 0; q < n; q += 8)
            sums_of_eight<ROWS>(reference, kept.first_row + q, source[0].stride, kept.sums + q);
        KeyLanes keys = key_lanes(list);
        for (int q = 0; q < n; q++)
            rank_key(&keys, (std::uint64_t)kept.sums[q] << KEY_SUM_SHIFT | kept.place[q]);
        store_key_lanes(keys, &list);
    }
    finish_match_list(&list, s.depth, matches);
}

}  // namespace

void search_block16_coarse_avx2(const BlockSearch<Plane16> &search, int r, int c, Match *matches)
{
    // Patch rows whose differences a 16-bit lane holds: ROWS x maxval <= 65535.
    const int max_value = search.depth.max_value;
    if (max_value <= 65535 / PATCH_SIZE)
        search16_coarse<PATCH_SIZE>(search, r, c, matches);
    else if (max_value <= 65535 / 4)
        search16_coarse<4>(search, r, c, matches);
    else if (max_value <= 65535 / 2)
        search16_coarse<2>(search, r, c, matches);
    else
        search16_coarse<1>(search, r, c, matches);
}
