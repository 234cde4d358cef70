#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "refine/refine.h"
#include "refine/search.h"

namespace {

// Set with the search path: the plain scalar path also takes the plain loop
// below, so that it stays what every fast path is checked against.
std::atomic<bool> plain_loop{false};

inline bool patch_inside(int row, int col, int half, int size, int width, int height)
{
    return row - half >= 0 && row - half + size - 1 < height && col - half >= 0 &&
           col - half + size - 1 < width;
}

// A sum of at most 49 * 255 divided by 49 and rounded once: distinct sums stay
// distinct and in order.
inline float mean_of_sum(int sum, int size)
{
    return (float)((double)sum / (double)(size * size));
}

#if defined(__x86_64__) && defined(__SSE2__)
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
#endif

}  // namespace

void use_plain_patch_distance(bool plain)
{
    plain_loop.store(plain, std::memory_order_relaxed);
}

namespace {

int mirrored_sum(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                 int width, int height, int size)
{
    int half = (size - 1) / 2;
    int sum = 0;
    for (int p = 0; p < size; p++) {
        const Plane *ra = a + (size_t)reflect_index(row_a - half + p, height) * width;
        const Plane *rb = b + (size_t)reflect_index(row_b - half + p, height) * width;
        for (int q = 0; q < size; q++)
            sum += std::abs((int)ra[reflect_index(col_a - half + q, width)] -
                            (int)rb[reflect_index(col_b - half + q, width)]);
    }
    return sum;
}

}  // namespace

float patch_distance_mirrored(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                              int col_b, int width, int height, int size)
{
    return mean_of_sum(mirrored_sum(a, row_a, col_a, b, row_b, col_b, width, height, size), size);
}

float patch_distance(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                     int width, int height, int size)
{
#if defined(__x86_64__) && defined(__SSE2__)
    // The refinement's patches: both wholly inside when every centre lies
    // 3 .. n - 4 (one unsigned comparison each).  A plane 7 wide has no
    // sample left of a patch that ends its row, so it takes the plain loop.
    if (size == PATCH_SIZE && !plain_loop.load(std::memory_order_relaxed) && width > PATCH_SIZE &&
        height >= PATCH_SIZE && (unsigned)(row_a - 3) <= (unsigned)(height - 7) && (unsigned)(col_a - 3) <= (unsigned)(width - 7) &&
        (unsigned)(row_b - 3) <= (unsigned)(height - 7) && (unsigned)(col_b - 3) <= (unsigned)(width - 7))
        return distance_of_sum(inside_sum_7x7(
            a + (std::size_t)(row_a - 3) * width + (col_a - 3), b + (std::size_t)(row_b - 3) * width + (col_b - 3),
            width, col_a + 3 == width - 1, col_b + 3 == width - 1));
#endif
    int half = (size - 1) / 2;
    if (!patch_inside(row_a, col_a, half, size, width, height) ||
        !patch_inside(row_b, col_b, half, size, width, height))
        return patch_distance_mirrored(a, row_a, col_a, b, row_b, col_b, width, height, size);

    const Plane *ra = a + (size_t)(row_a - half) * width + (col_a - half);
    const Plane *rb = b + (size_t)(row_b - half) * width + (col_b - half);
    int sum = 0;
    for (int p = 0; p < size; p++, ra += width, rb += width)
        for (int q = 0; q < size; q++)
            sum += std::abs((int)ra[q] - (int)rb[q]);
    return mean_of_sum(sum, size);
}

namespace {

// Whether a 7 x 7 patch around (row, col) lies wholly inside (one unsigned
// comparison per coordinate).
inline bool inside_7x7(int row, int col, int width, int height)
{
    return (unsigned)(row - 3) <= (unsigned)(height - 7) && (unsigned)(col - 3) <= (unsigned)(width - 7);
}

}  // namespace

void patch_sums_plain(const Plane *a, int row_a, int col_a, const Plane *const *b,
                      const int *rows_b, const int *cols_b, int count, int width, int height,
                      int *sums)
{
    for (int k = 0; k < count; k++) {
        const bool both_inside = inside_7x7(row_a, col_a, width, height) &&
                                 inside_7x7(rows_b[k], cols_b[k], width, height);
        if (!both_inside || width < PATCH_SIZE || height < PATCH_SIZE) {
            sums[k] = mirrored_sum(a, row_a, col_a, b[k], rows_b[k], cols_b[k], width, height,
                                   PATCH_SIZE);
            continue;
        }
        const Plane *ra = a + (size_t)(row_a - 3) * width + (col_a - 3);
        const Plane *rb = b[k] + (size_t)(rows_b[k] - 3) * width + (cols_b[k] - 3);
        int sum = 0;
        for (int p = 0; p < PATCH_SIZE; p++, ra += width, rb += width)
            for (int q = 0; q < PATCH_SIZE; q++)
                sum += std::abs((int)ra[q] - (int)rb[q]);
        sums[k] = sum;
    }
}

