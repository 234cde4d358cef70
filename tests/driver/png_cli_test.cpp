// PNG frames on the command line: CFA and true frames read as PNG by their
// signature, output patterns ending in .png written as PNG, and the refusals
// of other kinds of PNG, on the first frame and on later ones.  Fixtures are
// written, and outputs decoded, by libpng directly.
#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/png_bytes.h"
#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace {

const int WIDTH = 19, HEIGHT = 13, FRAMES = 8;

void on_png_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng jumps back here on an error: only plain C objects between setjmp
// and libpng.
bool encode(png_structp png, png_infop info, std::FILE *f, int width, int height, int bit_depth, int colour,
            bool interlaced, const unsigned char *packed, size_t row_bytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, bit_depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        for (int k = 0; k < 256; k++)
            palette[k] = png_color{(png_byte)k, (png_byte)k, (png_byte)k};
        png_set_PLTE(png, info, palette, 1 << bit_depth);
    }
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < height; y++)
            png_write_row(png, packed + (size_t)y * row_bytes);
    png_write_end(png, nullptr);
    return true;
}

// Writes a PNG whose rows, as the file packs them, are `packed`.
bool write_png_file(const std::string &name, int width, int height, int bit_depth, int colour, bool interlaced,
                    const std::string &packed)
{
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && encode(png, info, f, width, height, bit_depth, colour, interlaced,
                                   (const unsigned char *)packed.data(), packed.size() / (size_t)height);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

// An 8-bit grayscale or RGB PNM image as a PNG of the same samples.
bool write_png_of(const std::string &name, const PnmImage &image, bool interlaced = false)
{
    return write_png_file(name, image.width, image.height, 8,
                          image.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, interlaced, image.samples);
}

// A decoded PNG: its kind as IHDR has it, and its rows packed.
struct DecodedPng {
    int width = 0, height = 0, bit_depth = 0, colour = -1;
    bool interlaced = false;
    std::string samples;
};

bool decode(png_structp png, png_infop info, std::FILE *f, DecodedPng *d)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_info(png, info);
    d->width = (int)png_get_image_width(png, info);
    d->height = (int)png_get_image_height(png, info);
    d->bit_depth = png_get_bit_depth(png, info);
    d->colour = png_get_color_type(png, info);
    d->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    d->samples.assign(row_bytes * (size_t)d->height, '\0');
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < d->height; y++)
            png_read_row(png, (png_bytep)&d->samples[(size_t)y * row_bytes], nullptr);
    png_read_end(png, nullptr);
    return true;
}

// width 0 when the file is not a PNG libpng reads whole.
DecodedPng decode_png(const std::string &name)
{
    DecodedPng d;
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
        return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || !decode(png, info, f, &d))
        d = DecodedPng{};
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

std::string numbered(const std::string &dir, const std::string &stem, int n, const std::string &ext)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "_%03d.", n);
    return dir + "/" + stem + digits + ext;
}

// The report of a run whose CFA pattern was `from`, as the run on pattern
// `to` prints it.
std::string with_pattern(const std::string &report, const std::string &from, const std::string &to)
{
    std::string r = mask_time(report);
    if (r.rfind(start_line(from), 0) == 0)
        r.replace(0, start_line(from).size(), start_line(to));
    return r;
}

std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// PNG runs against the PGM/PPM run of one generated sequence (odd width and
// height): `seq` holds cfa_NNN.pgm and true_NNN.ppm.
class PngRuns : public ScratchTest {
protected:
    std::string seq;
    std::vector<PnmImage> cfa, truth;

    void SetUp() override
    {
        ScratchTest::SetUp();
        seq = path("seq");
        fs::create_directory(seq);
        ASSERT_TRUE(make_sequence(seq, WIDTH, HEIGHT, FRAMES));
        for (int n = 1; n <= FRAMES; n++) {
            cfa.push_back(parse_pnm(read_file(numbered(seq, "cfa", n, "pgm"))));
            truth.push_back(parse_pnm(read_file(numbered(seq, "true", n, "ppm"))));
            ASSERT_EQ(cfa.back().width, WIDTH);
            ASSERT_EQ(truth.back().channels, 3);
        }
    }

