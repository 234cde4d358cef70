// TIFF frames on the command line, through the real libtiff: output
// patterns ending in .tif or .tiff (any case) give TIFF files that decode to
// the samples of the PPM output, at 8, 12 and 16 bits and developed; TIFF
// mosaics run as the PGM mosaics of the same samples; RGB TIFF true frames
// measure as their PPM twins.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/tiff_writer.h"
#include "../raw/raw_scene.h"
#include "imageio/raw.h"
#include "imageio/tiff.h"

namespace {

using namespace raw_scene;

const int FRAMES = 5;

// A PPM or PGM the tool wrote: its maxval and samples (two bytes, most
// significant first, above 255).
struct Samples {
    int width = 0, height = 0, maxval = 0;
    std::vector<int> values;
};

Samples read_pnm_samples(const std::string &bytes, int channels)
{
    Samples s;
    char magic[3] = {};
    int consumed = 0;
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &s.width, &s.height, &s.maxval, &consumed) != 4)
        return s;
    const std::size_t count = (std::size_t)s.width * s.height * channels;
    const std::size_t at = (std::size_t)consumed + 1;
    const std::size_t size = s.maxval > 255 ? 2 : 1;
    if (bytes.size() < at + count * size)
        return Samples{};
    for (std::size_t i = 0; i < count; i++) {
        const unsigned char *p = (const unsigned char *)bytes.data() + at + i * size;
        s.values.push_back(size == 2 ? p[0] << 8 | p[1] : p[0]);
    }
    return s;
}

// An RGB TIFF as libtiff decodes it: its bits a sample, description and samples.
struct Decoded {
    int width = 0, height = 0, bits = 0, spp = 0;
    std::string description;
    std::vector<int> values;
};

Decoded decode_tiff(const std::string &name)
{
    Decoded d;
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(name.c_str(), "r");
    if (!tif)
        return d;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0;
    char *text = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        d.description = text;
    d.width = (int)w, d.height = (int)h, d.bits = bits, d.spp = spp;
    std::vector<std::uint8_t> row((std::size_t)TIFFScanlineSize(tif));
    for (std::uint32_t y = 0; y < h; y++) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
            d.values.clear();
            break;
        }
        for (std::size_t x = 0; x < (std::size_t)w * spp; x++) {
            if (bits == 16) {
                std::uint16_t v;
                std::memcpy(&v, row.data() + 2 * x, 2);
                d.values.push_back(v);
            } else {
                d.values.push_back(row[x]);
            }
        }
    }
    TIFFClose(tif);
    return d;
}

// Checks that the TIFF holds the PPM's samples, scaled to its depth as the
// 16-bit PNG output is.
void expect_same_samples(const std::string &ppm_name, const std::string &tiff_name, const char *colour)
{
    SCOPED_TRACE(tiff_name);
    const Samples ppm = read_pnm_samples(read_file(ppm_name), 3);
    const Decoded tif = decode_tiff(tiff_name);
    ASSERT_FALSE(ppm.values.empty());
    ASSERT_EQ(tif.width, ppm.width);
    ASSERT_EQ(tif.height, ppm.height);
    ASSERT_EQ(tif.spp, 3);
    ASSERT_EQ(tif.bits, ppm.maxval > 255 ? 16 : 8);
    ASSERT_EQ(tif.values.size(), ppm.values.size());
    EXPECT_EQ(tif.description.rfind(colour, 0), 0u) << tif.description;
    const long long m = ppm.maxval;
    for (std::size_t i = 0; i < ppm.values.size(); i++) {
        const long long v = ppm.values[i];
        const long long want = m == 255 || m == 65535 ? v : (v * 65535 + m / 2) / m;
        ASSERT_EQ(tif.values[i], want) << "sample " << i << " of maxval " << m;
        if (m != 255 && m != 65535) {  // the reader's inverse gives v back
            ASSERT_EQ((tif.values[i] * m + 32767) / 65535, v) << "sample " << i;
        }
    }
}

// Runs `args` with a PPM and a TIFF output pattern (then `truth`, if any);
// the reports must be the same and every TIFF must hold its PPM's samples.
void expect_tiff_matches_ppm(const std::string &dir, const std::vector<std::string> &args, const std::string &truth,
                             const char *tiff_ext, const char *colour)
{
    std::vector<std::string> ppm_args = args, tiff_args = args;
    ppm_args.push_back("p_%03d.ppm");
    tiff_args.push_back(std::string("t_%03d.") + tiff_ext);
    if (!truth.empty()) {
        ppm_args.push_back(truth);
        tiff_args.push_back(truth);
    }
    const ToolRun p = run_tool(dir, ppm_args), t = run_tool(dir, tiff_args);
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(mask_time(t.output), mask_time(p.output));
    for (int n = 1; n <= FRAMES; n++)
        expect_same_samples(dir + "/" + frame_file("p", n, "ppm"), dir + "/" + frame_file("t", n, tiff_ext), colour);
}

}  // namespace

