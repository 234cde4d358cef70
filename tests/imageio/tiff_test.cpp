/*
 * Drives the TIFF probe, the two readers and the two writers with files built on the spot in a
 * scratch directory. A test describes an image in a TiffFile or DngImage, or calls libtiff
 * directly, writes it out, then checks the status that comes back and the caller's buffer.
 * Expected samples come from an independent route: the PNM reader, the values handed to the
 * writer, or a scanline read by libtiff alone. Buffers are filled with a marker value before a
 * read, so a refused or broken-off read shows which samples were stored. The tests on TiffTest are
 * skipped in a build without libtiff, while the one on TiffBuildTest runs in just such a build.
 */
#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dng_writer.h"
#include "../common/test_support.h"
#include "../common/tiff_writer.h"
#include "imageio/png.h"
#include "imageio/pnm.h"
#include "imageio/tiff.h"

namespace {

// Buffer contents before a read; no test sample equals it.
const std::uint16_t untouched = 0xEEEE;

// The PNM of the same samples: a PGM or PPM of the file's maxval.
std::string pnm_of(const TiffFile &f, int maxval)
{
    std::string bytes = (f.spp == 1 ? "P5\n" : "P6\n") + std::to_string(f.width) + " " +
                        std::to_string(f.height) + "\n" + std::to_string(maxval) + "\n";
    // A maxval above 255 takes two bytes a sample, high byte first whatever the host: 4099 is
    // 0x1003 and goes out as 0x10, 0x03. At 255 or below the low byte alone is written.
    for (std::uint16_t v : f.samples) {
        if (maxval > 255)
            bytes += (char)(v >> 8);
        bytes += (char)(v & 0xFF);
    }
    return bytes;
}

// A little-endian TIFF with the byte count of strip `strip` set to `count`
// (at most 65535 for SHORTs) in its first directory, whose StripByteCounts
// lie apart from it.
std::string with_strip_byte_count(std::string bytes, std::uint32_t strip, std::uint32_t count)
{
    // The offset can fall on any byte, so the value is copied out rather than read through a cast
    // pointer. It is taken in the host's byte order, which has to be little-endian like the file.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory. The directory
    // opens with a 2-byte entry count.
    const std::uint32_t ifd = u32(4);
    std::uint16_t entries;
    std::memcpy(&entries, &bytes[ifd], 2);
    for (std::uint16_t k = 0; k < entries; k++) {
        // An entry takes 12 bytes: tag (2), type (2), value count (4), then the value or its
        // offset (4). Entry 2 therefore starts at ifd + 26.
        const std::size_t e = ifd + 2 + 12 * (std::size_t)k;
        std::uint16_t tag, type;
        std::memcpy(&tag, &bytes[e], 2);
        std::memcpy(&type, &bytes[e + 2], 2);
        // Two SHORTs fit in the entry's own last 4 bytes, so with a count of 2 or less that field
        // may hold the values themselves and following it as an offset would patch the wrong
        // place. An image given to this helper needs three strips or more.
        if (tag != TIFFTAG_STRIPBYTECOUNTS || u32(e + 4) <= 2)
            continue;
        if (type == TIFF_LONG) {
            // The entry's last field is the offset of the array, and the strip index counts from
            // 0, so strip 2 of LONGs lies 8 bytes into it. The index is not compared with the
            // entry's count; the caller must keep it below.
            std::memcpy(&bytes[u32(e + 8) + 4 * strip], &count, 4);
            return bytes;
        }
        if (type == TIFF_SHORT) {
            // A count too big for a SHORT is capped instead of wrapping: 1 << 20 would wrap to 0
            // but becomes 65535, which still runs past the end of a file of a few kilobytes.
            const std::uint16_t short_count = (std::uint16_t)std::min<std::uint32_t>(count, 65535);
            std::memcpy(&bytes[u32(e + 8) + 2 * strip], &short_count, 2);
            return bytes;
        }
    }
    // Marks the test as failed but lets it go on, with the bytes returned unchanged.
    ADD_FAILURE() << "no StripByteCounts stored apart";
    return bytes;
}

class TiffTest : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        // A skip raised in SetUp keeps the test body from running, so the bodies below can call
        // libtiff without asking again.
        if (!tiff_support_built())
            GTEST_SKIP() << "built without libtiff";
    }
};