    std::string folder(const std::string &name)
    {
        const std::string d = path(name);
        fs::create_directory(d);
        return d;
    }

    // The PGM/PPM run in `seq` with true frames: its report, and its output
    // frames in `seq`/out_NNN.ppm.
    ToolRun pnm_run(const std::vector<std::string> &options = {})
    {
        std::vector<std::string> args = options;
        args.insert(args.end(), {seq + "/cfa_%03d.pgm", "1", std::to_string(FRAMES), seq + "/out_%03d.ppm",
                                 seq + "/true_%03d.ppm"});
        ToolRun run = run_tool(dir, args);
        EXPECT_EQ(run.status, 0) << run.output;
        return run;
    }
};

// PNG CFA and true frames, under .png names in any case, interlaced or not,
// under the names of PNM files, or mixed with PNM files in one sequence: the
// report and the output frames of the PGM/PPM run.
TEST_F(PngRuns, PngFramesGiveThePnmRun)
{
    const ToolRun reference = pnm_run();
    const struct {
        const char *label;
        const char *cfa_ext, *truth_ext;
        bool interlaced;
        bool every_other;  // only odd frames are PNG, the others the PNM files themselves
    } cases[] = {
        {"png", "png", "png", false, false},
        {"PNG, interlaced", "PNG", "PNG", true, false},
        {"Png true frames, interlaced CFA", "png", "Png", true, false},
        {"named pgm and ppm", "pgm", "ppm", false, false},
        {"mixed with PNM", "pgm", "ppm", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string d = folder(std::string("case_") + std::to_string(&c - cases));
        for (int n = 1; n <= FRAMES; n++) {
            const std::string cfa_name = numbered(d, "cfa", n, c.cfa_ext), truth_name = numbered(d, "true", n, c.truth_ext);
            if (c.every_other && n % 2 == 0) {
                fs::copy_file(numbered(seq, "cfa", n, "pgm"), cfa_name);
                fs::copy_file(numbered(seq, "true", n, "ppm"), truth_name);
                continue;
            }
            ASSERT_TRUE(write_png_of(cfa_name, cfa[(size_t)n - 1], c.interlaced));
            ASSERT_TRUE(write_png_of(truth_name, truth[(size_t)n - 1], c.interlaced));
            ASSERT_EQ(decode_png(cfa_name).interlaced, c.interlaced);
        }
        const std::string pattern = d + "/cfa_%03d." + c.cfa_ext;
        ToolRun run = run_tool(dir, {pattern, "1", std::to_string(FRAMES), d + "/out_%03d.ppm",
                                     d + "/true_%03d." + c.truth_ext});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(mask_time(run.output), with_pattern(reference.output, seq + "/cfa_%03d.pgm", pattern));
        for (int n = 1; n <= FRAMES; n++)
            EXPECT_TRUE(read_file(numbered(d, "out", n, "ppm")) == read_file(numbered(seq, "out", n, "ppm")))
                << "frame " << n;
    }
    // The PSNR lines are there: the true frames were measured.
    EXPECT_NE(reference.output.find("The means: PSNR_R = "), std::string::npos);
}

// An output pattern ending in .png, in any case, writes 8-bit RGB PNGs, not
// interlaced, holding exactly the PPM run's samples, and nothing else; any
// other ending writes PPM.
TEST_F(PngRuns, PngOutputHoldsThePpmSamples)
{
    const ToolRun reference = pnm_run();
    for (const char *ext : {"png", "PNG", "pNg"}) {
        SCOPED_TRACE(ext);
        const std::string d = folder(std::string("out_") + ext);
        ToolRun run = run_tool(dir, {seq + "/cfa_%03d.pgm", "1", std::to_string(FRAMES),
                                     d + "/rgb_%03d." + ext, seq + "/true_%03d.ppm"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(mask_time(run.output), mask_time(reference.output));
        std::vector<std::string> want;
        for (int n = 1; n <= FRAMES; n++) {
            want.push_back(fs::path(numbered(d, "rgb", n, ext)).filename().string());
            const DecodedPng png = decode_png(numbered(d, "rgb", n, ext));
            const PnmImage ppm = parse_pnm(read_file(numbered(seq, "out", n, "ppm")));
            EXPECT_EQ(png.width, WIDTH) << "frame " << n;
            EXPECT_EQ(png.height, HEIGHT);
            EXPECT_EQ(png.bit_depth, 8);
            EXPECT_EQ(png.colour, PNG_COLOR_TYPE_RGB);
            EXPECT_FALSE(png.interlaced);
            EXPECT_TRUE(png.samples == ppm.samples) << "frame " << n;
        }
        // No temporary file is left behind.
        EXPECT_EQ(files_in(d), want);
    }
    // Without the dot, or with another ending after it, the name is not a
    // PNG's.
    const std::string d = folder("not_png");  // numbered(d, "rgb", n, "") less its dot: d/rgb_NNN
    for (const char *ending : {"_png", ".png.ppm"}) {
        SCOPED_TRACE(ending);
        ToolRun run = run_tool(dir, {seq + "/cfa_%03d.pgm", "1", std::to_string(FRAMES),
                                     d + "/rgb_%03d" + ending});
        EXPECT_EQ(run.status, 0);
        for (int n = 1; n <= FRAMES; n++)
            EXPECT_TRUE(read_file(numbered(d, "rgb", n, "").substr(0, d.size() + 8) + ending) ==
                        read_file(numbered(seq, "out", n, "ppm")))
                << "frame " << n;
    }
}

// A first CFA frame of another kind of PNG, or a damaged one, is refused with
// its name and its kind, before anything is written; the signature decides,
// whatever the name.
TEST_F(PngRuns, FirstFrameOfAnotherKindIsRefused)
{
    const PnmImage &f = cfa[0];
    auto widened = [&](int channels, bool sixteen) {
        std::string s;
        for (char v : f.samples)
            for (int k = 0; k < channels; k++) {
                s += (k == channels - 1 && channels % 2 == 0) ? '\xff' : v;  // alpha opaque
                if (sixteen)
                    s += v;
            }
        return s;
    };
    const std::string tail = " image; a CFA frame is grayscale, a true frame RGB, of 8 or 16 bits.\n";
    const struct {
        const char *label;
        const char *name;
        int bit_depth, colour;
        std::string packed;
        std::string message;
    } cases[] = {
        // A 16-bit grayscale PNG starts a 16-bit run.
        {"16-bit RGB", "cfa_1.png", 16, PNG_COLOR_TYPE_RGB, widened(3, true),
         "File cfa_1.png holds 3 channels; a CFA frame has one (a grayscale PGM).\n"},
        {"palette", "cfa_1.png", 8, PNG_COLOR_TYPE_PALETTE, f.samples,
         "PNG file cfa_1.png holds an 8-bit palette colour" + tail},
        {"gray + alpha", "cfa_1.png", 8, PNG_COLOR_TYPE_GRAY_ALPHA, widened(2, false),
         "PNG file cfa_1.png holds an 8-bit grayscale with alpha" + tail},
        {"RGBA", "cfa_1.png", 8, PNG_COLOR_TYPE_RGB_ALPHA, widened(4, false),
         "PNG file cfa_1.png holds an 8-bit RGB with alpha" + tail},
        {"RGBA named pgm", "cfa_1.pgm", 8, PNG_COLOR_TYPE_RGB_ALPHA, widened(4, false),
         "PNG file cfa_1.pgm holds an 8-bit RGB with alpha" + tail},
        {"RGB", "cfa_1.png", 8, PNG_COLOR_TYPE_RGB, widened(3, false),
         "File cfa_1.png holds 3 channels; a CFA frame has one (a grayscale PGM).\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string d = folder(std::string("first_") + std::to_string(&c - cases));
        ASSERT_TRUE(write_png_file(d + "/" + c.name, WIDTH, HEIGHT, c.bit_depth, c.colour, false, c.packed));
        for (int n = 2; n <= 4; n++)
            ASSERT_TRUE(write_png_of(numbered(d, "cfa", n, "png"), cfa[(size_t)n - 1]));
        const std::string pattern = std::string("cfa_%d.") + fs::path(c.name).extension().string().substr(1);
        ToolRun run = run_tool(d, {pattern, "1", "4", "out_%d.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, start_line(pattern) + c.message);
        EXPECT_FALSE(file_exists(d + "/out_1.png"));
    }

    // Damaged or cut before the image data, and a header far larger than the
    // file; a PNG's size is given in bytes as the file holds them.
    const std::string d = folder("broken");
    ASSERT_TRUE(write_png_of(d + "/good.png", f));
    const std::string good = read_file(d + "/good.png");
    std::string bad_crc = good;
    bad_crc[29] ^= 1;  // inside IHDR's CRC
    const std::string ihdr_at_large = good.substr(0, 8) +
                                      png_chunk("IHDR", std::string("\0\0\x27\x10\0\0\x27\x10\x08\0\0\0\0", 13)) +
                                      good.substr(33);
    const struct {
        const char *label;
        std::string bytes, message;
    } broken[] = {
        {"IHDR CRC", bad_crc, "PNG file cfa_1.png is damaged.\n"},
        {"cut in IHDR", good.substr(0, 20), "\nReading cfa_1.png error.\n"},
        // Cut inside the signature: a PNG that ends early, not a PNM.
        {"cut in the signature", good.substr(0, 5), "\nReading cfa_1.png error.\n"},
        {"10000 x 10000", ihdr_at_large,
         "PNG file cfa_1.png declares 10000 x 10000 samples but holds only " +
             std::to_string(idat_bytes(ihdr_at_large)) + " bytes of image data: it is not a whole frame.\n"},
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.label);
        write_file(d + "/cfa_1.png", b.bytes);
        ToolRun run = run_tool(d, {"cfa_%d.png", "1", "4", "out_%d.ppm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, start_line("cfa_%d.png") + b.message);
        EXPECT_FALSE(file_exists(d + "/out_1.ppm"));
    }
}

// A later CFA or true frame of another kind of PNG is passed over like any
// frame that cannot be read: its message, and the previous frame's samples
// stand in for it.  The run ends with status 0.
TEST_F(PngRuns, LaterFrameOfAnotherKindStandsInForTheLastOne)
{
    const int bad = 3;
    // The PNM runs with CFA frame `bad` (or true frame `bad`) a copy of the
    // one before.
    std::string stand_in[2];
    ToolRun expected[2];
    for (int t = 0; t < 2; t++) {
        stand_in[t] = folder(t ? "stand_in_truth" : "stand_in_cfa");
        for (int n = 1; n <= FRAMES; n++) {
            fs::copy_file(numbered(seq, "cfa", n == bad && !t ? n - 1 : n, "pgm"), numbered(stand_in[t], "cfa", n, "pgm"));
            fs::copy_file(numbered(seq, "true", n == bad && t ? n - 1 : n, "ppm"), numbered(stand_in[t], "true", n, "ppm"));
        }
        expected[t] = run_tool(dir, {stand_in[t] + "/cfa_%03d.pgm", "1", std::to_string(FRAMES),
                                     stand_in[t] + "/out_%03d.ppm", stand_in[t] + "/true_%03d.ppm"});
        ASSERT_EQ(expected[t].status, 0) << expected[t].output;
    }
    std::string packed16;
    for (char v : cfa[bad - 1].samples)
        packed16 += std::string{v, v};
    std::string rgba;
    for (size_t k = 0; k < truth[bad - 1].samples.size(); k += 3)
        rgba += truth[bad - 1].samples.substr(k, 3) + "\xff";

    const std::string tail = " image; a CFA frame is grayscale, a true frame RGB, of 8 or 16 bits.\n";
    const struct {
        const char *label;
        bool truth;  // the true frame is the bad one, not the CFA frame
        int width, bit_depth, colour;
        std::string packed, message;
    } cases[] = {
        {"16-bit CFA", false, WIDTH, 16, PNG_COLOR_TYPE_GRAY, packed16, "PNG file NAME holds a 16-bit grayscale" + tail},
        {"palette CFA", false, WIDTH, 8, PNG_COLOR_TYPE_PALETTE, cfa[bad - 1].samples,
         "PNG file NAME holds an 8-bit palette colour" + tail},
        {"RGB CFA", false, WIDTH, 8, PNG_COLOR_TYPE_RGB, truth[bad - 1].samples,
         "File NAME is 19 x 13 with 3 channel(s); this run needs 19 x 13 with 1.\n"},
        {"narrower CFA", false, WIDTH - 1, 8, PNG_COLOR_TYPE_GRAY, cfa[bad - 1].samples.substr(0, (WIDTH - 1) * HEIGHT),
         "File NAME is 18 x 13 with 1 channel(s); this run needs 19 x 13 with 1.\n"},
        {"RGBA truth", true, WIDTH, 8, PNG_COLOR_TYPE_RGB_ALPHA, rgba, "PNG file NAME holds an 8-bit RGB with alpha" + tail},
        {"gray truth", true, WIDTH, 8, PNG_COLOR_TYPE_GRAY, cfa[bad - 1].samples,
         "File NAME is 19 x 13 with 1 channel(s); this run needs 19 x 13 with 3.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string d = folder(std::string("later_") + std::to_string(&c - cases));
        for (int n = 1; n <= FRAMES; n++) {
            ASSERT_TRUE(write_png_of(numbered(d, "cfa", n, "png"), cfa[(size_t)n - 1]));
            ASSERT_TRUE(write_png_of(numbered(d, "true", n, "png"), truth[(size_t)n - 1]));
        }
        const std::string bad_name = numbered(d, c.truth ? "true" : "cfa", bad, "png");
        ASSERT_TRUE(write_png_file(bad_name, c.width, HEIGHT, c.bit_depth, c.colour, false, c.packed));
        const std::string pattern = d + "/cfa_%03d.png";
        ToolRun run = run_tool(dir, {pattern, "1", std::to_string(FRAMES), d + "/out_%03d.ppm", d + "/true_%03d.png"});
        EXPECT_EQ(run.status, 0);

        // The message lands where the frame is read: a CFA frame before any
        // output, a true frame after the previous frame's PSNR line.
        std::string message = c.message;
        message.replace(message.find("NAME"), 4, bad_name);
        const std::string &like = stand_in[c.truth];
        std::string want = with_pattern(expected[c.truth].output, like + "/cfa_%03d.pgm", pattern);
        const size_t at = c.truth ? want.find("\n The " + std::to_string(bad) + " th frame") : start_line(pattern).size();
        ASSERT_NE(at, std::string::npos);
        want.insert(at, message);
        EXPECT_EQ(mask_time(run.output), want);
        for (int n = 1; n <= FRAMES; n++)
            EXPECT_TRUE(read_file(numbered(d, "out", n, "ppm")) == read_file(numbered(like, "out", n, "ppm")))
                << "frame " << n;
    }

    // Damaged image data or a cut file: worded, and the run goes on.
    const std::string d = folder("later_broken");
    for (int n = 1; n <= FRAMES; n++)
        ASSERT_TRUE(write_png_of(numbered(d, "cfa", n, "png"), cfa[(size_t)n - 1]));
    const std::string good = read_file(numbered(d, "cfa", bad, "png"));
    const size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::string damaged = good;
    damaged[idat + 6] ^= 0x55;  // inside the compressed data: its CRC fails
    const struct {
        const char *label;
        std::string bytes, message;
    } broken[] = {
        {"damaged IDAT", damaged, "PNG file " + numbered(d, "cfa", bad, "png") + " is damaged.\n"},
        {"cut in IDAT", good.substr(0, idat + 10), "\nReading " + numbered(d, "cfa", bad, "png") + " error.\n"},
    };
    for (const auto &b : broken) {
        SCOPED_TRACE(b.label);
        write_file(numbered(d, "cfa", bad, "png"), b.bytes);
        const std::string pattern = d + "/cfa_%03d.png";
        ToolRun run = run_tool(dir, {pattern, "1", std::to_string(FRAMES), d + "/out_%03d.ppm"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output.substr(0, start_line(pattern).size() + b.message.size()), start_line(pattern) + b.message);
        for (int n = 1; n <= FRAMES; n++)
            EXPECT_TRUE(file_exists(numbered(d, "out", n, "ppm"))) << "frame " << n;
    }
}

}  // namespace