void patch_sums(const Plane *a, int row_a, int col_a, const Plane *const *b, const int *rows_b,
                const int *cols_b, int count, int width, int height, int *sums)
{
#if defined(__x86_64__) && defined(__SSE2__)
    if (!plain_loop.load(std::memory_order_relaxed) && width > PATCH_SIZE && height >= PATCH_SIZE) {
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
                sums[k] = mirrored_sum(a, row_a, col_a, b[k], rb, cb, width, height, PATCH_SIZE);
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
#endif
    patch_sums_plain(a, row_a, col_a, b, rows_b, cols_b, count, width, height, sums);
}

namespace {

// exp(-d / 1.8) in double, rounded once to single precision, as the fusion
// weighs a match.
inline float match_weight(float distance)
{
    const double scale = (double)1.8f;
    float x = (float)(-(double)distance / scale);
    return (float)std::exp((double)x);
}

// Every distance the refinement hands over is a patch sum divided by 49, and
// only sums up to 490 give a distance of at most 10: their weights, computed
// once by the same function, save an exponential per match.
constexpr int WEIGHTED_SUMS = 10 * PATCH_SIZE * PATCH_SIZE + 1;

struct WeightTable {
    float weight[WEIGHTED_SUMS];
};

const WeightTable &weight_table()
{
    static const WeightTable table = [] {
        WeightTable t;
        for (int sum = 0; sum < WEIGHTED_SUMS; sum++)
            t.weight[sum] = match_weight(distance_of_sum(sum));
        return t;
    }();
    return table;
}

// The table's entry when the distance is one of a patch sum, which it holds
// exactly; the exponential for any other distance.
inline float weight_of(float distance, const WeightTable &table)
{
    if (distance >= 0.0f && distance <= 10.0f) {
        const int sum = (int)((double)distance * (PATCH_SIZE * PATCH_SIZE) + 0.5);
        if (distance_of_sum(sum) == distance)
            return table.weight[sum];
    }
    return match_weight(distance);
}

// The last step of a fusion: the current value weighs as the best included
// match.  Each quotient and sum is rounded to single precision, and q + 0.5
// once more before the truncation; these points decide the byte in near-ties.
inline std::uint8_t blend_with_current(float best_weight, float weight_sum, float value_sum,
                                       std::uint8_t current)
{
    if (weight_sum == 0.0f)
        return current;  // no match within the threshold
    float numerator = (float)((double)best_weight * (double)current + (double)value_sum);
    float denominator = (float)((double)best_weight + (double)weight_sum);
    float q = (float)((double)numerator / (double)denominator);
    if (q < 0.0f)
        return 0;
    if (q > 255.0f)
        return 255;
    float rounded = (float)((double)q + 0.5);
    return (std::uint8_t)(int)rounded;
}

}  // namespace

std::uint8_t fuse_matches(const std::uint8_t *values, int count, std::uint8_t current,
                          const float *distances)
{
    if (count <= 0)
        return current;
    const WeightTable &table = weight_table();
    // Single-precision accumulators, rounded after each step: these rounding
    // points decide the byte in near-ties.
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        if (distances[i] > 10.0f)
            continue;
        float w = weight_of(distances[i], table);
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    return blend_with_current(best_weight, weight_sum, value_sum, current);
}

std::uint8_t fuse_match_sums(const std::uint8_t *values, const int *sums, int count,
                             std::uint8_t current)
{
    if (count <= 0)
        return current;
    const WeightTable &table = weight_table();
    // fuse_matches on the distances of these sums, step for step: a sum
    // above 490 is a distance above 10, and the table holds the weight of
    // every other one.
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        if ((unsigned)sums[i] >= (unsigned)WEIGHTED_SUMS)
            continue;
        float w = table.weight[sums[i]];
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    return blend_with_current(best_weight, weight_sum, value_sum, current);
}