TEST(TiffCli, EveryTiffOutputDecodesToTheSamplesOfThePpmOutput)
{
    if (!tiff_support_built())
        GTEST_SKIP() << "built without libtiff";
    const std::string dir = make_scratch_dir();
    ASSERT_TRUE(make_sequence(dir, 33, 21, FRAMES));
    // 8 bits, with true frames; the extension in any case.
    expect_tiff_matches_ppm(dir, {"-j", "2", "cfa_%03d.pgm", "1", "5"}, "true_%03d.ppm", "tif",
                            "linear camera RGB");
    expect_tiff_matches_ppm(dir, {"cfa_%03d.pgm", "1", "5"}, "", "TIFF", "linear camera RGB");
    // 12 and 16 bits: mosaics of maxval 4095 and 65535.
    for (int white : {4095, 65535}) {
        Burst b;
        b.white = white;
        for (int n = 1; n <= FRAMES; n++)
            write_file(frame_path(dir, "w", n, "pgm"), burst_pgm(b, n));
        expect_tiff_matches_ppm(dir, {"w_%03d.pgm", "1", "5"}, "", "tiff", "linear camera RGB");
    }
    remove_scratch_dir(dir);
}

TEST(TiffCli, DevelopedTiffOutputHoldsTheDevelopedSamplesInSrgb)
{
    if (!raw_support_built() || !tiff_support_built())
        GTEST_SKIP() << "built without LibRaw or libtiff";
    const std::string dir = make_scratch_dir();
    Burst b;
    b.neutral = {0.5f, 1.0f, 0.6f};
    b.matrix = {0.9f, -0.1f, 0.05f, -0.3f, 1.2f, 0.1f, 0.05f, -0.2f, 0.8f};
    ASSERT_TRUE(write_burst(dir, b, FRAMES));
    expect_tiff_matches_ppm(dir, {"--develop", "raw_%03d.dng", "1", "5"}, "", "tif", "sRGB");
    expect_tiff_matches_ppm(dir, {"--develop", "--depth-out", "16", "raw_%03d.dng", "1", "5"}, "", "tif", "sRGB");
    remove_scratch_dir(dir);
}

namespace {

// The TIFF of a PGM's samples, in the layout a case asks for.
bool write_tiff_of_pgm(const std::string &pgm_name, const std::string &tiff_name, TiffFile layout)
{
    const Samples s = read_pnm_samples(read_file(pgm_name), 1);
    if (s.values.empty())
        return false;
    layout.width = s.width, layout.height = s.height, layout.spp = 1;
    layout.bits = s.maxval > 255 ? 16 : 8;
    layout.samples.assign(s.values.begin(), s.values.end());
    return write_tiff_file(tiff_name, layout);
}

std::string outputs(const std::string &dir, const char *stem)
{
    std::string all;
    for (int n = 1; n <= FRAMES; n++)
        all += read_file(dir + "/" + frame_file(stem, n, "ppm"));
    return all;
}

}  // namespace

