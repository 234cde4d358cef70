// The neighbour fusions' ten patch sums of 16-bit samples with AVX2: patch A
// once, as pairs of rows of 7 samples and a zero; each patch B inside the
// plane as two rows per register.  A row is read as 8 samples from one column
// before the patch when it ends its plane row (the sample after it would be
// past the row), and a byte shuffle moves its 7 samples to lanes 0 .. 6 and
// zeroes lane 7.  |a - b| = max - min is exact in unsigned 16 bits; flipped
// by 0x8000 it is d - 32768 as a signed lane, so the pair multiply-add sums
// two lanes into 32 bits without overflow, and the 64 lanes' bias is added
// back at the end.  Patches B that touch a border are mirrored into a copy
// first, as patch A is.  The eight neighbour fusions of a block inside the
// plane fuse by these sums.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "refine/fusion.h"
#include "refine/search.h"
#include "refine/x86/fuse_sums_avx2.h"
#include "refine/x86/kernels_x86.h"

namespace {

inline bool inside_7x7(int row, int col, int width, int height)
{
    return (unsigned)(row - 3) <= (unsigned)(height - 7) && (unsigned)(col - 3) <= (unsigned)(width - 7);
}

// Four registers of 16 lanes, each lane biased by -32768.
constexpr int LANE_BIAS_TOTAL = 4 * 16 * 32768;

CORVANE_AVX2 inline __m256i two_rows(const Plane16 *row, std::size_t width, __m256i control)
{
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)row)),
        _mm_loadu_si128((const __m128i *)(row + width)), 1);
    return _mm256_shuffle_epi8(v, control);
}

CORVANE_AVX2 inline __m256i biased_pair_sums(__m256i a, __m256i b)
{
    const __m256i d = _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
    return _mm256_madd_epi16(_mm256_xor_si256(d, _mm256_set1_epi16((short)0x8000)),
                             _mm256_set1_epi16(1));
}

// The lane sums of four register pairs (patch A's, patch B's), biased.
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i
four_pair_sums(const __m256i *pa, __m256i b0, __m256i b1, __m256i b2, __m256i b3)
{
    __m256i sum = biased_pair_sums(pa[0], b0);
    sum = _mm256_add_epi32(sum, biased_pair_sums(pa[1], b1));
    sum = _mm256_add_epi32(sum, biased_pair_sums(pa[2], b2));
    return _mm256_add_epi32(sum, biased_pair_sums(pa[3], b3));
}

// A patch B that touches a border, mirrored into a copy as patch A is, each
// row and column index reflected once, and summed the same way (row 7 zero
// in both).
CORVANE_AVX2 __attribute__((noinline)) __m256i mirrored_lane_sums(const __m256i *pa, const Plane16 *b,
                                                                 int rb, int cb, int width, int height)
{
    const std::size_t w = (std::size_t)width;
    alignas(32) Plane16 copy_b[8][8] = {};
    int columns[PATCH_SIZE];
    for (int q = 0; q < PATCH_SIZE; q++)
        columns[q] = reflect_index(cb - 3 + q, width);
    for (int p = 0; p < PATCH_SIZE; p++) {
        const Plane16 *row = b + (std::size_t)reflect_index(rb - 3 + p, height) * w;
        for (int q = 0; q < PATCH_SIZE; q++)
            copy_b[p][q] = row[columns[q]];
    }
    return four_pair_sums(pa, _mm256_load_si256((const __m256i *)copy_b[0]),
                          _mm256_load_si256((const __m256i *)copy_b[2]),
                          _mm256_load_si256((const __m256i *)copy_b[4]),
                          _mm256_load_si256((const __m256i *)copy_b[6]));
}

// The lane sums of patch B k against patch A (`pa`), before the bias is
// taken back.
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i
lane_sums(const __m256i *pa, const Plane16 *const *b, const int *rows_b, const int *cols_b, int k,
          int width, int height, __m256i keep, __m256i step)
{
    const std::size_t w = (std::size_t)width;
    const int rb = rows_b[k], cb = cols_b[k];
    if (!inside_7x7(rb, cb, width, height))
        return mirrored_lane_sums(pa, b[k], rb, cb, width, height);
    const int back = cb + 3 == width - 1 ? 1 : 0;
    const __m256i control = back ? step : keep;
    const Plane16 *first = b[k] + (std::size_t)(rb - 3) * w + (cb - 3 - back);
    const __m128i last = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(first + 6 * w)),
                                          _mm256_castsi256_si128(control));
    // The upper half zero, against patch A's zero row 7.
    return four_pair_sums(pa, two_rows(first, w, control), two_rows(first + 2 * w, w, control),
                          two_rows(first + 4 * w, w, control), _mm256_zextsi128_si256(last));
}

