#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../common/png_bytes.h"
#include "../common/test_support.h"
#include "imageio/png.h"

namespace {

// Buffer contents before a read; no test sample equals it.
const std::uint16_t untouched = 0xEEEE;

// libpng's errors come back here by longjmp: the functions between setjmp
// and libpng hold only plain C objects.
void on_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// A file as libpng writes it: 16-bit samples (or 8-bit ones, in the low
// byte) of `channels` each, packed rows, and an sBIT when `sbit` is given.
struct Fixture {
    int width, height, bit_depth, colour;
    bool interlaced;
    const png_color_8 *sbit;
    const std::vector<std::uint16_t> *samples;  // width * height * channels
};

int channels_of(int colour)
{
    return colour == PNG_COLOR_TYPE_RGB         ? 3
           : colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4
           : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                 : 1;
}

bool encode(png_structp png, png_infop info, std::FILE *f, const Fixture *x, std::uint8_t *packed)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)x->width, (png_uint_32)x->height, x->bit_depth, x->colour,
                 x->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    if (x->colour == PNG_COLOR_TYPE_PALETTE) {
        for (int k = 0; k < 16; k++)
            palette[k] = png_color{(png_byte)k, (png_byte)k, (png_byte)k};
        png_set_PLTE(png, info, palette, 16);
    }
    if (x->sbit)
        png_set_sBIT(png, info, x->sbit);
    png_write_info(png, info);
    const std::size_t row_samples = (std::size_t)x->width * channels_of(x->colour);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    const int passes = png_set_interlace_handling(png);
    for (std::size_t i = 0; i < row_samples * x->height; i++) {
        const std::uint16_t v = (*x->samples)[i];
        if (x->bit_depth == 16) {
            packed[2 * i] = (std::uint8_t)(v >> 8);
            packed[2 * i + 1] = (std::uint8_t)v;
        } else {
            packed[i] = (std::uint8_t)v;
        }
    }
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < x->height; y++)
            png_write_row(png, packed + (std::size_t)y * row_bytes);
    png_write_end(png, nullptr);
    return true;
}

// The file's bytes ("" when libpng refuses).
std::string fixture(const std::string &scratch, const Fixture &x)
{
    std::vector<std::uint8_t> packed((std::size_t)x.width * x.height * channels_of(x.colour) * 2 + 16);
    std::FILE *f = std::fopen(scratch.c_str(), "wb");
    if (!f)
        return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && encode(png, info, f, &x, packed.data());
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(f) == 0 && ok;
    return ok ? read_file(scratch) : "";
}

// What a plain libpng read of a file finds: no transformation asked for.
struct Decoded {
    int bit_depth = 0, colour = -1;
    bool has_sbit = false;
    png_color_8 sbit{};
    std::vector<std::uint16_t> samples;  // as stored, big-endian bytes joined
};

bool decode(png_structp png, png_infop info, std::FILE *f, Decoded *d, std::vector<std::uint8_t> *rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_info(png, info);
    d->bit_depth = png_get_bit_depth(png, info);
    d->colour = png_get_color_type(png, info);
    png_color_8p sbit = nullptr;
    d->has_sbit = png_get_sBIT(png, info, &sbit) != 0 && sbit;
    if (d->has_sbit)
        d->sbit = *sbit;
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    rows->resize(row_bytes * height);
    for (png_uint_32 y = 0; y < height; y++)
        png_read_row(png, rows->data() + y * row_bytes, nullptr);
    png_read_end(png, nullptr);
    return true;
}

Decoded decoded(const std::string &name)
{
    Decoded d;
    std::vector<std::uint8_t> rows;
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f)
        return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && decode(png, info, f, &d, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    if (!ok) {
        ADD_FAILURE() << name << ": libpng refused it";
        return Decoded{};
    }
    if (d.bit_depth == 16)
        for (std::size_t i = 0; i + 1 < rows.size(); i += 2)
            d.samples.push_back((std::uint16_t)(rows[i] << 8 | rows[i + 1]));
    else
        d.samples.assign(rows.begin(), rows.end());
    return d;
}

// Where the chunk of that type starts (its length field); npos when absent.
std::size_t chunk_at(const std::string &png, const std::string &type)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = (std::uint32_t)(std::uint8_t)png[at] << 24 |
                                     (std::uint32_t)(std::uint8_t)png[at + 1] << 16 |
                                     (std::uint32_t)(std::uint8_t)png[at + 2] << 8 | (std::uint8_t)png[at + 3];
        if (png.compare(at + 4, 4, type) == 0)
            return at;
        at += 12 + length;
    }
    return std::string::npos;
}

