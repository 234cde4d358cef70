// count_distances WIDTH HEIGHT FRAMES: the patch distances a run over FRAMES
// frames evaluates, following the frame window's targets and searched slots.
#include <cstdio>
#include <cstdlib>

#include "bench/distance_count.h"
#include "session/frame_window.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: count_distances WIDTH HEIGHT FRAMES\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), frames = std::atoi(argv[3]);
    FrameWindow w;
    if (width < 6 || height < 6 || frames < 4 || init_frame_window(&w, 1, 1) != 0) {
        std::fprintf(stderr, "count_distances: arguments out of range\n");
        return 2;
    }
    long long total = 0;
    for (int n = 0; n < frames; n++) {
        push_frame(&w);
        if (target_ready(&w))
            total += frame_distance_count(width, height, w.last - w.first);
    }
    for (int s = first_waiting_slot(&w); s <= w.last; s++) {
        w.target = s;
        total += frame_distance_count(width, height, w.last - w.first);
    }
    release_frame_window(&w);
    std::printf("%lld\n", total);
    return 0;
}
