// What the AVX2 searches on 8-bit samples share: the SADs of one patch row
// of sixteen candidates at once, the tenth smallest lane minimum, and the
// batch of every sum of a few slots.  The 8-bit search (search8_avx2.cpp)
// ranks them; the coarse 16-bit search (search16_coarse_avx2.cpp) takes
// them as bounds on 16-bit sums.
//
// The candidates of one search row lie 2 columns
// apart, so a 32-byte load of a source row holds one patch row of four
// candidates 8 columns apart, each in an 8-byte lane: its 7 samples and the
// next one.  The loads carry no mask: one SAD instruction against the
// reference row (7 samples and a zero in every lane) adds up that patch row
// plus the sample after it for all four, and those extra samples are taken
// out afterwards (see pair_row_sums).  Four loads, 2 columns apart, give
// sixteen lanes; a row has at most 15 candidates, and the lanes past its last
// one are lifted above every real sum.  Only functions marked CORVANE_AVX2
// carry the AVX2 target, so nothing compiled for AVX2 can leak into code that
// runs on other processors.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "refine/search_fast.h"
#include "refine/x86/kernels_x86.h"
#include "refine/x86/tenth_avx2.h"

namespace sad8_avx2 {

using namespace search_detail;
using tenth_avx2::COMPRESS;
using tenth_avx2::GATHERED_AT_MOST;


constexpr short NO_SUM = 0x7FFF;
// Added to the lanes past a row's last candidate, whose samples give some sum
// up to 12495 like any other: lifted, they lie above every real sum and stay
// below 0x8000, so signed and unsigned comparisons agree on them.
constexpr short EMPTY_LIFT = 0x4000;

// Where the candidates of a row lie and end, for rows of either parity (only
// green rows differ): `empty` holds EMPTY_LIFT in the 16-bit lanes past the
// last, 0 in the others.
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
            _mm256_set1_epi16(EMPTY_LIFT));
    }
}

// Patch sums of search rows i and i + 2 of one slot, which share five of
// their nine source rows and, being of one parity, their candidate columns:
// each load of a source row feeds a SAD for each of them.  Quarter q's lanes
// start 2q samples in; its sums go to 16-bit lane q of each 64-bit lane, so
// the result holds candidate q + 4k in 16-bit lane 4k + q.
//
// The loads carry no mask: each lane's SAD also counts the sample after the
// patch row, against the reference's zero (at most 8 x 255 a row, 14280 a
// patch, within 16 bits).  Those samples, for all sixteen candidates at once,
// are the odd bytes of the fourth quarter's loads (sample 7 + 2e for
// candidate e), so shifted down to the 16-bit lanes they are subtracted
// there.  The packed lanes are only ever added to and subtracted from lane by
// lane, modulo 2^16, and end as the exact sums.
//
// Written out, as compilers otherwise hold every loaded row in a register
// and run out of them.  Source row y is at p0 + y * s (y < 3), p3 + (y - 3) *
// s (y < 6) or p6 + (y - 6) * s.
// The reference patch, each row (7 samples and a zero) in all four 64-bit
// lanes; named rows rather than an array, so that the compiler keeps them in
// registers from one pair of rows to the next.
struct ReferenceRows {
    __m256i r0, r1, r2, r3, r4, r5, r6;
};

#define CORVANE_LOAD(at, row) "vmovdqu " #at row ", %[v]\n\t"
#define CORVANE_SAD_INTO(ref, sum) "vpsadbw %[v], %[" #ref "], %[" #sum "]\n\t"
#define CORVANE_SAD_ADD(ref, sum) \
    "vpsadbw %[v], %[" #ref "], %[t]\n\t" "vpaddq %[t], %[" #sum "], %[" #sum "]\n\t"