// `chunk` put in front of the chunk of type `before`.
std::string with_chunk(const std::string &png, const std::string &before, const std::string &chunk)
{
    const std::size_t at = chunk_at(png, before);
    return at == std::string::npos ? "" : png.substr(0, at) + chunk + png.substr(at);
}

// `count` values of `bits` bits, both ends of the range among them, never
// `untouched`.
std::vector<std::uint16_t> levels(std::size_t count, int bits)
{
    const std::uint32_t top = (1u << bits) - 1;
    std::vector<std::uint16_t> v(count);
    for (std::size_t i = 0; i < count; i++) {
        const std::uint32_t s = i == 0 ? top : i == 1 ? 0 : (i * 40503 + 11) % (top + 1);
        v[i] = (std::uint16_t)(s == untouched ? s - 1 : s);
    }
    return v;
}

png_color_8 gray_bits(int b)
{
    png_color_8 s{};
    s.gray = (png_byte)b;
    return s;
}

png_color_8 rgb_bits(int r, int g, int b)
{
    png_color_8 s{};
    s.red = (png_byte)r;
    s.green = (png_byte)g;
    s.blue = (png_byte)b;
    return s;
}

}  // namespace

class Png16Read : public ScratchTest {};

// 16-bit samples come back shifted down to the significant bits sBIT gives
// (the largest of R, G and B), low bits set or not, plain and interlaced;
// without sBIT they come back as stored.  8-bit files are read at 255 as
// they are, whatever their sBIT says.
TEST_F(Png16Read, SamplesAtTheDepthTheFileDeclares)
{
    const png_color_8 gray12 = gray_bits(12), gray16 = gray_bits(16), gray1 = gray_bits(1), gray5 = gray_bits(5),
                      rgb10 = rgb_bits(10, 10, 10), rgb_mixed = rgb_bits(9, 12, 11);
    const struct Case {
        const char *label;
        int colour, bit_depth;
        const png_color_8 *sbit;
        int maxval;  // what the file implies
    } cases[] = {
        {"16-bit gray, no sBIT", PNG_COLOR_TYPE_GRAY, 16, nullptr, 65535},
        {"16-bit gray, 12 bits", PNG_COLOR_TYPE_GRAY, 16, &gray12, 4095},
        {"16-bit gray, 16 bits", PNG_COLOR_TYPE_GRAY, 16, &gray16, 65535},
        {"16-bit gray, 1 bit", PNG_COLOR_TYPE_GRAY, 16, &gray1, 1},
        {"16-bit RGB, no sBIT", PNG_COLOR_TYPE_RGB, 16, nullptr, 65535},
        {"16-bit RGB, 10 bits", PNG_COLOR_TYPE_RGB, 16, &rgb10, 1023},
        {"16-bit RGB, 9, 12 and 11 bits: the largest", PNG_COLOR_TYPE_RGB, 16, &rgb_mixed, 4095},
        {"8-bit gray", PNG_COLOR_TYPE_GRAY, 8, nullptr, 255},
        {"8-bit gray, 5 bits", PNG_COLOR_TYPE_GRAY, 8, &gray5, 255},
        {"8-bit RGB", PNG_COLOR_TYPE_RGB, 8, nullptr, 255},
    };
    const struct { int width, height; } sizes[] = {{1, 1}, {9, 7}};
    for (const Case &c : cases) {
        const int channels = channels_of(c.colour);
        const int bits = c.bit_depth == 8 ? 8 : std::bit_width((unsigned)c.maxval), shift = c.bit_depth - bits;
        for (const auto &s : sizes) {
            for (bool interlaced : {false, true}) {
                const std::string label = std::string(c.label) + ", " + std::to_string(s.width) + "x" +
                                          std::to_string(s.height) + (interlaced ? ", Adam7" : "");
                const std::size_t count = (std::size_t)s.width * s.height * channels;
                // The values, placed in the file's high bits; the low bits
                // hold a pattern that must not show.
                const std::vector<std::uint16_t> want = levels(count, bits);
                std::vector<std::uint16_t> stored(count);
                for (std::size_t i = 0; i < count; i++)
                    stored[i] = (std::uint16_t)(want[i] << shift | ((i * 5 + 3) & ((1u << shift) - 1)));
                const std::string name = path("in.png");
                const Fixture x{s.width, s.height, c.bit_depth, c.colour, interlaced, c.sbit, &stored};
                ASSERT_NE(fixture(name, x), "") << label;

                PngStatus probe{};
                EXPECT_EQ(capture_printed([&] { probe = probe_png16(name.c_str()); }), "") << label;
                EXPECT_STREQ(error_name(probe.error), "none") << label;
                EXPECT_EQ(probe.maxval, c.maxval) << label;
                EXPECT_EQ(probe.channels, channels) << label;
                EXPECT_EQ(probe.bit_depth, c.bit_depth) << label;
                EXPECT_EQ(probe.width, s.width) << label;
                EXPECT_EQ(probe.interlaced, interlaced) << label;

                std::vector<std::uint16_t> samples(count + 8, untouched);
                PngStatus st{};
                EXPECT_EQ(capture_printed([&] {
                              st = read_png16(name.c_str(), samples.data(), channels, s.width, s.height, c.maxval);
                          }),
                          "")
                    << label;
                EXPECT_STREQ(error_name(st.error), "none") << label;
                EXPECT_EQ(st.maxval, c.maxval) << label;
                EXPECT_EQ(st.want_maxval, c.maxval) << label;
                std::vector<std::uint16_t> padded = want;
                padded.resize(count + 8, untouched);
                EXPECT_EQ(samples, padded) << label;

                // The 8-bit functions see a 16-bit file as a kind they do
                // not read, as before.
                if (c.bit_depth == 16) {
                    PngStatus narrow = probe_png(name.c_str());
                    EXPECT_STREQ(error_name(narrow.error), "kind") << label;
                    EXPECT_EQ(narrow.channels, 0) << label;
                    EXPECT_EQ(narrow.maxval, 0) << label;
                }
            }
        }
    }
}

