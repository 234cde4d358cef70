// Writes make_sequence's scene as a burst of camera raw files: IMG_0001.dng,
// IMG_0002.dng, ... in DIR, 12-bit GRBG mosaics (black level 64, white level
// 4095) with an as-shot white balance and a colour matrix, as a phone's DNG
// burst holds them, so that --develop has something to develop.
//
//   make_dng_sequence DIR [WIDTH HEIGHT FRAMES]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/dng_writer.h"
#include "tools/scene.h"

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: make_dng_sequence DIR [WIDTH HEIGHT FRAMES]\n");
        return 2;
    }
    const int width = argc > 2 ? std::atoi(argv[2]) : 64;
    const int height = argc > 2 ? std::atoi(argv[3]) : 48;
    const int frames = argc > 2 ? std::atoi(argv[4]) : 8;
    if (width < 3 || height < 3 || frames < 1 || width > 8192 || height > 8192 || frames > 9999) {
        std::fprintf(stderr, "make_dng_sequence: size or frame count out of range\n");
        return 2;
    }
    const int black = 64, white = 4095;
    DngImage dng;
    dng.width = width;
    dng.height = height;
    dng.cfa = dng_cfa_of("GRBG");
    dng.black = {(float)black};
    dng.white = white;
    // Daylight-like: red and blue weaker than green; XYZ to camera.
    dng.neutral = {0.5f, 1.0f, 0.7f};
    dng.matrix = {0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f};
    std::vector<std::uint8_t> cfa((size_t)width * height);
    for (int f = 1; f <= frames; f++) {
        render_scene_frame(f, width, height, 1, 1, nullptr, cfa.data());
        dng.samples.clear();
        for (std::uint8_t v : cfa)
            dng.samples.push_back((std::uint16_t)(black + v * (white - black) / 255));
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.dng", f);
        if (!write_dng(argv[1] + std::string(name), dng)) {
            std::fprintf(stderr, "make_dng_sequence: cannot write %s%s\n", argv[1], name);
            return 1;
        }
    }
    return 0;
}