#define CORVANE_ROW0 "(%[p0])"
#define CORVANE_ROW1 "(%[p0],%[s])"
#define CORVANE_ROW2 "(%[p0],%[s],2)"
#define CORVANE_ROW3 "(%[p3])"
#define CORVANE_ROW4 "(%[p3],%[s])"
#define CORVANE_ROW5 "(%[p3],%[s],2)"
#define CORVANE_ROW6 "(%[p6])"
#define CORVANE_ROW7 "(%[p6],%[s])"
#define CORVANE_ROW8 "(%[p6],%[s],2)"
// The samples after the patch rows, from the load in v.
#define CORVANE_AFTER(into) "vpsrlw $8, %[v], %[" #into "]\n\t"
#define CORVANE_ADD_AFTER(sum) "vpsrlw $8, %[v], %[w]\n\t" "vpaddw %[w], %[" #sum "], %[" #sum "]\n\t"
#define CORVANE_TAKE_AFTER(sum) "vpsrlw $8, %[v], %[w]\n\t" "vpsubw %[w], %[" #sum "], %[" #sum "]\n\t"
#define CORVANE_MERGE(shift, a, packed) \
    "vpsllq $" #shift ", %[" #a "], %[" #a "]\n\t" "vpaddw %[" #a "], %[" #packed "], %[" #packed "]\n\t"

// A row that only one of the two search rows reads goes straight from memory
// into its SAD.
#define CORVANE_SAD_MEM_INTO(at, row, ref, sum) "vpsadbw " #at row ", %[" #ref "], %[" #sum "]\n\t"
#define CORVANE_SAD_MEM_ADD(at, row, ref, sum) \
    "vpsadbw " #at row ", %[" #ref "], %[t]\n\t" "vpaddq %[t], %[" #sum "], %[" #sum "]\n\t"

#define CORVANE_PAIR_QUARTER(at, a, c)                                                     \
    CORVANE_SAD_MEM_INTO(at, CORVANE_ROW0, r0, a)                                          \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW1, r1, a)                                           \
    CORVANE_LOAD(at, CORVANE_ROW2) CORVANE_SAD_ADD(r2, a) CORVANE_SAD_INTO(r0, c)          \
    CORVANE_LOAD(at, CORVANE_ROW3) CORVANE_SAD_ADD(r3, a) CORVANE_SAD_ADD(r1, c)           \
    CORVANE_LOAD(at, CORVANE_ROW4) CORVANE_SAD_ADD(r4, a) CORVANE_SAD_ADD(r2, c)           \
    CORVANE_LOAD(at, CORVANE_ROW5) CORVANE_SAD_ADD(r5, a) CORVANE_SAD_ADD(r3, c)           \
    CORVANE_LOAD(at, CORVANE_ROW6) CORVANE_SAD_ADD(r6, a) CORVANE_SAD_ADD(r4, c)           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW7, r5, c)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW8, r6, c)