// Each case is a file and the run it is read for.  Refused before the image
// data, nothing is stored; a file cut in its image data stores whole rows.
// The status reports the file's maxval once its header is read whole.
// Nothing is stored past the buffer, nothing printed.
TEST_F(Png16Read, RefusalsSayWhatWasFound)
{
    const int W = 9, H = 7;
    const png_color_8 bits12 = gray_bits(12);
    const std::vector<std::uint16_t> gray_levels = levels(W * H, 16), rgb_levels = levels(W * H * 3, 16),
                                     small = levels(W * H * 4, 4);
    std::vector<std::uint16_t> gray12_stored(W * H);
    for (std::size_t i = 0; i < gray12_stored.size(); i++)
        gray12_stored[i] = (std::uint16_t)(gray_levels[i] & 0xFFF0);
    auto file = [&](int bit_depth, int colour, const png_color_8 *sbit, const std::vector<std::uint16_t> &samples) {
        return fixture(path("k.png"), Fixture{W, H, bit_depth, colour, false, sbit, &samples});
    };
    const std::string gray16 = file(16, PNG_COLOR_TYPE_GRAY, nullptr, gray_levels);
    const std::string gray12 = file(16, PNG_COLOR_TYPE_GRAY, &bits12, gray12_stored);
    const std::string rgb16 = file(16, PNG_COLOR_TYPE_RGB, nullptr, rgb_levels);
    const std::string gray8 = file(8, PNG_COLOR_TYPE_GRAY, nullptr, small);
    ASSERT_FALSE(gray16.empty() || gray12.empty() || rgb16.empty() || gray8.empty());
    // A frame whose image data hardly compresses, large enough for libpng
    // to decode rows before it reads the whole of it.
    const int BW = 256, BH = 64;
    std::vector<std::uint16_t> big_levels(BW * BH);
    std::uint32_t state = 12345;
    for (std::uint16_t &v : big_levels) {
        state = state * 1103515245u + 12345u;
        v = (std::uint16_t)(state >> 16);
        v = v == untouched ? 0 : v;
    }
    const std::string big = fixture(path("big.png"), Fixture{BW, BH, 16, PNG_COLOR_TYPE_GRAY, false, nullptr, &big_levels});
    ASSERT_FALSE(big.empty());
    const std::size_t big_idat = chunk_at(big, "IDAT");
    // gray16 without its sBIT chunk, with one of the bytes given.
    auto with_sbit = [&](const std::string &data) { return with_chunk(gray16, "IDAT", png_chunk("sBIT", data)); };
    std::string damaged_sbit = with_sbit("\x0C");
    damaged_sbit[chunk_at(damaged_sbit, "sBIT") + 12] ^= 0x01;  // the CRC

    enum class Stored { nothing, all_raw, whole_rows };
    struct Case {
        const char *label;
        std::string bytes;
        int channels, width, height, maxval;  // the run
        PngError error;
        int file_maxval;  // what the status reports
        bool probe_refuses;
        Stored stored;
    };
    const Case cases[] = {
        {"16-bit, no sBIT, read at 4095", gray16, 1, W, H, 4095, PngError::size, 65535, false, Stored::nothing},
        {"12 bits read at 65535", gray12, 1, W, H, 65535, PngError::size, 4095, false, Stored::nothing},
        {"8-bit read at 1023", gray8, 1, W, H, 1023, PngError::size, 255, false, Stored::nothing},
        {"8-bit read at 65535", gray8, 1, W, H, 65535, PngError::size, 255, false, Stored::nothing},
        {"RGB where one channel is wanted", rgb16, 1, W, H, 65535, PngError::size, 65535, false, Stored::nothing},
        {"gray where three are wanted", gray16, 3, W, H, 65535, PngError::size, 65535, false, Stored::nothing},
        {"another width", gray16, 1, W + 1, H, 65535, PngError::size, 65535, false, Stored::nothing},
        {"16-bit gray with alpha", file(16, PNG_COLOR_TYPE_GRAY_ALPHA, nullptr, rgb_levels), 1, W, H, 65535,
         PngError::kind, 0, true, Stored::nothing},
        {"16-bit RGBA", file(16, PNG_COLOR_TYPE_RGB_ALPHA, nullptr, small), 3, W, H, 65535, PngError::kind, 0, true,
         Stored::nothing},
        {"4-bit palette", file(4, PNG_COLOR_TYPE_PALETTE, nullptr, levels(W * H, 4)), 3, W, H, 255, PngError::kind,
         0, true, Stored::nothing},
        {"4-bit gray", file(4, PNG_COLOR_TYPE_GRAY, nullptr, levels(W * H, 4)), 1, W, H, 15, PngError::kind, 0,
         true, Stored::nothing},

        // sBIT as libpng judges it: malformed is damage, a bad CRC is
        // stepped over like any damaged ancillary chunk; after the image
        // data it comes too late to matter.
        {"sBIT of 0 bits", with_sbit(std::string(1, '\0')), 1, W, H, 65535, PngError::corrupt, 0, true,
         Stored::nothing},
        {"sBIT of 17 bits", with_sbit("\x11"), 1, W, H, 65535, PngError::corrupt, 0, true, Stored::nothing},
        {"sBIT of two bytes for gray", with_sbit("\x0C\x0C"), 1, W, H, 65535, PngError::corrupt, 0, true,
         Stored::nothing},
        {"sBIT empty", with_sbit(""), 1, W, H, 65535, PngError::corrupt, 0, true, Stored::nothing},
        {"two sBIT chunks", with_chunk(with_sbit("\x0C"), "IDAT", png_chunk("sBIT", "\x0C")), 1, W, H, 4095,
         PngError::corrupt, 0, true, Stored::nothing},
        {"sBIT after the image data", with_chunk(gray16, "IEND", png_chunk("sBIT", "\x0C")), 1, W, H, 65535,
         PngError::none, 65535, false, Stored::all_raw},
        {"sBIT with a damaged CRC", damaged_sbit, 1, W, H, 65535, PngError::none, 65535, false, Stored::all_raw},

        {"cut inside the image data", big.substr(0, big_idat + 8 + 20000), 1, BW, BH, 65535, PngError::truncated,
         65535, false, Stored::whole_rows},
        {"cut before the image data", gray12.substr(0, chunk_at(gray12, "IDAT")), 1, W, H, 4095,
         PngError::truncated, 0, true, Stored::nothing},
        {"not a PNG", "P5\n1 1\n255\n\x01", 1, 1, 1, 255, PngError::not_png, 0, true, Stored::nothing},
    };
    int number = 0;
    for (const Case &c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.label;
        const std::string name = path("case_" + std::to_string(number++) + ".png");
        write_file(name, c.bytes);
        const std::size_t count = (std::size_t)c.width * c.height * c.channels, guard = 8;
        std::vector<std::uint16_t> samples(count + guard, untouched);
        PngStatus probe{}, st{};
        EXPECT_EQ(capture_printed([&] { probe = probe_png16(name.c_str()); }), "") << c.label;
        EXPECT_EQ(capture_printed([&] {
                      st = read_png16(name.c_str(), samples.data(), c.channels, c.width, c.height, c.maxval);
                  }),
                  "")
            << c.label;
        EXPECT_STREQ(error_name(st.error), error_name(c.error)) << c.label;
        EXPECT_STREQ(error_name(probe.error), error_name(c.probe_refuses ? c.error : PngError::none)) << c.label;
        EXPECT_EQ(st.maxval, c.file_maxval) << c.label;
        EXPECT_EQ(st.want_maxval, c.maxval) << c.label;
        EXPECT_EQ(st.want_channels, c.channels) << c.label;
        if (c.error == PngError::size) {
            EXPECT_EQ(probe.maxval, c.file_maxval) << c.label;
        }

        const std::vector<std::uint16_t> &file_samples = c.width == BW ? big_levels : gray_levels;
        std::size_t stored = 0;
        for (std::size_t i = 0; i < samples.size(); i++) {
            if (i >= count || c.stored == Stored::nothing) {
                ASSERT_EQ(samples[i], untouched) << c.label << ": sample " << i;
            } else if (samples[i] != untouched) {
                ASSERT_EQ(samples[i], file_samples[i]) << c.label << ": sample " << i;
                stored++;
            }
        }
        if (c.stored == Stored::all_raw) {
            EXPECT_EQ(stored, count) << c.label;
        }
        if (c.stored == Stored::whole_rows) {
            EXPECT_GT(stored, 0u) << c.label;
            EXPECT_LT(stored, count) << c.label;
            EXPECT_EQ(stored % c.width, 0u) << c.label;
        }
    }
}

