// The tool on camera raw bursts: a DNG burst runs as its equivalent PGM
// mosaics, byte for byte; the kinds of raw frames it refuses, with their
// messages; --develop and --depth-out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/raw.h"
#include "raw_scene.h"

namespace {

using namespace raw_scene;

// Five frames leave neighbours on both sides of frame 3, the one the refusal cases replace. Many
// runs below pass the last frame as a literal "5", so a change here must be made there too.
const int FRAMES = 5;

// Joins the PPM files of frames 1 to `frames` in order, so one comparison covers a whole run. The
// result begins with frame 1's header, which the first test parses from the front of the string.
std::string outputs(const std::string &dir, const char *stem, int frames)
{
    std::string all;
    for (int n = 1; n <= frames; n++)
        all += read_file(frame_path(dir, stem, n, "ppm"));
    return all;
}


// Each burst is written twice by write_burst, as DNG files and as PGM mosaics with the margins
// cropped and black already subtracted. If the two runs agree, the tool's own crop, black
// subtraction and layout detection match what burst_pgm computes independently.
TEST(RawCli, DngBurstGivesTheBytesOfItsPgmMosaicsInEveryLayout)
{
    // Without LibRaw the tool refuses DNG input, which WithoutLibRawARawFileIsRefusedAsSuch checks
    // instead.
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    struct Case {
        const char *name;
        Burst burst;
    };
    std::vector<Case> cases;
    // One Burst is altered from case to case and push_back copies it. Every alteration sets
    // layout, all four margins, black and white again, so nothing carries over from the case
    // before; a new case must do the same.
    Burst b;
    cases.push_back({"GRBG 12-bit", b});
    // The margins enlarge only the stored area, to 48 + 4 + 2 = 54 by 40 + 2 + 2 = 44; the visible
    // size stays 48 x 40. The maxval is 4095 - 64 = 4031.
    b.layout = "RGGB", b.top = 2, b.left = 4, b.bottom = 2, b.right = 2, b.black = {64}, b.white = 4095;
    cases.push_back({"RGGB 12-bit, margins, black", b});
    // With a black level for each site, the maxval comes from the smallest: 16383 - 60 = 16323.
    // The site whose black is 63 reaches only 16383 - 63 = 16320, so scaling each site by its own
    // range would show as a difference.
    b.layout = "BGGR", b.top = 4, b.left = 2, b.bottom = 0, b.right = 6, b.black = {60, 61, 62, 63}, b.white = 16383;
    cases.push_back({"BGGR 14-bit, site blacks", b});
    b.layout = "GBRG", b.top = 0, b.left = 8, b.bottom = 4, b.right = 0, b.black = {512}, b.white = 16383;
    cases.push_back({"GBRG 14-bit, margins", b});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_scratch_dir();
        ASSERT_TRUE(write_burst(dir, c.burst, FRAMES));
        // No --layout here: the tool has to take the layout from the DNG itself. A PGM carries
        // none, so the run below is told it. The stems a and b keep the two sets of output apart
        // in one directory.
        const ToolRun raw = run_tool(dir, {"-j", "2", "raw_%03d.dng", "1", std::to_string(FRAMES), "a_%03d.ppm"});
        const ToolRun pgm = run_tool(dir, {"-j", "2", "--layout", c.burst.layout, "cfa_%03d.pgm", "1",
                                           std::to_string(FRAMES), "b_%03d.ppm"});
        ASSERT_EQ(raw.status, 0) << raw.output;
        ASSERT_EQ(pgm.status, 0) << pgm.output;
        const std::string a = outputs(dir, "a", FRAMES), p = outputs(dir, "b", FRAMES);
        // Two empty strings would compare equal, so the comparison counts only once there is
        // output.
        ASSERT_FALSE(a.empty());
        // EXPECT_TRUE on the comparison keeps a failure to one line; EXPECT_EQ would print both
        // binary strings.
        EXPECT_TRUE(a == p) << "the DNG run's frames differ from the PGM run's";
        // The frames carry the run's maxval, white - black, and the visible size.
        int width = 0, height = 0, maxval = 0;
        // A space in the sscanf format matches any run of white space, so line breaks in the
        // header do not matter. Reading ends after the third number, before the pixel bytes.
        ASSERT_EQ(std::sscanf(a.c_str(), "P6 %d %d %d", &width, &height, &maxval), 3);
        EXPECT_EQ(width, c.burst.width);
        EXPECT_EQ(height, c.burst.height);
        EXPECT_EQ(maxval, burst_maxval(c.burst));
        remove_scratch_dir(dir);
    }
}