// The fourth quarter of a pair, which also takes out the samples after the
// patch rows: rows 0-1 from the first row's sums only, 7-8 from the
// second's, 2-6 (added up in `mid`) from both.
#define CORVANE_PAIR_LAST_QUARTER                                                                  \
    CORVANE_LOAD(6, CORVANE_ROW0) CORVANE_SAD_INTO(r0, a) CORVANE_TAKE_AFTER(pa)                   \
    CORVANE_LOAD(6, CORVANE_ROW1) CORVANE_SAD_ADD(r1, a) CORVANE_TAKE_AFTER(pa)                    \
    CORVANE_LOAD(6, CORVANE_ROW2) CORVANE_SAD_ADD(r2, a) CORVANE_SAD_INTO(r0, c) CORVANE_AFTER(mid) \
    CORVANE_LOAD(6, CORVANE_ROW3) CORVANE_SAD_ADD(r3, a) CORVANE_SAD_ADD(r1, c) CORVANE_ADD_AFTER(mid) \
    CORVANE_LOAD(6, CORVANE_ROW4) CORVANE_SAD_ADD(r4, a) CORVANE_SAD_ADD(r2, c) CORVANE_ADD_AFTER(mid) \
    CORVANE_LOAD(6, CORVANE_ROW5) CORVANE_SAD_ADD(r5, a) CORVANE_SAD_ADD(r3, c) CORVANE_ADD_AFTER(mid) \
    CORVANE_LOAD(6, CORVANE_ROW6) CORVANE_SAD_ADD(r6, a) CORVANE_SAD_ADD(r4, c) CORVANE_ADD_AFTER(mid) \
    CORVANE_LOAD(6, CORVANE_ROW7) CORVANE_SAD_ADD(r5, c) CORVANE_TAKE_AFTER(pc)                    \
    CORVANE_LOAD(6, CORVANE_ROW8) CORVANE_SAD_ADD(r6, c) CORVANE_TAKE_AFTER(pc)                    \
    "vpsubw %[lift], %[mid], %[mid]\n\t"                                                          \
    "vpsubw %[mid], %[pa], %[pa]\n\t" "vpsubw %[mid], %[pc], %[pc]\n\t"                            \
    CORVANE_MERGE(48, a, pa) CORVANE_MERGE(48, c, pc)                                              \
    "vpminuw %[pa], %[low], %[low]\n\t" "vpminuw %[pc], %[low], %[low]\n\t"

#define CORVANE_SINGLE_QUARTER(at, a)                                                      \
    CORVANE_SAD_MEM_INTO(at, CORVANE_ROW0, r0, a)                                          \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW1, r1, a)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW2, r2, a)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW3, r3, a)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW4, r4, a)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW5, r5, a)                                           \
    CORVANE_SAD_MEM_ADD(at, CORVANE_ROW6, r6, a)

#define CORVANE_SINGLE_LAST_QUARTER                                                        \
    CORVANE_LOAD(6, CORVANE_ROW0) CORVANE_SAD_INTO(r0, a) CORVANE_TAKE_AFTER(pa)           \
    CORVANE_LOAD(6, CORVANE_ROW1) CORVANE_SAD_ADD(r1, a) CORVANE_TAKE_AFTER(pa)            \
    CORVANE_LOAD(6, CORVANE_ROW2) CORVANE_SAD_ADD(r2, a) CORVANE_TAKE_AFTER(pa)            \
    CORVANE_LOAD(6, CORVANE_ROW3) CORVANE_SAD_ADD(r3, a) CORVANE_TAKE_AFTER(pa)            \
    CORVANE_LOAD(6, CORVANE_ROW4) CORVANE_SAD_ADD(r4, a) CORVANE_TAKE_AFTER(pa)            \
    CORVANE_LOAD(6, CORVANE_ROW5) CORVANE_SAD_ADD(r5, a) CORVANE_TAKE_AFTER(pa)            \
    CORVANE_LOAD(6, CORVANE_ROW6) CORVANE_SAD_ADD(r6, a) CORVANE_TAKE_AFTER(pa)            \
    "vpaddw %[lift], %[pa], %[pa]\n\t" CORVANE_MERGE(48, a, pa)                            \
    "vpminuw %[pa], %[low], %[low]\n\t"

// The kernels read up to nine source rows from rows on.  This type only
// names that memory as an input operand, so that the compiler keeps earlier
// writes to it in front of the asm; its size is a bound, nothing reads it
// whole.
struct SourceSpan {
    std::uint8_t bytes[1 << 30];
};

// Register budget: the pair kernel holds the seven reference rows, the two
// packed results, the lane minimum and six temporaries (v, t, a, c, w, mid):
// all sixteen ymm registers, so nothing spills inside the asm.  The single
// row kernel needs thirteen.
#define CORVANE_SOURCE_OPERANDS                                                              \
    [p0] "r"(rows), [p3] "r"(rows + 3 * stride), [p6] "r"(rows + 6 * stride), [s] "r"(stride), \
        [r0] "x"(ref.r0), [r1] "x"(ref.r1), [r2] "x"(ref.r2), [r3] "x"(ref.r3), [r4] "x"(ref.r4),  \
        [r5] "x"(ref.r5), [r6] "x"(ref.r6), [lift] "m"(*lift),                                          \
        "m"(*reinterpret_cast<const SourceSpan *>(rows))

