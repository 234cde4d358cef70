// Spatial demosaicking of a GRBG mosaic: green sites have row and column of
// equal parity, red sites an even row and odd column, blue sites an odd row and
// even column.
#pragma once

#include "common/plane.h"

// Copies the mosaic into all three planes and estimates green at every red and
// blue site.  Needs width >= 3 and height >= 3.  Estimates are clamped to
// 0 .. 255 for 8-bit planes and to 0 .. max_value for 16-bit ones.
void interpolate_green(RgbPlanes planes, int width, const Plane *cfa, int height);
void interpolate_green(RgbPlanes16 planes, int width, const Plane16 *cfa, int height,
                       int max_value);

// Estimates red at blue and green sites and blue at red and green sites from
// colour differences to the green plane.  Needs width >= 2 and height >= 2.
void interpolate_red_blue(RgbPlanes planes, int width, int height);
void interpolate_red_blue(RgbPlanes16 planes, int width, int height, int max_value);