// A build without libtiff still names a TIFF as one, and writes none.
using TiffBuildTest = ScratchTest;

TEST_F(TiffBuildTest, WithoutLibtiffATiffIsNamedAsSuch)
{
    if (tiff_support_built())
        GTEST_SKIP() << "built with libtiff";
    // The length is given because the header contains zero bytes; without it the string would end
    // after "II*". The 8 bytes are a complete little-endian header whose directory offset, 8, is
    // the end of the file.
    write_file(path("a.tif"), std::string("II*\0\x08\0\0\0", 8));
    write_file(path("a.pgm"), "P5\n1 1\n255\n\x01");
    EXPECT_EQ(probe_tiff(path("a.tif").c_str()).error, TiffError::not_built);
    EXPECT_EQ(probe_tiff(path("a.pgm").c_str()).error, TiffError::not_tiff);
    EXPECT_EQ(probe_tiff(path("none.tif").c_str()).error, TiffError::open);
    const std::uint8_t rgb[3] = {1, 2, 3};
    // One pixel of three bytes with a matching stride is a valid request, so the refusal comes
    // from the build and not from the arguments. It must leave no file behind.
    EXPECT_EQ(write_tiff(path("b.tif").c_str(), rgb, 3, 1, 1, TiffWriteOptions()), WriteError::write);
    EXPECT_FALSE(file_exists(path("b.tif")));
}