class Png16Write : public ScratchTest {};

// For M = 2^b - 1 from 9 to 16 bits, every level: a 16-bit RGB file with an
// sBIT of b for each channel, whose samples are v * 65535 / M rounded and
// give v back exactly when shifted down by 16 - b, as read_png16 does.
TEST_F(Png16Write, EveryLevelOfEverySensorDepthSurvivesTheShift)
{
    for (int b = 9; b <= 16; b++) {
        const std::uint32_t m = (1u << b) - 1;
        // Every level once, three to a pixel, in rows of 256 pixels.
        const int width = 256, height = (int)((m + 1 + 3 * width - 1) / (3 * width));
        const std::size_t count = (std::size_t)width * height * 3;
        std::vector<std::uint16_t> rgb(count);
        for (std::size_t i = 0; i < count; i++)
            rgb[i] = (std::uint16_t)(i % (m + 1));
        const std::string name = path("levels.png");
        ASSERT_EQ(write_png16(name.c_str(), rgb.data(), (std::size_t)width * 6, width, height, (int)m),
                  WriteError::none)
            << b;

        const Decoded d = decoded(name);
        EXPECT_EQ(d.bit_depth, 16) << b;
        EXPECT_EQ(d.colour, PNG_COLOR_TYPE_RGB) << b;
        ASSERT_TRUE(d.has_sbit) << b;
        EXPECT_EQ(d.sbit.red, b);
        EXPECT_EQ(d.sbit.green, b);
        EXPECT_EQ(d.sbit.blue, b);
        ASSERT_EQ(d.samples.size(), count) << b;
        for (std::size_t i = 0; i < count; i++) {
            const std::uint32_t v = rgb[i];
            ASSERT_EQ(d.samples[i], (v * 65535 + m / 2) / m) << b << " bits, level " << v;
            ASSERT_EQ(d.samples[i] >> (16 - b), v) << b << " bits, level " << v;
        }

        std::vector<std::uint16_t> back(count, untouched);
        EXPECT_EQ(read_png16(name.c_str(), back.data(), 3, width, height, (int)m).error, PngError::none) << b;
        EXPECT_EQ(back, rgb) << b;
    }
}

