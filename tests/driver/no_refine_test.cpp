// --no-refine and corvane_options.refine = 0: every frame is its spatial
// estimate alone, whatever its neighbours, layout or depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/plane.h"
#include "corvane.h"
#include "demosaic/demosaic.h"

namespace {

// Checks frames produced without refinement against a reference built here from the project's own
// interpolation routines, on the command line with 8-bit files and through the session API with
// 16-bit buffers. The reference turns each layout into GRBG by mirroring a row or column in front,
// interpolates, and crops that border off again. The mirror turns about the edge sample without
// repeating it, so index -1 maps to 1, which has the same parity and so the same colours.
int reflect(int k, int n)
{
    return k < 0 ? -k : k >= n ? 2 * n - 2 - k : k;
}

// The spatial estimate of a frame of layout (pad_rows, pad_columns), as
// interleaved RGB: the GRBG frame with the mirrored row and column in front,
// demosaicked, without them.
template <typename T>
std::vector<T> spatial_estimate(const std::vector<T> &cfa, int width, int height, int pad_rows,
                                int pad_columns, int max_value)
{
    // A pad of 1 shifts the pattern by one sample: BGGR has the rows BG, GR, and its row 1 placed
    // in front gives GR, BG, which is GRBG.
    const int w = width + pad_columns, h = height + pad_rows;
    std::vector<T> grbg((size_t)w * h), red(grbg.size()), green(grbg.size()), blue(grbg.size());
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            grbg[(size_t)r * w + c] =
                cfa[(size_t)reflect(r - pad_rows, height) * width + reflect(c - pad_columns, width)];
    RgbPlanesOf<T> planes{red.data(), green.data(), blue.data()};
    if constexpr (sizeof(T) == 1) {
        // Green goes first: the red and blue step is not handed the mosaic and works from what
        // this call left in the planes. The 8-bit overloads take no maximum, so max_value goes
        // unused here.
        interpolate_green(planes, w, grbg.data(), h);
        interpolate_red_blue(planes, w, h);
    } else {
        interpolate_green(planes, w, grbg.data(), h, max_value);
        interpolate_red_blue(planes, w, h, max_value);
    }
    std::vector<T> rgb((size_t)width * height * 3);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            // Steps over the mirrored border: with width 48 and both pads 1, w is 49 and output
            // sample (0, 0) is read from index 50.
            const size_t at = (size_t)(r + pad_rows) * w + c + pad_columns, out = ((size_t)r * width + c) * 3;
            rgb[out] = red[at], rgb[out + 1] = green[at], rgb[out + 2] = blue[at];
        }
    return rgb;
}

class NoRefine : public ScratchTest {};

TEST_F(NoRefine, CommandLineWritesTheSpatialEstimateOfEveryFrame)
{
    const int width = 48, height = 36, frames = 6;
    std::filesystem::create_directories(path("in"));
    ASSERT_TRUE(make_sequence(path("in"), width, height, frames, 3));
    struct Case {
        const char *layout;
        int pad_rows, pad_columns;
    };
    for (const Case &l : {Case{"GRBG", 0, 0}, Case{"BGGR", 1, 0}, Case{"GBRG", 1, 1}}) {
        const std::string out = path(std::string("out_") + l.layout);
        std::filesystem::create_directories(out);
        ToolRun run = run_tool(dir, {"--no-refine", "--layout", l.layout, "-j", "3", "in/cfa_%03d.pgm", "1",
                                     std::to_string(frames), out + "/o_%03d.ppm", "in/true_%03d.ppm"});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("The 6 th frame"), std::string::npos) << run.output;
        for (int n = 1; n <= frames; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "%03d", n);
            const PnmImage cfa = parse_pnm(read_file(path("in/cfa_") + name + ".pgm"));
            const PnmImage got = parse_pnm(read_file(out + "/o_" + name + ".ppm"));
            ASSERT_EQ(got.width, width);
            const std::vector<std::uint8_t> samples(cfa.samples.begin(), cfa.samples.end());
            const std::vector<std::uint8_t> want =
                spatial_estimate(samples, width, height, l.pad_rows, l.pad_columns, 255);
            EXPECT_EQ(got.samples, std::string(want.begin(), want.end())) << l.layout << " frame " << n;
        }
    }
    // The refined run differs: the option really skips something.
    std::filesystem::create_directories(path("refined"));
    // Frame 3 of 6 has neighbours on both sides, so refinement has something to draw on there.
    ToolRun refined = run_tool(dir, {"in/cfa_%03d.pgm", "1", std::to_string(frames), "refined/o_%03d.ppm"});
    ASSERT_EQ(refined.status, 0);
    EXPECT_NE(read_file(path("refined/o_003.ppm")), read_file(path("out_GRBG/o_003.ppm")));
}

TEST(NoRefineApi, SixteenBitFramesComeOutAsTheirSpatialEstimate)
{
    const int width = 23, height = 17, max_value = 4095, frames = 7;
    std::mt19937 random(5);
    std::vector<std::vector<std::uint16_t>> cfa(frames, std::vector<std::uint16_t>((size_t)width * height));
    for (auto &frame : cfa)
        for (auto &v : frame)
            v = (std::uint16_t)(random() % (max_value + 1));
    corvane_options o;
    corvane_options_init(&o);
    EXPECT_EQ(o.refine, 1);
    // RGGB needs one mirrored column and no mirrored row to become GRBG, hence the pads (0, 1) in
    // take.
    o.width = width, o.height = height, o.max_value = max_value, o.layout = CORVANE_RGGB, o.refine = 0;
    corvane_session *s = nullptr;
    ASSERT_EQ(corvane_open(&o, &s), CORVANE_OK);
    std::vector<std::uint16_t> rgb((size_t)width * height * 3);
    int pulled = 0;
    // Status 1 means a frame was delivered into rgb, 0 that none is ready, and a negative value
    // fails the test. Using pulled as the index also checks that frames come out in the order they
    // went in.
    const auto take = [&](int status) {
        ASSERT_GE(status, 0);
        if (status == 1) {
            EXPECT_EQ(rgb, spatial_estimate(cfa[pulled], width, height, 0, 1, max_value)) << "frame " << pulled;
            pulled++;
        }
    };
    for (int n = 0; n < frames; n++) {
        // Strides count bytes: 23 samples of 2 bytes make 46 here, and 23 RGB triples make 138 for
        // the pull.
        ASSERT_EQ(corvane_push16(s, cfa[n].data(), width * 2), CORVANE_OK);
        take(corvane_pull16(s, rgb.data(), width * 6));
    }
    // Frames may lag behind their pushes, so the rest are drained after finishing, until a pull
    // returns something other than 1; that last status must be 0, not an error.
    corvane_finish(s);
    int status;
    while ((status = corvane_pull16(s, rgb.data(), width * 6)) == 1)
        take(1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pulled, frames);
    corvane_close(s);

    for (int bad : {-1, 3}) {
        // On the first pass s still holds the closed session's pointer, so the null check shows
        // that the refused open cleared it.
        o.refine = bad;
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_E_ARGUMENT) << bad;
        EXPECT_EQ(s, nullptr);
    }
}

}  // namespace