// Grayscale mosaics and RGB frames in every layout the reader takes give the
// samples of the PGM or PPM that holds them, through both readers.
TEST_F(TiffTest, ReadsWhatThePnmOfTheSameSamplesGives)
{
    // A tile of 0 means the image is stored in strips; otherwise it is the edge of a square tile.
    // A predictor of 2 is TIFF's horizontal differencing, where a row holds differences between
    // neighbouring pixels.
    struct Case {
        const char *what;
        int spp, bits, compression, predictor, rows_per_strip, tile;
        bool big_endian;
    };
    const Case cases[] = {
        {"8-bit gray, one strip", 1, 8, COMPRESSION_NONE, 0, 0, 0, false},
        {"8-bit gray, strips of 3 rows, LZW", 1, 8, COMPRESSION_LZW, 0, 3, 0, false},
        {"8-bit gray, Deflate, differenced", 1, 8, COMPRESSION_ADOBE_DEFLATE, 2, 4, 0, true},
        {"8-bit gray, tiles, PackBits", 1, 8, COMPRESSION_PACKBITS, 0, 0, 16, false},
        {"16-bit gray, strips of 1 row, big-endian", 1, 16, COMPRESSION_NONE, 0, 1, 0, true},
        {"16-bit gray, LZW, differenced", 1, 16, COMPRESSION_LZW, 2, 5, 0, false},
        {"16-bit gray, tiles, Deflate", 1, 16, COMPRESSION_DEFLATE, 2, 0, 16, true},
        {"8-bit RGB, Deflate", 3, 8, COMPRESSION_ADOBE_DEFLATE, 0, 7, 0, false},
        {"8-bit RGB, tiles", 3, 8, COMPRESSION_NONE, 0, 0, 16, false},
        {"16-bit RGB, LZW, big-endian", 3, 16, COMPRESSION_LZW, 2, 2, 0, true},
        {"16-bit RGB, tiles, LZW", 3, 16, COMPRESSION_LZW, 0, 0, 32, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TiffFile f;
        // Tiles of 16 need 3 across and 2 down, 48 x 32 in all, so padding has to be dropped at
        // the right and at the bottom. The 21 rows also leave a last strip of a single row when
        // strips have 2, 4 or 5 rows.
        f.width = 37;  // tiles of 16 and 32 overhang both edges
        f.height = 21;
        f.spp = c.spp;
        f.bits = c.bits;
        f.photometric = c.spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        f.compression = c.compression;
        f.predictor = c.predictor;
        f.rows_per_strip = c.rows_per_strip;
        f.tile = c.tile;
        f.big_endian = c.big_endian;
        const int maxval = c.bits == 8 ? 255 : 65535;
        const std::size_t count = (std::size_t)f.width * f.height * f.spp;
        f.samples = ramp(count, (unsigned)maxval, c.bits == 8 ? 37 : 4099);
        ASSERT_TRUE(write_tiff_file(path("in.tif"), f));
        write_file(path("in.pnm"), pnm_of(f, maxval));

        TiffStatus probe = probe_tiff(path("in.tif").c_str());
        ASSERT_EQ(probe.error, TiffError::none) << probe.detail;
        EXPECT_EQ(probe.width, f.width);
        EXPECT_EQ(probe.height, f.height);
        EXPECT_EQ(probe.channels, c.spp);
        EXPECT_EQ(probe.bits, c.bits);
        EXPECT_EQ(probe.maxval, maxval);
        EXPECT_EQ(probe.tiled, c.tile != 0);

        // The expected samples are read through the PNM reader rather than taken from f.samples,
        // so the two readers are held to the same result. A sample the TIFF reader failed to store
        // would still be 0xEEEE and differ.
        std::vector<std::uint16_t> want(count), got(count, untouched);
        ASSERT_EQ(read_pnm16(path("in.pnm").c_str(), want.data(), c.spp, f.width, f.height, maxval).error,
                  PnmError::none);
        TiffStatus st = read_tiff16(path("in.tif").c_str(), got.data(), c.spp, f.width, f.height, maxval);
        ASSERT_EQ(st.error, TiffError::none) << st.detail;
        EXPECT_EQ(got, want);
        // The 8-bit reader takes no maxval and refuses a 16-bit file of full range, so it is tried
        // on the 8-bit cases alone.
        if (c.bits == 8) {
            std::vector<std::uint8_t> bytes(count, 0xEE);
            ASSERT_EQ(read_tiff(path("in.tif").c_str(), bytes.data(), c.spp, f.width, f.height).error,
                      TiffError::none);
            // Building the vector from the byte range widens each sample, so that it can be
            // compared with the 16-bit ones.
            EXPECT_EQ(std::vector<std::uint16_t>(bytes.begin(), bytes.end()), want);
        }
    }
}

// What the writer writes is read back exactly, at every depth and
// compression, and holds the samples the 16-bit PNG writer would: v * full /
// M rounded, noted in ImageDescription.
TEST_F(TiffTest, DecodingAWrittenTiffGivesTheSamplesWritten)
{
    const int width = 23, height = 9;
    // A row has 69 samples and the next starts 73 samples on. The writer takes the stride in
    // bytes, 146 here; if it ignored the padding, every row after the first would be shifted and
    // would pick up 0xBEEF.
    const std::size_t row = (std::size_t)width * 3, stride = row + 4;  // padded rows
    for (int maxval : {1, 100, 255, 1023, 4095, 15000, 65535})
        for (TiffCompression compression : {TiffCompression::none, TiffCompression::deflate, TiffCompression::lzw}) {
            SCOPED_TRACE("maxval " + std::to_string(maxval) + ", compression " + std::to_string((int)compression));
            std::vector<std::uint16_t> rgb(stride * height, 0xBEEF), want;
            std::vector<std::uint16_t> values = ramp(row * height, (unsigned)maxval, 601);
            for (int y = 0; y < height; y++)
                for (std::size_t i = 0; i < row; i++) {
                    rgb[y * stride + i] = values[y * row + i];
                    want.push_back(values[y * row + i]);
                }
            TiffWriteOptions options;
            options.compression = compression;
            // One maxval out of the seven is written as sRGB, so both colour names are seen in
            // ImageDescription below.
            options.colour = maxval == 4095 ? TiffColour::srgb : TiffColour::linear_camera_rgb;
            ASSERT_EQ(write_tiff16(path("out.tif").c_str(), rgb.data(), stride * 2, width, height, maxval, options),
                      WriteError::none);
            ASSERT_TRUE(is_tiff_file(path("out.tif").c_str()));
            TiffStatus probe = probe_tiff(path("out.tif").c_str());
            ASSERT_EQ(probe.error, TiffError::none) << probe.detail;
            // The probe reports the maxval the samples were scaled from, not the range of the
            // stored ones: at 1023 the file has 16-bit samples reaching 65535, yet the answer is
            // 1023. Reading at that maxval must then undo the scaling exactly.
            EXPECT_EQ(probe.maxval, maxval);
            EXPECT_EQ(probe.bits, maxval > 255 ? 16 : 8);
            std::vector<std::uint16_t> got(want.size(), untouched);
            ASSERT_EQ(read_tiff16(path("out.tif").c_str(), got.data(), 3, width, height, maxval).error,
                      TiffError::none);
            EXPECT_EQ(got, want);

            // The file's own samples, through libtiff alone.
            TIFF *tif = TIFFOpen(path("out.tif").c_str(), "r");
            ASSERT_NE(tif, nullptr);
            const char *text = nullptr;
            // The text belongs to the open TIFF handle, so it has to be compared before TIFFClose.
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text));
            std::string expected = maxval == 4095 ? "sRGB" : "linear camera RGB";
            const int bits = maxval > 255 ? 16 : 8, full = bits == 16 ? 65535 : 255;
            // At 255 and 65535 the samples already fill their depth and no scaling is noted. At
            // 100 the text gains "; samples of maxval 100 scaled to 8 bits".
            if (maxval != full && maxval != 255)
                expected += "; samples of maxval " + std::to_string(maxval) + " scaled to " + std::to_string(bits) + " bits";
            EXPECT_EQ(text, expected);
            std::vector<std::uint8_t> line((std::size_t)TIFFScanlineSize(tif));
            for (int y = 0; y < height; y++) {
                // Rows are asked for from the top down, since libtiff decodes a compressed strip
                // in sequence and does not offer free access to its rows.
                ASSERT_EQ(TIFFReadScanline(tif, line.data(), (std::uint32_t)y, 0), 1);
                for (std::size_t i = 0; i < row; i++) {
                    std::uint16_t s = line[i];
                    // libtiff hands out 16-bit samples in the host's byte order. They are copied
                    // from the byte buffer, which has no alignment to rely on.
                    if (bits == 16)
                        std::memcpy(&s, &line[2 * i], 2);
                    const std::uint32_t v = want[y * row + i];
                    // Adding half the maxval before dividing rounds to nearest: 50 at maxval 100
                    // gives (12750 + 50) / 100 = 128 for 127.5. The largest case, 65535 * 65535 +
                    // 32767 = 4294868992, still fits in 32 unsigned bits.
                    ASSERT_EQ(s, (v * (std::uint32_t)full + (std::uint32_t)maxval / 2) / (std::uint32_t)maxval) << i;
                }
            }
            TIFFClose(tif);
        }
}