// Any other maxval is scaled to the file's full range without sBIT: 16 bits
// above 255, 8 below, and every level keeps a sample of its own; 255 is
// written as write_png writes it.
TEST_F(Png16Write, OtherMaxvalsKeepEveryLevel)
{
    const struct { int maxval, bit_depth; } cases[] = {
        {256, 16}, {1000, 16}, {3000, 16}, {65534, 16}, {1, 8}, {3, 8}, {100, 8}, {254, 8}, {255, 8},
    };
    for (const auto &c : cases) {
        const std::uint32_t m = (std::uint32_t)c.maxval, full = c.bit_depth == 16 ? 65535 : 255;
        const int width = 64, height = (int)((m + 1 + 3 * width - 1) / (3 * width));
        const std::size_t count = (std::size_t)width * height * 3;
        std::vector<std::uint16_t> rgb(count);
        for (std::size_t i = 0; i < count; i++)
            rgb[i] = (std::uint16_t)(i % (m + 1));
        const std::string name = path("other.png");
        ASSERT_EQ(write_png16(name.c_str(), rgb.data(), (std::size_t)width * 6, width, height, c.maxval),
                  WriteError::none)
            << c.maxval;
        const Decoded d = decoded(name);
        EXPECT_EQ(d.bit_depth, c.bit_depth) << c.maxval;
        EXPECT_FALSE(d.has_sbit) << c.maxval;
        ASSERT_EQ(d.samples.size(), count) << c.maxval;
        for (std::size_t i = 0; i < count; i++) {
            ASSERT_EQ(d.samples[i], (rgb[i] * full + m / 2) / m) << c.maxval << ", level " << rgb[i];
            // Levels rise by at least one sample value each.
            if (rgb[i] > 0) {
                ASSERT_GT(d.samples[i], d.samples[i - 1]) << c.maxval << ", level " << rgb[i];
            }
        }
        EXPECT_EQ(d.samples[m], full) << c.maxval;

        if (c.maxval == 255) {
            std::vector<std::uint8_t> narrow(rgb.begin(), rgb.end());
            const std::string twin = path("twin.png");
            ASSERT_EQ(write_png(twin.c_str(), narrow.data(), (std::size_t)width * 3, width, height),
                      WriteError::none);
            EXPECT_EQ(read_file(name), read_file(twin));
        }
    }
}