CORVANE_AVX2 __attribute__((always_inline)) inline void
pair_row_sums(const ReferenceRows &ref, const std::uint8_t *rows, std::size_t stride,
              const __m256i *lift, __m256i *first, __m256i *second, __m256i *low)
{
    __m256i v, t, a, c, w, mid;
    asm(CORVANE_PAIR_QUARTER(0, pa, pc)
        CORVANE_PAIR_QUARTER(2, a, c) CORVANE_MERGE(16, a, pa) CORVANE_MERGE(16, c, pc)
        CORVANE_PAIR_QUARTER(4, a, c) CORVANE_MERGE(32, a, pa) CORVANE_MERGE(32, c, pc)
        CORVANE_PAIR_LAST_QUARTER
        : [pa] "=&x"(*first), [pc] "=&x"(*second), [low] "+x"(*low), [v] "=&x"(v), [t] "=&x"(t),
          [a] "=&x"(a), [c] "=&x"(c), [w] "=&x"(w), [mid] "=&x"(mid)
        : CORVANE_SOURCE_OPERANDS);
}

// The same for search row i alone.
CORVANE_AVX2 __attribute__((always_inline)) inline void
single_row_sums(const ReferenceRows &ref, const std::uint8_t *rows, std::size_t stride,
                const __m256i *lift, __m256i *sums, __m256i *low)
{
    __m256i v, t, a, w;
    asm(CORVANE_SINGLE_QUARTER(0, pa)
        CORVANE_SINGLE_QUARTER(2, a) CORVANE_MERGE(16, a, pa)
        CORVANE_SINGLE_QUARTER(4, a) CORVANE_MERGE(32, a, pa)
        CORVANE_SINGLE_LAST_QUARTER
        : [pa] "=&x"(*sums), [low] "+x"(*low), [v] "=&x"(v), [t] "=&x"(t), [a] "=&x"(a),
          [w] "=&x"(w)
        : CORVANE_SOURCE_OPERANDS);
}

#undef CORVANE_SOURCE_OPERANDS
#undef CORVANE_SINGLE_LAST_QUARTER
#undef CORVANE_SINGLE_QUARTER
#undef CORVANE_PAIR_LAST_QUARTER
#undef CORVANE_PAIR_QUARTER
#undef CORVANE_SAD_MEM_ADD
#undef CORVANE_SAD_MEM_INTO
#undef CORVANE_MERGE
#undef CORVANE_TAKE_AFTER
#undef CORVANE_ADD_AFTER
#undef CORVANE_AFTER
#undef CORVANE_ROW0
#undef CORVANE_ROW1
#undef CORVANE_ROW2
#undef CORVANE_ROW3
#undef CORVANE_ROW4
#undef CORVANE_ROW5
#undef CORVANE_ROW6
#undef CORVANE_ROW7
#undef CORVANE_ROW8
#undef CORVANE_SAD_ADD
#undef CORVANE_SAD_INTO
#undef CORVANE_LOAD

// Pairs of search rows i and i + 2: at most 30 rows.
constexpr int MAX_ROW_PAIRS = 2 * SEARCH_REACH;

struct RowPair {
    int source_row;   // the first source row of search row i: i - top
    int column;       // the first candidate's patch, from the source rows' start
    int index, next;  // the indices of rows i and i + 2 among the search rows
    const __m256i *empty;
    bool pair;
    bool candidates;  // whether row i has any
};

