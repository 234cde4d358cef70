// Bayer layouts other than GRBG: a frame of layout L is processed as the GRBG
// frame with a mirrored row and/or column in front, and given back without
// them.  Checked on the command line (--layout) and through the library
// (corvane_options.layout).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "corvane.h"

namespace {

struct LayoutCase {
    const char *name;
    int layout;  // CORVANE_...
    int pad_rows, pad_columns;
};

const LayoutCase GRBG = {"GRBG", CORVANE_GRBG, 0, 0};
const LayoutCase LAYOUTS[] = {{"RGGB", CORVANE_RGGB, 0, 1}, {"BGGR", CORVANE_BGGR, 1, 0}, {"GBRG", CORVANE_GBRG, 1, 1}};

int reflect(int k, int n)
{
    return k < 0 ? -k : k >= n ? 2 * n - 2 - k : k;
}

std::string frame_name(const std::string &dir, const char *stem, int n, const char *ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%03d.%s", stem, n, ext);
    return dir + name;
}

// Copies a window of `width` x `height` pixels at (row, column) out of a PNM
// image.
std::string crop(const PnmImage &image, int row, int column, int width, int height)
{
    std::string out;
    for (int r = 0; r < height; r++)
        out += image.samples.substr(((size_t)(r + row) * image.width + column) * image.channels,
                                    (size_t)width * image.channels);
    return out;
}

// The GRBG frame a CFA frame of layout `l` is processed as: P(r, c) =
// I(reflect(r - dr), reflect(c - dc)), one row and/or column larger.
std::string mapped_samples(const PnmImage &frame, const LayoutCase &l)
{
    std::string p;
    for (int r = 0; r < frame.height + l.pad_rows; r++)
        for (int c = 0; c < frame.width + l.pad_columns; c++)
            p += frame.samples[(size_t)reflect(r - l.pad_rows, frame.height) * frame.width +
                               reflect(c - l.pad_columns, frame.width)];
    return p;
}

std::string pnm(const char *magic, int width, int height, const std::string &samples)
{
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + samples;
}

// The tool's own PPM header layout.
std::string output_ppm(int width, int height, const std::string &samples)
{
    return "P6\n " + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + samples;
}

double mean_of(const std::string &report, const char *channel)
{
    size_t at = report.find("The means: ");
    if (at == std::string::npos)
        return NAN;
    at = report.find(channel, at);
    return at == std::string::npos ? NAN : std::stod(report.substr(at + std::string(channel).size()));
}

// The report with every PSNR value and the time masked: what is left is the
// report's shape, which no option may change.
std::string report_shape(const std::string &report)
{
    static const std::regex value("-?[0-9]+\\.[0-9]{3}\\b|\\binf\\b|\\bnan\\b");
    return std::regex_replace(mask_time(report), value, "V");
}

// The name written in a mixed case, so that every layout is given in another
// spelling than its own.
std::string mixed_case(const char *name, int variant)
{
    std::string s = name;
    for (size_t k = 0; k < s.size(); k++)
        if ((k + (size_t)variant) % 2)
            s[k] = (char)std::tolower((unsigned char)s[k]);
    return s;
}

class Layouts : public ScratchTest {};

// For each layout, on odd and even widths and heights down to the smallest
// frame: the run with --layout writes exactly the bytes of the GRBG run on
// the mapped frames, without the added row and column, and prints the same
// report.  The two runs name their CFA frames alike (each from its own
// folder), so the reports can be compared whole.
TEST_F(Layouts, RunIsTheMappedGrbgRun)
{
    const struct { int width, height; } sizes[] = {{33, 25}, {24, 18}, {9, 8}, {8, 9}, {3, 3}, {3, 4}, {4, 3}};
    const int frames = 6;
    for (const auto &z : sizes) {
        const std::string in = path("in_" + std::to_string(z.width) + "x" + std::to_string(z.height));
        std::filesystem::create_directory(in);
        ASSERT_TRUE(make_sequence(in, z.width, z.height, frames));
        int variant = 0;
        for (const LayoutCase &l : LAYOUTS) {
            SCOPED_TRACE(std::string(l.name) + " " + std::to_string(z.width) + " x " + std::to_string(z.height));
            const std::string mapped = in + "/mapped_" + l.name;
            std::filesystem::create_directory(mapped);
            const int w = z.width + l.pad_columns, h = z.height + l.pad_rows;
            for (int n = 1; n <= frames; n++) {
                const PnmImage frame = parse_pnm(read_file(frame_name(in, "cfa", n, "pgm")));
                ASSERT_EQ(frame.width, z.width);
                write_file(frame_name(mapped, "cfa", n, "pgm"), pnm("P5", w, h, mapped_samples(frame, l)));
            }
            ToolRun grbg = run_tool(mapped, {"cfa_%03d.pgm", "1", std::to_string(frames), "out_%03d.ppm"});
            ASSERT_EQ(grbg.status, 0) << grbg.output;

            // The name in any case, as a separate argument or after "=".
            const std::string name = mixed_case(l.name, variant);
            const std::vector<std::string> option =
                variant % 2 ? std::vector<std::string>{"--layout=" + name} : std::vector<std::string>{"--layout", name};
            variant++;
            std::vector<std::string> args = option;
            args.insert(args.end(), {"cfa_%03d.pgm", "1", std::to_string(frames), std::string("out_") + l.name + "_%03d.ppm"});
            ToolRun run = run_tool(in, args);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_EQ(mask_time(run.output), mask_time(grbg.output));
            for (int n = 1; n <= frames; n++) {
                const PnmImage want = parse_pnm(read_file(frame_name(mapped, "out", n, "ppm")));
                ASSERT_EQ(want.width, w) << "frame " << n;
                const std::string got = read_file(frame_name(in, (std::string("out_") + l.name).c_str(), n, "ppm"));
                EXPECT_TRUE(got == output_ppm(z.width, z.height,
                                              crop(want, l.pad_rows, l.pad_columns, z.width, z.height)))
                    << "frame " << n;
            }
        }
    }
}

// The same scene seen through each layout (the GRBG mosaic of a frame one row
// and column larger, cut one row and/or column further in) is restored about
// as well as through GRBG; --layout changes nothing in the report but the
// values, and --layout GRBG nothing at all.
TEST_F(Layouts, EveryLayoutRestoresTheSceneAsWellAsGrbg)
{
    const int width = 64, height = 48, frames = 12;
    const std::string scene = path("scene");
    std::filesystem::create_directory(scene);
    ASSERT_TRUE(make_sequence(scene, width + 1, height + 1, frames));
    const LayoutCase all[] = {GRBG, LAYOUTS[0], LAYOUTS[1], LAYOUTS[2]};
    double means[4][3];
    std::string shape;
    for (int k = 0; k < 4; k++) {
        const LayoutCase &l = all[k];
        SCOPED_TRACE(l.name);
        const std::string in = path(std::string("in_") + l.name);
        std::filesystem::create_directory(in);
        for (int n = 1; n <= frames; n++) {
            const PnmImage cfa = parse_pnm(read_file(frame_name(scene, "cfa", n, "pgm")));
            const PnmImage truth = parse_pnm(read_file(frame_name(scene, "true", n, "ppm")));
            ASSERT_EQ(cfa.width, width + 1);
            ASSERT_EQ(truth.width, width + 1);
            write_file(frame_name(in, "cfa", n, "pgm"),
                       pnm("P5", width, height, crop(cfa, l.pad_rows, l.pad_columns, width, height)));
            write_file(frame_name(in, "true", n, "ppm"),
                       pnm("P6", width, height, crop(truth, l.pad_rows, l.pad_columns, width, height)));
        }
        const std::vector<std::string> positional = {"cfa_%03d.pgm", "1", std::to_string(frames), "out_%03d.ppm",
                                                     "true_%03d.ppm"};
        std::vector<std::string> args = {"--layout", l.name};
        args.insert(args.end(), positional.begin(), positional.end());
        ToolRun run = run_tool(in, args);
        ASSERT_EQ(run.status, 0) << run.output;
        means[k][0] = mean_of(run.output, "PSNR_R = ");
        means[k][1] = mean_of(run.output, "PSNR_G = ");
        means[k][2] = mean_of(run.output, "PSNR_B = ");
        if (k == 0) {
            shape = report_shape(run.output);
            // Without the option: the same report and the same frames.
            std::vector<std::string> out_first;
            for (int n = 1; n <= frames; n++)
                out_first.push_back(read_file(frame_name(in, "out", n, "ppm")));
            ToolRun plain = run_tool(in, positional);
            ASSERT_EQ(plain.status, 0) << plain.output;
            EXPECT_EQ(mask_time(plain.output), mask_time(run.output));
            for (int n = 1; n <= frames; n++)
                EXPECT_TRUE(read_file(frame_name(in, "out", n, "ppm")) == out_first[(size_t)n - 1]) << "frame " << n;
        } else {
            EXPECT_EQ(report_shape(run.output), shape);
        }
    }
    for (int k = 0; k < 4; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_TRUE(std::isfinite(means[k][c]) && means[k][c] > 25) << all[k].name << ", channel " << c;
    for (int k = 1; k < 4; k++)
        for (int c = 0; c < 3; c++)
            EXPECT_NEAR(means[k][c], means[0][c], 0.3) << all[k].name << ", channel " << c;
}

// Refused before anything is read or printed.
TEST_F(Layouts, UnknownOrMissingLayoutIsRefused)
{
    const std::string takes = "Option --layout takes GRBG, RGGB, BGGR or GBRG, not \"";
    const struct {
        std::vector<std::string> args;
        std::string output;
        std::string errors = "";  // standard error
    } cases[] = {
        {{"--layout", "RGBG", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "RGBG\".\n"},
        {{"--layout", "", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "\".\n"},
        {{"--layout", "GRB", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "GRB\".\n"},
        {{"--layout", "GRBGR", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "GRBGR\".\n"},
        {{"--layout", " GRBG", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + " GRBG\".\n"},
        {{"--layout=", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "\".\n"},
        {{"--layout=bayer", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "bayer\".\n"},
        // The next argument is taken as the name, whatever it is.
        {{"--layout", "a_%d.pgm", "1", "4", "o_%d.ppm"}, takes + "a_%d.pgm\".\n"},
        // Without a value: refused in getopt's words, on standard error.
        {{"--layout"}, "", "corvane: option '--layout' requires an argument\n" + std::string("Try 'corvane --help' for more information.\n")},
        {{"-j", "2", "--layout"}, "", "corvane: option '--layout' requires an argument\n" + std::string("Try 'corvane --help' for more information.\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunOptions options;
        options.errors = RunOptions::Errors::capture;
        ToolRun run = run_tool(dir, c.args, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.errors, c.errors);
    }
    // The last one given counts.
    ToolRun run = run_tool(dir, {"--layout", "RGGB", "--layout", "x", "a_%d.pgm", "1", "4", "o_%d.ppm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, takes + "x\".\n");
}

// The added row or column counts against the int limit of a plane: a first
// frame of 65536 x 32767 samples fits as GRBG or RGGB (and is then refused
// only for --max-samples), but not with a row more.
TEST_F(Layouts, AddedRowOrColumnCountsAgainstThePlaneLimit)
{
    write_file(path("cfa_1.pgm"), "P5\n65536 32767\n255\n");
    const std::string limit = "File cfa_1.pgm declares 65536 x 32767 samples, more than the limit of 268435456 "
                              "per frame; --max-samples N raises it.\n";
    const std::string too_large = "Frame size 65536 x 32767 of cfa_1.pgm is too large.\n";
    const struct {
        const char *layout;
        std::string message;
    } cases[] = {{"GRBG", limit}, {"RGGB", limit}, {"BGGR", too_large}, {"GBRG", too_large}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.layout);
        ToolRun run = run_tool(dir, {"--layout", c.layout, "cfa_%d.pgm", "1", "4", "out_%d.ppm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "Start processing CFA files: cfa_%d.pgm.\n\n" + c.message);
    }
    EXPECT_FALSE(file_exists(path("out_1.ppm")));
}

// Through the library: a session opened with each layout gives the bytes of
// the command line's run with --layout, on the smallest frame and on an odd
// one; unknown layouts are refused.
TEST_F(Layouts, LibraryGivesTheCommandLineBytes)
{
    const int frames = 6;
    const struct { int width, height; } sizes[] = {{3, 3}, {33, 25}};
    for (const auto &z : sizes) {
        const std::string in = path("in_" + std::to_string(z.width));
        std::filesystem::create_directory(in);
        ASSERT_TRUE(make_sequence(in, z.width, z.height, frames, 3));
        const LayoutCase all[] = {GRBG, LAYOUTS[0], LAYOUTS[1], LAYOUTS[2]};
        for (const LayoutCase &l : all) {
            SCOPED_TRACE(std::string(l.name) + " " + std::to_string(z.width) + " x " + std::to_string(z.height));
            const std::string out = std::string("out_") + l.name;
            ToolRun run = run_tool(in, {"--layout", l.name, "cfa_%03d.pgm", "1", std::to_string(frames),
                                        out + "_%03d.ppm"});
            ASSERT_EQ(run.status, 0) << run.output;

            corvane_options o;
            corvane_options_init(&o);
            EXPECT_EQ(o.layout, CORVANE_GRBG);
            o.width = z.width;
            o.height = z.height;
            o.layout = l.layout;
            corvane_session *s = nullptr;
            ASSERT_EQ(corvane_open(&o, &s), CORVANE_OK);
            std::vector<std::string> pulled;
            std::string rgb((size_t)z.width * z.height * 3, '\0');
            auto pull_all = [&] {
                int got;
                while ((got = corvane_pull(s, (std::uint8_t *)rgb.data(), (size_t)z.width * 3)) == 1)
                    pulled.push_back(rgb);
                EXPECT_EQ(got, 0);
            };
            for (int n = 1; n <= frames; n++) {
                const PnmImage cfa = parse_pnm(read_file(frame_name(in, "cfa", n, "pgm")));
                ASSERT_EQ(cfa.width, z.width);
                EXPECT_EQ(corvane_push(s, (const std::uint8_t *)cfa.samples.data(), (size_t)z.width), CORVANE_OK);
                pull_all();
            }
            EXPECT_EQ(corvane_finish(s), CORVANE_OK);
            pull_all();
            corvane_close(s);
            ASSERT_EQ(pulled.size(), (size_t)frames);
            for (int n = 1; n <= frames; n++)
                EXPECT_TRUE(read_file(frame_name(in, out.c_str(), n, "ppm")) ==
                            output_ppm(z.width, z.height, pulled[(size_t)n - 1]))
                    << "frame " << n;
        }
    }

    for (int layout : {-1, 4, 1000}) {
        corvane_options o;
        corvane_options_init(&o);
        o.width = 8;
        o.height = 8;
        o.layout = layout;
        corvane_session *s = (corvane_session *)&o;  // must be set to null
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_E_ARGUMENT) << "layout " << layout;
        EXPECT_EQ(s, nullptr);
    }
}

}  // namespace
