// Runs at sample depths other than 8 bits, end to end through the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "../common/png_bytes.h"
#include "../common/test_support.h"

namespace {

// Takes generated 8-bit sequences to other sample depths, runs the tool over the files and checks
// the frames and the report it produces. A frame travels as a Wide: parse_wide reads it from a
// file's bytes, remap_sequence changes its samples and maxval, and wide_bytes turns it back into a
// file. Results are compared byte for byte with another run, or by PSNR worked out here
// independently of the tool.
struct Wide {
    int width = 0, height = 0, channels = 0, maxval = 0;
    std::vector<int> samples;
};

// A binary PGM/PPM of any maxval (the tool's own header layouts).
Wide parse_wide(const std::string &bytes)
{
    Wide w;
    char magic[3] = {};
    int consumed = 0;
    // %n is not counted in the result, so 4 means a complete header. %d skips any white space,
    // which lets the same call read the tool's "P6\n 20 14\n" and the plainer layout of
    // wide_bytes. A header holding a # comment is not parsed and gives an empty Wide.
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &w.width, &w.height, &w.maxval, &consumed) != 4)
        return Wide{};
    w.channels = magic[1] == '5' ? 1 : 3;
    const size_t count = (size_t)w.width * w.height * w.channels, size = w.maxval > 255 ? 2 : 1;
    // consumed ends after the digits of maxval; exactly one white-space byte follows before the
    // samples. Skipping more could swallow a first sample that looks like a space.
    const size_t at = (size_t)consumed + 1;
    if (bytes.size() < at + count * size)
        return Wide{};
    // Two-byte samples have the high byte first: 0x0F 0xFF is 15 * 256 + 255 = 4095. The casts to
    // unsigned char keep bytes from 128 up from turning negative.
    for (size_t i = 0; i < count; i++)
        w.samples.push_back(size == 2 ? (unsigned char)bytes[at + 2 * i] << 8 | (unsigned char)bytes[at + 2 * i + 1]
                                      : (unsigned char)bytes[at + i]);
    return w;
}

std::string wide_bytes(const Wide &w)
{
    std::string out = std::string(w.channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w.width) + " " +
                      std::to_string(w.height) + "\n" + std::to_string(w.maxval) + "\n";
    for (int v : w.samples) {
        // The same limit as in parse_wide: up to 255 one byte per sample, above it two, high byte
        // first. A sample above 255 under a one-byte maxval would lose its upper bits.
        if (w.maxval > 255)
            out.push_back((char)(v >> 8));
        out.push_back((char)(v & 255));
    }
    return out;
}

std::string numbered(const std::string &dir, const char *stem, int n, const char *ext)
{
    char name[64];
    // For example stem "cfa", n 3 and ext "pgm" give "/cfa_003.pgm" after the folder.
    std::snprintf(name, sizeof name, "/%s_%03d.%s", stem, n, ext);
    return dir + name;
}

// Every sample of a generated 8-bit sequence mapped by `map` into maxval `maxval`.
void remap_sequence(const std::string &from, const std::string &to, int frames, int maxval, int (*map)(int))
{
    std::filesystem::create_directories(to);
    for (int n = 1; n <= frames; n++)
        for (const auto &[stem, ext] : {std::pair{"cfa", "pgm"}, std::pair{"true", "ppm"}}) {
            // The mosaic and the true frame go through the same map, so the truth still fits the
            // mosaic. `map` is a plain function pointer: only lambdas without captures can be
            // passed, and they must themselves stay within maxval.
            Wide w = parse_wide(read_file(numbered(from, stem, n, ext)));
            w.maxval = maxval;
            for (int &v : w.samples)
                v = map(v);
            write_file(numbered(to, stem, n, ext), wide_bytes(w));
        }
}

double mean_psnr(const std::vector<Wide> &out, const std::vector<Wide> &truth, int maxval)
{
    // Over the frame without its 5-sample border, as the report measures.
    double sum = 0;
    // The result is the mean of the frames' dB values, not the PSNR of the pooled error. Frames
    // must be larger than 10 in both directions, or count stays 0 and the result is not a number;
    // a frame equal to its truth makes it infinite.
    for (size_t f = 0; f < out.size(); f++) {
        double sq = 0;
        long count = 0;
        const Wide &o = out[f], &t = truth[f];
        for (int r = 5; r < o.height - 5; r++)
            for (int c = 5; c < o.width - 5; c++)
                for (int k = 0; k < 3; k++) {
                    const size_t i = ((size_t)r * o.width + c) * 3 + k;
                    sq += (double)(o.samples[i] - t.samples[i]) * (o.samples[i] - t.samples[i]);
                    count++;
                }
        sum += 10 * std::log10((double)maxval * maxval / (sq / count));
    }
    return sum / out.size();
}

