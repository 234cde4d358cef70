// The synthetic scene behind make_sequence and the benchmarks' frame window:
// one definition, so that what the benchmarks time is what the sample runs
// and the end-to-end timings see.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// GRBG: green where row and column have equal parity, red on even rows.
// Returns the channel measured at (r, c): 0 red, 1 green, 2 blue.
inline int mosaic_channel(int r, int c)
{
    if ((r & 1) == (c & 1))
        return 1;
    return (r & 1) ? 2 : 0;
}

// A smooth-ish scene with edges and texture, defined on the whole plane.
// `seed` shifts the pattern; `grain` seeds the fine noise, which stays put
// as the scene moves, so that a fixed grain gives exact matches across
// frames and a grain per frame only close ones.
inline void scene_pixel(long x, long y, unsigned seed, unsigned grain, int rgb[3])
{
    double fx = (double)x, fy = (double)y;
    double base = 120 + 60 * std::sin(fx * 0.11 + seed) * std::cos(fy * 0.07) +
                  30 * std::sin((fx + fy) * 0.31);
    int stripe = (((x + 4096) / 9 + (y + 4096) / 13) & 1) ? 25 : -25;
    unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u) ^ (grain * 83492791u);
    int noise = (int)(h % 7) - 3;
    double v = base + stripe + noise;
    rgb[0] = (int)(v * 0.9 + 20 * std::sin(fy * 0.05));
    rgb[1] = (int)v;
    rgb[2] = (int)(v * 0.7 + 30 * std::cos(fx * 0.04));
    for (int k = 0; k < 3; k++)
        rgb[k] = rgb[k] < 0 ? 0 : (rgb[k] > 255 ? 255 : rgb[k]);
}

// Frame `frame` of the sequence: the scene panned by whole samples, with row
// and column parities that both change from frame to frame, so every kind of
// site finds measured samples of its missing colours at the same scene point
// in some other frame.  Writes the true frame (interleaved R, G, B) into
// `rgb` unless it is null, and its mosaic into `cfa` unless that is null.
inline void render_scene_frame(int frame, int width, int height, unsigned seed, unsigned grain,
                               std::uint8_t *rgb, std::uint8_t *cfa)
{
    const long dx = frame + frame / 2, dy = frame / 2;
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++) {
            int px[3];
            scene_pixel(c + dx, r + dy, seed, grain, px);
            const std::size_t p = (std::size_t)r * width + c;
            if (rgb)
                for (int k = 0; k < 3; k++)
                    rgb[p * 3 + k] = (std::uint8_t)px[k];
            if (cfa)
                cfa[p] = (std::uint8_t)px[mosaic_channel(r, c)];
        }
    }
}
