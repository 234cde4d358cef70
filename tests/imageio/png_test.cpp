#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/png_bytes.h"
#include "../common/test_support.h"
#include "imageio/png.h"

namespace {

// Buffer contents before a read; the test images avoid this value where it
// matters (see sample_byte).
const std::uint8_t untouched = 0xEE;

// Byte i of a test image's packed rows: a hash, so that a row or a pixel out
// of place shows and the image data hardly compresses; never `untouched`.
std::uint8_t sample_byte(long i)
{
    std::uint32_t h = (std::uint32_t)i * 2654435761u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    std::uint8_t v = (std::uint8_t)(h >> 24);
    return v == untouched ? 0x42 : v;
}

std::vector<std::uint8_t> sample_bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; i++)
        bytes[i] = sample_byte((long)i);
    return bytes;
}

// Fixtures are made by libpng itself.  Its errors come back here by longjmp:
// the functions between setjmp and libpng hold only plain C objects.
void fixture_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void fixture_warning(png_structp, png_const_charp) {}

bool encode_rows(png_structp png, png_infop info, std::FILE *f, int width, int height, int bit_depth, int colour,
                 bool interlaced, std::size_t idat_bytes, const std::uint8_t *packed)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    if (idat_bytes)
        png_set_compression_buffer_size(png, idat_bytes);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, bit_depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        for (int k = 0; k < 256; k++)
            palette[k] = png_color{(png_byte)k, (png_byte)(255 - k), (png_byte)(k / 2)};
        png_set_PLTE(png, info, palette, 1 << bit_depth);
    }
    png_write_info(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < height; y++)
            png_write_row(png, packed + (std::size_t)y * row_bytes);
    png_write_end(png, nullptr);
    return true;
}

// Bytes per row as the file packs them (16-bit samples big-endian, samples
// below 8 bits several to a byte).
std::size_t packed_row_bytes(int width, int bit_depth, int colour)
{
    const int channels = colour == PNG_COLOR_TYPE_RGB          ? 3
                         : colour == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                               : 1;
    return ((std::size_t)width * channels * bit_depth + 7) / 8;
}

// A PNG of the given kind whose packed rows are sample_bytes, as file bytes;
// `idat_bytes` nonzero splits the image data into chunks of that size.
std::string png_fixture(const std::string &scratch, int width, int height, int bit_depth, int colour,
                        bool interlaced = false, std::size_t idat_bytes = 0)
{
    const std::vector<std::uint8_t> packed = sample_bytes(packed_row_bytes(width, bit_depth, colour) * height);
    std::FILE *f = std::fopen(scratch.c_str(), "wb");
    if (!f)
        return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fixture_error, fixture_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && encode_rows(png, info, f, width, height, bit_depth, colour, interlaced, idat_bytes, packed.data());
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(f) == 0 && ok;
    return ok ? read_file(scratch) : "";
}

std::uint32_t big_endian_at(const std::string &bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 0; k < 4; k++)
        v = v << 8 | (std::uint8_t)bytes[at + k];
    return v;
}

struct Chunk {
    std::size_t at;  // offset of its length field
    std::uint32_t length;
    std::string type;
    std::size_t data() const { return at + 8; }
    std::size_t crc() const { return at + 8 + length; }
    std::size_t end() const { return at + 12 + length; }
};

// The chunks of a well-formed PNG, in file order.
std::vector<Chunk> chunks_of(const std::string &png)
{
    std::vector<Chunk> chunks;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        Chunk c{at, big_endian_at(png, at), png.substr(at + 4, 4)};
        chunks.push_back(c);
        at = c.end();
    }
    return chunks;
}

// The middle one of the chunks of that type.
Chunk middle_chunk(const std::string &png, const std::string &type)
{
    std::vector<Chunk> found;
    for (const Chunk &c : chunks_of(png))
        if (c.type == type)
            found.push_back(c);
    if (found.empty()) {
        ADD_FAILURE() << "no " << type << " chunk";
        return Chunk{0, 0, ""};
    }
    return found[found.size() / 2];
}

