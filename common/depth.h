// The depth of a sample type: what every stage needs to know of the samples
// it runs on.  One value describes 8-bit planes (maxval 255) and 16-bit ones
// (any maxval 1 .. 65535), so that each stage is written once for both.
#pragma once

#include <cstdint>
#include <limits>

#include "common/plane.h"

template <typename T>
struct Depth {
    int max_value;  // samples are 0 .. max_value
    // max_value / 255.0: patch distances are in 8-bit units at every depth
    // (exactly 1 at maxval 255, where a distance is sum / area).
    double scale;

    // The full range of T.
    constexpr Depth() : Depth((int)std::numeric_limits<T>::max()) {}
    constexpr Depth(int max) : max_value(max), scale((double)max / 255.0) {}
    // A scale is not a maxval.
    Depth(double) = delete;

    // v clamped to 0 .. max_value.
    T clamp(int v) const { return (T)clamp_to_max(v, max_value); }

    // The distance of `area` sample pairs whose absolute differences add up
    // to `sum`: the quotient in double, rounded once to single precision.
    float distance_of_sum(int sum, int area) const
    {
        return (float)((double)sum / ((double)area * scale));
    }
};
