#include "refine/fusion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// exp(-d / 1.8) in double, rounded once to single precision, as the fusion
// weighs a match.
inline float match_weight(float distance)
{
    const double scale = (double)1.8f;
    float x = (float)(-(double)distance / scale);
    return (float)std::exp((double)x);
}

// Every 8-bit distance the refinement hands over is a patch sum divided by
// 49, and only sums up to 490 give a distance of at most 10: their weights,
// computed once by the same function, save an exponential per match.  The
// entry after them is 0, the weight of every greater sum.
struct WeightTable {
    float weight[WEIGHTED_SUMS + 1];
};

const WeightTable &weight_table()
{
    static const WeightTable table = [] {
        WeightTable t;
        const Depth<Plane> depth;
        for (int sum = 0; sum < WEIGHTED_SUMS; sum++)
            t.weight[sum] = match_weight(depth.distance_of_sum(sum, PATCH_AREA));
        t.weight[WEIGHTED_SUMS] = 0.0f;
        return t;
    }();
    return table;
}

// The 8-bit table's entry when the distance is one of an 8-bit patch sum,
// which it holds exactly; the exponential for any other distance.
inline float weight_of(float distance, const WeightTable &table)
{
    if (distance >= 0.0f && distance <= 10.0f) {
        const int sum = (int)((double)distance * PATCH_AREA + 0.5);
        if (Depth<Plane>().distance_of_sum(sum, PATCH_AREA) == distance)
            return table.weight[sum];
    }
    return match_weight(distance);
}

// The weight of a sum's distance at the depth: 0 for a distance above 10 (no
// weight is 0).
template <typename T>
inline float weight_of_sum(int sum, const Depth<T> &depth, const WeightTable &table)
{
    const float distance = depth.distance_of_sum(sum, PATCH_AREA);
    return distance > 10.0f ? 0.0f : weight_of(distance, table);
}

// The last step of a fusion: the current value weighs as the best included
// match.  Each quotient and sum is rounded to single precision, and q + 0.5
// once more before the truncation; these points decide the byte in near-ties.
// Values are in sample units and the result is clamped to 0 .. max_value.
template <typename T>
inline T blend_with_current(float best_weight, float weight_sum, float value_sum, T current,
                            const Depth<T> &depth)
{
    if (weight_sum == 0.0f)
        return current;  // no match within the threshold
    float numerator = (float)((double)best_weight * (double)current + (double)value_sum);
    float denominator = (float)((double)best_weight + (double)weight_sum);
    float q = (float)((double)numerator / (double)denominator);
    if (q < 0.0f)
        return 0;
    if (q > (float)depth.max_value)
        return (T)depth.max_value;
    float rounded = (float)((double)q + 0.5);
    return (T)(int)rounded;
}

// The fusion's single-precision accumulators, rounded after each step: these
// rounding points decide the byte in near-ties.  A match of weight 0 leaves
// them as skipping it would.
struct Accumulators {
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;

    void add(float w, double value)
    {
        best_weight = std::max(best_weight, w);
        weight_sum = (float)((double)weight_sum + (double)w);
        value_sum = (float)((double)value_sum + (double)w * value);
    }
};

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

template <typename T>
T fuse_matches(const T *values, int count, T current, const float *distances,
               const std::type_identity_t<Depth<T>> &depth)
{
    if (count <= 0)
        return current;
    const WeightTable &table = weight_table();
    Accumulators a;
    for (int i = 0; i < count; i++) {
        if (distances[i] > 10.0f)
            continue;
        a.add(weight_of(distances[i], table), (double)values[i]);
    }
    return blend_with_current(a.best_weight, a.weight_sum, a.value_sum, current, depth);
}

const float *fusion_weights_by_sum()
{
    return weight_table().weight;
}

unsigned sum_weights_count(int max_value)
{
    // Every sum whose distance can be at most 10, one more, and the last 0.
    const double scale = (double)max_value / 255.0;
    return (unsigned)((double)(10 * PATCH_AREA) * scale + 2.0) + 1;
}

void fill_sum_weights(float *weights, int max_value)
{
    const Depth<Plane16> depth(max_value);
    const WeightTable &table = weight_table();
    const unsigned count = sum_weights_count(max_value);
    for (unsigned sum = 0; sum + 1 < count; sum++)
        weights[sum] = weight_of_sum((int)sum, depth, table);
    weights[count - 1] = 0.0f;
}

template <typename T>
T fuse_reference_plain(const KernelTable<T> &kernels, const T *values, int count, T current,
                       const float *distances)
{
    return fuse_matches(values, count, current, distances, kernels.depth);
}

