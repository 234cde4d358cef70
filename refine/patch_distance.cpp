/*
 * Sums the absolute differences of two patches and turns the sums into distances. Each pair takes
 * one of two ways: straight pointer loops when both patches lie inside the plane, or a loop that
 * mirrors each index when either crosses a border. The two agree wherever both apply, because an
 * index inside the plane needs no mirroring. The exported functions forward to the helpers above
 * them and, for distances, pass the sum through the depth. Nothing is kept between calls, and both
 * planes of a pair must share one width and height.
 */
#include <cstdint>
#include <cstdlib>

#include "refine/search.h"

namespace {

// Works for any size. The patch starts half above the centre, so an even size reaches one sample
// further down and right: size 8 at row 10 has half 3 and covers rows 7 to 14.
inline bool patch_inside(int row, int col, int half, int size, int width, int height)
{
    return row - half >= 0 && row - half + size - 1 < height && col - half >= 0 &&
           col - half + size - 1 < width;
}

// A sum of at most 49 * 255 divided by 49 and rounded once: distinct sums stay
// distinct and in order.
// Whether a 7 x 7 patch around (row, col) lies wholly inside (one unsigned
// comparison per coordinate).
inline bool inside_7x7(int row, int col, int width, int height)
{
    // A coordinate below 3 wraps to a huge unsigned value, so one comparison tests both ends. With
    // height 20 the limit is 13: row 16 gives 13 and passes, row 17 gives 14 and fails, and row 2
    // gives 4294967295 and fails. This holds only for planes of at least 7 x 7, since a negative
    // height - 7 would wrap as well; the caller tests for that.
    return (unsigned)(row - 3) <= (unsigned)(height - 7) && (unsigned)(col - 3) <= (unsigned)(width - 7);
}

template <typename T>
int patch_sum_mirrored_of(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b,
                          int width, int height, int size)
{
    int half = (size - 1) / 2;
    int sum = 0;
    for (int p = 0; p < size; p++) {
        // Rows are mirrored once per patch row, columns once per sample. The cast comes before the
        // product, so that row times width is computed in size_t and cannot overflow an int.
        const T *ra = a + (size_t)reflect_index(row_a - half + p, height) * width;
        const T *rb = b + (size_t)reflect_index(row_b - half + p, height) * width;
        for (int q = 0; q < size; q++)
            sum += std::abs((int)ra[reflect_index(col_a - half + q, width)] -
                            (int)rb[reflect_index(col_b - half + q, width)]);
    }
    return sum;
}

// The sum of a patch pair: mirrored when either patch touches a border.
template <typename T>
int patch_sum_of(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b, int width,
                 int height, int size)
{
    int half = (size - 1) / 2;
    // Both patches must pass, because the loop below reads them in step without any index check.
    if (!patch_inside(row_a, col_a, half, size, width, height) ||
        !patch_inside(row_b, col_b, half, size, width, height))
        return patch_sum_mirrored_of(a, row_a, col_a, b, row_b, col_b, width, height, size);

    const T *ra = a + (size_t)(row_a - half) * width + (col_a - half);
    const T *rb = b + (size_t)(row_b - half) * width + (col_b - half);
    int sum = 0;
    for (int p = 0; p < size; p++, ra += width, rb += width)
        for (int q = 0; q < size; q++)
            sum += std::abs((int)ra[q] - (int)rb[q]);
    return sum;
}

// Chooses the way for each match on its own, so one match at a border does not send the others
// through the mirrored loop. sums must have room for count entries; a count of 0 writes nothing.
template <typename T>
void patch_sums_plain_of(const T *a, int row_a, int col_a, const T *const *b, const int *rows_b,
                         const int *cols_b, int count, int width, int height, int *sums)
{
    for (int k = 0; k < count; k++) {
        const bool both_inside = inside_7x7(row_a, col_a, width, height) &&
                                 inside_7x7(rows_b[k], cols_b[k], width, height);
        // The size tests make up for the wrap in inside_7x7: at height 5 its limit becomes
        // 4294967294, so row 3 would pass although its patch needs rows 0 to 6.
        if (!both_inside || width < PATCH_SIZE || height < PATCH_SIZE) {
            sums[k] = patch_sum_mirrored_of(a, row_a, col_a, b[k], rows_b[k], cols_b[k], width,
                                            height, PATCH_SIZE);
            continue;
        }
        const T *ra = a + (size_t)(row_a - 3) * width + (col_a - 3);
        const T *rb = b[k] + (size_t)(rows_b[k] - 3) * width + (cols_b[k] - 3);
        int sum = 0;
        for (int p = 0; p < PATCH_SIZE; p++, ra += width, rb += width)
            for (int q = 0; q < PATCH_SIZE; q++)
                sum += std::abs((int)ra[q] - (int)rb[q]);
        sums[k] = sum;
    }
}

}  // namespace

template <typename T>
int patch_sum_mirrored(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b,
                       int width, int height, int size)
{
    return patch_sum_mirrored_of(a, row_a, col_a, b, row_b, col_b, width, height, size);
}

template <typename T>
float patch_distance_mirrored(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b,
                              int width, int height, int size,
                              const std::type_identity_t<Depth<T>> &depth)
{
    // The second argument is the number of samples, which makes the sum a mean: a 7 x 7 sum of 98
    // over 49 samples is a distance of 2 at 8 bits.
    return depth.distance_of_sum(
        patch_sum_mirrored_of(a, row_a, col_a, b, row_b, col_b, width, height, size), size * size);
}

template <typename T>
float patch_distance(const T *a, int row_a, int col_a, const T *b, int row_b, int col_b, int width,
                     int height, int size, const std::type_identity_t<Depth<T>> &depth)
{
    return depth.distance_of_sum(patch_sum_of(a, row_a, col_a, b, row_b, col_b, width, height, size),
                                 size * size);
}

template <typename T>
void patch_sums_plain(const T *a, int row_a, int col_a, const T *const *b, const int *rows_b,
                      const int *cols_b, int count, int width, int height, int *sums)
{
    patch_sums_plain_of(a, row_a, col_a, b, rows_b, cols_b, count, width, height, sums);
}

#define CORVANE_PATCH_DISTANCE_OF(T)                                                             \
    template float patch_distance(const T *, int, int, const T *, int, int, int, int, int,        \
                                  const Depth<T> &);                                             \
    template float patch_distance_mirrored(const T *, int, int, const T *, int, int, int, int,    \
                                           int, const Depth<T> &);                               \
    template int patch_sum_mirrored(const T *, int, int, const T *, int, int, int, int, int);     \
    template void patch_sums_plain(const T *, int, int, const T *const *, const int *,            \
                                   const int *, int, int, int, int *);
// The template bodies live in this source, so another sample type needs a line of its own here to
// link.
CORVANE_PATCH_DISTANCE_OF(Plane)
CORVANE_PATCH_DISTANCE_OF(Plane16)
