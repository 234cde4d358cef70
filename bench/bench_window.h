// A full window of demosaicked synthetic frames for the benchmarks: nine
// slots, the target in the middle, so eight slots are searched.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "demosaic/demosaic.h"
#include "refine/refine.h"
#include "session/frame_window.h"
#include "tools/scene.h"

struct BenchWindow {
    FrameWindow window;
    // The target's three planes as demosaicked, to start every refinement
    // from the same state.
    std::vector<std::uint8_t> target_red, target_green, target_blue;
};

// The scene of make_sequence with a fresh grain in every frame, so that close
// but rarely exact matches exist: the searches see the mix of early exits and
// insertions of a real sequence.  False when the planes cannot be allocated.
inline bool make_bench_window(BenchWindow *b, int width, int height)
{
    if (init_frame_window(&b->window, width, height) != 0)
        return false;
    std::vector<std::uint8_t> cfa((std::size_t)width * height);
    for (int f = 0; f < WINDOW_CAPACITY; f++) {
        render_scene_frame(f, width, height, 0, (unsigned)f, nullptr, cfa.data());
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
    return true;
}

inline WindowFrames<Plane> bench_frames(const BenchWindow &b)
{
    return window_frames(&b.window);
}

inline void restore_target(BenchWindow *b)
{
    const int t = b->window.target;
    std::memcpy(b->window.red[t], b->target_red.data(), b->target_red.size());
    std::memcpy(b->window.green[t], b->target_green.data(), b->target_green.size());
    std::memcpy(b->window.blue[t], b->target_blue.data(), b->target_blue.size());
}
