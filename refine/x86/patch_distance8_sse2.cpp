// The SSE2 twins of patch_distance and patch_sums_plain for 8-bit samples:
// every x86-64 has SSE2, so these need no run-time check.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "refine/search.h"
#include "refine/x86/kernels_x86.h"

namespace {

inline bool inside_7x7(int row, int col, int width, int height)
{
    return (unsigned)(row - 3) <= (unsigned)(height - 7) && (unsigned)(col - 3) <= (unsigned)(width - 7);
}

// Patch rows p and p + 1 (samples col - 3 .. col + 3 of each) in the low 7
// bytes of each half, the top byte of each half cleared.  An 8-byte load
// from col - 3 takes the sample after the patch too; when the patch ends its
// row that sample is the next row's first, which another thread may be
// writing, so there the load starts one sample earlier (`back` = 1) and the
// lanes are shifted down by one byte.
inline __m128i two_patch_rows(const Plane *first, int width, int p, int back, __m128i shift,
                              __m128i seven)
{
    const Plane *row = first - back + (std::size_t)p * width;
    __m128i upper = _mm_loadl_epi64((const __m128i *)row);
    __m128i lower = _mm_loadl_epi64((const __m128i *)(row + width));
    return _mm_and_si128(_mm_srl_epi64(_mm_unpacklo_epi64(upper, lower), shift), seven);
}

inline __m128i last_patch_row(const Plane *first, int width, int back, __m128i shift, __m128i seven)
{
    const Plane *row = first - back + (std::size_t)6 * width;
    return _mm_and_si128(_mm_srl_epi64(_mm_loadl_epi64((const __m128i *)row), shift), seven);
}

// SSE2 is part of every x86-64 processor: two patch rows per SAD.  `a_end`
// and `b_end` tell whether a patch ends its rows (then col - 4 >= 0, as the
// plane is at least 8 wide).
inline int inside_sum_7x7(const Plane *ra, const Plane *rb, int width, bool a_end, bool b_end)
{
    const __m128i seven = _mm_set1_epi64x(0x00FFFFFFFFFFFFFFll);
    const int back_a = a_end ? 1 : 0, back_b = b_end ? 1 : 0;
    const __m128i shift_a = _mm_cvtsi32_si128(8 * back_a), shift_b = _mm_cvtsi32_si128(8 * back_b);
    __m128i sum = _mm_setzero_si128();
    for (int p = 0; p < 6; p += 2)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(two_patch_rows(ra, width, p, back_a, shift_a, seven),
                                              two_patch_rows(rb, width, p, back_b, shift_b, seven)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(last_patch_row(ra, width, back_a, shift_a, seven),
                                          last_patch_row(rb, width, back_b, shift_b, seven)));
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
}

}  // namespace

float patch_distance_sse2(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                          int col_b, int width, int height, int size, const Depth<Plane> &depth)
{
    // The refinement's patches: both wholly inside when every centre lies
    // 3 .. n - 4 (one unsigned comparison each).  A plane 7 wide has no
    // sample left of a patch that ends its row, so it takes the plain loop.
    if (size == PATCH_SIZE && width > PATCH_SIZE &&
        height >= PATCH_SIZE && (unsigned)(row_a - 3) <= (unsigned)(height - 7) && (unsigned)(col_a - 3) <= (unsigned)(width - 7) &&
        (unsigned)(row_b - 3) <= (unsigned)(height - 7) && (unsigned)(col_b - 3) <= (unsigned)(width - 7))
        return depth.distance_of_sum(inside_sum_7x7(
            a + (std::size_t)(row_a - 3) * width + (col_a - 3), b + (std::size_t)(row_b - 3) * width + (col_b - 3),
            width, col_a + 3 == width - 1, col_b + 3 == width - 1), PATCH_AREA);
    return patch_distance(a, row_a, col_a, b, row_b, col_b, width, height, size, depth);
}

void patch_sums_sse2(const Plane *a, int row_a, int col_a, const Plane *const *b,
                     const int *rows_b, const int *cols_b, int count, int width, int height,
                     int *sums)
{
    if (width > PATCH_SIZE && height >= PATCH_SIZE) {
        // Patch A once, as three pairs of rows and the last row, 7 samples
        // and a zero per 8 bytes; mirrored into a copy when it touches a
        // border.
        const __m128i seven = _mm_set1_epi64x(0x00FFFFFFFFFFFFFFll);
        __m128i pa[4];
        if (inside_7x7(row_a, col_a, width, height)) {
            const Plane *ra = a + (std::size_t)(row_a - 3) * width + (col_a - 3);
            const int back = col_a + 3 == width - 1 ? 1 : 0;
            const __m128i shift = _mm_cvtsi32_si128(8 * back);
            for (int p = 0; p < 3; p++)
                pa[p] = two_patch_rows(ra, width, 2 * p, back, shift, seven);
            pa[3] = last_patch_row(ra, width, back, shift, seven);
        } else {
            alignas(16) std::uint8_t copy[8][8] = {};
            for (int p = 0; p < PATCH_SIZE; p++) {
                const Plane *row = a + (std::size_t)reflect_index(row_a - 3 + p, height) * width;
                for (int q = 0; q < PATCH_SIZE; q++)
                    copy[p][q] = row[reflect_index(col_a - 3 + q, width)];
            }
            for (int p = 0; p < 4; p++)
                pa[p] = _mm_load_si128((const __m128i *)copy[2 * p]);
        }
        for (int k = 0; k < count; k++) {
            const int rb = rows_b[k], cb = cols_b[k];
            if (!inside_7x7(rb, cb, width, height)) {
                // Mirrored into a copy as patch A is, each row and column
                // index reflected once, and summed the same way.
                alignas(16) std::uint8_t copy[8][8] = {};
                int columns[PATCH_SIZE];
                for (int q = 0; q < PATCH_SIZE; q++)
                    columns[q] = reflect_index(cb - 3 + q, width);
                for (int p = 0; p < PATCH_SIZE; p++) {
                    const Plane *row = b[k] + (std::size_t)reflect_index(rb - 3 + p, height) * width;
                    for (int q = 0; q < PATCH_SIZE; q++)
                        copy[p][q] = row[columns[q]];
                }
                __m128i sum = _mm_sad_epu8(pa[0], _mm_load_si128((const __m128i *)copy[0]));
                for (int p = 1; p < 4; p++)
                    sum = _mm_add_epi64(sum, _mm_sad_epu8(pa[p], _mm_load_si128((const __m128i *)copy[2 * p])));
                sums[k] = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
                continue;
            }
            const Plane *first = b[k] + (std::size_t)(rb - 3) * width + (cb - 3);
            const int back = cb + 3 == width - 1 ? 1 : 0;
            const __m128i shift = _mm_cvtsi32_si128(8 * back);
            __m128i sum = _mm_sad_epu8(pa[0], two_patch_rows(first, width, 0, back, shift, seven));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(pa[1], two_patch_rows(first, width, 2, back, shift, seven)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(pa[2], two_patch_rows(first, width, 4, back, shift, seven)));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(pa[3], last_patch_row(first, width, back, shift, seven)));
            sums[k] = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
        }
        return;
    }
    patch_sums_plain(a, row_a, col_a, b, rows_b, cols_b, count, width, height, sums);
}
