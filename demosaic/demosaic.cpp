#include "demosaic/demosaic.h"

#include <cstdlib>
#include <cstring>

namespace {

// Green estimate at the red or blue site (r, c); own is the site's own-colour
// plane, which still holds the raw mosaic.  Samples of at most 65535 keep
// every intermediate below 2^19 in steps of 0.25: exact in single precision,
// as at 8 bits.
template <typename T>
T green_estimate(const T *green, const T *own, int r, int c, int width, int height, int max_value)
{
    int cl = reflect_index(c - 1, width), cr = reflect_index(c + 1, width);
    int cl2 = reflect_index(c - 2, width), cr2 = reflect_index(c + 2, width);
    int ru = reflect_index(r - 1, height), rd = reflect_index(r + 1, height);
    int ru2 = reflect_index(r - 2, height), rd2 = reflect_index(r + 2, height);

    int x2 = 2 * own[r * width + c];
    int gl = green[r * width + cl], gr = green[r * width + cr];
    int gu = green[ru * width + c], gd = green[rd * width + c];
    int second_h = x2 - own[r * width + cl2] - own[r * width + cr2];
    int second_v = x2 - own[ru2 * width + c] - own[rd2 * width + c];

    int dh = std::abs(gl - gr) + std::abs(second_h);
    int dv = std::abs(gu - gd) + std::abs(second_v);
    // Multiples of 0.25 in a small range: exact in single precision.
    float gh = (float)((gl + gr) * 0.5 + second_h * 0.25);
    float gv = (float)((gu + gd) * 0.5 + second_v * 0.25);

    // The weight is rounded to single precision; this rounding decides bytes.
    const double epsilon = (double)0.01f;
    float w = (float)((double)dv / ((double)dh + (double)dv + epsilon));
    double v = (double)w * gh + (1.0 - (double)w) * gv + 0.5;
    return (T)clamp_to_max((int)v, max_value);
}

// New sample of a colour difference interpolation: G - S/4, truncated.
template <typename T>
inline T colour_difference(int g, int s, int max_value)
{
    return (T)clamp_to_max((int)(g - s * 0.25), max_value);
}

}  // namespace

namespace {

template <typename T>
void interpolate_green_of(RgbPlanesOf<T> planes, int width, const T *cfa, int height, int max_value)
{
    size_t size = (size_t)width * height * sizeof(T);
    std::memcpy(planes.red, cfa, size);
    std::memcpy(planes.green, cfa, size);
    std::memcpy(planes.blue, cfa, size);

    // Each estimate reads only mosaic samples, so writing in place is safe.
    for (int r = 0; r < height; r += 2)
        for (int c = 1; c < width; c += 2)
            planes.green[r * width + c] =
                green_estimate(planes.green, planes.red, r, c, width, height, max_value);
    for (int r = 1; r < height; r += 2)
        for (int c = 0; c < width; c += 2)
            planes.green[r * width + c] =
                green_estimate(planes.green, planes.blue, r, c, width, height, max_value);
}

// Sum of G - X over the four diagonal neighbours of (r, c).
template <typename T>
int diagonal_difference(const T *g, const T *x, int r, int c, int width, int height)
{
    int ru = reflect_index(r - 1, height), rd = reflect_index(r + 1, height);
    int cl = reflect_index(c - 1, width), cr = reflect_index(c + 1, width);
    return (g[ru * width + cl] - x[ru * width + cl]) + (g[rd * width + cl] - x[rd * width + cl]) +
           (g[ru * width + cr] - x[ru * width + cr]) + (g[rd * width + cr] - x[rd * width + cr]);
}

// Sum of G - X over the four axial neighbours of (r, c).
template <typename T>
int axial_difference(const T *g, const T *x, int r, int c, int width, int height)
{
    int ru = reflect_index(r - 1, height), rd = reflect_index(r + 1, height);
    int cl = reflect_index(c - 1, width), cr = reflect_index(c + 1, width);
    return (g[ru * width + c] - x[ru * width + c]) + (g[rd * width + c] - x[rd * width + c]) +
           (g[r * width + cl] - x[r * width + cl]) + (g[r * width + cr] - x[r * width + cr]);
}

template <typename T>
void interpolate_red_blue_of(RgbPlanesOf<T> planes, int width, int height, int max_value)
{
    const T *g = planes.green;
    T *red = planes.red, *blue = planes.blue;

    for (int r = 1; r < height; r += 2)  // red at blue sites
        for (int c = 0; c < width; c += 2)
            red[r * width + c] = colour_difference<T>(
                g[r * width + c], diagonal_difference(g, red, r, c, width, height), max_value);
    for (int r = 0; r < height; r += 2)  // blue at red sites
        for (int c = 1; c < width; c += 2)
            blue[r * width + c] = colour_difference<T>(
                g[r * width + c], diagonal_difference(g, blue, r, c, width, height), max_value);
    for (int r = 0; r < height; r++)  // red at green sites
        for (int c = r % 2; c < width; c += 2)
            red[r * width + c] = colour_difference<T>(
                g[r * width + c], axial_difference(g, red, r, c, width, height), max_value);
    for (int r = 0; r < height; r++)  // blue at green sites
        for (int c = r % 2; c < width; c += 2)
            blue[r * width + c] = colour_difference<T>(
                g[r * width + c], axial_difference(g, blue, r, c, width, height), max_value);
}

}  // namespace

template <typename T>
void interpolate_green(RgbPlanesOf<T> planes, int width, const T *cfa, int height,
                       const std::type_identity_t<Depth<T>> &depth)
{
    interpolate_green_of(planes, width, cfa, height, depth.max_value);
}

template <typename T>
void interpolate_red_blue(RgbPlanesOf<T> planes, int width, int height,
                          const std::type_identity_t<Depth<T>> &depth)
{
    interpolate_red_blue_of(planes, width, height, depth.max_value);
}

template void interpolate_green(RgbPlanesOf<Plane>, int, const Plane *, int, const Depth<Plane> &);
template void interpolate_green(RgbPlanesOf<Plane16>, int, const Plane16 *, int,
                                const Depth<Plane16> &);
template void interpolate_red_blue(RgbPlanesOf<Plane>, int, int, const Depth<Plane> &);
template void interpolate_red_blue(RgbPlanesOf<Plane16>, int, int, const Depth<Plane16> &);