// Frames and options a raw run refuses, each with its message: a first frame
// ends the run with status 1; a later one is passed over, the frame before it
// standing in, like a PGM of another size.
TEST(RawCli, RefusedFramesAndOptionsSayWhy)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    Burst b;
    b.layout = "RGGB", b.black = {64}, b.white = 4095;
    ASSERT_TRUE(write_burst(dir, b, FRAMES));
    // Kinds that hold no Bayer mosaic.
    DngImage xtrans = burst_dng(b, 1);
    // Only the pattern is changed; the samples stay those of the Bayer burst. The refusal must
    // therefore come from the declared 6 x 6 pattern, whose 36 entries have to agree with cfa_rows
    // times cfa_cols.
    xtrans.cfa_rows = xtrans.cfa_cols = 6;
    xtrans.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                  1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    DngImage linear = burst_dng(b, 1);
    // Three samples a pixel need three times the data: 48 * 40 = 1920 samples grow to 5760. The
    // old values stay in front and the added ones are 300.
    linear.samples_per_pixel = 3;
    linear.samples.resize(linear.samples.size() * 3, 300);
    ASSERT_TRUE(write_dng(dir + "/xtrans.dng", xtrans));
    ASSERT_TRUE(write_dng(dir + "/linear.dng", linear));
    const std::string dng = read_file(frame_path(dir, "raw", 1, "dng"));
    write_file(dir + "/cut.dng", dng.substr(0, dng.size() / 2));
    // Later frames of another size, layout or levels.
    Burst other = b;
    // Each variant starts again from b and changes one property, so the message can only name that
    // one. They are rendered as frame 3, the place they take in the runs below.
    other.width = 46;
    ASSERT_TRUE(write_dng(dir + "/size.dng", burst_dng(other, 3)));
    other = b, other.layout = "GRBG";
    ASSERT_TRUE(write_dng(dir + "/layout.dng", burst_dng(other, 3)));
    // Four values, one for each site of the 2 x 2 block, which the message prints separated by
    // slashes; b's single level is printed as one number.
    other = b, other.black = {60, 61, 62, 63};
    ASSERT_TRUE(write_dng(dir + "/black.dng", burst_dng(other, 3)));
    other = b, other.white = 16383;
    ASSERT_TRUE(write_dng(dir + "/white.dng", burst_dng(other, 3)));
    other = b, other.black = {-100};
    ASSERT_TRUE(write_dng(dir + "/negative.dng", burst_dng(other, 3)));
    write_file(dir + "/parser_crash.dng", read_file(std::string(CORVANE_FIXTURES) + "/raw/parser_crash.dng"));

    const std::string no_mosaic = ": it holds no colour filter mosaic (a linear or three-channel image).\n";
    // One row is one run of the tool. At most one of `first` and `third` is set; with neither, the
    // burst is intact and the options cause the refusal. In `message`, F stands for the name of
    // the refused file, filled in by the loop below.
    const struct {
        const char *name;
        const char *first;   // the first frame, or null for raw_001.dng
        const char *third;   // frame 3, or null for raw_003.dng
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {"X-Trans first", "xtrans.dng", nullptr, {}, 1,
         "Camera raw file F holds no Bayer mosaic: its mosaic is X-Trans (a 6 x 6 pattern), not Bayer.\n"},
        {"linear first", "linear.dng", nullptr, {}, 1, "Camera raw file F holds no Bayer mosaic" + no_mosaic},
        {"cut first", "cut.dng", nullptr, {}, 1,
         "Camera raw file F cannot be read: Unsupported file format or not RAW file.\n"},
        {"X-Trans later", nullptr, "xtrans.dng", {}, 0,
         "Camera raw file F holds no Bayer mosaic: its mosaic is X-Trans (a 6 x 6 pattern), not Bayer.\n"},
        {"linear later", nullptr, "linear.dng", {}, 0, "Camera raw file F holds no Bayer mosaic" + no_mosaic},
        {"cut later", nullptr, "cut.dng", {}, 0,
         "Camera raw file F cannot be read: Unsupported file format or not RAW file.\n"},
        {"size later", nullptr, "size.dng", {}, 0, "Camera raw file F has 46 x 40; this run needs 48 x 40.\n"},
        {"layout later", nullptr, "layout.dng", {}, 0,
         "Camera raw file F has layout GRBG; this run needs layout RGGB.\n"},
        {"black later", nullptr, "black.dng", {}, 0,
         "Camera raw file F has black 60/61/62/63; this run needs black 64.\n"},
        {"white later", nullptr, "white.dng", {}, 0, "Camera raw file F has white 16383; this run needs white 4095.\n"},
        {"negative black first", "negative.dng", nullptr, {}, 1,
         "Camera raw file F has black level -100, outside 0 to 65535.\n"},
        {"negative black later", nullptr, "negative.dng", {}, 0,
         "Camera raw file F has black level -100, outside 0 to 65535.\n"},
        {"PGM later", nullptr, "cfa_003.pgm", {}, 0,
         "File F is not a camera raw file; the first frame of this run is.\n"},
        // A damaged file LibRaw 0.20's parser crashes on (found by fuzzing):
        // the frame is unreadable, the tool goes on.  Whatever a later LibRaw
        // says of it, the tool must not die.
        {"parser crash first", "parser_crash.dng", nullptr, {}, 1, "Camera raw file F cannot be read: "},
        {"parser crash later", nullptr, "parser_crash.dng", {}, 0, "Camera raw file F cannot be read: "},
        {"--layout disagrees", nullptr, nullptr, {"--layout", "bggr"}, 1,
         "File F has Bayer layout RGGB; --layout bggr disagrees with it.\n"},
    };
    // Each case has its own directory, so output left by one run cannot satisfy the checks of
    // another.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Frames 1 .. 5 through links named as the pattern wants.
        const std::string run_dir = make_scratch_dir();
        for (int n = 1; n <= FRAMES; n++) {
            std::string from = frame_path(dir, "raw", n, "dng");
            if (n == 1 && c.first)
                from = dir + "/" + c.first;
            if (n == 3 && c.third)
                from = dir + "/" + c.third;
            // Every source gets the same kind of name, in_NNN.raw, even the PGM and the cut file.
            // The extension therefore says nothing, and the tool has to tell the kinds apart by
            // content.
            write_file(frame_path(run_dir, "in", n, "raw"), read_file(from));
        }
        std::vector<std::string> args = c.options;
        // The options of the case come first, then the input pattern, first and last frame, and
        // the output pattern.
        for (const char *a : {"in_%03d.raw", "1", "5", "out_%03d.ppm"})
            args.push_back(a);
        const ToolRun r = run_tool(run_dir, args);
        // Checked apart from the exit status because the parser_crash cases depend on it: the tool
        // must outlive a file that brings LibRaw down.
        EXPECT_EQ(r.signal, 0) << r.output;
        EXPECT_EQ(r.status, c.status) << r.output;
        std::string message = c.message;
        // The --layout case replaces no frame and falls to in_001.raw, the frame whose layout the
        // option contradicts.
        const std::string culprit = c.third ? "in_003.raw" : "in_001.raw";
        // The search includes the spaces, so the F of "File" is not taken; the + 1 then steps past
        // the leading space. "raw file F has" becomes "raw file in_003.raw has".
        if (message.find(" F ") != std::string::npos)
            message.replace(message.find(" F ") + 1, 1, culprit);
        // A substring is enough: the parser_crash messages stop after "cannot be read: ", leaving
        // the reason open.
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        if (c.status == 0) {
            // Every frame is output; the one refused had frame 2 stand in.
            for (int n = 1; n <= FRAMES; n++)
                EXPECT_TRUE(file_exists(frame_path(run_dir, "out", n, "ppm"))) << n;
        } else {
            EXPECT_FALSE(file_exists(frame_path(run_dir, "out", 1, "ppm")));
        }
        remove_scratch_dir(run_dir);
    }

    // A raw frame in a run of PGM frames.
    const std::string mixed = make_scratch_dir();
    // Frame 2 alone is a DNG, and all five share the extension x. The first frame fixes the kind
    // of the run, so the DNG is passed over and the status stays 0.
    for (int n = 1; n <= FRAMES; n++)
        write_file(frame_path(mixed, "in", n, "x"),
                   read_file(n == 2 ? frame_path(dir, "raw", n, "dng") : frame_path(dir, "cfa", n, "pgm")));
    ToolRun r = run_tool(mixed, {"--layout", "RGGB", "in_%03d.x", "1", "5", "out_%03d.ppm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("File in_002.x is a camera raw file; the first frame of this run is not.\n"),
              std::string::npos)
        << r.output;
    remove_scratch_dir(mixed);
    // The source directory goes last, since every case and the mixed run copy their frames from
    // it.
    remove_scratch_dir(dir);
}

