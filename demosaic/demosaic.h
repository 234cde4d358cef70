// Spatial demosaicking of a GRBG mosaic: green sites have row and column of
// equal parity, red sites an even row and odd column, blue sites an odd row and
// even column.  For 8-bit and 16-bit planes alike.
#pragma once

#include <type_traits>

#include "common/depth.h"
#include "common/plane.h"

// Copies the mosaic into all three planes and estimates green at every red and
// blue site.  Needs width >= 3 and height >= 3.  Estimates are clamped to
// 0 .. max_value.
template <typename T>
void interpolate_green(RgbPlanesOf<T> planes, int width, const T *cfa, int height,
                       const std::type_identity_t<Depth<T>> &depth = Depth<T>());

// Estimates red at blue and green sites and blue at red and green sites from
// colour differences to the green plane.  Needs width >= 2 and height >= 2.
template <typename T>
void interpolate_red_blue(RgbPlanesOf<T> planes, int width, int height,
                          const std::type_identity_t<Depth<T>> &depth = Depth<T>());

extern template void interpolate_green(RgbPlanesOf<Plane>, int, const Plane *, int,
                                       const Depth<Plane> &);
extern template void interpolate_green(RgbPlanesOf<Plane16>, int, const Plane16 *, int,
                                       const Depth<Plane16> &);
extern template void interpolate_red_blue(RgbPlanesOf<Plane>, int, int, const Depth<Plane> &);
extern template void interpolate_red_blue(RgbPlanesOf<Plane16>, int, int, const Depth<Plane16> &);
