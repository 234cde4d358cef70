// Spatial demosaicking of a GRBG mosaic: green sites have row and column of
// equal parity, red sites an even row and odd column, blue sites an odd row and
// even column.
#pragma once

#include "common/plane.h"

// Copies the mosaic into all three planes and estimates green at every red and
// blue site.  Needs width >= 3 and height >= 3.
void interpolate_green(RgbPlanes planes, int width, const Plane *cfa, int height);

// Estimates red at blue and green sites and blue at red and green sites from
// colour differences to the green plane.  Needs width >= 2 and height >= 2.
void interpolate_red_blue(RgbPlanes planes, int width, int height);
