// The AVX2 block search for 16-bit samples.  There is no SAD instruction for
// 16-bit lanes, so the sums come from |a - b| = 2 max(a, b) - a - b: per
// patch the search adds up max(a, b) over its 49 sample pairs, and the sums
// of the reference patch and of each candidate patch come from box sums
// shared by all candidates of a slot.  In the signed domain (samples biased
// by -32768, sample ^ 0x8000) a signed 16-bit max is exact and the pair
// multiply-add instruction sums two lanes into 32 bits without overflow; the
// bias cancels: 2 (sum of max - 49 * 32768) - (sum a - 49 * 32768) -
// (sum b - 49 * 32768) is the plain sum.
//
// The candidates of a search row lie 2 columns apart, so in a 16-sample load
// from column x0 + 2t the 32-bit lane m holds columns 2m + 2t and 2m + 2t + 1
// of candidate m's patch row: four loads (t = 0 .. 3, the last one's second
// sample weighted 0) give one patch row of eight candidates, and two
// registers the at most 15 candidates of a row.  Lanes past a row's last
// candidate add up whatever the copied rows hold there and are never ranked.
//
// Below maxval 8192 (the table's samples never exceed its maxval) the maxima
// are first added up in 16-bit lanes over a group of patch rows, as many as
// keep every lane at most 32767, and the samples need no bias; the weight 0
// of the last load's second sample is then a reference of 65535 there, whose
// maximum adds 65535 = -1 (mod 2^16) per row, taken back at the end.
//
// Every sum is exact and ranked by its key (search_fast.h).  Candidates are
// skipped only where they provably cannot rank: a register whose patch sums
// of a and b already differ by the bound (the sum of |a - b| is at least
// that), and, once a batch of slots is summed, every sum above the tenth
// smallest of its slots' lane minima or not below the list's bound (see
// later_bound for the ties).  Only the functions below carry the AVX2
// target.
#include <immintrin.h>

#include <cstring>

#include "refine/search_fast.h"
#include "refine/x86/kernels_x86.h"
#include "refine/x86/tenth_avx2.h"

