// The raw reader on DNG files written by libtiff: the crop of the margins,
// the layout of the visible area, the black and white levels, the clipping,
// and what it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/messages.h"
#include "imageio/raw.h"
#include "raw_scene.h"

namespace {

using namespace raw_scene;

// The name labels the failure trace and also becomes the name of the DNG file, so it must be
// unique and usable as a file name.
struct ReadCase {
    const char *name;
    Burst burst;
};

// The first case keeps Burst's defaults. After that b is changed in place and copied, so a case
// inherits whatever it does not set itself.
std::vector<ReadCase> read_cases()
{
    std::vector<ReadCase> cases;
    Burst b;
    cases.push_back({"GRBG_12bit_plain", b});
    b.layout = "RGGB", b.top = 2, b.left = 4, b.bottom = 2, b.right = 2, b.black = {64}, b.white = 4095;
    cases.push_back({"RGGB_12bit_margins_black", b});
    b.layout = "BGGR", b.top = 4, b.left = 2, b.bottom = 0, b.right = 6, b.black = {60, 61, 62, 63}, b.white = 16383;
    cases.push_back({"BGGR_14bit_site_blacks", b});
    b.layout = "GBRG", b.top = 0, b.left = 8, b.bottom = 4, b.right = 0, b.black = {512}, b.white = 16383;
    cases.push_back({"GBRG_14bit_margins", b});
    return cases;
}

TEST(RawRead, CropsTheMarginsSubtractsBlackAndReportsLayoutAndLevels)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    for (const ReadCase &rc : read_cases()) {
        SCOPED_TRACE(rc.name);
        const Burst &b = rc.burst;
        const std::string name = dir + "/" + rc.name + ".dng";
        ASSERT_TRUE(write_dng(name, burst_dng(b, 3)));
        // The second argument limits the sensor area, here to 2^28 samples, far above these small
        // frames.
        const RawFrame f = read_raw_file(name.c_str(), 1LL << 28);
        ASSERT_EQ(f.error, RawError::none) << f.why;
        EXPECT_EQ(f.width, b.width);
        EXPECT_EQ(f.height, b.height);
        EXPECT_EQ(f.top, b.top);
        EXPECT_EQ(f.left, b.left);
        // Building a std::string compares the letters rather than an address.
        EXPECT_EQ(std::string(f.layout), b.layout);
        // Site k is row k / 2 and column k % 2 of the 2 x 2 block, so k = 2 is the left site of
        // the second row.
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(f.black[k], site_black(b, k / 2, k % 2)) << "site " << k;
        EXPECT_EQ(f.white, b.white);
        EXPECT_EQ(f.maxval, burst_maxval(b));
        // Has to stop the test on a mismatch, because the loops below index samples by the burst's
        // size.
        ASSERT_EQ(f.samples.size(), (size_t)b.width * b.height);
        // Mismatches are counted and checked once, so a wrong crop gives one failure instead of
        // one per sample. The expected value uses frame number 3, as burst_dng did above, and the
        // range left after the site's own black: 16383 - 60 for the first site of the BGGR case.
        int wrong = 0;
        for (int r = 0; r < b.height; r++)
            for (int c = 0; c < b.width; c++)
                wrong += f.samples[(size_t)r * b.width + c] !=
                         scene_value(3, r, c, layout_colour(b.layout, r, c), b.white - site_black(b, r, c));
        EXPECT_EQ(wrong, 0);
    }
    remove_scratch_dir(dir);
}

// An ActiveArea at an odd row or column: LibRaw moves the visible area to
// keep its pattern aligned.  Whatever it chooses, the samples and the layout
// must be those of the place it reports.
TEST(RawRead, OddMarginsGiveTheSamplesAndLayoutOfTheReportedOrigin)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    for (const char *layout : {"GRBG", "RGGB", "BGGR", "GBRG"}) {
        SCOPED_TRACE(layout);
        // The pattern follows the active area, whose origin is (1, 3).
        Burst b;
        // All four margins are odd. The black level is the same at each site, so the sample check
        // below can subtract one constant wherever the origin ends up.
        b.layout = layout, b.top = 1, b.left = 3, b.bottom = 3, b.right = 1, b.black = {100}, b.white = 4095;
        const DngImage d = burst_dng(b, 2);
        const std::string name = dir + "/odd_" + layout + ".dng";
        ASSERT_TRUE(write_dng(name, d));
        const RawFrame f = read_raw_file(name.c_str(), 1LL << 28);
        ASSERT_EQ(f.error, RawError::none) << f.why;
        // The reported area must lie within the active area. These checks also keep the index into
        // d.samples below within the visible part of the sensor.
        ASSERT_GE(f.top, b.top);
        ASSERT_GE(f.left, b.left);
        ASSERT_LE(f.top + f.height, d.height - b.bottom);
        ASSERT_LE(f.left + f.width, d.width - b.right);
        // The layout at the reported origin, counted from the active area's.
        std::string expected;
        // The shift from the active area's origin selects the phase of the pattern. If GRBG were
        // moved by one row and one column, the sites would read G, B, R, G, so GBRG would be
        // expected.
        for (int k = 0; k < 4; k++)
            expected += "RGB"[layout_colour(layout, f.top - b.top + k / 2, f.left - b.left + k % 2)];
        EXPECT_EQ(std::string(f.layout), expected);
        // Compares with the sensor samples as written, not with scene_value: row and column are
        // moved by the reported origin, rows are d.width long because the margins are still there,
        // and the black level of 100 is subtracted.
        int wrong = 0;
        for (int r = 0; r < f.height; r++)
            for (int c = 0; c < f.width; c++)
                wrong += f.samples[(size_t)r * f.width + c] !=
                         d.samples[(size_t)(r + f.top) * d.width + c + f.left] - 100;
        EXPECT_EQ(wrong, 0);
    }
    remove_scratch_dir(dir);
}

