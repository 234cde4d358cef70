// A full window of demosaicked synthetic frames for the benchmarks: nine
// slots, the target in the middle, so eight slots are searched.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demosaic/demosaic.h"
#include "driver/frame_window.h"

// A textured scene panned by whole samples from frame to frame, with a little
// grain, so that close but rarely exact matches exist: the searches see the
// mix of early exits and insertions of a real sequence.
inline int bench_scene(long x, long y, int channel, int frame)
{
    double fx = (double)x, fy = (double)y;
    double v = 120 + 60 * std::sin(fx * 0.11) * std::cos(fy * 0.07) + 30 * std::sin((fx + fy) * 0.31);
    v += (((x + 4096) / 9 + (y + 4096) / 13) & 1) ? 25 : -25;
    unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u) ^ (unsigned)(frame * 83492791u);
    v += (int)(h % 7) - 3;
    v = channel == 0 ? v * 0.9 + 20 * std::sin(fy * 0.05)
                     : channel == 2 ? v * 0.7 + 30 * std::cos(fx * 0.04) : v;
    return v < 0 ? 0 : (v > 255 ? 255 : (int)v);
}

struct BenchWindow {
    FrameWindow window;
    // The target's three planes as demosaicked, to start every refinement
    // from the same state.
    std::vector<std::uint8_t> target_red, target_green, target_blue;
};

inline void make_bench_window(BenchWindow *b, int width, int height)
{
    init_frame_window(&b->window, width, height);
    std::vector<std::uint8_t> cfa((std::size_t)width * height);
    for (int f = 0; f < WINDOW_CAPACITY; f++) {
        const long dx = f + f / 2, dy = f / 2;
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                int channel = (r & 1) == (c & 1) ? 1 : (r & 1) ? 2 : 0;
                cfa[(std::size_t)r * width + c] = (std::uint8_t)bench_scene(c + dx, r + dy, channel, f);
            }
        int s = push_frame(&b->window);
        RgbPlanes planes = slot_planes(&b->window, s);
        interpolate_green(planes, width, cfa.data(), height);
        interpolate_red_blue(planes, width, height);
    }
    b->window.target = 4;
    const std::size_t size = (std::size_t)width * height;
    const int t = b->window.target;
    b->target_red.assign(b->window.red[t], b->window.red[t] + size);
    b->target_green.assign(b->window.green[t], b->window.green[t] + size);
    b->target_blue.assign(b->window.blue[t], b->window.blue[t] + size);
}

inline void restore_target(BenchWindow *b)
{
    const int t = b->window.target;
    std::memcpy(b->window.red[t], b->target_red.data(), b->target_red.size());
    std::memcpy(b->window.green[t], b->target_green.data(), b->target_green.size());
    std::memcpy(b->window.blue[t], b->target_blue.data(), b->target_blue.size());
}