// Rows are taken `stride` bytes apart; a sample above the maxval is written
// as the maxval.
TEST_F(Png16Write, PaddedRowsAndSamplesAboveTheMaxval)
{
    const int width = 3, height = 2;
    const std::size_t stride_samples = width * 3 + 5;
    for (int maxval : {4095, 100}) {
        std::vector<std::uint16_t> rgb(stride_samples * height, 0xBEEF);
        const std::uint16_t m1 = (std::uint16_t)maxval, above = (std::uint16_t)(maxval + 1);
        const std::uint16_t rows[2][9] = {{0, 1, 2, m1, above, 65535, 7, 8, 9}, {9, 8, 7, 65535, above, m1, 2, 1, 0}};
        for (int y = 0; y < height; y++)
            for (int i = 0; i < width * 3; i++)
                rgb[y * stride_samples + i] = rows[y][i];
        const std::string name = path("padded.png");
        ASSERT_EQ(write_png16(name.c_str(), rgb.data(), stride_samples * 2, width, height, maxval),
                  WriteError::none);
        std::vector<std::uint16_t> back(width * height * 3, untouched);
        PngStatus st = read_png16(name.c_str(), back.data(), 3, width, height, maxval > 255 ? maxval : 255);
        ASSERT_EQ(st.error, PngError::none) << maxval;
        const std::uint32_t m = (std::uint32_t)maxval;
        for (int y = 0; y < height; y++)
            for (int i = 0; i < width * 3; i++) {
                const std::uint32_t v = std::min<std::uint32_t>(rows[y][i], m);
                const std::uint32_t want = maxval > 255 ? v : (v * 255 + m / 2) / m;
                EXPECT_EQ(back[y * width * 3 + i], want) << maxval << ", row " << y << ", sample " << i;
            }
    }
}

// Refused frames leave no file: a maxval no sample fits and a size libpng
// cannot hold are write errors, a folder that does not exist a create error.
TEST_F(Png16Write, RefusalsLeaveNoFile)
{
    const std::uint16_t rgb[3] = {1, 2, 3};
    const struct {
        const char *label;
        std::string name;
        int width, maxval;
        WriteError error;
    } cases[] = {
        {"maxval 0", "zero.png", 1, 0, WriteError::write},
        {"maxval 65536", "big.png", 1, 65536, WriteError::write},
        {"width 0", "empty.png", 0, 4095, WriteError::write},
        {"missing folder", "missing/o.png", 1, 4095, WriteError::create},
    };
    for (const auto &c : cases) {
        WriteError result = WriteError::none;
        EXPECT_EQ(capture_printed([&] { result = write_png16(path(c.name).c_str(), rgb, 6, c.width, 1, c.maxval); }), "")
            << c.label;
        EXPECT_EQ(result, c.error) << c.label;
        EXPECT_FALSE(file_exists(path(c.name))) << c.label;
    }
    EXPECT_FALSE(file_exists(path("missing")));
}