TEST(RawRead, ClipsBelowBlackAndAboveWhite)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    DngImage d;
    d.width = d.height = 24;
    d.black = {200};
    d.white = 1000;
    // Three values in turn cover the three outcomes: 150 is below black and becomes 0, 1200 is
    // above white and becomes 1000 - 200 = 800, and 700 lies between and becomes 500.
    for (int i = 0; i < 24 * 24; i++)
        d.samples.push_back((std::uint16_t)(i % 3 == 0 ? 150 : i % 3 == 1 ? 1200 : 700));
    ASSERT_TRUE(write_dng(dir + "/clip.dng", d));
    const RawFrame f = read_raw_file((dir + "/clip.dng").c_str(), 1LL << 28);
    ASSERT_EQ(f.error, RawError::none) << f.why;
    EXPECT_EQ(f.maxval, 800);
    for (int i = 0; i < 24 * 24; i++)
        ASSERT_EQ(f.samples[i], i % 3 == 0 ? 0 : i % 3 == 1 ? 800 : 500) << i;
    remove_scratch_dir(dir);
}

TEST(RawRead, RefusesWhatHoldsNoBayerMosaicAndWhatIsNotRaw)
{
    const std::string dir = make_scratch_dir();
    DngImage xtrans;
    xtrans.width = xtrans.height = 30;
    xtrans.cfa_rows = xtrans.cfa_cols = 6;
    xtrans.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                  1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    xtrans.samples.assign(30 * 30, 500);
    xtrans.white = 4095;
    DngImage linear;
    linear.width = linear.height = 30;
    linear.samples_per_pixel = 3;
    linear.samples.assign(30 * 30 * 3, 500);
    linear.white = 4095;
    // Two greens in a row: two colours of each, but no Bayer block.
    DngImage rows = xtrans;
    rows.cfa_rows = rows.cfa_cols = 2;
    rows.cfa = {1, 1, 2, 0};
    DngImage dark;  // white level at the black level
    dark.width = dark.height = 30;
    dark.samples.assign(30 * 30, 500);
    dark.black = {4095};
    dark.white = 4095;
    ASSERT_TRUE(write_dng(dir + "/xtrans.dng", xtrans));
    ASSERT_TRUE(write_dng(dir + "/linear.dng", linear));
    ASSERT_TRUE(write_dng(dir + "/rows.dng", rows));
    DngImage negative = dark;  // a signed BlackLevel below 0
    negative.black = {-100};
    ASSERT_TRUE(write_dng(dir + "/dark.dng", dark));
    ASSERT_TRUE(write_dng(dir + "/negative.dng", negative));
    write_file(dir + "/text.txt", "hello, not an image\n");
    std::string dng = read_file(dir + "/xtrans.dng");
    write_file(dir + "/cut.dng", dng.substr(0, dng.size() / 2));

    const struct {
        const char *file;
        RawError error;  // with LibRaw
        RawError without;
    } cases[] = {
        {"xtrans.dng", RawError::not_bayer, RawError::not_built},
        {"linear.dng", RawError::not_bayer, RawError::not_built},
        {"rows.dng", RawError::not_bayer, RawError::not_built},
        {"dark.dng", RawError::levels, RawError::not_built},
        {"negative.dng", RawError::black_range, RawError::not_built},
        {"cut.dng", RawError::unreadable, RawError::not_built},
        {"text.txt", RawError::not_raw, RawError::not_raw},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const RawFrame f = read_raw_file((dir + "/" + c.file).c_str(), 1LL << 28);
        EXPECT_EQ(f.error, raw_support_built() ? c.error : c.without);
        EXPECT_TRUE(f.samples.empty());
        // The same from memory.
        const std::string bytes = read_file(dir + "/" + c.file);
        EXPECT_EQ(read_raw_buffer(bytes.data(), bytes.size(), 1LL << 28).error, f.error);
    }
    if (raw_support_built()) {
        // A sensor area above the limit is refused before it is unpacked.
        const RawFrame f = read_raw_file((dir + "/xtrans.dng").c_str(), 30 * 30 - 1);
        EXPECT_EQ(f.error, RawError::too_large);
        // The negative level is reported as it is, not as a wrapped one.
        EXPECT_EQ(read_raw_file((dir + "/negative.dng").c_str(), 1LL << 28).black[0], -100);
    }
    remove_scratch_dir(dir);
}

// A child that never returns (here LibRaw waits on a pipe that is held open
// but never written, as on a stalled network file) is stopped at its time
// limit: the frame is refused with the limit, and no process is left.
TEST(RawRead, ChildPastItsTimeLimitIsStoppedAndTheFrameRefused)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    const std::string name = dir + "/stalled.dng";
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    const int writer = open(name.c_str(), O_RDWR);  // the child's open does not wait for a writer
    ASSERT_GE(writer, 0);
    alarm(60);  // without a limit the read never returns: fail, do not stall the suite
    const RawFrame f = read_raw_file(name.c_str(), 1LL << 28, 0.5);
    alarm(0);
    EXPECT_EQ(f.error, RawError::timed_out);
    EXPECT_EQ(f.time_limit, 0.5);
    EXPECT_TRUE(f.samples.empty());
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child is left";
    EXPECT_EQ(capture_stdout([&] { say_raw_error("stalled.dng", f, 1LL << 28); }),
              "Camera raw file stalled.dng cannot be read: LibRaw did not finish it within 0.5 seconds.\n");
    close(writer);
    remove_scratch_dir(dir);
}

}  // namespace