std::uint32_t crc_of(const std::string &type_and_data)
{
    return (std::uint32_t)crc32(0, (const Bytef *)type_and_data.data(), (uInt)type_and_data.size());
}

// The chunk's CRC made right again after its data was changed.
void fix_crc(std::string &png, const Chunk &c)
{
    png.replace(c.crc(), 4, big_endian(crc_of(png.substr(c.at + 4, 4 + c.length))));
}

std::string flip_byte(std::string png, std::size_t at)
{
    png[at] = (char)(png[at] ^ 0x10);
    return png;
}

}  // namespace

class PngRead : public ScratchTest {};

// Grayscale comes back as one channel, RGB as three, each sample as the file
// holds it; an Adam7 file reads to the same samples as a plain one, at sizes
// where some passes are empty too.
TEST_F(PngRead, GrayAndRgbPlainAndInterlacedGiveTheFileSamples)
{
    const struct { int width, height; } sizes[] = {{1, 1}, {2, 3}, {9, 7}, {33, 17}};
    for (int colour : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB}) {
        const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
        for (const auto &s : sizes) {
            for (bool interlaced : {false, true}) {
                const std::string label = std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
                                          (channels == 3 ? "RGB" : "gray") + (interlaced ? " Adam7" : " plain");
                const std::string name = path("in.png");
                ASSERT_NE(png_fixture(name, s.width, s.height, 8, colour, interlaced), "") << label;
                const std::size_t count = (std::size_t)s.width * s.height * channels;

                PngStatus probe{};
                EXPECT_EQ(capture_printed([&] { probe = probe_png(name.c_str()); }), "") << label;
                EXPECT_EQ(probe.error, PngError::none) << label;
                EXPECT_EQ(probe.width, s.width) << label;
                EXPECT_EQ(probe.height, s.height) << label;
                EXPECT_EQ(probe.channels, channels) << label;
                EXPECT_EQ(probe.bit_depth, 8) << label;
                EXPECT_EQ(probe.colour, channels == 3 ? PngColour::rgb : PngColour::gray) << label;
                EXPECT_EQ(probe.interlaced, interlaced) << label;

                std::vector<std::uint8_t> samples(count + 8, untouched);
                PngStatus st{};
                EXPECT_EQ(capture_printed([&] { st = read_png(name.c_str(), samples.data(), channels, s.width, s.height); }),
                          "")
                    << label;
                EXPECT_EQ(st.error, PngError::none) << label;
                std::vector<std::uint8_t> want = sample_bytes(count);
                want.resize(count + 8, untouched);
                EXPECT_EQ(samples, want) << label;
            }
        }
    }
}