template <typename T>
T fuse_reference_by_sums(const KernelTable<T> &kernels, const T *values, int count, T current,
                         const float *distances)
{
    if (count <= 0)
        return current;
    const double sum_per_distance = (double)PATCH_AREA * kernels.depth.scale;
    const WeightTable &table = weight_table();
    // fuse_matches step for step.  A search's distance is one of a patch
    // sum: the sum nearest the distance times 49 scale, if its distance is
    // this one, has this distance's weight; any other distance takes the
    // exponential.
    Accumulators a;
    for (int i = 0; i < count; i++) {
        const float distance = distances[i];
        if (distance > 10.0f)
            continue;
        float w = -1.0f;
        if (distance >= 0.0f) {
            const int sum = (int)((double)distance * sum_per_distance + 0.5);
            if ((unsigned)sum < kernels.sum_weight_count &&
                kernels.depth.distance_of_sum(sum, PATCH_AREA) == distance)
                w = kernels.sum_weights[sum];
        }
        if (w < 0.0f)
            w = weight_of(distance, table);
        a.add(w, (double)values[i]);
    }
    return blend_with_current(a.best_weight, a.weight_sum, a.value_sum, current, kernels.depth);
}

template <typename T>
T fuse_match_sums(const KernelTable<T> &kernels, const T *values, const int *sums, int count,
                  T current)
{
    if (count <= 0)
        return current;
    Accumulators a;
    if (kernels.sum_weight_count > 0) {
        // A sum past the table takes its last entry, 0.
        const float *weights = kernels.sum_weights;
        const unsigned last = kernels.sum_weight_count - 1;
        for (int i = 0; i < count; i++)
            a.add(weights[std::min((unsigned)sums[i], last)], (double)values[i]);
    } else {
        const WeightTable &table = weight_table();
        for (int i = 0; i < count; i++)
            a.add(weight_of_sum(sums[i], kernels.depth, table), (double)values[i]);
    }
    return blend_with_current(a.best_weight, a.weight_sum, a.value_sum, current, kernels.depth);
}

template <typename T>
T fuse_neighbour_plain(const KernelTable<T> &kernels, const T *target, int nr, int nc,
                       const T *const *match_planes, const Match *matches, int width, int height)
{
    T values[MATCH_COUNT];
    float distances[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++) {
        const int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
        distances[k] = kernels.patch_distance(target, nr, nc, match_planes[k], mr, mc, width,
                                              height, PATCH_SIZE, kernels.depth);
        values[k] = match_planes[k][(std::size_t)reflect_index(mr, height) * width +
                                    reflect_index(mc, width)];
    }
    return fuse_matches(values, MATCH_COUNT, target[(std::size_t)nr * width + nc], distances,
                        kernels.depth);
}

template <typename T>
T fuse_neighbour_by_sums(const KernelTable<T> &kernels, const T *target, int nr, int nc,
                         const T *const *match_planes, const Match *matches, int width, int height)
{
    T values[MATCH_COUNT];
    int rows[MATCH_COUNT], cols[MATCH_COUNT], sums[MATCH_COUNT];
    matched_sites(nr, nc, match_planes, matches, width, height, rows, cols, values);
    kernels.patch_sums(target, nr, nc, match_planes, rows, cols, MATCH_COUNT, width, height, sums);
    return fuse_match_sums(kernels, values, sums, MATCH_COUNT, target[(std::size_t)nr * width + nc]);
}

template <typename T>
void fuse_block_neighbours_in_turn(const KernelTable<T> &kernels, T *target, int r, int c,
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

#define CORVANE_FUSION_OF(T)                                                                     \
    template T fuse_matches(const T *, int, T, const float *, const Depth<T> &);                  \
    template T fuse_reference_plain(const KernelTable<T> &, const T *, int, T, const float *);    \
    template T fuse_reference_by_sums(const KernelTable<T> &, const T *, int, T, const float *);  \
    template T fuse_match_sums(const KernelTable<T> &, const T *, const int *, int, T);           \
    template T fuse_neighbour_plain(const KernelTable<T> &, const T *, int, int,                  \
                                    const T *const *, const Match *, int, int);                  \
    template T fuse_neighbour_by_sums(const KernelTable<T> &, const T *, int, int,                \
                                      const T *const *, const Match *, int, int);                \
    template void fuse_block_neighbours_in_turn(const KernelTable<T> &, T *, int, int,            \
                                                const T *const *, const Match *, int, int);
CORVANE_FUSION_OF(Plane)
CORVANE_FUSION_OF(Plane16)