class Depth : public ScratchTest {};

// A dark linear scene (every value below 400 of 4095, as in a raw frame's
// shadows): the 12-bit run keeps its levels, the 8-bit run of the same scene
// squeezes them into 25, and measured at 12 bits it loses what that
// quantisation predicts.
TEST_F(Depth, TwelveBitsKeepTheShadowsThatEightBitsLose)
{
    const int width = 64, height = 48, frames = 8;
    std::filesystem::create_directories(path("scene"));
    ASSERT_TRUE(make_sequence(path("scene"), width, height, frames));
    // The brightest input, 255, becomes 399.
    remap_sequence(path("scene"), path("deep"), frames, 4095, [](int v) { return v * 399 / 255; });
    // The same scene at 8 bits: 0 .. 399 of 4095 becomes 0 .. 25 of 255.
    remap_sequence(path("deep"), path("flat"), frames, 255, [](int v) { return (v * 255 + 2047) / 4095; });
    std::filesystem::create_directories(path("deep/out"));
    std::filesystem::create_directories(path("flat/out"));
    for (const char *which : {"deep", "flat"}) {
        ToolRun run = run_tool(dir, {path(which) + "/cfa_%03d.pgm", "1", std::to_string(frames),
                                     path(which) + "/out/o_%03d.ppm", path(which) + "/true_%03d.ppm"});
        ASSERT_EQ(run.status, 0) << which << run.output;
    }
    std::vector<Wide> deep, flat, truth;
    for (int n = 1; n <= frames; n++) {
        deep.push_back(parse_wide(read_file(numbered(path("deep/out"), "o", n, "ppm"))));
        Wide f = parse_wide(read_file(numbered(path("flat/out"), "o", n, "ppm")));
        // Rounded again: 25 becomes 102502 / 255 = 401, two off the 399 it came from. That loss is
        // what the test measures.
        for (int &v : f.samples)
            v = (v * 4095 + 127) / 255;  // back up to 12 bits for measuring
        flat.push_back(f);
        // Both runs are measured against the 12-bit truth, not the 8-bit one that the second run
        // was given.
        truth.push_back(parse_wide(read_file(numbered(path("deep"), "true", n, "ppm"))));
        ASSERT_EQ(deep.back().maxval, 4095);
        ASSERT_EQ(deep.back().samples.size(), (size_t)width * height * 3);
    }
    const double psnr12 = mean_psnr(deep, truth, 4095), psnr8 = mean_psnr(flat, truth, 4095);
    // Rounding to steps of 4095 / 255 adds noise of step^2 / 12 to the 12-bit
    // run's own error: that predicts the 8-bit run's PSNR.
    const double step = 4095.0 / 255.0;
    // PSNR solved for the mean squared error, so that the rounding noise can be added to it.
    const double mse12 = 4095.0 * 4095.0 / std::pow(10.0, psnr12 / 10);
    // step is about 16.06, so the added noise is about 21.5 in squared 12-bit units.
    const double predicted8 = 10 * std::log10(4095.0 * 4095.0 / (mse12 + step * step / 12));
    EXPECT_NEAR(psnr8, predicted8, 1.0) << "12-bit " << psnr12 << " dB";
    // Needed beside the check above: if the 12-bit run's own error were large, the rounding noise
    // would vanish in it, the prediction would nearly equal psnr12, and two equally poor runs
    // would pass.
    EXPECT_GT(psnr12, psnr8 + 1.5) << "12-bit " << psnr12 << " dB, 8-bit " << psnr8 << " dB";
}