// Each case is a file and what the reader is asked for.  Refused before the
// image data: nothing is stored.  Refused inside it: the rows (for Adam7, the
// pixels) decoded so far are stored and every other byte keeps its value; a
// file cut after its last row has the whole image stored, and is refused.
// Nothing is ever stored past the buffer, nothing printed.
TEST_F(PngRead, RefusalsSayWhatWasFound)
{
    const int W = 9, H = 7;
    const std::string rgb = png_fixture(path("rgb.png"), W, H, 8, PNG_COLOR_TYPE_RGB);
    const std::string gray = png_fixture(path("gray.png"), W, H, 8, PNG_COLOR_TYPE_GRAY);
    // Image data in many chunks, so that a cut or a fault can fall between
    // the first row and the last.
    const std::string adam7 = png_fixture(path("adam7.png"), 40, 30, 8, PNG_COLOR_TYPE_RGB, true, 256);
    const std::string big = png_fixture(path("big.png"), 40, 30, 8, PNG_COLOR_TYPE_RGB, false, 256);
    ASSERT_FALSE(rgb.empty() || gray.empty() || adam7.empty() || big.empty());
    const Chunk ihdr = middle_chunk(rgb, "IHDR"), idat = middle_chunk(big, "IDAT"),
                adam7_idat = middle_chunk(adam7, "IDAT"), iend = middle_chunk(big, "IEND");

    auto with_ihdr_byte = [&](std::size_t offset, char value) {
        std::string bytes = rgb;
        bytes[ihdr.data() + offset] = value;
        fix_crc(bytes, ihdr);
        return bytes;
    };
    const Chunk last_idat = chunks_of(big)[chunks_of(big).size() - 2];
    ASSERT_EQ(last_idat.type, "IDAT");
    auto with_byte_flipped = [&](const Chunk &chunk, std::size_t at) {
        std::string bytes = flip_byte(big, at);
        fix_crc(bytes, chunk);
        return bytes;
    };
    // The zlib check value (the stream's last 4 bytes) in a chunk of its own
    // and damaged: every row decodes before libpng reads it.
    const std::string last_data = big.substr(last_idat.data(), last_idat.length);
    const std::string late_check =
        big.substr(0, last_idat.at) + png_chunk("IDAT", last_data.substr(0, last_data.size() - 4)) +
        png_chunk("IDAT", flip_byte(last_data.substr(last_data.size() - 4), 3)) + big.substr(last_idat.end());
    // An unknown chunk whose name says it is critical cannot be skipped.
    const std::string critical_unknown = rgb.substr(0, ihdr.end()) + png_chunk("CRIT", "abc") + rgb.substr(ihdr.end());

    // row_prefix: some whole rows, not all; whole_rows: any number of them;
    // unchecked: damaged data may decode to other samples first.
    enum class Stored { nothing, row_prefix, whole_rows, some_pixels, all, unchecked };
    struct Case {
        const char *label;
        std::string bytes;
        int channels, width, height;  // what the reader is asked for
        PngError error;
        const char *kind;  // png_kind_name of what the status holds; nullptr: the header was not read
        Stored stored;
    };
    const Case cases[] = {
        {"8-bit palette", png_fixture(path("k.png"), W, H, 8, PNG_COLOR_TYPE_PALETTE), 3, W, H, PngError::kind,
         "8-bit palette colour", Stored::nothing},
        {"2-bit palette", png_fixture(path("k.png"), W, H, 2, PNG_COLOR_TYPE_PALETTE), 3, W, H, PngError::kind,
         "2-bit palette colour", Stored::nothing},
        {"gray with alpha", png_fixture(path("k.png"), W, H, 8, PNG_COLOR_TYPE_GRAY_ALPHA), 1, W, H,
         PngError::kind, "8-bit grayscale with alpha", Stored::nothing},
        {"RGBA", png_fixture(path("k.png"), W, H, 8, PNG_COLOR_TYPE_RGB_ALPHA), 3, W, H, PngError::kind,
         "8-bit RGB with alpha", Stored::nothing},
        {"16-bit gray", png_fixture(path("k.png"), W, H, 16, PNG_COLOR_TYPE_GRAY), 1, W, H, PngError::kind,
         "16-bit grayscale", Stored::nothing},
        {"16-bit RGB", png_fixture(path("k.png"), W, H, 16, PNG_COLOR_TYPE_RGB), 3, W, H, PngError::kind,
         "16-bit RGB", Stored::nothing},
        {"1-bit gray", png_fixture(path("k.png"), W, H, 1, PNG_COLOR_TYPE_GRAY), 1, W, H, PngError::kind,
         "1-bit grayscale", Stored::nothing},

        {"wider than wanted", rgb, 3, W - 1, H, PngError::size, "8-bit RGB", Stored::nothing},
        {"taller than wanted", rgb, 3, W, H - 1, PngError::size, "8-bit RGB", Stored::nothing},
        {"narrower than wanted", rgb, 3, W + 1, H, PngError::size, "8-bit RGB", Stored::nothing},
        {"gray where three channels are wanted", gray, 3, W, H, PngError::size, "8-bit grayscale",
         Stored::nothing},
        {"RGB where one channel is wanted", rgb, 1, W, H, PngError::size, "8-bit RGB", Stored::nothing},

        {"empty file", "", 3, W, H, PngError::not_png, nullptr, Stored::nothing},
        {"a PGM", pgm_bytes(3, 3, std::vector<unsigned char>(9, 5)), 3, W, H, PngError::not_png, nullptr,
         Stored::nothing},
        {"signature with its last byte changed", flip_byte(rgb, 7), 3, W, H, PngError::not_png, nullptr,
         Stored::nothing},
        {"cut inside the signature", rgb.substr(0, 4), 3, W, H, PngError::truncated, nullptr, Stored::nothing},
        {"cut inside IHDR", rgb.substr(0, ihdr.data() + 6), 3, W, H, PngError::truncated, nullptr,
         Stored::nothing},
        {"cut after IHDR", rgb.substr(0, ihdr.end()), 3, W, H, PngError::truncated, "8-bit RGB", Stored::nothing},
        {"cut inside IDAT", big.substr(0, idat.data() + idat.length / 2), 3, 40, 30, PngError::truncated,
         "8-bit RGB", Stored::row_prefix},
        {"Adam7 cut inside IDAT", adam7.substr(0, adam7_idat.data() + adam7_idat.length * 3 / 4), 3, 40, 30,
         PngError::truncated, "8-bit RGB", Stored::some_pixels},
        {"cut before IEND", big.substr(0, iend.at), 3, 40, 30, PngError::truncated, "8-bit RGB", Stored::all},

        {"IHDR CRC flipped", flip_byte(rgb, ihdr.crc()), 3, W, H, PngError::corrupt, nullptr, Stored::nothing},
        {"IHDR colour type 1", with_ihdr_byte(9, 1), 3, W, H, PngError::corrupt, nullptr, Stored::nothing},
        {"IHDR width 0", with_ihdr_byte(3, 0), 3, 0, H, PngError::corrupt, nullptr, Stored::nothing},
        {"IHDR width 2^31", with_ihdr_byte(0, (char)0x80), 3, W, H, PngError::corrupt, nullptr,
         Stored::nothing},
        {"unknown critical chunk", critical_unknown, 3, W, H, PngError::corrupt, "8-bit RGB", Stored::nothing},
        {"IDAT CRC flipped", flip_byte(big, idat.crc()), 3, 40, 30, PngError::corrupt, "8-bit RGB",
         Stored::row_prefix},
        {"IDAT data flipped, CRC made right", with_byte_flipped(idat, idat.data() + idat.length / 3), 3, 40, 30,
         PngError::corrupt, "8-bit RGB", Stored::unchecked},
        {"zlib check value flipped, CRC made right", with_byte_flipped(last_idat, last_idat.crc() - 1), 3, 40, 30,
         PngError::corrupt, "8-bit RGB", Stored::whole_rows},
        {"zlib check value flipped, found after the last row", late_check, 3, 40, 30, PngError::corrupt,
         "8-bit RGB", Stored::all},
    };
    int number = 0;
    for (const Case &c : cases) {
        const std::string name = path("case_" + std::to_string(number++) + ".png");
        write_file(name, c.bytes);

        PngStatus probe{};
        EXPECT_EQ(capture_printed([&] { probe = probe_png(name.c_str()); }), "") << c.label << ": the probe printed";
        const std::size_t count = (std::size_t)std::max(c.width, 0) * c.height * c.channels;
        const std::size_t guard = 16;
        std::vector<std::uint8_t> samples(count + guard, untouched);
        PngStatus st{};
        EXPECT_EQ(capture_printed([&] { st = read_png(name.c_str(), samples.data(), c.channels, c.width, c.height); }), "")
            << c.label << ": the reader printed";

        EXPECT_STREQ(error_name(st.error), error_name(c.error)) << c.label;
        EXPECT_EQ(st.want_width, c.width) << c.label;
        EXPECT_EQ(st.want_height, c.height) << c.label;
        EXPECT_EQ(st.want_channels, c.channels) << c.label;
        // The probe sees every fault before the image data; faults inside it
        // are the reader's alone.
        const bool in_image_data = c.stored != Stored::nothing;
        EXPECT_STREQ(error_name(probe.error),
                     error_name(in_image_data || c.error == PngError::size ? PngError::none : c.error))
            << c.label;
        if (c.kind) {
            EXPECT_STREQ(png_kind_name(st.bit_depth, st.colour), c.kind) << c.label;
            EXPECT_STREQ(png_kind_name(probe.bit_depth, probe.colour), c.kind) << c.label;
            const bool rgb_kind = st.colour == PngColour::rgb && st.bit_depth == 8;
            const bool gray_kind = st.colour == PngColour::gray && st.bit_depth == 8;
            EXPECT_EQ(st.channels, rgb_kind ? 3 : gray_kind ? 1 : 0) << c.label;
            EXPECT_EQ(probe.channels, st.channels) << c.label;
            EXPECT_EQ(probe.width, st.width) << c.label;
            EXPECT_EQ(probe.height, st.height) << c.label;
            EXPECT_GT(st.width, 0) << c.label;
            EXPECT_GT(st.height, 0) << c.label;
        }
        if (!c.kind) {
            EXPECT_EQ(st.width, 0) << c.label;
            EXPECT_EQ(st.height, 0) << c.label;
            EXPECT_EQ(st.channels, 0) << c.label;
            EXPECT_EQ(st.bit_depth, 0) << c.label;
        }
        if (c.error == PngError::size) {
            EXPECT_EQ(st.width, W) << c.label;
            EXPECT_EQ(st.height, H) << c.label;
        }

        for (std::size_t i = count; i < samples.size(); i++)
            ASSERT_EQ(samples[i], untouched) << c.label << ": stored past the buffer at " << i;
        const std::vector<std::uint8_t> want = sample_bytes(count);
        std::size_t stored = 0, kept = 0, row = (std::size_t)std::max(c.width, 0) * c.channels;
        for (std::size_t i = 0; i < count; i++) {
            stored += samples[i] == want[i];
            kept += samples[i] == untouched;
            if (c.stored != Stored::unchecked) {
                ASSERT_TRUE(samples[i] == want[i] || samples[i] == untouched) << c.label << ": sample " << i;
            }
        }
        switch (c.stored) {
        case Stored::nothing:
            EXPECT_EQ(kept, count) << c.label;
            break;
        case Stored::row_prefix:
        case Stored::whole_rows:
            EXPECT_EQ(stored % row, 0u) << c.label;
            if (c.stored == Stored::row_prefix) {
                EXPECT_GT(stored, 0u) << c.label;
                EXPECT_LT(stored, count) << c.label;
            }
            for (std::size_t i = 0; i < stored; i++)
                ASSERT_EQ(samples[i], want[i]) << c.label << ": not a run of whole rows, sample " << i;
            break;
        case Stored::some_pixels:
            EXPECT_GT(stored, 0u) << c.label;
            EXPECT_LT(stored, count) << c.label;
            break;
        case Stored::all:
            EXPECT_EQ(stored, count) << c.label;
            break;
        case Stored::unchecked:
            break;
        }
    }
}