// The search rows in pairs (i, i + 2), top to bottom.  All sums are stored
// before any is ranked, so the order does not matter.
inline int row_pairs(const SearchWindow &w, const RowLanes &rl, RowPair *pairs)
{
    // Row i + 2 is one or two search rows further.
    const int ahead = w.row_step == 2 ? 1 : 2;
    int n = 0;
    for (int i = w.row_start, k = 0; i < w.bottom; i += w.row_step, k++) {
        // Rows already taken as the second of a pair: i - 2 began one.
        if (k & ahead)
            continue;
        pairs[n++] = RowPair{i - w.top,         rl.first_column[i & 1] - w.left, k, k + ahead,
                             &rl.empty[i & 1], i + 2 < w.bottom, rl.count[i & 1] > 0};
    }
    return n;
}

// The sums of search rows i and i + 2 of one slot (only i when not `pair`),
// stored by row index as sixteen 16-bit lanes, lane e holding candidate e,
// the lanes past the last candidate lifted above every sum (NO_SUM in rows
// without candidates); `low` takes their minimum per lane.
CORVANE_AVX2 __attribute__((always_inline)) inline void
search_rows_avx2(const SourceRows &source, const ReferenceRows &ref, const RowPair &rp,
                 __m256i *row_sums, __m256i *low)
{
    if (!rp.candidates) {
        row_sums[rp.index] = _mm256_set1_epi16(NO_SUM);
        if (rp.pair)
            row_sums[rp.next] = _mm256_set1_epi16(NO_SUM);
        return;
    }
    const std::uint8_t *rows = source_row(source, rp.source_row) + rp.column;
    if (rp.pair)
        pair_row_sums(ref, rows, source.stride, rp.empty, &row_sums[rp.index], &row_sums[rp.next], low);
    else
        single_row_sums(ref, rows, source.stride, rp.empty, &row_sums[rp.index], low);
}

// How many of the 16-bit lanes of v[0 .. count) are at most x (below
// 0x8000, where signed and unsigned comparisons agree).
CORVANE_AVX2 inline int lanes_at_most(const __m256i *v, int count, int x)
{
    const __m256i above = _mm256_set1_epi16((short)(x + 1));
    __m256i n = _mm256_setzero_si256();
    for (int k = 0; k < count; k++)
        n = _mm256_sub_epi16(n, _mm256_cmpgt_epi16(above, v[k]));
    // At most SLOTS_AT_ONCE per lane: the sum of the sixteen fits a byte.
    const __m128i h = _mm_add_epi16(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
    const __m128i z = _mm_sad_epu8(h, _mm_setzero_si128());
    return _mm_cvtsi128_si32(z) + _mm_extract_epi16(z, 4);
}

// Slots whose rows are gathered at once.
constexpr int SLOTS_AT_ONCE = 9;

// The tenth smallest of the lanes of v[0 .. count), each slot's lowest sum
// per lane: sums of count x 16 distinct candidates (lifted lanes and rows
// without candidates lie above every sum), so at least ten candidates have
// a sum at or below it, and it bounds the tenth match's sum from above.
// First the tenth of the lanes' minima over the slots, `high` (sixteen of
// those candidates), by counting each lane's greater ones; then the tenth of
// all lanes at or below `high` (at least ten, mostly few): gathered and
// counted likewise, or by bisection when there are many.
CORVANE_AVX2 inline int tenth_lane_minimum(const __m256i *v, int count)
{
    __m256i m = v[0];
    for (int k = 1; k < count; k++)
        m = _mm256_min_epu16(m, v[k]);
    alignas(32) std::int16_t lanes[16];
    _mm256_store_si256((__m256i *)lanes, m);
    __m256i greater = _mm256_setzero_si256();
    for (int i = 0; i < 16; i++)
        greater = _mm256_sub_epi16(greater, _mm256_cmpgt_epi16(_mm256_set1_epi16(lanes[i]), m));
    // Lanes with at least ten at or below them: at most six greater.
    const __m256i qualify = _mm256_cmpgt_epi16(_mm256_set1_epi16(16 - MATCH_COUNT + 1), greater);
    const __m256i m_high = _mm256_blendv_epi8(_mm256_set1_epi16(NO_SUM), m, qualify);
    const __m128i halves = _mm_min_epu16(_mm256_castsi256_si128(m_high), _mm256_extracti128_si256(m_high, 1));
    const int high = _mm_extract_epi16(_mm_minpos_epu16(halves), 0);

    std::int32_t gathered[SLOTS_AT_ONCE * 16 + 8];
    for (int g = 0; g < GATHERED_AT_MOST / 8; g++)
        _mm256_storeu_si256((__m256i *)(gathered + 8 * g), _mm256_set1_epi32(NO_SUM));
    int n = 0;
    const __m256i above = _mm256_set1_epi32(high + 1);
    for (int k = 0; k < count; k++)
        for (int half = 0; half < 2; half++) {
            const __m256i x = _mm256_cvtepu16_epi32(half ? _mm256_extracti128_si256(v[k], 1)
                                                         : _mm256_castsi256_si128(v[k]));
            const unsigned open = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(above, x)));
            const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)COMPRESS.lanes[open]));
            _mm256_storeu_si256((__m256i *)(gathered + n), _mm256_permutevar8x32_epi32(x, order));
            n += __builtin_popcount(open);
        }
    if (n <= GATHERED_AT_MOST)
        return tenth_avx2::tenth_of_gathered<NO_SUM>(gathered, n);
    const __m128i least_halves = _mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    int lo = _mm_extract_epi16(_mm_minpos_epu16(least_halves), 0), hi = high;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (lanes_at_most(v, count, mid) >= MATCH_COUNT)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Search rows whose sums are first looked at together for any below the
