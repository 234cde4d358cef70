// Shared records and index helpers of every stage.
#pragma once

#include <cstdint>

// One 8-bit channel of a frame: width x height samples, row-major with no gap
// between rows; sample (r, c) is at r * width + c.  A plane is handed around as
// a pointer to its first sample.
using Plane = std::uint8_t;

// The red, green and blue planes of one frame.  Refers to planes, owns none.
struct RgbPlanes {
    Plane *red;
    Plane *green;
    Plane *blue;
};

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