// Ancillary chunks play no part in the samples: unknown ones and damaged ones
// are stepped over, before the image data and after it.
TEST_F(PngRead, AncillaryChunksAreSteppedOver)
{
    const std::string rgb = png_fixture(path("rgb.png"), 5, 4, 8, PNG_COLOR_TYPE_RGB);
    ASSERT_FALSE(rgb.empty());
    const Chunk ihdr = middle_chunk(rgb, "IHDR"), iend = middle_chunk(rgb, "IEND");
    std::string text = png_chunk("tEXt", std::string("Comment\0hello", 13));
    text = flip_byte(text, text.size() - 1);
    const std::string bytes = rgb.substr(0, ihdr.end()) + text + png_chunk("prVt", std::string(300, 'x')) +
                              rgb.substr(ihdr.end(), iend.at - ihdr.end()) + png_chunk("zzZz", "after") +
                              rgb.substr(iend.at);
    const std::string name = path("chunks.png");
    write_file(name, bytes);
    std::vector<std::uint8_t> samples(5 * 4 * 3, untouched);
    PngStatus st{};
    EXPECT_EQ(capture_printed([&] { st = read_png(name.c_str(), samples.data(), 3, 5, 4); }), "");
    EXPECT_EQ(st.error, PngError::none);
    EXPECT_EQ(samples, sample_bytes(5 * 4 * 3));
}

