// Writes a synthetic video sequence: true RGB frames (true_NNN.ppm) and their
// GRBG mosaics (cfa_NNN.pgm), numbered from 1.  Each frame is the same scene
// moved by whole samples, so exact matches exist across frames.
//
//   make_sequence DIR [WIDTH HEIGHT FRAMES [SEED]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "scene.h"

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: make_sequence DIR [WIDTH HEIGHT FRAMES [SEED]]\n");
        return 2;
    }
    const char *dir = argv[1];
    int width = argc > 2 ? std::atoi(argv[2]) : 64;
    int height = argc > 2 ? std::atoi(argv[3]) : 48;
    int frames = argc > 2 ? std::atoi(argv[4]) : 8;
    unsigned seed = argc > 5 ? (unsigned)std::atoi(argv[5]) : 1u;
    if (width < 1 || height < 1 || frames < 1 || width > 8192 || height > 8192 || frames > 999) {
        std::fprintf(stderr, "make_sequence: size or frame count out of range\n");
        return 2;
    }
    std::vector<std::uint8_t> rgb((size_t)width * height * 3), cfa((size_t)width * height);
    for (int f = 1; f <= frames; f++) {
        // The grain stays with the seed, so exact matches exist across frames.
        render_scene_frame(f, width, height, seed, seed, rgb.data(), cfa.data());
        char name[4096];
        std::snprintf(name, sizeof name, "%s/true_%03d.ppm", dir, f);
        std::FILE *out = std::fopen(name, "wb");
        if (!out) {
            std::fprintf(stderr, "make_sequence: cannot create %s\n", name);
            return 1;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", width, height);
        std::fwrite(rgb.data(), 1, rgb.size(), out);
        bool ok = std::fclose(out) == 0;
        std::snprintf(name, sizeof name, "%s/cfa_%03d.pgm", dir, f);
        out = std::fopen(name, "wb");
        if (!out || !ok) {
            std::fprintf(stderr, "make_sequence: cannot write %s\n", name);
            return 1;
        }
        std::fprintf(out, "P5\n%d %d\n255\n", width, height);
        std::fwrite(cfa.data(), 1, cfa.size(), out);
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "make_sequence: cannot write %s\n", name);
            return 1;
        }
    }
    return 0;
}
