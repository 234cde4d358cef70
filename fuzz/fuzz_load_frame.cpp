// load_frame and probe_frame_size on an arbitrary file.  The planes are
// allocated at their exact size, so AddressSanitizer sees any store past them.
// Each input is loaded as the run would load it (planes sized from its own
// header, when small) and into planes of a fixed size, with one and with three
// planes.  A three-plane load that succeeds must survive write_ppm and a
// second load unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/memfile.h"
#include "imageio/pnm.h"

namespace {

MemFile input, output;

constexpr long long MAX_PIXELS = 1 << 16;

struct Planes {
    std::vector<Plane *> planes;
    Plane *operator[](int k) const { return planes[k]; }
};

Planes make_planes(int count, size_t pixels)
{
    Planes p;
    for (int k = 0; k < count; k++) {
        // malloc(0) may give null; one byte keeps the pointer valid and the
        // bound exact for every non-empty frame.
        Plane *plane = (Plane *)std::malloc(pixels ? pixels : 1);
        std::memset(plane, 0xA5, pixels ? pixels : 1);
        p.planes.push_back(plane);
    }
    return p;
}

void free_planes(Planes &p)
{
    for (Plane *plane : p.planes)
        std::free(plane);
}

void check_result(int result)
{
    if (result != 0 && result != 1)
        std::abort();
}

void load_into(int count, int width, int height, bool round_trip)
{
    size_t pixels = (size_t)width * (size_t)height;
    Planes p = make_planes(count, pixels);
    int result = load_frame(input.path, p.planes.data(), count, width, height);
    check_result(result);
    if (round_trip && result == 0 && count == 3) {
        RgbPlanes frame = {p[0], p[1], p[2]};
        if (write_ppm(output.path, frame, width, height) != 0)
            std::abort();
        Planes back = make_planes(3, pixels);
        if (load_frame(output.path, back.planes.data(), 3, width, height) != 0)
            std::abort();
        for (int k = 0; k < 3; k++)
            if (std::memcmp(p[k], back[k], pixels) != 0)
                std::abort();
        free_planes(back);
    }
    free_planes(p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input = make_mem_file("input");
    output = make_mem_file("output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    set_mem_file(input, data, size);
    int width = -7, height = -7, channels = -7;
    int probed = probe_frame_size(input.path, &width, &height, &channels);
    if (probed != 1 && probed != 3 && probed != 4)
        std::abort();
    bool known = channels != -7;
    if (known && (channels != probed || (probed != 1 && probed != 3 && probed != 4)))
        std::abort();
    if (!known && (width != -7 || height != -7))
        std::abort();  // a failed probe must leave the size alone

    if (known && width > 0 && height > 0 && (long long)width * height <= MAX_PIXELS) {
        load_into(1, width, height, false);
        load_into(3, width, height, true);
    }
    load_into(1, 5, 3, false);
    load_into(3, 5, 3, true);
    return 0;
}