// A header may declare an image far larger than the file: the probe reports
// the size as declared, without allocating for it, so that the caller can
// refuse it; the reader refuses it against the caller's size.
TEST_F(PngRead, EnormousDeclaredSizeIsReportedNotAllocated)
{
    std::string bytes = png_fixture(path("rgb.png"), 4, 4, 8, PNG_COLOR_TYPE_RGB);
    ASSERT_FALSE(bytes.empty());
    const Chunk ihdr = middle_chunk(bytes, "IHDR");
    bytes.replace(ihdr.data(), 8, big_endian(0x7FFFFFFF) + big_endian(0x7FFFFFFF));
    fix_crc(bytes, ihdr);
    const std::string name = path("bomb.png");
    write_file(name, bytes);

    PngStatus probe = probe_png(name.c_str());
    EXPECT_EQ(probe.error, PngError::none);
    EXPECT_EQ(probe.width, 0x7FFFFFFF);
    EXPECT_EQ(probe.height, 0x7FFFFFFF);
    EXPECT_EQ(probe.channels, 3);

    std::vector<std::uint8_t> samples(4 * 4 * 3, untouched);
    PngStatus st = read_png(name.c_str(), samples.data(), 3, 4, 4);
    EXPECT_EQ(st.error, PngError::size);
    EXPECT_EQ(samples, std::vector<std::uint8_t>(4 * 4 * 3, untouched));
}