namespace {

using namespace search_detail;
using tenth_avx2::COMPRESS;
using tenth_avx2::GATHERED_AT_MOST;

// Biased copies of a slot's source rows: samples 0 .. SOURCE_SPAN - 1 of
// each, the highest load reaching sample 1 + 16 + 6 + 15 = 38.
constexpr int BIASED_STRIDE = 48;
static_assert(SOURCE_SPAN <= BIASED_STRIDE && SOURCE_SPAN == 39, "loads reach sample 38");

struct BiasedRows {
    alignas(32) std::int16_t rows[SOURCE_ROWS][BIASED_STRIDE];
};

// The reference patch as 32-bit pairs (columns 2t, 2t + 1 of row p; t = 3
// holds column 6 and 0, or 65535 unbiased) broadcast to every lane, and its
// sum; biased or not as the source rows.
struct Reference16 {
    __m256i pairs[PATCH_SIZE][4];
    int sum;
};

// Rows of either parity (only green rows differ): where the first candidate
// lies from the source rows' start (0 or 1), and how many there are.
struct RowShape {
    int x0[2], count[2];
    bool used[2];
    __m256i valid[2][2];  // all ones in the lanes of a candidate
};

// Sums over 7 samples of source row k at the candidates of each parity
// (biased or not as the rows), running down the rows: prefix[par][g][k] is the sum over rows
// 0 .. k - 1, register g holding candidates 8g .. 8g + 7.
struct BoxSums {
    __m256i prefix[2][2][SOURCE_ROWS + 1];
};

CORVANE_AVX2 inline void bias_rows(const SourceRowsOf<std::uint16_t> &source, int rows,
                                   BiasedRows *biased)
{
    const __m256i flip = _mm256_set1_epi16((short)0x8000);
    for (int k = 0; k < rows; k++) {
        const std::uint16_t *s = source_row(source, k);
        std::int16_t *d = biased->rows[k];
        // 0 .. 15, 16 .. 31 and 23 .. 38: never past the span, which in the
        // plane's own rows may be the next row.
        const __m256i a = _mm256_loadu_si256((const __m256i *)s);
        const __m256i b = _mm256_loadu_si256((const __m256i *)(s + 16));
        const __m256i c = _mm256_loadu_si256((const __m256i *)(s + SOURCE_SPAN - 16));
        _mm256_store_si256((__m256i *)d, _mm256_xor_si256(a, flip));
        _mm256_store_si256((__m256i *)(d + 16), _mm256_xor_si256(b, flip));
        _mm256_storeu_si256((__m256i *)(d + SOURCE_SPAN - 16), _mm256_xor_si256(c, flip));
    }
}

// Over rows of `rows` samples from `first` on, `stride` apart, biased or
// not: the pair multiply-add is exact on either (unbiased samples are below
// 8192 where they are used).  Unbiased (GROUP > 0), the four loads of a row
// are first added in 16-bit lanes, the last one's second sample masked off:
// at most 4 * 8191 per lane.
template <int GROUP>
CORVANE_AVX2 inline void box_sums(const std::uint16_t *first_row, std::size_t stride, int rows,
                                  const RowShape &shape, BoxSums *box)
{
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i first = _mm256_set1_epi32(1);  // (1, 0) per pair
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    for (int par = 0; par < 2; par++) {
        if (!shape.used[par])
            continue;
        const int groups = shape.count[par] > 8 ? 2 : 1;
        for (int g = 0; g < groups; g++) {
            __m256i run = _mm256_setzero_si256();
            box->prefix[par][g][0] = run;
            for (int k = 0; k < rows; k++) {
                const std::uint16_t *s = first_row + (std::size_t)k * stride + shape.x0[par] + 16 * g;
                __m256i h;
                if constexpr (GROUP == 0) {
                    h = _mm256_madd_epi16(_mm256_loadu_si256((const __m256i *)s), ones);
                    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i *)(s + 2)), ones));
                    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i *)(s + 4)), ones));
                    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i *)(s + 6)), first));
                } else {
                    __m256i h16 = _mm256_add_epi16(_mm256_loadu_si256((const __m256i *)s),
                                                   _mm256_loadu_si256((const __m256i *)(s + 2)));
                    h16 = _mm256_add_epi16(h16, _mm256_loadu_si256((const __m256i *)(s + 4)));
                    h16 = _mm256_add_epi16(h16, _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(s + 6)), low_half));
                    h = _mm256_madd_epi16(h16, ones);
                }
                run = _mm256_add_epi32(run, h);
                box->prefix[par][g][k + 1] = run;
            }
        }
    }
}

// The sum of the maxima of one candidate register's 49 pairs, from source
// row s on (`stride` samples apart).  GROUP 0: biased samples, each load's
// maxima summed into 32 bits at once; GROUP g > 0: unbiased samples, the
// maxima of g patch rows added up in 16 bits first (4 g maxval <= 32767), the
// result 7 below the sum (see the top).
template <int GROUP>
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i
max_sum(const Reference16 &ref, const std::uint16_t *s, std::size_t stride, const __m256i ones,
        const __m256i first)
{
    __m256i acc = _mm256_setzero_si256();
    if constexpr (GROUP == 0) {
#pragma GCC unroll 7
        for (int p = 0; p < PATCH_SIZE; p++, s += stride)
#pragma GCC unroll 4
            for (int t = 0; t < 4; t++) {
                const __m256i m = _mm256_max_epi16(_mm256_loadu_si256((const __m256i *)(s + 2 * t)),
                                                   ref.pairs[p][t]);
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(m, t < 3 ? ones : first));
                // Keeps the additions in this order: otherwise the compiler
                // regroups them into a tree and spills the terms.
                asm("" : "+x"(acc));
            }
    } else {
        __m256i part = _mm256_setzero_si256();
#pragma GCC unroll 7
        for (int p = 0; p < PATCH_SIZE; p++, s += stride) {
#pragma GCC unroll 4
            for (int t = 0; t < 4; t++) {
                part = _mm256_add_epi16(part, _mm256_max_epu16(_mm256_loadu_si256((const __m256i *)(s + 2 * t)),
                                                               ref.pairs[p][t]));
                asm("" : "+x"(part));
            }
            if ((p + 1) % GROUP == 0 || p == PATCH_SIZE - 1) {
                acc = _mm256_add_epi32(acc, _mm256_madd_epi16(part, ones));
                part = _mm256_setzero_si256();
            }
        }
    }
    return acc;
}

