// The spatial estimate in bands of rows, so that the workers can share it:
// each band runs the whole-frame functions of demosaic/demosaic.h on a copy
// of its rows and a few rows either side (the halo), in the worker's own
// scratch, and keeps only its own rows, which come out as the whole-frame
// call would give them.
//
// Why the halos suffice.  The copy starts at an even row, so its sites are of
// the frame's kinds.  Only at a cut edge of the copy does a function mirror
// where the frame would not:
// - interpolate_green reads the mosaic 2 rows and the green plane 1 row
//   away, so its green is exact from 2 rows inside a cut edge on;
// - interpolate_red_blue reads the green plane and its own first-loop values
//   (red at blue sites, blue at red sites, from rows 1 away) 1 row away, so
//   its red and blue are exact from 2 rows inside a cut edge on, given exact
//   green 2 rows further out.
// Both together: ESTIMATE_HALO = 4; red and blue again from a refined green:
// REESTIMATE_HALO = 2.  Copies that reach the frame's own edges mirror as the
// frame does.
#pragma once

#include <cstddef>
#include <cstring>

#include "common/plane.h"
#include "demosaic/demosaic.h"

constexpr int ESTIMATE_HALO = 4;
constexpr int REESTIMATE_HALO = 2;

// Scratch one worker needs for bands of up to `band_rows` rows.
inline std::size_t band_scratch_bytes(int width, int band_rows, std::size_t sample_bytes)
{
    return 3 * (std::size_t)width * (std::size_t)(band_rows + 2 * ESTIMATE_HALO) * sample_bytes;
}

namespace row_bands_detail {

// Three planes of `rows` rows in the scratch.
template <typename T>
RgbPlanesOf<T> scratch_planes(void *scratch, int width, int rows)
{
    T *base = static_cast<T *>(scratch);
    const std::size_t size = (std::size_t)width * (std::size_t)rows;
    return RgbPlanesOf<T>{base, base + size, base + 2 * size};
}

}  // namespace row_bands_detail

// Rows first .. end - 1 (first even) of a new frame's spatial estimate,
// written into `out`; reads the mosaic's rows within ESTIMATE_HALO of them.
// `scratch` holds band_scratch_bytes(width, end - first, sizeof(T)).
template <typename T>
void estimate_rows(RgbPlanesOf<T> out, const T *cfa, int width, int height, int max_value, int first,
                   int end, void *scratch)
{
    using namespace row_bands_detail;
    const int lo = first - ESTIMATE_HALO > 0 ? first - ESTIMATE_HALO : 0;
    const int hi = end + ESTIMATE_HALO < height ? end + ESTIMATE_HALO : height;
    const RgbPlanesOf<T> s = scratch_planes<T>(scratch, width, hi - lo);
    interpolate_green(s, width, cfa + (std::size_t)lo * width, hi - lo, max_value);
    interpolate_red_blue(s, width, hi - lo, max_value);
    const std::size_t skip = (std::size_t)(first - lo) * width;
    const std::size_t size = (std::size_t)(end - first) * width * sizeof(T);
    const std::size_t at = (std::size_t)first * width;
    std::memcpy(out.red + at, s.red + skip, size);
    std::memcpy(out.green + at, s.green + skip, size);
    std::memcpy(out.blue + at, s.blue + skip, size);
}

// Rows first .. end - 1 (first even) of red and blue again from the refined
// green, in place.  Reads green within REESTIMATE_HALO rows of them and red and
// blue there only at their own mosaic sites (red: even rows, odd columns;
// blue: odd rows, even columns), which no band writes; writes red and blue in
// its rows only at the other sites.  So bands side by side touch nothing of
// each other's.  `scratch` as for estimate_rows.
template <typename T>
void reestimate_rows(RgbPlanesOf<T> planes, int width, int height, int max_value, int first, int end,
                     void *scratch)
{
    using namespace row_bands_detail;
    const int lo = first - REESTIMATE_HALO > 0 ? first - REESTIMATE_HALO : 0;
    const int hi = end + REESTIMATE_HALO < height ? end + REESTIMATE_HALO : height;
    const RgbPlanesOf<T> s = scratch_planes<T>(scratch, width, hi - lo);
    for (int r = lo; r < hi; r++) {
        const std::size_t from = (std::size_t)r * width, to = (std::size_t)(r - lo) * width;
        std::memcpy(s.green + to, planes.green + from, (std::size_t)width * sizeof(T));
        // Red sits at odd columns of even rows, blue at even columns of odd rows.
        const T *own = r % 2 == 0 ? planes.red + from : planes.blue + from;
        T *copy = r % 2 == 0 ? s.red + to : s.blue + to;
        for (int c = 1 - r % 2; c < width; c += 2)
            copy[c] = own[c];
    }
    interpolate_red_blue(s, width, hi - lo, max_value);
    for (int r = first; r < end; r++) {
        const std::size_t from = (std::size_t)(r - lo) * width, to = (std::size_t)r * width;
        T *red = planes.red + to, *blue = planes.blue + to;
        const T *new_red = s.red + from, *new_blue = s.blue + from;
        if (r % 2 == 0) {
            // Red at green sites (even columns); blue everywhere.
            for (int c = 0; c < width; c += 2)
                red[c] = new_red[c];
            std::memcpy(blue, new_blue, (std::size_t)width * sizeof(T));
        } else {
            // Red everywhere; blue at green sites (odd columns).
            std::memcpy(red, new_red, (std::size_t)width * sizeof(T));
            for (int c = 1; c < width; c += 2)
                blue[c] = new_blue[c];
        }
    }
}
