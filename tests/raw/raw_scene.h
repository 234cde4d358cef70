// Raw bursts for the tests: a moving scene sampled through a Bayer layout,
// written as DNG files (with margins, black and white levels) and as the
// equivalent PGM mosaics (black subtracted, maxval white - black).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dng_writer.h"
#include "../common/test_support.h"

namespace raw_scene {

// A value 0 .. top of colour channel `colour` at visible pixel (r, c) of
// frame `frame`: gradients and a texture that moves by one column and half a
// row a frame, so that frames differ and neighbours match.
inline int scene_value(int frame, int r, int c, int colour, int top)
{
    const int x = c - frame, y = r + frame / 2;
    unsigned h = (unsigned)x * 73856093u ^ (unsigned)y * 19349663u ^ (unsigned)colour * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    const int texture = (int)(h % 1000);                      // 0 .. 999
    const int gradient = ((x + 64) * 7 + (y + 64) * 5 + colour * 300) % 3000;  // 0 .. 2999
    return (int)((long long)(texture + gradient) * top / 3999);
}

struct Burst {
    std::string layout = "GRBG";
    int width = 48, height = 40;              // visible
    int top = 0, left = 0, bottom = 0, right = 0;  // margins
    std::vector<float> black = {0};           // 1 value, or 4 for the 2 x 2 sites
    int white = 4095;
    std::vector<float> neutral;
    std::vector<float> matrix;
};

inline int site_black(const Burst &b, int r, int c)
{
    return (int)(b.black.size() == 4 ? b.black[(r % 2) * 2 + c % 2] : b.black[0]);
}

inline int burst_maxval(const Burst &b)
{
    return b.white - (int)*std::min_element(b.black.begin(), b.black.end());
}

inline int layout_colour(const std::string &layout, int r, int c)
{
    const char ch = layout[(r % 2) * 2 + c % 2];
    return ch == 'R' ? 0 : ch == 'G' ? 1 : 2;
}

// The DNG of frame `frame`: margins hold values a crop that is off by one
// would show (alternately 0 and the white level).
inline DngImage burst_dng(const Burst &b, int frame)
{
    DngImage d;
    d.width = b.width + b.left + b.right;
    d.height = b.height + b.top + b.bottom;
    d.top = b.top, d.left = b.left, d.bottom = b.bottom, d.right = b.right;
    d.cfa = dng_cfa_of(b.layout);
    d.black = b.black;
    d.white = b.white;
    d.neutral = b.neutral;
    d.matrix = b.matrix;
    for (int r = 0; r < d.height; r++)
        for (int c = 0; c < d.width; c++) {
            const int vr = r - b.top, vc = c - b.left;
            if (vr < 0 || vc < 0 || vr >= b.height || vc >= b.width) {
                d.samples.push_back((std::uint16_t)((r + c) % 2 ? b.white : 0));
                continue;
            }
            const int black = site_black(b, vr, vc);
            const int v = scene_value(frame, vr, vc, layout_colour(b.layout, vr, vc), b.white - black);
            d.samples.push_back((std::uint16_t)(v + black));
        }
    return d;
}

// A binary PGM of any maxval (two bytes a sample, most significant first,
// above 255).
inline std::string wide_pgm(int width, int height, int maxval, const std::vector<int> &samples)
{
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                        std::to_string(maxval) + "\n";
    for (int v : samples) {
        if (maxval > 255)
            bytes.push_back((char)(v >> 8));
        bytes.push_back((char)(v & 255));
    }
    return bytes;
}

// The PGM a DNG of `frame` is equivalent to: the visible area, black subtracted.
inline std::string burst_pgm(const Burst &b, int frame)
{
    std::vector<int> samples;
    for (int r = 0; r < b.height; r++)
        for (int c = 0; c < b.width; c++)
            samples.push_back(scene_value(frame, r, c, layout_colour(b.layout, r, c), b.white - site_black(b, r, c)));
    return wide_pgm(b.width, b.height, burst_maxval(b), samples);
}

inline std::string frame_path(const std::string &dir, const char *stem, int n, const char *ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%03d.%s", stem, n, ext);
    return dir + name;
}

// DIR/raw_NNN.dng and DIR/cfa_NNN.pgm for frames 1 .. frames.
inline bool write_burst(const std::string &dir, const Burst &b, int frames)
{
    for (int n = 1; n <= frames; n++) {
        if (!write_dng(frame_path(dir, "raw", n, "dng"), burst_dng(b, n)))
            return false;
        write_file(frame_path(dir, "cfa", n, "pgm"), burst_pgm(b, n));
    }
    return true;
}

}  // namespace raw_scene