TEST_F(PngRead, MissingFileAndSignatureCheck)
{
    const std::string absent = path("absent.png");
    std::vector<std::uint8_t> samples(3, untouched);
    EXPECT_EQ(probe_png(absent.c_str()).error, PngError::open);
    EXPECT_EQ(read_png(absent.c_str(), samples.data(), 3, 1, 1).error, PngError::open);
    EXPECT_EQ(samples, std::vector<std::uint8_t>(3, untouched));

    // The signature decides, whatever the name says.
    const std::string png = png_fixture(path("frame.pgm"), 2, 2, 8, PNG_COLOR_TYPE_GRAY);
    ASSERT_FALSE(png.empty());
    write_file(path("named.pgm"), png);
    write_file(path("short.png"), png.substr(0, 7));
    write_file(path("plain.png"), pgm_bytes(2, 2, {1, 2, 3, 4}));
    EXPECT_TRUE(is_png_file(path("named.pgm").c_str()));
    EXPECT_FALSE(is_png_file(path("short.png").c_str()));
    EXPECT_FALSE(is_png_file(path("plain.png").c_str()));
    EXPECT_FALSE(is_png_file(absent.c_str()));
    EXPECT_FALSE(is_png_file(dir.c_str()));
}

// The image data a PNG holds, for the caller's size guard: IDAT bytes alone,
// only as far as the file goes; a file cut inside its signature is told
// apart from one that is no PNG.
TEST_F(PngRead, ImageDataBytesAndCutSignature)
{
    const std::string rgb = png_fixture(path("rgb.png"), 16, 12, 8, PNG_COLOR_TYPE_RGB, false, 64);
    ASSERT_FALSE(rgb.empty());
    const Chunk ihdr = middle_chunk(rgb, "IHDR"), idat = middle_chunk(rgb, "IDAT");
    const std::string padded = rgb.substr(0, ihdr.end()) + png_chunk("tEXt", std::string(5000, 'x')) +
                               rgb.substr(ihdr.end());
    std::size_t whole = 0, before_middle = 0;
    for (const Chunk &c : chunks_of(rgb))
        if (c.type == "IDAT") {
            before_middle += c.at < idat.at ? c.length : 0;
            whole += c.length;
        }
    ASSERT_GT(whole, 64u);
    const struct {
        const char *label;
        std::string bytes;
        long long image_data;
    } cases[] = {
        {"whole", rgb, (long long)whole},
        {"behind 5000 bytes of text", padded, (long long)whole},
        {"cut inside an IDAT", rgb.substr(0, idat.data() + 3), (long long)before_middle + 3},
        {"cut inside its signature", rgb.substr(0, 5), -1},
        {"a PGM", pgm_bytes(2, 2, {1, 2, 3, 4}), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        write_file(path("f.png"), c.bytes);
        EXPECT_EQ(png_image_data_bytes(path("f.png").c_str()), c.image_data);
    }
    EXPECT_EQ(png_image_data_bytes(path("absent.png").c_str()), -1);

    for (std::size_t n : {1, 5, 7}) {
        write_file(path("cut.png"), rgb.substr(0, n));
        EXPECT_TRUE(is_cut_png_signature(path("cut.png").c_str())) << n;
    }
    write_file(path("other.png"), "\x89PNX");
    for (const std::string &name : {path("rgb.png"), path("other.png"), path("absent.png"), dir})
        EXPECT_FALSE(is_cut_png_signature(name.c_str())) << name;
}

// Image data in many small chunks is followed through every chunk boundary:
// a whole file split into IDATs of 6 bytes (libpng's least) reads as the
// file, plain and interlaced.
TEST_F(PngRead, ImageDataInTinyChunksIsRead)
{
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::string name = path("split.png");
        ASSERT_FALSE(png_fixture(name, 21, 13, 8, PNG_COLOR_TYPE_RGB, interlaced, 6).empty());
        const std::vector<Chunk> chunks = chunks_of(read_file(name));
        EXPECT_GT(std::count_if(chunks.begin(), chunks.end(), [](const Chunk &c) { return c.type == "IDAT"; }), 100);
        std::vector<std::uint8_t> samples(21 * 13 * 3, untouched);
        EXPECT_EQ(read_png(name.c_str(), samples.data(), 3, 21, 13).error, PngError::none);
        EXPECT_EQ(samples, sample_bytes(21 * 13 * 3));
    }
}