// Both registers at once (candidates 0 .. 7 and 8 .. 15), sharing the
// reference loads.
template <int GROUP>
CORVANE_AVX2 __attribute__((always_inline)) inline void
max_sums2(const Reference16 &ref, const std::uint16_t *s, std::size_t stride, const __m256i ones,
          const __m256i first, __m256i *acc0, __m256i *acc1)
{
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    if constexpr (GROUP == 0) {
#pragma GCC unroll 7
        for (int p = 0; p < PATCH_SIZE; p++, s += stride)
#pragma GCC unroll 4
            for (int t = 0; t < 4; t++) {
                const __m256i rp = ref.pairs[p][t];
                const __m256i mult = t < 3 ? ones : first;
                const __m256i m0 = _mm256_max_epi16(_mm256_loadu_si256((const __m256i *)(s + 2 * t)), rp);
                const __m256i m1 =
                    _mm256_max_epi16(_mm256_loadu_si256((const __m256i *)(s + 16 + 2 * t)), rp);
                a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(m0, mult));
                a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(m1, mult));
                asm("" : "+x"(a0), "+x"(a1));
            }
    } else {
        __m256i p0 = _mm256_setzero_si256(), p1 = _mm256_setzero_si256();
#pragma GCC unroll 7
        for (int p = 0; p < PATCH_SIZE; p++, s += stride) {
#pragma GCC unroll 4
            for (int t = 0; t < 4; t++) {
                const __m256i rp = ref.pairs[p][t];
                p0 = _mm256_add_epi16(p0, _mm256_max_epu16(_mm256_loadu_si256((const __m256i *)(s + 2 * t)), rp));
                p1 = _mm256_add_epi16(p1, _mm256_max_epu16(_mm256_loadu_si256((const __m256i *)(s + 16 + 2 * t)), rp));
                asm("" : "+x"(p0), "+x"(p1));
            }
            if ((p + 1) % GROUP == 0 || p == PATCH_SIZE - 1) {
                a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(p0, ones));
                a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(p1, ones));
                p0 = _mm256_setzero_si256();
                p1 = _mm256_setzero_si256();
            }
        }
    }
    *acc0 = a0;
    *acc1 = a1;
}

// Above every sum, as the reset distance is above every distance: never
// below a bound (match_bound is at most 2^30).
constexpr int NO_SUM = 1 << 30;

// Slots whose sums are found before any is ranked.  With the window's eight
// slots in one batch the list is still empty while their sums are found, so
// the patch-sum bound below drops registers only from a second batch on.
// Ranking the first slot on its own first, so that its matches prune the
// other seven, halves the benchmark's search (whose planes carry a grain)
// but made whole runs of a 12-bit photographic sequence about 10 % slower:
// there few registers lie wholly beyond the bound, and the branches on them
// cost more than the registers skipped.
constexpr int SLOTS_AT_ONCE = 9;

// The smallest sum that can no longer rank for a candidate met after every
// one in the list, as all are here: the slots are searched in order, and the
// candidates of a slot ranked in scan order.  Such a candidate has a greater
// key than the tenth match's when their sums tie, so the bound is the tenth's
// sum itself, not one above it (match_bound) - which matters, as at 16 bits
// many candidates share the tenth's sum.
inline int later_bound(const MatchList *list)
{
    const std::uint64_t tenth = list->keys[MATCH_COUNT - 1];
    return tenth == UNSET_KEY ? NO_SUM : (int)(tenth >> KEY_SUM_SHIFT);
}

// Offers the candidates of one register whose sums are below both `cap` and
// the list's bound to the list, in lane order.
CORVANE_AVX2 inline void rank_register(MatchList *list, __m256i sums, int cap, int row_offset,
                                       int column_offset, int slot)
{
    const __m256i bound = _mm256_set1_epi32(std::min(cap, later_bound(list)));
    unsigned open = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bound, sums)));
    if (!open)
        return;
    alignas(32) std::int32_t s[8];
    _mm256_store_si256((__m256i *)s, sums);
    while (open) {
        const int e = __builtin_ctz(open);
        open &= open - 1;
        rank_sum(list, s[e], row_offset, column_offset + 2 * e, slot);
    }
}