// Output frames carry the run's maxval; every frame must have the first one's.
TEST_F(Depth, OutputsCarryTheMaxvalAndOtherMaxvalsAreRefused)
{
    const int frames = 5;
    std::filesystem::create_directories(path("scene"));
    ASSERT_TRUE(make_sequence(path("scene"), 20, 14, frames));
    // 256 is the smallest maxval that takes two bytes per sample, and 1 and 65535 are the ends of
    // the format's range. At 100 a byte can hold values above the maxval, so a clamp at 255 would
    // be noticed below.
    for (int maxval : {1, 100, 256, 1023, 65535}) {
        SCOPED_TRACE(maxval);
        const std::string in = path("m" + std::to_string(maxval));
        // Static because the lambda may not capture: it can still read a static variable. It has
        // to be set before remap_sequence is called in each round.
        static int m;
        m = maxval;
        remap_sequence(path("scene"), in, frames, maxval, [](int v) { return (int)((long)v * m / 255); });
        std::filesystem::create_directories(in + "/out");
        ToolRun run = run_tool(dir, {in + "/cfa_%03d.pgm", "1", std::to_string(frames), in + "/out/o_%03d.ppm",
                                     in + "/true_%03d.ppm"});
        ASSERT_EQ(run.status, 0) << run.output;
        // Leaves out the first letter to catch both "Error" and "error".
        EXPECT_EQ(run.output.find("rror"), std::string::npos) << run.output;
        for (int n = 1; n <= frames; n++) {
            const std::string bytes = read_file(numbered(in + "/out", "o", n, "ppm"));
            EXPECT_EQ(bytes.rfind("P6\n 20 14\n" + std::to_string(maxval) + "\n", 0), 0u);
            Wide o = parse_wide(bytes);
            ASSERT_EQ(o.samples.size(), 20u * 14 * 3);
            for (int v : o.samples)
                ASSERT_LE(v, maxval);
        }
    }
    // A later frame of another maxval, and one with a sample above the maxval.
    const std::string in = path("m1023");
    // Only the header changes. 1023 and 4095 both take two bytes, so the file keeps its size and
    // the maxval alone is the reason for refusal.
    Wide other = parse_wide(read_file(numbered(in, "cfa", 3, "pgm")));
    other.maxval = 4095;
    write_file(numbered(in, "cfa", 3, "pgm"), wide_bytes(other));
    Wide above = parse_wide(read_file(numbered(in, "cfa", 4, "pgm")));
    // One above the maxval, yet well within two bytes, so the file can represent it.
    above.samples[7] = 1024;
    write_file(numbered(in, "cfa", 4, "pgm"), wide_bytes(above));
    ToolRun run = run_tool(dir, {in + "/cfa_%03d.pgm", "1", std::to_string(frames), in + "/out/o_%03d.ppm"});
    // Unusable frames are reported by name, but the run as a whole still ends with status 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.output.find("File " + numbered(in, "cfa", 3, "pgm") + " has maxval 4095; this run needs 1023.\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("File " + numbered(in, "cfa", 4, "pgm") + " holds a sample above its maxval 1023.\n"),
              std::string::npos)
        << run.output;
}

// 16-bit frames through a stream give the file run's frames.
TEST_F(Depth, StreamOfWideFramesEqualsTheFileRun)
{
    const int frames = 6;
    std::filesystem::create_directories(path("scene"));
    ASSERT_TRUE(make_sequence(path("scene"), 17, 11, frames));
    // 4095 forces two bytes per sample, so the stream has to be cut into frames by the wide size.
    remap_sequence(path("scene"), path("in"), frames, 4095, [](int v) { return v * 4095 / 255; });
    std::string stream;
    for (int n = 1; n <= frames; n++)
        stream += read_file(numbered(path("in"), "cfa", n, "pgm"));
    std::filesystem::create_directories(path("files"));
    ToolRun files = run_tool(dir, {"in/cfa_%03d.pgm", "1", std::to_string(frames), "files/o_%03d.ppm"});
    ASSERT_EQ(files.status, 0) << files.output;
    RunOptions piped;
    piped.stdin_data = stream;
    // The last frame number lies far beyond the six frames supplied: the end of the input ends the
    // run, and that is not an error.
    ToolRun run = run_tool(dir, {"-", "1", "999999", "-"}, piped);
    ASSERT_EQ(run.status, 0);
    std::string want;
    for (int n = 1; n <= frames; n++)
        want += read_file(numbered(path("files"), "o", n, "ppm"));
    // Equality also shows that nothing but frames came out, no report among them. Comparing inside
    // EXPECT_TRUE keeps a failure from printing the binary data.
    EXPECT_TRUE(run.output == want);
}

// A 16-bit grayscale PNG of a Bayer frame whose sBIT chunk says 8
// significant bits: each sample v stored as v * 257.
std::string png16_of_8_bits(const Wide &frame)
{
    std::string raw;
    for (int r = 0; r < frame.height; r++) {
        // Each PNG row starts with a filter byte; 0 means the row is stored unfiltered.
        raw += '\0';
        // The same byte twice is v * 256 + v = v * 257: 200 is stored as 51400.
        for (int c = 0; c < frame.width; c++)
            raw += std::string(2, (char)frame.samples[(size_t)r * frame.width + c]);
    }
    // compress needs room for the worst case and sets size to the length it used; the resize then
    // cuts off the unused tail, which must not enter the IDAT chunk.
    std::string packed(compressBound((uLong)raw.size()), '\0');
    uLongf size = (uLongf)packed.size();
    compress((Bytef *)packed.data(), &size, (const Bytef *)raw.data(), (uLong)raw.size());
    packed.resize(size);
    // After the dimensions come depth 16, colour type 0 (grayscale) and zeros for compression,
    // filter and interlace. The braces keep the zero bytes, where a string literal would stop at
    // the first.
    const std::string ihdr = big_endian(frame.width) + big_endian(frame.height) + std::string{16, 0, 0, 0, 0};
    // sBIT has to stand before IDAT; for grayscale it is a single byte.
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("sBIT", std::string(1, 8)) + png_chunk("IDAT", packed) +
           png_chunk("IEND", "");
}