TEST_F(TiffTest, EightBitWriterMatchesTheWideOneAt255AndClipsAboveTheMaxval)
{
    const int width = 4, height = 3;
    std::vector<std::uint8_t> rgb8 = {0, 1, 2, 3, 250, 251, 252, 253, 254, 255, 9, 8, 7, 6, 5, 4, 3, 2,
                                      1, 0, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
                                      112, 113, 114, 115};
    std::vector<std::uint16_t> rgb16(rgb8.begin(), rgb8.end());
    // The same 36 samples go to both writers. The stride is in bytes, so four RGB pixels make 12
    // here and 24 for the 16-bit buffer.
    ASSERT_EQ(write_tiff(path("a.tif").c_str(), rgb8.data(), 12, width, height, TiffWriteOptions()), WriteError::none);
    ASSERT_EQ(write_tiff16(path("b.tif").c_str(), rgb16.data(), 24, width, height, 255, TiffWriteOptions()),
              WriteError::none);
    // The whole files are compared, so tags and layout have to agree as well as samples.
    EXPECT_EQ(read_file(path("a.tif")), read_file(path("b.tif")));

    rgb16[0] = 1000;  // above maxval 100: written as 100
    ASSERT_EQ(write_tiff16(path("c.tif").c_str(), rgb16.data(), 24, width, height, 100, TiffWriteOptions()),
              WriteError::none);
    std::vector<std::uint16_t> back(rgb16.size());
    ASSERT_EQ(read_tiff16(path("c.tif").c_str(), back.data(), 3, width, height, 100).error, TiffError::none);
    // Without the clip, 1000 would scale to 2550, which does not fit the 8-bit sample used for
    // this maxval.
    EXPECT_EQ(back[0], 100);

    // The maxval may run from 1 to 65535; one step outside at either end is refused, as is a width
    // of 0. All three calls name the same path, and the check after them shows that no refusal
    // created the file.
    EXPECT_EQ(write_tiff16(path("d.tif").c_str(), rgb16.data(), 24, width, height, 0, TiffWriteOptions()),
              WriteError::write);
    EXPECT_EQ(write_tiff16(path("d.tif").c_str(), rgb16.data(), 24, width, height, 65536, TiffWriteOptions()),
              WriteError::write);
    EXPECT_EQ(write_tiff(path("d.tif").c_str(), rgb8.data(), 12, 0, height, TiffWriteOptions()), WriteError::write);
    EXPECT_FALSE(file_exists(path("d.tif")));
    // Valid arguments with a folder that does not exist give a status of their own, apart from
    // that of a refused request.
    EXPECT_EQ(write_tiff(path("no/such/folder.tif").c_str(), rgb8.data(), 12, width, height, TiffWriteOptions()),
              WriteError::create);
}