// The ten smallest values offered so far, in ascending order.
struct TenSmallest {
    std::int32_t v[MATCH_COUNT];
};

inline void offer(TenSmallest *t, std::int32_t x)
{
    if (x >= t->v[MATCH_COUNT - 1])
        return;
    int m = MATCH_COUNT - 1;
    while (m > 0 && t->v[m - 1] > x) {
        t->v[m] = t->v[m - 1];
        m--;
    }
    t->v[m] = x;
}

// The tenth smallest of the lanes of v[0 .. count), each slot's lowest sums
// per lane of its two registers (NO_SUM when fewer than ten are real): sums
// of distinct candidates, so at least ten candidates have a sum at or below
// it.  First the tenth of the lanes' minima over the slots, `high` (sixteen
// of those candidates); then the tenth of the lanes at or below it, which
// are at least ten and mostly few.
CORVANE_AVX2 inline int tenth_lane_minimum(const __m256i *v, int count)
{
    __m256i m[2] = {v[0], v[1]};
    for (int k = 2; k < count; k++)
        m[k & 1] = _mm256_min_epi32(m[k & 1], v[k]);
    alignas(32) std::int32_t lanes[16];
    _mm256_store_si256((__m256i *)lanes, m[0]);
    _mm256_store_si256((__m256i *)(lanes + 8), m[1]);
    const int high = tenth_avx2::tenth_of_lanes<2, NO_SUM>(m, lanes, 16);
    if (high == NO_SUM)
        return NO_SUM;
    // The lanes at or below `high`, moved together register by register.
    std::int32_t gathered[2 * SLOTS_AT_ONCE * 8 + 8];
    for (int g = 0; g < GATHERED_AT_MOST / 8; g++)
        _mm256_storeu_si256((__m256i *)(gathered + 8 * g), _mm256_set1_epi32(NO_SUM));
    int n = 0;
    const __m256i above = _mm256_set1_epi32(high + 1);
    for (int k = 0; k < count; k++) {
        const unsigned open = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(above, v[k])));
        const __m256i order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)COMPRESS.lanes[open]));
        _mm256_storeu_si256((__m256i *)(gathered + n), _mm256_permutevar8x32_epi32(v[k], order));
        n += __builtin_popcount(open);
    }
    if (n <= GATHERED_AT_MOST)
        return tenth_avx2::tenth_of_gathered<NO_SUM>(gathered, n);
    TenSmallest t;
    for (int k = 0; k < MATCH_COUNT; k++)
        t.v[k] = NO_SUM;
    for (int i = 0; i < n; i++)
        offer(&t, gathered[i]);
    return t.v[MATCH_COUNT - 1];
}

// Search rows whose registers are first looked at together for any sum
// below the bound.
constexpr int ROWS_AT_ONCE = 4;

// Whether any of the first `lanes` candidates of a register, whose patches
// add up to box (biased), has |sum a - sum b| below the bound.
CORVANE_AVX2 inline bool may_rank(__m256i bound, __m256i box, __m256i ref_sum, int lanes)
{
    const __m256i floor = _mm256_abs_epi32(_mm256_sub_epi32(box, ref_sum));
    return ((unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(bound, floor))) &
            ((1u << lanes) - 1)) != 0;
}

// 2 (sum of max) - sum a - sum b, the maxima `short_by` short: the
// candidates' patch sums, NO_SUM in the lanes without one.
CORVANE_AVX2 inline __m256i row_register(__m256i max_sums, __m256i short_by, __m256i box,
                                         __m256i ref_sum, __m256i valid)
{
    const __m256i sums = _mm256_sub_epi32(_mm256_slli_epi32(_mm256_add_epi32(max_sums, short_by), 1),
                                          _mm256_add_epi32(box, ref_sum));
    return _mm256_blendv_epi8(_mm256_set1_epi32(NO_SUM), sums, valid);
}

