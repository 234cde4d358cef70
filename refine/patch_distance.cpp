#include <cmath>
#include <cstdlib>

#include "refine/refine.h"
#include "refine/search.h"

namespace {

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

}  // namespace

float patch_distance_mirrored(const Plane *a, int row_a, int col_a, const Plane *b, int row_b,
                              int col_b, int width, int height, int size)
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
    return mean_of_sum(sum, size);
}

float patch_distance(const Plane *a, int row_a, int col_a, const Plane *b, int row_b, int col_b,
                     int width, int height, int size)
{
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

std::uint8_t fuse_matches(const std::uint8_t *values, int count, std::uint8_t current,
                          const float *distances)
{
    if (count <= 0)
        return current;
    // Single-precision accumulators, rounded after each step: these rounding
    // points decide the byte in near-ties.
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    const double scale = (double)1.8f;
    for (int i = 0; i < count; i++) {
        if (distances[i] > 10.0f)
            continue;
        float x = (float)(-(double)distances[i] / scale);
        float w = (float)std::exp((double)x);
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    if (weight_sum == 0.0f)
        return current;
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
