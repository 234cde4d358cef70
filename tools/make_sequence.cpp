// Writes a synthetic video sequence: true RGB frames (true_NNN.ppm) and their
// GRBG mosaics (cfa_NNN.pgm), numbered from 1.  Each frame is the same scene
// moved by whole samples, so exact matches exist across frames.
//
//   make_sequence DIR [WIDTH HEIGHT FRAMES [SEED]]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A smooth-ish scene with edges and texture, defined on the whole plane.
void scene(long x, long y, unsigned seed, int rgb[3])
{
    double fx = (double)x, fy = (double)y;
    double base = 120 + 60 * std::sin(fx * 0.11 + seed) * std::cos(fy * 0.07) +
                  30 * std::sin((fx + fy) * 0.31);
    int stripe = (((x + 4096) / 9 + (y + 4096) / 13) & 1) ? 25 : -25;
    unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u) ^ (seed * 83492791u);
    int grain = (int)(h % 7) - 3;
    double v = base + stripe + grain;
    rgb[0] = (int)(v * 0.9 + 20 * std::sin(fy * 0.05));
    rgb[1] = (int)v;
    rgb[2] = (int)(v * 0.7 + 30 * std::cos(fx * 0.04));
    for (int k = 0; k < 3; k++)
        rgb[k] = rgb[k] < 0 ? 0 : (rgb[k] > 255 ? 255 : rgb[k]);
}

// GRBG: green where row and column have equal parity, red on even rows.
int mosaic_channel(int r, int c)
{
    if ((r & 1) == (c & 1))
        return 1;
    return (r & 1) ? 2 : 0;
}

}  // namespace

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
        // A pan whose row and column parities both change from frame to
        // frame, so every kind of site finds measured samples of its missing
        // colours at the same scene point in some other frame.
        long dx = f + f / 2, dy = f / 2;
        for (int r = 0; r < height; r++) {
            for (int c = 0; c < width; c++) {
                int px[3];
                scene(c + dx, r + dy, seed, px);
                size_t p = (size_t)r * width + c;
                for (int k = 0; k < 3; k++)
                    rgb[p * 3 + k] = (std::uint8_t)px[k];
                cfa[p] = (std::uint8_t)px[mosaic_channel(r, c)];
            }
        }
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