// A TIFF CFA sequence gives the bytes (and the report) of the same PGM
// sequence: 8 bits and 16, strips and tiles, compressed or not, with
// --layout, --max-value and --bits.
TEST(TiffCli, TiffMosaicsRunAsThePgmMosaicsOfTheSameSamples)
{
    if (!tiff_support_built())
        GTEST_SKIP() << "built without libtiff";
    const std::string dir = make_scratch_dir();
    ASSERT_TRUE(make_sequence(dir, 30, 22, FRAMES));
    Burst twelve;
    twelve.white = 4095;
    Burst full;
    full.white = 65535;
    for (int n = 1; n <= FRAMES; n++) {
        write_file(frame_path(dir, "twelve", n, "pgm"), burst_pgm(twelve, n));
        write_file(frame_path(dir, "full", n, "pgm"), burst_pgm(full, n));
    }
    struct Case {
        const char *name;
        const char *pgm;  // the stem of the PGM frames
        TiffFile layout;
        std::vector<std::string> options;  // given to both runs
        std::vector<std::string> tiff_options;  // to the TIFF run alone
    };
    TiffFile strips;
    strips.rows_per_strip = 5;
    TiffFile tiles;
    tiles.tile = 16;
    tiles.compression = COMPRESSION_ADOBE_DEFLATE;
    tiles.big_endian = true;
    TiffFile lzw;
    lzw.compression = COMPRESSION_LZW;
    lzw.predictor = PREDICTOR_HORIZONTAL;
    const std::vector<Case> cases = {
        {"8-bit strips", "cfa", strips, {"-j", "3"}, {}},
        {"8-bit Deflate tiles, big-endian, RGGB", "cfa", tiles, {"--layout", "rggb"}, {}},
        {"16-bit LZW", "full", lzw, {"--layout", "BGGR"}, {}},
        // 12-bit samples in 16-bit files: the run at 4095, as the PGM's maxval says.
        {"12-bit samples, --bits 12", "twelve", lzw, {}, {"--bits", "12"}},
        {"12-bit samples, --max-value 4095", "twelve", strips, {}, {"--max-value", "4095"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = 1; n <= FRAMES; n++) {
            const TiffFile &layout = c.layout;  // no maxval note: 12-bit samples stay as they are
            const std::string pgm = frame_path(dir, c.pgm, n, "pgm");
            ASSERT_TRUE(write_tiff_of_pgm(pgm, frame_path(dir, "m", n, "TIF"), layout));
        }
        std::vector<std::string> pgm_args = c.options, tiff_args = c.options;
        tiff_args.insert(tiff_args.end(), c.tiff_options.begin(), c.tiff_options.end());
        pgm_args.insert(pgm_args.end(), {std::string(c.pgm) + "_%03d.pgm", "1", "5", "a_%03d.ppm"});
        tiff_args.insert(tiff_args.end(), {"m_%03d.TIF", "1", "5", "b_%03d.ppm"});
        const ToolRun p = run_tool(dir, pgm_args), t = run_tool(dir, tiff_args);
        ASSERT_EQ(p.status, 0) << p.output;
        ASSERT_EQ(t.status, 0) << t.output;
        EXPECT_EQ(mask_time(t.output).substr(start_line("m_%03d.TIF").size()),
                  mask_time(p.output).substr(start_line(std::string(c.pgm) + "_%03d.pgm").size()));
        const std::string a = outputs(dir, "a");
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == outputs(dir, "b")) << "the TIFF run's frames differ from the PGM run's";
    }
    remove_scratch_dir(dir);
}

// RGB TIFF true frames measure as the PPM true frames of the same samples,
// under a pattern ending in .tif or .tiff in any case.
TEST(TiffCli, RgbTiffTrueFramesMeasureAsTheirPpmTwins)
{
    if (!tiff_support_built())
        GTEST_SKIP() << "built without libtiff";
    const std::string dir = make_scratch_dir();
    ASSERT_TRUE(make_sequence(dir, 26, 18, FRAMES));
    for (int n = 1; n <= FRAMES; n++) {
        const Samples s = read_pnm_samples(read_file(dir + "/" + frame_file("true", n, "ppm")), 3);
        ASSERT_FALSE(s.values.empty());
        TiffFile f;
        f.width = s.width, f.height = s.height, f.spp = 3, f.bits = 8;
        f.photometric = PHOTOMETRIC_RGB;
        f.compression = COMPRESSION_ADOBE_DEFLATE;
        f.samples.assign(s.values.begin(), s.values.end());
        ASSERT_TRUE(write_tiff_file(dir + "/" + frame_file("true", n, "Tiff"), f));
    }
    const ToolRun p = run_tool(dir, {"cfa_%03d.pgm", "1", "5", "a_%03d.ppm", "true_%03d.ppm"});
    RunOptions errors;
    errors.errors = RunOptions::Errors::capture;
    const ToolRun t = run_tool(dir, {"cfa_%03d.pgm", "1", "5", "b_%03d.ppm", "true_%03d.Tiff"}, errors);
    ASSERT_EQ(p.status, 0) << p.output;
    ASSERT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(t.errors, "");
    EXPECT_NE(p.output.find("PSNR_R"), std::string::npos);
    EXPECT_EQ(mask_time(t.output), mask_time(p.output));
    remove_scratch_dir(dir);
}

// A build without libtiff refuses a TIFF output pattern before anything is
// read or written.
TEST(TiffCli, WithoutLibtiffATiffOutputPatternIsRefusedAtTheStart)
{
    if (tiff_support_built())
        GTEST_SKIP() << "built with libtiff";
    const std::string dir = make_scratch_dir();
    ASSERT_TRUE(make_sequence(dir, 16, 12, FRAMES));
    const ToolRun r = run_tool(dir, {"cfa_%03d.pgm", "1", "5", "out_%03d.Tif"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, start_line("cfa_%03d.pgm") +
                            "Output pattern out_%03d.Tif names TIFF files, but this corvane was built without TIFF "
                            "support (libtiff); nothing was written.\n");
    EXPECT_FALSE(file_exists(dir + "/out_001.Tif"));
    remove_scratch_dir(dir);
}