template <int GROUP>
CORVANE_AVX2 void search16_avx2(const Plane16 *const *planes, int first, int end_slot,
                                const Plane16 *reference_plane, int r, int c, int width,
                                int height, CandidateSites sites, MatchList *list)
{
    reset_match_list(list);
    const SearchWindow w = search_window(r, c, width, height, sites);
    if (w.row_start >= w.bottom)
        return;

    Reference16 ref;
    {
        std::uint16_t patch[PATCH_SIZE][8];
        gather_reference(reference_plane, r, c, width, height, patch);
        int sum = 0;
        for (int p = 0; p < PATCH_SIZE; p++) {
            std::int16_t b[8];
            for (int q = 0; q < PATCH_SIZE; q++) {
                b[q] = (std::int16_t)(GROUP == 0 ? patch[p][q] ^ 0x8000 : patch[p][q]);
                sum += GROUP == 0 ? b[q] : patch[p][q];
            }
            b[7] = GROUP == 0 ? 0 : (std::int16_t)-1;
            for (int t = 0; t < 4; t++) {
                std::int32_t pair;
                std::memcpy(&pair, b + 2 * t, 4);
                ref.pairs[p][t] = _mm256_set1_epi32(pair);
            }
        }
        ref.sum = sum;
    }

    RowShape shape;
    for (int par = 0; par < 2; par++) {
        shape.x0[par] = first_column(w, par) - w.left;
        shape.count[par] = row_candidates(w, par);
        // Red and blue rows are all of one parity.
        shape.used[par] = shape.count[par] > 0 && (w.row_step == 1 || (w.row_start & 1) == par);
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int g = 0; g < 2; g++)
            shape.valid[par][g] = _mm256_cmpgt_epi32(_mm256_set1_epi32(shape.count[par] - 8 * g), lane);
    }
    const int rows = std::min(w.bottom - w.top + PATCH_SIZE - 1, SOURCE_ROWS);

    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i first_only = _mm256_set1_epi32(1);
    const __m256i ref_sum = _mm256_set1_epi32(ref.sum);
    // The unbiased sums of maxima are 7 short (one 65535 per patch row).
    const __m256i short_by = _mm256_set1_epi32(GROUP == 0 ? 0 : PATCH_SIZE);
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    SourceRowsOf<std::uint16_t> source;
    BiasedRows biased;
    BoxSums box;
    const int row_count = (w.bottom - w.row_start + w.row_step - 1) / w.row_step;
    const __m256i no_sum = _mm256_set1_epi32(NO_SUM);
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH][2];
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int batch = std::min(SLOTS_AT_ONCE, end_slot - base);
        // First every sum of a batch of slots, lanes without a candidate and
        // registers left out at NO_SUM; then only the candidates at or below the
        // tenth smallest of every slot's lane minima over the batch are offered.
        // Those minima belong to distinct candidates (a lane of a slot is one
        // column index of rows of one parity each), so ten candidates of the
        // batch have sums at most that tenth one: a greater sum makes a greater
        // key than theirs and never ranks, whatever else is met.
        const __m256i bound = _mm256_set1_epi32(later_bound(list));
        __m256i lows[2 * SLOTS_AT_ONCE];
        for (int s = base; s < base + batch; s++) {
            __m256i low0 = no_sum, low1 = no_sum;
            __m256i (*slot_sums)[2] = row_sums[s - base];
            gather_source_rows(planes[s], w, width, height, true, &source);
            const std::uint16_t *first_row = source.first;
            std::size_t stride = source.stride;
            if constexpr (GROUP == 0) {
                bias_rows(source, rows, &biased);
                first_row = reinterpret_cast<const std::uint16_t *>(biased.rows[0]);
                stride = BIASED_STRIDE;
            }
            box_sums<GROUP>(first_row, stride, rows, shape, &box);
            for (int t = 0; t < row_count; t++) {
                const int i = w.row_start + t * w.row_step;
                const int par = i & 1, n = shape.count[par];
                slot_sums[t][0] = slot_sums[t][1] = no_sum;
                if (n == 0)
                    continue;
                const int k = i - w.top;
                const std::uint16_t *src = first_row + (std::size_t)k * stride + shape.x0[par];
                // sum = 2 (sum of max) - sum a - sum b (each biased or none).
                // The sum of |a - b| is at least |sum a - sum b| (a bias
                // cancels in the difference), so a register whose every
                // candidate has that at or above the list's bound before the
                // batch has no candidate that can still rank (later_bound),
                // and its maxima are never added up.
                const int lanes0 = std::min(n, 8), lanes1 = n - lanes0;
                const __m256i b0 =
                    _mm256_sub_epi32(box.prefix[par][0][k + PATCH_SIZE], box.prefix[par][0][k]);
                const __m256i b1 = lanes1 > 0 ? _mm256_sub_epi32(box.prefix[par][1][k + PATCH_SIZE],
                                                                 box.prefix[par][1][k])
                                              : b0;
                const bool open0 = may_rank(bound, b0, ref_sum, lanes0);
                const bool open1 = lanes1 > 0 && may_rank(bound, b1, ref_sum, lanes1);
                if (open0 && open1) {
                    __m256i m0, m1;
                    max_sums2<GROUP>(ref, src, stride, ones, first_only, &m0, &m1);
                    slot_sums[t][0] = row_register(m0, short_by, b0, ref_sum, shape.valid[par][0]);
                    slot_sums[t][1] = row_register(m1, short_by, b1, ref_sum, shape.valid[par][1]);
                } else if (open0) {
                    const __m256i m0 = max_sum<GROUP>(ref, src, stride, ones, first_only);
                    slot_sums[t][0] = row_register(m0, short_by, b0, ref_sum, shape.valid[par][0]);
                } else if (open1) {
                    const __m256i m1 = max_sum<GROUP>(ref, src + 16, stride, ones, first_only);
                    slot_sums[t][1] = row_register(m1, short_by, b1, ref_sum, shape.valid[par][1]);
                }
                low0 = _mm256_min_epi32(low0, slot_sums[t][0]);
                low1 = _mm256_min_epi32(low1, slot_sums[t][1]);
            }
            lows[2 * (s - base)] = low0;
            lows[2 * (s - base) + 1] = low1;
        }
        const int cap = tenth_lane_minimum(lows, 2 * batch) + 1;
        for (int s = base; s < base + batch; s++) {
            // Few sums lie below the cap: rows are looked at four at once by
            // their lane minimum, and register by register only where it is
            // below.
            const __m256i(*slot_sums)[2] = row_sums[s - base];
            for (int t0 = 0; t0 < row_count; t0 += ROWS_AT_ONCE) {
                const int t_end = std::min(t0 + ROWS_AT_ONCE, row_count);
                __m256i m = _mm256_min_epi32(slot_sums[t0][0], slot_sums[t0][1]);
                for (int t = t0 + 1; t < t_end; t++)
                    m = _mm256_min_epi32(m, _mm256_min_epi32(slot_sums[t][0], slot_sums[t][1]));
                const __m256i below = _mm256_set1_epi32(std::min(cap, later_bound(list)));
                if (!_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(below, m))))
                    continue;
                for (int t = t0; t < t_end; t++) {
                    const int i = w.row_start + t * w.row_step;
                    const int column_offset = w.left + shape.x0[i & 1] - c;
                    rank_register(list, slot_sums[t][0], cap, i - r, column_offset, s);
                    rank_register(list, slot_sums[t][1], cap, i - r, column_offset + 16, s);
                }
            }
        }
    }
}

template <int GROUP>
void search_block16_avx2_of(const BlockSearch<Plane16> &s, int r, int c, Match *matches)
{
    MatchList list;
    search16_avx2<GROUP>(s.planes, s.first, s.end_slot, s.reference, r, c, s.width, s.height,
                         s.sites, &list);
    finish_match_list(&list, s.depth, matches);
}

}  // namespace

SearchKernel<Plane16> search_block16_avx2_for(int max_value)
{
    // Rows per 16-bit group: 4 maxima of at most max_value per lane and row.
    const int rows = max_value >= 8192 ? 0 : 32767 / (4 * max_value);
    if (rows >= PATCH_SIZE)
        return search_block16_avx2_of<7>;
    if (rows >= 3)
        return search_block16_avx2_of<3>;
    if (rows == 2)
        return search_block16_avx2_of<2>;
    if (rows == 1)
        return search_block16_avx2_of<1>;
    return search_block16_avx2_of<0>;
}
