// Shared records and index helpers of every stage.
#pragma once

#include <cstdint>

// One channel of a frame: width x height samples, row-major with no gap
// between rows; sample (r, c) is at r * width + c.  A plane is handed around as
// a pointer to its first sample.  The engine runs on 8-bit samples (maxval
// 255) or on 16-bit ones (any maxval 1 .. 65535).
using Plane = std::uint8_t;
using Plane16 = std::uint16_t;

// The red, green and blue planes of one frame.  Refers to planes, owns none.
template <typename T>
struct RgbPlanesOf {
    T *red;
    T *green;
    T *blue;
};
using RgbPlanes = RgbPlanesOf<Plane>;
using RgbPlanes16 = RgbPlanesOf<Plane16>;

// The largest sample value of the 8-bit engine.
constexpr int MAX_VALUE_8 = 255;

// One mirroring step about the edge sample, without repeating it.  Valid for
// k in -(n - 1) .. 2n - 2; keeps the parity of k, so a mirrored neighbour lands
// on a site of the same mosaic kind.
inline int reflect_index(int k, int n)
{
    if (k < 0)
        return -k;
    if (k >= n)
        return 2 * n - 2 - k;
    return k;
}

inline int clamp_to_byte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Clamps to 0 .. max_value (clamp_to_byte at 255).
inline int clamp_to_max(int v, int max_value)
{
    return v < 0 ? 0 : (v > max_value ? max_value : v);
}