// Kinds the reader does not take are named, before anything is stored.
TEST_F(TiffTest, RefusesOtherKindsByName)
{
    struct Case {
        const char *detail;
        TiffFile f;
    };
    auto with = [](auto change) {
        TiffFile f;
        // The 80 samples suffice for the default 5 x 4 image with up to 4 samples a pixel, so the
        // resize after the change can only shorten them: 2 samples a pixel keeps 40. Values of at
        // most 1 fit the 4-bit case too.
        f.samples = ramp(20 * 4, 1);
        change(f);
        f.samples.resize((std::size_t)f.width * f.height * f.spp);
        return f;
    };
    const Case cases[] = {
        {"holds a palette colour image", with([](TiffFile &f) { f.photometric = PHOTOMETRIC_PALETTE; })},
        {"holds a white-is-zero grayscale image", with([](TiffFile &f) { f.photometric = PHOTOMETRIC_MINISWHITE; })},
        {"holds an image of photometric interpretation 5 (not grayscale or RGB)",
         with([](TiffFile &f) { f.photometric = PHOTOMETRIC_SEPARATED; f.spp = 4; })},
        {"holds 16-bit signed integer samples", with([](TiffFile &f) { f.bits = 16; f.format = SAMPLEFORMAT_INT; })},
        {"holds 32-bit floating-point samples", with([](TiffFile &f) { f.bits = 32; f.format = SAMPLEFORMAT_IEEEFP; })},
        {"holds a 4-bit grayscale image", with([](TiffFile &f) { f.bits = 4; f.width = 4; })},
        {"holds a grayscale image of 2 samples a pixel (with alpha or extra samples)", with([](TiffFile &f) { f.spp = 2; })},
        {"holds an RGB image of 4 samples a pixel (with alpha or extra samples)",
         with([](TiffFile &f) { f.spp = 4; f.photometric = PHOTOMETRIC_RGB; })},
        {"holds an RGB image in separate planes",
         with([](TiffFile &f) { f.spp = 3; f.photometric = PHOTOMETRIC_RGB; f.planar = PLANARCONFIG_SEPARATE; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        ASSERT_TRUE(write_tiff_file(path("k.tif"), c.f));
        TiffStatus probe = probe_tiff(path("k.tif").c_str());
        EXPECT_EQ(probe.error, TiffError::kind);
        EXPECT_STREQ(probe.detail, c.detail);
        EXPECT_EQ(probe.channels, 0);
        std::vector<std::uint16_t> buffer(100, untouched);
        // One channel is asked for even where the file has 2, 3 or 4, so this also shows that the
        // kind is reported ahead of a mismatch in channels. The buffer of 100 is larger than the
        // biggest image here, 80 samples.
        TiffStatus st = read_tiff16(path("k.tif").c_str(), buffer.data(), 1, c.f.width, c.f.height, 65535);
        EXPECT_EQ(st.error, TiffError::kind);
        EXPECT_EQ(buffer, std::vector<std::uint16_t>(100, untouched));
    }
}

TEST_F(TiffTest, RefusesAnotherSizeChannelCountOrMaxvalUntouched)
{
    TiffFile f;
    f.bits = 16;
    f.samples = ramp(20, 65535);
    ASSERT_TRUE(write_tiff_file(path("g.tif"), f));
    std::vector<std::uint16_t> buffer(64, untouched);
    const std::vector<std::uint16_t> same = buffer;
    // The file is 5 x 4 with one channel. This call differs from it in width alone and the next in
    // channels alone; the buffer of 64 would hold even the 60 samples of the second.
    EXPECT_EQ(read_tiff16(path("g.tif").c_str(), buffer.data(), 1, 4, 4, 65535).error, TiffError::size);
    EXPECT_EQ(read_tiff16(path("g.tif").c_str(), buffer.data(), 3, 5, 4, 65535).error, TiffError::size);
    // 16 bits are not an 8-bit run's frames.
    std::vector<std::uint8_t> bytes(64, 0xEE);
    TiffStatus st = read_tiff(path("g.tif").c_str(), bytes.data(), 1, 5, 4);
    EXPECT_EQ(st.error, TiffError::size);
    // Width, height and channels all agree in this call, so the maxval is the one thing that can
    // have caused the refusal, and the status carries the file's own value of 65535.
    EXPECT_EQ(st.want_width, 5);
    EXPECT_EQ(st.maxval, 65535);
    EXPECT_EQ(buffer, same);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0xEE));
}

// A 16-bit file of full range read at a smaller maxval (a 12-bit camera's
// mosaic) keeps its samples; one above the maxval is reported.
TEST_F(TiffTest, SixteenBitFilesReadAtASmallerMaxvalAsStored)
{
    TiffFile f;
    f.bits = 16;
    f.samples = ramp(20, 4095);
    ASSERT_TRUE(write_tiff_file(path("m.tif"), f));
    std::vector<std::uint16_t> got(20, untouched);
    ASSERT_EQ(read_tiff16(path("m.tif").c_str(), got.data(), 1, 5, 4, 4095).error, TiffError::none);
    EXPECT_EQ(got, f.samples);
    // One past the maxval asked for, the smallest value that must be reported.
    f.samples[7] = 4096;
    ASSERT_TRUE(write_tiff_file(path("m.tif"), f));
    TiffStatus st = read_tiff16(path("m.tif").c_str(), got.data(), 1, 5, 4, 4095);
    EXPECT_EQ(st.error, TiffError::sample);
    // Samples are stored even though the status is an error: the 4096 arrives unclipped. A caller
    // must check the status before using the buffer.
    EXPECT_EQ(got, f.samples);
    // An 8-bit file has no other maxval than 255.
    f.bits = 8;
    f.samples = ramp(20, 255);
    ASSERT_TRUE(write_tiff_file(path("e.tif"), f));
    // The dimensions match and the maxval alone differs, so unlike the 16-bit file above this one
    // is refused for a smaller maxval.
    EXPECT_EQ(read_tiff16(path("e.tif").c_str(), got.data(), 1, 5, 4, 127).error, TiffError::size);
}

// Camera raw files built on TIFF are told apart, wherever their raw tags lie.
TEST_F(TiffTest, TellsCameraRawFilesApart)
{
    DngImage dng;
    dng.width = 6;
    dng.height = 4;
    dng.samples = std::vector<std::uint16_t>(24, 100);
    dng.white = 4095;
    ASSERT_TRUE(write_dng(path("a.dng"), dng));
    EXPECT_EQ(probe_tiff(path("a.dng").c_str()).error, TiffError::camera_raw);
    // Three samples for each of the 24 pixels make 72. This image is no longer a one-channel
    // mosaic, and it must still be told apart as camera raw.
    dng.samples_per_pixel = 3;
    dng.samples = std::vector<std::uint16_t>(72, 100);
    ASSERT_TRUE(write_dng(path("linear.dng"), dng));
    EXPECT_EQ(probe_tiff(path("linear.dng").c_str()).error, TiffError::camera_raw);

    // An RGB preview first, the CFA image in a second directory.
    TiffFile preview;
    preview.spp = 3;
    preview.photometric = PHOTOMETRIC_RGB;
    preview.samples = ramp(60, 255);
    TIFF *tif = TIFFOpen(path("two.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The first directory on its own would pass for an ordinary RGB image, so the answer has to
    // come from the second.
    for (int d = 0; d < 2; d++) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 5u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, d == 0 ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, d == 0 ? PHOTOMETRIC_RGB : PHOTOMETRIC_CFA);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
        std::vector<std::uint8_t> strip(d == 0 ? 60 : 20, 7);
        ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, strip.data(), (tmsize_t)strip.size()), 0);
        // Finishes the current directory and starts an empty one, which is why the loop sets every
        // tag again on its second pass.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    EXPECT_EQ(probe_tiff(path("two.tif").c_str()).error, TiffError::camera_raw);

    // CR2: a TIFF header followed by "CR".
    std::string cr2 = read_file(path("a.dng"));
    // The 8-byte TIFF header ends at byte 7, so the mark goes into the two bytes right behind it.
    cr2[8] = 'C';
    cr2[9] = 'R';
    write_file(path("a.cr2"), cr2);
    EXPECT_EQ(probe_tiff(path("a.cr2").c_str()).error, TiffError::camera_raw);

    // A plain grayscale TIFF is not one.
    TiffFile gray;
    gray.samples = ramp(20, 255);
    ASSERT_TRUE(write_tiff_file(path("gray.tif"), gray));
    // Guards the other side: a probe that called every TIFF camera raw would pass all the checks
    // above.
    EXPECT_EQ(probe_tiff(path("gray.tif").c_str()).error, TiffError::none);
}

