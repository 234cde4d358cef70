// Writes the seed corpus of fuzz_raw (fuzz/corpus/raw): small DNG files from
// the tests' DNG writer, in the four layouts, with margins, black and white
// levels, colour tags, and the kinds the reader refuses.
//
//   make_raw_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "tools/dng_writer.h"

namespace {

// Builds a square single-channel mosaic with a repeatable ramp of samples; callers then alter the
// copy they get for colour tags or refused kinds.
DngImage seed(const char *layout, int size, int top, int left, std::vector<float> black, int white)
{
    DngImage d;
    d.width = d.height = size;
    d.top = top, d.left = left;
    d.cfa = dng_cfa_of(layout);
    d.black = black;
    d.white = white;
    // The remainder keeps samples below white, and a white of 0 uses 65536 instead of dividing by
    // zero. With white 1023, row 23, column 23 gives 851 + 253 = 1104, stored as 81.
    for (int r = 0; r < size; r++)
        for (int c = 0; c < size; c++)
            d.samples.push_back((std::uint16_t)((r * 37 + c * 11) % (white > 0 ? white : 65536)));
    return d;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_raw_corpus FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, DngImage>> seeds;
    seeds.push_back({"grbg_24", seed("GRBG", 24, 0, 0, {}, 0)});
    seeds.push_back({"rggb_margins_12bit", seed("RGGB", 28, 2, 2, {64}, 4095)});
    // Four unequal blacks: fuzz_raw expects the maxval to be white minus the smallest, here 16383
    // - 60 = 16323.
    seeds.push_back({"bggr_site_blacks_14bit", seed("BGGR", 26, 0, 2, {60, 61, 62, 63}, 16383)});
    seeds.push_back({"gbrg_odd_margins", seed("GBRG", 27, 1, 3, {100}, 4095)});
    DngImage colour = seed("GRBG", 24, 0, 0, {64}, 1023);
    colour.neutral = {0.5f, 1.0f, 0.7f};
    colour.matrix = {0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f};
    seeds.push_back({"grbg_colour_tags", colour});
    DngImage xtrans = seed("GRBG", 24, 0, 0, {64}, 4095);
    // Must match the entry count of cfa below: 6 x 6 = 36.
    xtrans.cfa_rows = xtrans.cfa_cols = 6;
    xtrans.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                  1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    seeds.push_back({"xtrans", xtrans});
    DngImage linear = seed("GRBG", 24, 0, 0, {64}, 4095);
    linear.samples_per_pixel = 3;
    // Three samples per pixel: the 576 ramp values stay in front and 1152 samples of 300 follow.
    linear.samples.resize(linear.samples.size() * 3, 300);
    seeds.push_back({"linear_rgb", linear});
    // White minus black is 0 here, below the maxval of 1 that fuzz_raw demands of an accepted
    // frame.
    seeds.push_back({"white_at_black", seed("RGGB", 24, 0, 0, {4095}, 4095)});
    int status = 0;
    // A failed write doesn't stop the loop; the remaining seeds are still tried and the exit
    // status becomes 1.
    for (const auto &[name, image] : seeds)
        if (!write_dng(dir + "/" + name, image)) {
            std::fprintf(stderr, "make_raw_corpus: cannot write %s/%s\n", dir.c_str(), name.c_str());
            status = 1;
        }
    return status;
}