// --develop and --depth-out on frames without raw metadata, in any build.
TEST(RawCli, DevelopNeedsRawFramesAndDepthOutNeedsDevelop)
{
    const std::string dir = make_scratch_dir();
    for (int n = 1; n <= FRAMES; n++)
        write_file(frame_path(dir, "cfa", n, "pgm"), burst_pgm(Burst{}, n));
    const struct {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--develop"}, "Option --develop needs camera raw frames, with their white balance and colour matrix; "
                        "cfa_001.pgm is not one.\n"},
        {{"--develop", "--depth-out", "16"}, "Option --develop needs camera raw frames, with their white balance "
                                             "and colour matrix; cfa_001.pgm is not one.\n"},
        {{"--depth-out", "16"}, "Option --depth-out sets the depth of developed frames: it needs --develop.\n"},
        {{"--develop", "--depth-out=12"}, "Option --depth-out takes 8 or 16, not \"12\".\n"},
        {{"--develop", "--depth-out"}, ""},  // on standard error, in getopt's words (options_test.cpp)
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.options;
        // A bare --depth-out at the end must stay the last argument: with the patterns appended,
        // getopt would take "cfa_%03d.pgm" as its value and the missing value would go untested.
        // "--depth-out=12" is a different string and does get the patterns.
        if (args.back() != "--depth-out")
            for (const char *a : {"cfa_%03d.pgm", "1", "5", "out_%03d.ppm"})
                args.push_back(a);
        const ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(file_exists(frame_path(dir, "out", 1, "ppm")));
    }
    remove_scratch_dir(dir);
}