// Damage is refused with a status, libtiff's words collected, nothing
// printed; what was decoded before a damaged or missing strip stays.
TEST_F(TiffTest, RefusesDamagedFilesWithoutPrinting)
{
    // Four strips of 16 rows, 1024 bytes each when uncompressed. Four byte counts cannot fit
    // inside a directory entry, which with_strip_byte_count depends on.
    TiffFile f;
    f.width = 64;
    f.height = 64;
    f.rows_per_strip = 16;
    f.samples = ramp(64 * 64, 255, 1);
    ASSERT_TRUE(write_tiff_file(path("plain.tif"), f));
    const std::string plain = read_file(path("plain.tif"));
    f.compression = COMPRESSION_ADOBE_DEFLATE;
    ASSERT_TRUE(write_tiff_file(path("deflate.tif"), f));
    std::string deflate = read_file(path("deflate.tif"));

    std::vector<std::uint8_t> got(64 * 64, 0xEE);
    // By default libtiff prints its errors and warnings to stderr, so every read of a damaged file
    // runs inside the capture. An ASSERT that fails in here leaves the lambda, not the test.
    std::string printed = capture_printed([&] {
        // The third strip's bytes run past the end of the file: the first
        // two are stored.
        write_file(path("patched.tif"), with_strip_byte_count(plain, 2, 1u << 20));
        // The helper counts strips from 0 and the message from 1, so index 2 is reported as strip
        // 3.
        TiffStatus cut = read_tiff(path("patched.tif").c_str(), got.data(), 1, 64, 64);
        EXPECT_EQ(cut.error, TiffError::truncated);
        EXPECT_STREQ(cut.detail, "ends inside strip 3 of 4");
        // Two strips of 16 rows are 32 * 64 = 2048 samples, all equal to the source. The last
        // sample lies in strip 4, beyond the break, and has to keep its marker.
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 32 * 64, f.samples.begin()));
        EXPECT_EQ(got.back(), 0xEE);

        // A damaged Deflate stream in the second strip.
        TIFF *tif = TIFFOpen(path("deflate.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // The place of a compressed strip depends on how well the data before it packed, so it is
        // asked of libtiff and not computed.
        const std::uint64_t second = TIFFGetStrileOffset(tif, 1), length = TIFFGetStrileByteCount(tif, 1);
        TIFFClose(tif);
        // Overwrites the strip in place, so offsets and byte counts elsewhere stay true and the
        // stream alone is bad. Its first byte, 0x55, has 5 in the low four bits where a zlib
        // stream needs 8 for Deflate.
        for (std::uint64_t k = 0; k < length; k++)
            deflate[second + k] = (char)(0x55 ^ k);
        write_file(path("bad.tif"), deflate);
        std::fill(got.begin(), got.end(), 0xEE);
        TiffStatus st = read_tiff(path("bad.tif").c_str(), got.data(), 1, 64, 64);
        EXPECT_EQ(st.error, TiffError::corrupt);
        // A search from the end limited to position 0 tests for a prefix. The rest of the text is
        // libtiff's own and may vary with its release.
        EXPECT_EQ(std::string(st.detail).rfind("is damaged: ", 0), 0u) << st.detail;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16 * 64, f.samples.begin()));
        EXPECT_EQ(got.back(), 0xEE);

        // Not a TIFF at all, an empty file, one cut inside its header.
        write_file(path("text.tif"), "P5\n1 1\n255\n\0");
        EXPECT_EQ(probe_tiff(path("text.tif").c_str()).error, TiffError::not_tiff);
        write_file(path("empty.tif"), "");
        EXPECT_EQ(probe_tiff(path("empty.tif").c_str()).error, TiffError::not_tiff);
        // Six bytes keep the TIFF signature but cut the directory offset, so the file counts as a
        // damaged TIFF and not as something else.
        write_file(path("head.tif"), plain.substr(0, 6));
        EXPECT_EQ(probe_tiff(path("head.tif").c_str()).error, TiffError::corrupt);
        EXPECT_EQ(probe_tiff(path("missing.tif").c_str()).error, TiffError::open);
    });
    EXPECT_EQ(printed, "");
}