// Rows stored uncompressed (deflate's stored blocks, larger than the rows)
// are whole image data, however wide: none of it is taken for data after the
// last row.
TEST_F(PngRead, StoredWideRowsAreRead)
{
    const int w = 30000, h = 3;
    const std::vector<std::uint8_t> want = sample_bytes((std::size_t)w * h * 3);
    std::string raw;
    for (int y = 0; y < h; y++)
        raw += '\0' + std::string((const char *)want.data() + (std::size_t)y * w * 3, (std::size_t)w * 3);
    std::string packed(compressBound((uLong)raw.size()), '\0');
    uLongf packed_size = (uLongf)packed.size();
    ASSERT_EQ(compress2((Bytef *)packed.data(), &packed_size, (const Bytef *)raw.data(), (uLong)raw.size(), 0), Z_OK);
    packed.resize(packed_size);
    ASSERT_GT(packed.size(), raw.size());
    const std::string ihdr = big_endian(w) + big_endian(h) + std::string("\x08\x02\0\0\0", 5);
    const std::string name = path("stored.png");
    write_file(name, "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) + png_chunk("IEND", ""));
    std::vector<std::uint8_t> samples(want.size(), untouched);
    EXPECT_EQ(read_png(name.c_str(), samples.data(), 3, w, h).error, PngError::none);
    EXPECT_TRUE(samples == want);
}

class PngWrite : public ScratchTest {};

// Rows are taken `stride` bytes apart; what is written reads back exactly,
// as an 8-bit RGB file without interlace.
TEST_F(PngWrite, RoundTripGivesTheExactSamples)
{
    const struct { int width, height, padding; } sizes[] = {{1, 1, 0}, {7, 5, 5}, {64, 48, 0}, {161, 3, 1}};
    for (const auto &s : sizes) {
        const std::string label = std::to_string(s.width) + "x" + std::to_string(s.height);
        const std::size_t stride = (std::size_t)s.width * 3 + s.padding;
        std::vector<std::uint8_t> written(stride * s.height, untouched), want;
        for (int y = 0; y < s.height; y++)
            for (int i = 0; i < 3 * s.width; i++) {
                // Smooth runs, edges and both extremes of the range.
                std::uint8_t v = (std::uint8_t)(i < 6 ? 255 * (i & 1) : (y * 3 + i / 3) * 7 + (i % 3) * 50);
                written[y * stride + i] = v;
                want.push_back(v);
            }
        const std::string name = path("out.png");
        WriteError result = WriteError::create;
        EXPECT_EQ(capture_printed([&] { result = write_png(name.c_str(), written.data(), stride, s.width, s.height); }),
                  "")
            << label;
        ASSERT_EQ(result, WriteError::none) << label;
        EXPECT_TRUE(is_png_file(name.c_str())) << label;

        PngStatus probe = probe_png(name.c_str());
        EXPECT_EQ(probe.error, PngError::none) << label;
        EXPECT_EQ(probe.width, s.width) << label;
        EXPECT_EQ(probe.height, s.height) << label;
        EXPECT_STREQ(png_kind_name(probe.bit_depth, probe.colour), "8-bit RGB") << label;
        EXPECT_FALSE(probe.interlaced) << label;

        std::vector<std::uint8_t> read_back(want.size(), 0);
        EXPECT_EQ(read_png(name.c_str(), read_back.data(), 3, s.width, s.height).error, PngError::none) << label;
        EXPECT_EQ(read_back, want) << label;
    }
}

TEST_F(PngWrite, PathThatCannotBeCreated)
{
    const std::uint8_t sample[3] = {1, 1, 1};
    const std::string name = path("missing/o.png");
    WriteError result = WriteError::none;
    EXPECT_EQ(capture_printed([&] { result = write_png(name.c_str(), sample, 3, 1, 1); }), "");
    EXPECT_EQ(result, WriteError::create);
    EXPECT_FALSE(file_exists(path("missing")));
}

// libpng cannot hold an empty image: refused as a failed write, the file
// not left behind.
TEST_F(PngWrite, EmptyFrameIsAWriteErrorAndLeavesNoFile)
{
    const std::uint8_t sample[3] = {1, 1, 1};
    const std::string name = path("empty.png");
    WriteError result = WriteError::none;
    EXPECT_EQ(capture_printed([&] { result = write_png(name.c_str(), sample, 3, 0, 4); }), "");
    EXPECT_EQ(result, WriteError::write);
    EXPECT_FALSE(file_exists(name));
}

TEST_F(PngWrite, FullDeviceIsReportedAndNotRemoved)
{
    struct stat before;
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
        GTEST_SKIP() << "no /dev/full here";
    std::vector<std::uint8_t> rgb(4 * 3 * 3, 9);
    WriteError result = WriteError::none;
    EXPECT_EQ(capture_printed([&] { result = write_png("/dev/full", rgb.data(), 12, 4, 3); }), "");
    EXPECT_EQ(result, WriteError::write);
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A file-size limit makes the writes fail part-way; it is set in a child
// process so that nothing else of the tests is limited.
TEST_F(PngWrite, PartlyWrittenRegularFileIsRemoved)
{
    const int width = 64, height = 64;
    // Samples that do not compress, so the file outgrows the limit.
    std::vector<std::uint8_t> rgb(3 * width * height);
    std::uint32_t state = 12345;
    for (std::uint8_t &v : rgb) {
        state = state * 1103515245u + 12345u;
        v = (std::uint8_t)(state >> 23);
    }
    const std::string name = path("partial.png");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(99);
        _exit((int)write_png(name.c_str(), rgb.data(), 3 * width, width, height));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), (int)WriteError::write);
    EXPECT_FALSE(file_exists(name));
    // Nor is the temporary file written beside it.
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        ADD_FAILURE() << "left behind: " << entry.path().filename().string();
}