// bound.
constexpr int ROWS_AT_ONCE = 4;

// What every slot of one block search shares.
struct SadSearch {
    SearchWindow w;
    RowLanes rl;
    RowPair pairs[MAX_ROW_PAIRS];
    int pair_count, row_count;
    ReferenceRows reference;
};

CORVANE_AVX2 inline void start_block_search(const Plane *reference_plane, int r, int c, int width,
                                            int height, CandidateSites sites, SadSearch *b)
{
    b->w = search_window(r, c, width, height, sites);
    std::uint8_t patch[PATCH_SIZE][8];
    gather_reference(reference_plane, r, c, width, height, patch);
    __m256i rows[PATCH_SIZE];
    for (int p = 0; p < PATCH_SIZE; p++) {
        long long row;
        std::memcpy(&row, patch[p], 8);
        rows[p] = _mm256_set1_epi64x(row);
    }
    b->reference = ReferenceRows{rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[6]};
    row_lanes(b->w, &b->rl);
    b->row_count = (b->w.bottom - b->w.row_start + b->w.row_step - 1) / b->w.row_step;
    b->pair_count = row_pairs(b->w, b->rl, b->pairs);
}

// Every sum of slots base .. base + count - 1 (count <= SLOTS_AT_ONCE),
// without a branch on any of them, and each slot's lowest sum per lane.
// Nothing is written during one search, so rows gathered here, also from
// the target's own slot, stay exact until it returns.
CORVANE_AVX2 inline void batch_sums(const SadSearch &b, const Plane *const *planes, int base,
                                    int count, int width, int height,
                                    __m256i row_sums[][2 * SEARCH_REACH], __m256i *lowest)
{
    const ReferenceRows ref = b.reference;
    SourceRows source;
    for (int k = 0; k < count; k++) {
        gather_source_rows(planes[base + k], b.w, width, height, true, &source);
        __m256i low = _mm256_set1_epi16(NO_SUM);
        for (int t = 0; t < b.pair_count; t++)
            search_rows_avx2(source, ref, b.pairs[t], row_sums[k], &low);
        lowest[k] = low;
    }
}

}  // namespace sad8_avx2
