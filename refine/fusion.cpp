// Fusion: the weighted average of a site's matches, for the reference from
// the search's own distances and for each neighbour from fresh ones.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"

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
// once by the same function, save an exponential per match.  The entry after
// them is 0, the weight of every greater sum (see fusion_weights_by_sum).
struct WeightTable {
    float weight[WEIGHTED_SUMS + 1];
};

const WeightTable &weight_table()
{
    static const WeightTable table = [] {
        WeightTable t;
        for (int sum = 0; sum < WEIGHTED_SUMS; sum++)
            t.weight[sum] = match_weight(distance_of_sum(sum));
        t.weight[WEIGHTED_SUMS] = 0.0f;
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
// Values are in sample units and the result is clamped to 0 .. max_value.
template <typename T>
inline T blend_with_current(float best_weight, float weight_sum, float value_sum, T current,
                            int max_value)
{
    if (weight_sum == 0.0f)
        return current;  // no match within the threshold
    float numerator = (float)((double)best_weight * (double)current + (double)value_sum);
    float denominator = (float)((double)best_weight + (double)weight_sum);
    float q = (float)((double)numerator / (double)denominator);
    if (q < 0.0f)
        return 0;
    if (q > (float)max_value)
        return (T)max_value;
    float rounded = (float)((double)q + 0.5);
    return (T)(int)rounded;
}

template <typename T>
T fuse_matches_of(const T *values, int count, T current, const float *distances, int max_value)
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
    return blend_with_current(best_weight, weight_sum, value_sum, current, max_value);
}

}  // namespace

std::uint8_t fuse_matches(const std::uint8_t *values, int count, std::uint8_t current,
                          const float *distances)
{
    return fuse_matches_of(values, count, current, distances, MAX_VALUE_8);
}

Plane16 fuse_matches16(const Plane16 *values, int count, Plane16 current, const float *distances,
                       int max_value)
{
    return fuse_matches_of(values, count, current, distances, max_value);
}

const float *fusion_weights_by_sum()
{
    return weight_table().weight;
}

std::uint8_t fuse_match_sums(const std::uint8_t *values, const int *sums, int count,
                             std::uint8_t current)
{
    if (count <= 0)
        return current;
    // fuse_matches on the distances of these sums, step for step; a sum
    // above 490 (a distance above 10) weighs 0, which leaves every
    // accumulator as skipping the match would.
    const float *weights = fusion_weights_by_sum();
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        const float w = weights[std::min((unsigned)sums[i], (unsigned)WEIGHTED_SUMS)];
        best_weight = std::max(best_weight, w);
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    return blend_with_current(best_weight, weight_sum, value_sum, current, MAX_VALUE_8);
}

namespace {

// The 16-bit weights by patch sum: at 16 bits a distance is rarely one of the
// 8-bit table's, so each would otherwise cost an exponential.  A sum's entry
// is the weight fuse_matches16 takes for its distance, 0 for a distance above
// 10 (no weight is 0).
inline float weight16_of_sum(int sum, double scale, const WeightTable &table)
{
    const float distance = distance16_of_sum(sum, PATCH_SIZE, scale);
    return distance > 10.0f ? 0.0f : weight_of(distance, table);
}

// The weight of a sum: from the kernels' table where it holds the sum.
inline float sum_weight16(const KernelTable16 &kernels, int sum, const WeightTable &table)
{
    return (unsigned)sum < kernels.sum_weight_count ? kernels.sum_weights[sum]
                                                    : weight16_of_sum(sum, kernels.scale, table);
}

}  // namespace

unsigned sum_weights16_count(int max_value)
{
    // Every sum whose distance can be at most 10, and one more.
    const double scale = (double)max_value / 255.0;
    return (unsigned)((double)(10 * PATCH_SIZE * PATCH_SIZE) * scale + 2.0);
}

void fill_sum_weights16(float *weights, int max_value)
{
    const double scale = (double)max_value / 255.0;
    const WeightTable &table = weight_table();
    const unsigned count = sum_weights16_count(max_value);
    for (unsigned sum = 0; sum < count; sum++)
        weights[sum] = weight16_of_sum((int)sum, scale, table);
}

Plane16 fuse_match_sums16(const KernelTable16 &kernels, const Plane16 *values, const int *sums,
                          int count, Plane16 current)
{
    if (count <= 0)
        return current;
    const WeightTable &table = weight_table();
    // fuse_matches16 on the distances of these sums, step for step.
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        const float w = sum_weight16(kernels, sums[i], table);
        if (w == 0.0f)
            continue;  // a distance above 10
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    return blend_with_current(best_weight, weight_sum, value_sum, current, kernels.max_value);
}

Plane16 fuse_reference16_plain(const KernelTable16 &kernels, const Plane16 *values, int count,
                               Plane16 current, const float *distances)
{
    return fuse_matches16(values, count, current, distances, kernels.max_value);
}

Plane16 fuse_matches16_by_sums(const KernelTable16 &kernels, const Plane16 *values, int count,
                               Plane16 current, const float *distances)
{
    if (count <= 0)
        return current;
    const double scale = kernels.scale;
    const WeightTable &table = weight_table();
    // fuse_matches16 step for step.  A search's distance is one of a patch
    // sum: the sum nearest the distance times 49 scale, if its distance is
    // this one, has this distance's weight; any other distance takes the
    // exponential.
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < count; i++) {
        const float distance = distances[i];
        if (distance > 10.0f)
            continue;
        float w = -1.0f;
        if (distance >= 0.0f) {
            const int sum =
                (int)((double)distance * ((double)(PATCH_SIZE * PATCH_SIZE) * scale) + 0.5);
            if ((unsigned)sum < kernels.sum_weight_count &&
                distance16_of_sum(sum, PATCH_SIZE, scale) == distance)
                w = kernels.sum_weights[sum];
        }
        if (w < 0.0f)
            w = weight_of(distance, table);
        if (w > best_weight)
            best_weight = w;
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * (double)values[i]);
    }
    return blend_with_current(best_weight, weight_sum, value_sum, current, kernels.max_value);
}