// 16 bits of which 8 are significant: a run at maxval 255, with the bytes and
// the report of the 8-bit run.
TEST_F(Depth, SixteenBitPngOfEightSignificantBitsIsAnEightBitRun)
{
    const int frames = 5;
    std::filesystem::create_directories(path("in"));
    ASSERT_TRUE(make_sequence(path("in"), 24, 18, frames));
    for (int n = 1; n <= frames; n++)
        write_file(numbered(path("in"), "wide", n, "png"), png16_of_8_bits(parse_wide(read_file(numbered(path("in"), "cfa", n, "pgm")))));
    std::filesystem::create_directories(path("a"));
    std::filesystem::create_directories(path("b"));
    ToolRun wide = run_tool(dir, {"in/wide_%03d.png", "1", "5", "a/o_%03d.ppm", "in/true_%03d.ppm"});
    ToolRun narrow = run_tool(dir, {"in/cfa_%03d.pgm", "1", "5", "b/o_%03d.ppm", "in/true_%03d.ppm"});
    ASSERT_EQ(wide.status, 0) << wide.output;
    // The first line of the report names the input pattern, which differs between the two runs, so
    // the comparison starts at its newline. The times are masked as well.
    const auto body = [](const std::string &report) { return mask_time(report.substr(report.find('\n'))); };
    EXPECT_EQ(body(wide.output), body(narrow.output));
    for (int n = 1; n <= frames; n++)
        EXPECT_TRUE(read_file(numbered(path("a"), "o", n, "ppm")) == read_file(numbered(path("b"), "o", n, "ppm"))) << n;
}

// The report at maxval 200: each frame's PSNR per channel against
// 10 log10(200^2 / MSE) worked out here from the written and the true
// frames (at 255 every value would read 2.11 dB higher).
TEST_F(Depth, ReportMeasuresAgainstTheRunsOwnMaxval)
{
    const int width = 30, height = 22, frames = 6, maxval = 200;
    std::filesystem::create_directories(path("scene"));
    ASSERT_TRUE(make_sequence(path("scene"), width, height, frames));
    remap_sequence(path("scene"), path("in"), frames, maxval, [](int v) { return v * 200 / 255; });
    std::filesystem::create_directories(path("out"));
    ToolRun run = run_tool(dir, {"in/cfa_%03d.pgm", "1", std::to_string(frames), "out/o_%03d.ppm",
                                 "in/true_%03d.ppm"});
    ASSERT_EQ(run.status, 0) << run.output;
    // One capture group that also accepts nan and inf, so a degenerate value still matches the
    // line and fails in the comparison instead of going uncounted.
    const std::string value = R"((-?\d+\.\d+|-?nan|inf))";
    // Group 1 is the frame number and groups 2 to 4 are R, G and B, which is why channel k is read
    // from group 2 + k.
    const std::regex line(R"(The (\d+) th frame: PSNR_R = )" + value + ", PSNR_G = " + value +
                          ", PSNR_B = " + value);
    int seen = 0;
    for (std::sregex_iterator m(run.output.begin(), run.output.end(), line), end; m != end; ++m, seen++) {
        const int n = std::stoi((*m)[1]);
        const Wide out = parse_wide(read_file(numbered(path("out"), "o", n, "ppm")));
        const Wide truth = parse_wide(read_file(numbered(path("in"), "true", n, "ppm")));
        ASSERT_EQ(out.maxval, maxval);
        ASSERT_EQ(out.samples.size(), truth.samples.size());
        for (int k = 0; k < 3; k++) {
            double squares = 0;
            long count = 0;
            // Leaves 20 x 12 = 240 samples per channel and frame.
            for (int r = 5; r < height - 5; r++)
                for (int c = 5; c < width - 5; c++) {
                    const size_t i = ((size_t)r * width + c) * 3 + k;
                    const double d = out.samples[i] - truth.samples[i];
                    squares += d * d;
                    count++;
                }
            char want[32];
            // Compared as text with three decimals, so the report has to agree to the last printed
            // digit.
            std::snprintf(want, sizeof want, "%3.3f", 10.0 * std::log10(200.0 * 200.0 / (squares / count)));
            EXPECT_EQ((*m)[2 + k].str(), want) << "frame " << n << ", channel " << k;
        }
    }
    // If the pattern matched nothing, the loop would check nothing and pass; the count rules that
    // out.
    EXPECT_EQ(seen, frames) << run.output;
}

}  // namespace