// Sizes no file of its length can hold are refused by the probe, before a
// caller allocates anything for them.
TEST_F(TiffTest, RefusesSizesTheFileCannotHold)
{
    struct Case {
        const char *what;
        std::uint32_t width, height;
        int compression;
        TiffError error;
    };
    // The first two claim 10 to the 10th bytes of samples with 8 bytes stored; Deflate expands by
    // roughly 1000 times at best, so compression cannot explain the gap. The third is small in
    // total, 6 billion samples aside, but its width passes 2147483647 and cannot be held in an
    // int, which gives a different error.
    const Case cases[] = {
        {"100000 x 100000 uncompressed", 100000, 100000, COMPRESSION_NONE, TiffError::too_large},
        {"100000 x 100000 Deflate", 100000, 100000, COMPRESSION_ADOBE_DEFLATE, TiffError::too_large},
        {"beyond int", 3000000000u, 2, COMPRESSION_NONE, TiffError::corrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A directory alone, its one strip pointing at a few bytes.
        TIFF *tif = TIFFOpen(path("huge.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.height);
        std::uint8_t bytes[8] = {};
        // The raw call stores the bytes as they are, without encoding them or comparing them with
        // the size the tags claim, so a tiny file can describe a huge image.
        ASSERT_GE(TIFFWriteRawStrip(tif, 0, bytes, sizeof bytes), 0);
        TIFFClose(tif);
        TiffStatus st = probe_tiff(path("huge.tif").c_str());
        EXPECT_EQ(st.error, c.error) << st.detail;
        // A refusal for size still reports the dimensions and the file's length. The width beyond
        // int is left out, as it has no int value to compare.
        if (c.error == TiffError::too_large) {
            EXPECT_EQ(st.width, (int)c.width);
            EXPECT_EQ(st.file_bytes, (long long)read_file(path("huge.tif")).size());
        }
    }
}

}  // namespace