// The plain neighbour fusion: one patch_distance and one fuse_matches per
// match, the truth of the fusions by sums.
std::uint8_t fuse_neighbour_plain(const KernelTable &kernels, const Plane *target, int nr, int nc,
                                  const Plane *const *match_planes, const Match *matches,
                                  int width, int height)
{
    std::uint8_t values[MATCH_COUNT];
    float distances[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++) {
        const int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
        distances[k] =
            kernels.patch_distance(target, nr, nc, match_planes[k], mr, mc, width, height, PATCH_SIZE);
        values[k] = match_planes[k][(std::size_t)reflect_index(mr, height) * width +
                                    reflect_index(mc, width)];
    }
    return fuse_matches(values, MATCH_COUNT, target[(std::size_t)nr * width + nc], distances);
}

namespace {

// The sites of the ten matches displaced to the neighbour (nr, nc), and the
// values there, mirrored at the borders.
template <typename T>
void matched_sites(int nr, int nc, const T *const *match_planes, const Match *matches, int width,
                   int height, int *rows, int *cols, T *values)
{
    for (int k = 0; k < MATCH_COUNT; k++) {
        rows[k] = nr + matches[k].row_offset;
        cols[k] = nc + matches[k].column_offset;
        values[k] = match_planes[k][(std::size_t)reflect_index(rows[k], height) * width +
                                    reflect_index(cols[k], width)];
    }
}

}  // namespace

// The ten sums at once from the table's patch_sums, fused by sum: the bytes
// of fuse_neighbour_plain.
std::uint8_t fuse_neighbour_by_sums(const KernelTable &kernels, const Plane *target, int nr, int nc,
                                    const Plane *const *match_planes, const Match *matches,
                                    int width, int height)
{
    std::uint8_t values[MATCH_COUNT];
    int rows[MATCH_COUNT], cols[MATCH_COUNT], sums[MATCH_COUNT];
    matched_sites(nr, nc, match_planes, matches, width, height, rows, cols, values);
    kernels.patch_sums(target, nr, nc, match_planes, rows, cols, MATCH_COUNT, width, height, sums);
    return fuse_match_sums(values, sums, MATCH_COUNT, target[(std::size_t)nr * width + nc]);
}

Plane16 fuse_neighbour16_plain(const KernelTable16 &kernels, const Plane16 *target, int nr, int nc,
                               const Plane16 *const *match_planes, const Match *matches,
                               int width, int height)
{
    Plane16 values[MATCH_COUNT];
    float distances[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++) {
        const int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
        distances[k] = kernels.patch_distance(target, nr, nc, match_planes[k], mr, mc, width,
                                              height, PATCH_SIZE, kernels.scale);
        values[k] = match_planes[k][(std::size_t)reflect_index(mr, height) * width +
                                    reflect_index(mc, width)];
    }
    return fuse_matches16(values, MATCH_COUNT, target[(std::size_t)nr * width + nc], distances,
                          kernels.max_value);
}

Plane16 fuse_neighbour16_by_sums(const KernelTable16 &kernels, const Plane16 *target, int nr,
                                 int nc, const Plane16 *const *match_planes,
                                 const Match *matches, int width, int height)
{
    Plane16 values[MATCH_COUNT];
    int rows[MATCH_COUNT], cols[MATCH_COUNT], sums[MATCH_COUNT];
    matched_sites(nr, nc, match_planes, matches, width, height, rows, cols, values);
    kernels.patch_sums(target, nr, nc, match_planes, rows, cols, MATCH_COUNT, width, height, sums);
    return fuse_match_sums16(kernels, values, sums, MATCH_COUNT,
                             target[(std::size_t)nr * width + nc]);
}

namespace {

template <typename T>
void block_neighbours_in_turn(const KernelTableOf<T> &kernels, T *target, int r, int c,
                              const T *const *match_planes, const Match *matches, int width,
                              int height)
{
    for (int nr = r - 2; nr <= r + 2; nr += 2) {
        for (int nc = c - 2; nc <= c + 2; nc += 2) {
            if (nr == r && nc == c)
                continue;
            if (nr < 0 || nr >= height || nc < 0 || nc >= width)
                continue;
            target[(std::size_t)nr * width + nc] =
                kernels.fuse_neighbour(kernels, target, nr, nc, match_planes, matches, width, height);
        }
    }
}

}  // namespace

void fuse_block_neighbours_in_turn(const KernelTable &kernels, Plane *target, int r, int c,
                                   const Plane *const *match_planes, const Match *matches,
                                   int width, int height)
{
    block_neighbours_in_turn(kernels, target, r, c, match_planes, matches, width, height);
}

void fuse_block_neighbours16_in_turn(const KernelTable16 &kernels, Plane16 *target, int r, int c,
                                     const Plane16 *const *match_planes, const Match *matches,
                                     int width, int height)
{
    block_neighbours_in_turn(kernels, target, r, c, match_planes, matches, width, height);
}