// The counterpart of the skips elsewhere: it runs only in a build without LibRaw. The DNG files
// can still be made there, as the tests write them with their own writer.
TEST(RawCli, WithoutLibRawARawFileIsRefusedAsSuch)
{
    if (raw_support_built())
        GTEST_SKIP() << "built with LibRaw";
    const std::string dir = make_scratch_dir();
    ASSERT_TRUE(write_burst(dir, Burst{}, FRAMES));
    const ToolRun r = run_tool(dir, {"raw_%03d.dng", "1", "5", "out_%03d.ppm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("File raw_001.dng looks like a camera raw file, but this corvane was built without "
                            "raw support (LibRaw).\n"),
              std::string::npos)
        << r.output;
    remove_scratch_dir(dir);
}

// A flat grey scene: red, green and blue sites at 500, 1000 and 250 of 4095
// with an as-shot neutral of (0.5, 1, 0.25), that is multipliers (2, 1, 4):
// balanced, every channel is 1000 / 4095 = 0.244200..., which any matrix
// LibRaw derives keeps grey (its rows sum to 1).  sRGB: 1.055 * 0.2442^(1/2.4)
// - 0.055 = 0.531336..., so 8 bits give 135 (135.491) and 16 bits 34821
// (34821.11).
TEST(RawCli, DevelopOfAFlatGreyGivesTheValueComputedByHand)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    for (int n = 1; n <= FRAMES; n++) {
        DngImage d;
        d.width = 32, d.height = 24;
        d.cfa = dng_cfa_of("GRBG");
        d.white = 4095;
        d.black = {0};
        d.neutral = {0.5f, 1.0f, 0.25f};
        d.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // In GRBG the green sites are those where row and column are both even or both odd. Of the
        // rest, even rows hold red (500) and odd rows blue (250).
        for (int r = 0; r < d.height; r++)
            for (int c = 0; c < d.width; c++)
                d.samples.push_back(r % 2 == c % 2 ? 1000 : r % 2 == 0 ? 500 : 250);
        ASSERT_TRUE(write_dng(frame_path(dir, "raw", n, "dng"), d));
    }
    ToolRun r = run_tool(dir, {"--develop", "raw_%03d.dng", "1", "5", "d8_%03d.ppm"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = run_tool(dir, {"--develop", "--depth-out", "16", "raw_%03d.dng", "1", "5", "d16_%03d.ppm"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (int n = 1; n <= FRAMES; n++) {
        const std::string d8 = read_file(frame_path(dir, "d8", n, "ppm"));
        // The header is compared exactly, with the space before the width, because its length is
        // then used to cut it off. What remains must be 32 * 24 * 3 = 2304 bytes, so a short or
        // long file fails too.
        const std::string head8 = "P6\n 32 24\n255\n";
        ASSERT_EQ(d8.substr(0, head8.size()), head8);
        EXPECT_EQ(d8.substr(head8.size()), std::string(32 * 24 * 3, (char)135)) << n;
        const std::string d16 = read_file(frame_path(dir, "d16", n, "ppm"));
        const std::string head16 = "P6\n 32 24\n65535\n";
        ASSERT_EQ(d16.substr(0, head16.size()), head16);
        std::string grey;
        // PPM samples above 255 take two bytes, most significant first: 34821 = 136 * 256 + 5
        // gives the bytes 136 and 5.
        for (int i = 0; i < 32 * 24 * 3; i++) {
            grey.push_back((char)(34821 >> 8));
            grey.push_back((char)(34821 & 255));
        }
        EXPECT_EQ(d16.substr(head16.size()), grey) << n;
    }
    remove_scratch_dir(dir);
}

// The PSNR of a developed run is measured on the linear frames: the report is
// that of the run without --develop.
TEST(RawCli, DevelopKeepsThePsnrOnTheLinearFrames)
{
    if (!raw_support_built())
        GTEST_SKIP() << "built without LibRaw";
    const std::string dir = make_scratch_dir();
    Burst b;
    b.layout = "GRBG", b.black = {64}, b.white = 4095, b.neutral = {0.5f, 1, 0.7f};
    b.matrix = {0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f};
    ASSERT_TRUE(write_burst(dir, b, FRAMES));
    // True frames: the scene at the run's maxval.
    for (int n = 1; n <= FRAMES; n++) {
        // The maxval is 4095 - 64 = 4031, above 255, hence two bytes a sample below.
        std::string t = "P6\n48 40\n" + std::to_string(burst_maxval(b)) + "\n";
        for (int r = 0; r < 40; r++)
            for (int c = 0; c < 48; c++)
                for (int k = 0; k < 3; k++) {
                    // The same function fills the DNG, so at each site the true frame agrees with
                    // the mosaic in the colour sampled there. The literal 64 is b's black level
                    // and must follow it, as 40 and 48 must follow the default Burst size.
                    const int v = scene_value(n, r, c, k, b.white - 64);
                    t.push_back((char)(v >> 8));
                    t.push_back((char)(v & 255));
                }
        write_file(frame_path(dir, "true", n, "ppm"), t);
    }
    // The fifth argument names the true frames, against which the tool reports the PSNR.
    const ToolRun linear = run_tool(dir, {"raw_%03d.dng", "1", "5", "l_%03d.ppm", "true_%03d.ppm"});
    const ToolRun developed = run_tool(dir, {"--develop", "raw_%03d.dng", "1", "5", "d_%03d.png", "true_%03d.ppm"});
    ASSERT_EQ(linear.status, 0) << linear.output;
    ASSERT_EQ(developed.status, 0) << developed.output;
    // Makes sure there is a PSNR report at all; two outputs without one could match as well.
    EXPECT_NE(linear.output.find("PSNR_R"), std::string::npos);
    // Running times differ between the runs, so they are masked before the rest is compared.
    EXPECT_EQ(mask_time(developed.output), mask_time(linear.output));
    // The developed frames differ from the linear ones and are 8-bit PNGs.
    const std::string png = read_file(frame_path(dir, "d", 1, "png"));
    // Guards the indexing below. A PNG starts with an 8-byte signature whose letters follow one
    // non-ASCII byte, hence substr from 1. Then come chunk length, type, width and height at 4
    // bytes each, which puts the bit depth at 8 + 16 = 24.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ((int)png[24], 8);  // IHDR bit depth
    remove_scratch_dir(dir);
}

}  // namespace
