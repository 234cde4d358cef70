// The last step of a neighbour fusion, fuse_match_sums (refine/fusion.h), in
// single precision: the same bits with a shorter chain from one match to the
// next, for the AVX2 block fusions.
//
// The plain fusion rounds every step from double to single precision.  Each
// such step is a single rounding of the exact result here:
// - a sum, quotient or product of two singles rounded to double and then to
//   single is rounded once (53 >= 2 * 24 + 2 bits: the double rounding is
//   innocuous), so it is the single-precision operation itself;
// - value_sum + w * value, and best_weight * current + value_sum: w and
//   best_weight are weights of distances up to 10, at least exp(-10 / 1.8) >
//   2^-9 and so multiples of 2^-32, or 0, values and current are integers
//   below 2^16, and the sums stay below 2^21: every term is a multiple of
//   2^-32 below 2^21, so the double sum is exact and its one rounding to
//   single is what a fused multiply-add gives.
// The fused multiply-adds are written out; the build keeps the compiler from
// contracting anything else (-ffp-contract=off).
#pragma once

#include <algorithm>

#include "refine/fusion.h"
#include "refine/kernel_table.h"
#include "refine/x86/kernels_x86.h"

template <typename T>
CORVANE_AVX2 inline T fuse_match_sums_avx2(const KernelTable<T> &kernels, const T *values,
                                           const int *sums, T current)
{
    // A 16-bit table without weights by sum (one no session has) computes them.
    if (kernels.sum_weight_count == 0)
        return fuse_match_sums(kernels, values, sums, MATCH_COUNT, current);
    const float *weights = kernels.sum_weights;
    const unsigned last = kernels.sum_weight_count - 1;
    float weight_sum = 0.0f, value_sum = 0.0f, best_weight = 0.0f;
    for (int i = 0; i < MATCH_COUNT; i++) {
        const float w = weights[std::min((unsigned)sums[i], last)];
        best_weight = std::max(best_weight, w);
        weight_sum = weight_sum + w;
        value_sum = __builtin_fmaf(w, (float)values[i], value_sum);
    }
    if (weight_sum == 0.0f)
        return current;
    const float numerator = __builtin_fmaf(best_weight, (float)current, value_sum);
    const float denominator = best_weight + weight_sum;
    const float q = numerator / denominator;
    if (q < 0.0f)
        return 0;
    if (q > (float)kernels.depth.max_value)
        return (T)kernels.depth.max_value;
    return (T)(int)(q + 0.5f);
}