CORVANE_AVX2 void patch_sums16(const Plane16 *a, int row_a, int col_a, const Plane16 *const *b,
                               const int *rows_b, const int *cols_b, int count, int width,
                               int height, int *sums)
{
    alignas(32) Plane16 copy[8][8] = {};
    if (inside_7x7(row_a, col_a, width, height)) {
        const Plane16 *row = a + (std::size_t)(row_a - 3) * width + (col_a - 3);
        for (int p = 0; p < PATCH_SIZE; p++, row += width)
            std::memcpy(copy[p], row, PATCH_SIZE * sizeof(Plane16));
    } else {
        for (int p = 0; p < PATCH_SIZE; p++) {
            const Plane16 *row = a + (std::size_t)reflect_index(row_a - 3 + p, height) * width;
            for (int q = 0; q < PATCH_SIZE; q++)
                copy[p][q] = row[reflect_index(col_a - 3 + q, width)];
        }
    }
    __m256i pa[4];
    for (int p = 0; p < 4; p++)
        pa[p] = _mm256_load_si256((const __m256i *)copy[2 * p]);
    // Lanes 0 .. 6 from samples 0 .. 6 or 1 .. 7 of the load; lane 7 zero.
    const __m256i keep = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1, 0, 1,
                                          2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1);
    const __m256i step = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1, 2,
                                          3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1, -1);
    // Reduced eight patches at a time.
    const __m256i bias = _mm256_set1_epi32(LANE_BIAS_TOTAL);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        // Pairwise horizontal additions: patch k + j's total ends in lane j.
        __m256i v[8];
        for (int j = 0; j < 8; j++)
            v[j] = lane_sums(pa, b, rows_b, cols_b, k + j, width, height, keep, step);
        const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
        const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
        const __m256i total = _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                                               _mm256_permute2x128_si256(u0, u1, 0x31));
        _mm256_storeu_si256((__m256i *)(sums + k), _mm256_add_epi32(total, bias));
    }
    for (; k < count; k++) {
        const __m256i sum = lane_sums(pa, b, rows_b, cols_b, k, width, height, keep, step);
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
        sums[k] = _mm_cvtsi128_si32(s) + LANE_BIAS_TOTAL;
    }
}

// The eight neighbours of a block inside the plane: no index mirrored and no
// patch ending its row, each neighbour's patches loaded only after the
// neighbours before it were written.
CORVANE_AVX2 void fuse_inside16(const KernelTable<Plane16> &kernels, Plane16 *target, int r, int c,
                                const Plane16 *const *match_planes, const Match *matches,
                                int width)
{
    const std::size_t w = (std::size_t)width;
    const Plane16 *b[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        b[k] = match_planes[k] + (std::size_t)(r + matches[k].row_offset - 3) * w +
               (std::size_t)(c + matches[k].column_offset - 3);
    const Plane16 *a = target + (std::size_t)(r - 3) * w + (std::size_t)(c - 3);
    const __m256i keep = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1, 0, 1,
                                          2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, -1, -1);
    const __m256i bias = _mm256_set1_epi32(LANE_BIAS_TOTAL);
    for (int dr = -2; dr <= 2; dr += 2)
        for (int dc = -2; dc <= 2; dc += 2) {
            if (dr == 0 && dc == 0)
                continue;
            const std::ptrdiff_t offset = (std::ptrdiff_t)dr * (std::ptrdiff_t)w + dc;
            const Plane16 *an = a + offset;
            __m256i pa[4];
            for (int p = 0; p < 3; p++)
                pa[p] = two_rows(an + 2 * p * w, w, keep);
            pa[3] = _mm256_zextsi128_si256(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(an + 6 * w)),
                                                            _mm256_castsi256_si128(keep)));
            __m256i v[MATCH_COUNT];
            for (int k = 0; k < MATCH_COUNT; k++) {
                const Plane16 *first = b[k] + offset;
                const __m128i last = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(first + 6 * w)),
                                                      _mm256_castsi256_si128(keep));
                v[k] = four_pair_sums(pa, two_rows(first, w, keep), two_rows(first + 2 * w, w, keep),
                                      two_rows(first + 4 * w, w, keep), _mm256_zextsi128_si256(last));
            }
            // Patch k's total in lane k of `low` (k < 8), then of `high`.
            const __m256i u0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
            const __m256i u1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
            const __m256i low = _mm256_add_epi32(_mm256_permute2x128_si256(u0, u1, 0x20),
                                                 _mm256_permute2x128_si256(u0, u1, 0x31));
            const __m256i u2 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[8], v[9]), _mm256_hadd_epi32(v[8], v[9]));
            const __m128i high = _mm_add_epi32(_mm256_castsi256_si128(u2), _mm256_extracti128_si256(u2, 1));
            int sums[MATCH_COUNT + 2];
            _mm256_storeu_si256((__m256i *)sums, _mm256_add_epi32(low, bias));
            _mm_storel_epi64((__m128i *)(sums + 8), _mm_add_epi32(high, _mm256_castsi256_si128(bias)));
            Plane16 values[MATCH_COUNT];
            for (int k = 0; k < MATCH_COUNT; k++)
                values[k] = b[k][offset + 3 * (std::ptrdiff_t)w + 3];
            Plane16 &site = target[(std::size_t)(r + dr) * w + (std::size_t)(c + dc)];
            site = fuse_match_sums_avx2(kernels, values, sums, site);
        }
}

}  // namespace

void fuse_block_neighbours16_avx2(const KernelTable<Plane16> &kernels, Plane16 *target, int r,
                                  int c, const Plane16 *const *match_planes, const Match *matches,
                                  int width, int height)
{
    if (block_neighbours_inside(r, c, matches, width, height))
        fuse_inside16(kernels, target, r, c, match_planes, matches, width);
    else
        fuse_block_neighbours_in_turn(kernels, target, r, c, match_planes, matches, width, height);
}

void patch_sums16_avx2(const Plane16 *a, int row_a, int col_a, const Plane16 *const *b,
                       const int *rows_b, const int *cols_b, int count, int width, int height,
                       int *sums)
{
    // A plane 7 wide has no column before a patch that ends its row.
    if (width > PATCH_SIZE && height >= PATCH_SIZE)
        patch_sums16(a, row_a, col_a, b, rows_b, cols_b, count, width, height, sums);
    else
        patch_sums_plain(a, row_a, col_a, b, rows_b, cols_b, count, width, height, sums);
}
