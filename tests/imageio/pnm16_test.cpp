#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "imageio/pnm.h"

namespace {

// Buffer contents before a read; the test samples avoid it (see samples_of).
const std::uint16_t untouched = 0xEEEE;

// The maxvals the tests go through: the least, the 8-bit one, the first of
// two bytes a sample, common sensor depths and the largest.
const int MAXVALS[] = {1, 255, 256, 1023, 4095, 65535};

// `count` samples of 0 .. maxval: both ends first, then values spread over
// the range whose two bytes differ, so that a swapped byte order shows.
std::vector<std::uint16_t> samples_of(std::size_t count, int maxval)
{
    std::vector<std::uint16_t> v(count);
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t s = i == 0 ? (std::uint32_t)maxval : i == 1 ? 0 : (std::uint32_t)(i * 40503 + 7) % (maxval + 1);
        v[i] = (std::uint16_t)(s == untouched ? s - 1 : s);
    }
    return v;
}

// Samples as a file holds them: one byte each up to 255, else two, most
// significant first.
std::string encoded(const std::vector<std::uint16_t> &samples, int maxval)
{
    std::string bytes;
    for (std::uint16_t s : samples) {
        if (maxval > 255)
            bytes.push_back((char)(s >> 8));
        bytes.push_back((char)(s & 0xFF));
    }
    return bytes;
}

std::string header(const char *magic, int width, int height, int maxval)
{
    return std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           std::to_string(maxval) + "\n";
}

std::FILE *stream_of(const std::string &bytes)
{
    std::FILE *f = std::tmpfile();
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    return f;
}

std::string rest_of(std::FILE *f)
{
    std::string bytes;
    std::rewind(f);
    for (int ch; (ch = std::fgetc(f)) != EOF;)
        bytes.push_back((char)ch);
    return bytes;
}

const char *error_name(PnmError e)
{
    switch (e) {
    case PnmError::none: return "none";
    case PnmError::open: return "open";
    case PnmError::header: return "header";
    case PnmError::maxval: return "maxval";
    case PnmError::sample: return "sample";
    case PnmError::size: return "size";
    case PnmError::truncated: return "truncated";
    case PnmError::end: return "end";
    }
    return "?";
}

}  // namespace

class Pnm16Write : public ScratchTest {};

// The exact bytes of small frames: the maxval in the header, one byte a
// sample up to 255, two (most significant first) above.
TEST_F(Pnm16Write, HeaderAndByteOrder)
{
    const struct {
        int maxval;
        std::uint16_t rgb[3];
        std::string want;
    } cases[] = {
        {1, {1, 0, 1}, std::string("P6\n 1 1\n1\n\x01\x00\x01", 13)},
        {255, {0xAB, 0, 0xFF}, std::string("P6\n 1 1\n255\n\xAB\x00\xFF", 15)},
        {256, {0x100, 0xFF, 1}, std::string("P6\n 1 1\n256\n\x01\x00\x00\xFF\x00\x01", 18)},
        {65535, {0x0102, 0xFF00, 0x00FF}, std::string("P6\n 1 1\n65535\n\x01\x02\xFF\x00\x00\xFF", 20)},
    };
    for (const auto &c : cases) {
        const std::string name = path("one.ppm");
        ASSERT_EQ(write_ppm16(name.c_str(), c.rgb, 6, 1, 1, c.maxval), WriteError::none) << c.maxval;
        EXPECT_EQ(read_file(name), c.want) << c.maxval;
    }
}

// For every maxval: rows `stride` bytes apart (the padding never written),
// the file as the stream writer writes it, and read_pnm16 giving the samples
// back; the probe reports the maxval.
TEST_F(Pnm16Write, RoundTripForEachMaxval)
{
    const int width = 5, height = 3;
    const std::size_t row = (std::size_t)width * 3, stride_samples = row + 3;
    for (int maxval : MAXVALS) {
        const std::vector<std::uint16_t> want = samples_of(row * height, maxval);
        std::vector<std::uint16_t> written(stride_samples * height, 0xBEEF);
        for (int y = 0; y < height; y++)
            for (std::size_t i = 0; i < row; i++)
                written[y * stride_samples + i] = want[y * row + i];
        const std::string name = path("frame.ppm");
        ASSERT_EQ(write_ppm16(name.c_str(), written.data(), stride_samples * 2, width, height, maxval),
                  WriteError::none)
            << maxval;
        const std::string bytes = "P6\n " + std::to_string(width) + " " + std::to_string(height) + "\n" +
                                  std::to_string(maxval) + "\n" + encoded(want, maxval);
        EXPECT_EQ(read_file(name), bytes) << maxval;

        std::FILE *out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(write_ppm16_stream(out, written.data(), stride_samples * 2, width, height, maxval)) << maxval;
        EXPECT_EQ(rest_of(out), bytes) << maxval;
        std::fclose(out);

        PnmStatus probe = probe_pnm(name.c_str());
        EXPECT_EQ(probe.error, PnmError::none) << maxval;
        EXPECT_EQ(probe.maxval, maxval) << maxval;

        std::vector<std::uint16_t> back(want.size() + 4, untouched);
        PnmStatus st = read_pnm16(name.c_str(), back.data(), 3, width, height, maxval);
        EXPECT_STREQ(error_name(st.error), "none") << maxval;
        EXPECT_EQ(st.maxval, maxval) << maxval;
        EXPECT_EQ(st.want_maxval, maxval) << maxval;
        std::vector<std::uint16_t> padded = want;
        padded.resize(want.size() + 4, untouched);
        EXPECT_EQ(back, padded) << maxval;
    }
}

class Pnm16Read : public ScratchTest {};

// For every maxval, a 4 x 3 PGM and how it is refused.  A sample above the
// maxval refuses the frame with nothing stored, wherever it is (also in a
// file that is cut after it); a cut file stores the whole samples before the
// cut; nothing is ever stored past the buffer.
TEST_F(Pnm16Read, RefusalsForEachMaxval)
{
    const int W = 4, H = 3;
    const std::size_t count = W * H;
    for (int maxval : MAXVALS) {
        const std::vector<std::uint16_t> samples = samples_of(count, maxval);
        const std::string head = header("P5", W, H, maxval), body = encoded(samples, maxval);
        const std::size_t size = maxval > 255 ? 2 : 1;
        std::vector<std::uint16_t> above = samples;
        above[5] = (std::uint16_t)(maxval + 1);
        const int other = maxval == 255 ? 256 : 255;

        struct Case {
            const char *label;
            std::string bytes;
            int channels, width, height, maxval;  // what the reader is asked for
            PnmError error;
            std::size_t stored;  // samples of `samples` stored, in order
        };
        std::vector<Case> cases = {
            {"whole", head + body, 1, W, H, maxval, PnmError::none, count},
            {"bytes after the last sample", head + body + "xyz", 1, W, H, maxval, PnmError::none, count},
            {"one-line header", "P5 4 3 " + std::to_string(maxval) + "\n" + body, 1, W, H, maxval,
             PnmError::none, count},
            {"another maxval than the run's", head + body, 1, W, H, other, PnmError::maxval, 0},
            {"another width", head + body, 1, W + 1, H, maxval, PnmError::size, 0},
            {"three channels wanted", head + body, 3, W, H, maxval, PnmError::size, 0},
            {"cut by a byte", head + body.substr(0, body.size() - 1), 1, W, H, maxval, PnmError::truncated,
             count - 1},
            {"cut after two samples", head + body.substr(0, 2 * size), 1, W, H, maxval, PnmError::truncated, 2},
            {"no samples", head, 1, W, H, maxval, PnmError::truncated, 0},
            {"maxval missing", "P5\n4 3\n", 1, W, H, maxval, PnmError::header, 0},
            {"size line missing", "P5\n" + std::to_string(maxval) + "\n", 1, W, H, maxval, PnmError::header, 0},
        };
        // Only where the sample size can hold a value above the maxval.
        if (maxval != 255 && maxval != 65535) {
            cases.push_back({"a sample above the maxval", head + encoded(above, maxval), 1, W, H, maxval,
                             PnmError::sample, 0});
            cases.push_back({"a sample above the maxval, then cut", head + encoded(above, maxval).substr(0, 7 * size),
                             1, W, H, maxval, PnmError::sample, 0});
        }
        for (const Case &c : cases) {
            const std::string label = std::to_string(maxval) + ", " + c.label;
            const std::string name = path("in.pgm");
            write_file(name, c.bytes);
            const std::size_t wanted = (std::size_t)c.width * c.height * c.channels, guard = 8;
            std::vector<std::uint16_t> buffer(wanted + guard, untouched);
            PnmStatus st = read_pnm16(name.c_str(), buffer.data(), c.channels, c.width, c.height, c.maxval);
            EXPECT_STREQ(error_name(st.error), error_name(c.error)) << label;
            EXPECT_EQ(st.want_maxval, c.maxval) << label;
            EXPECT_EQ(st.want_width, c.width) << label;
            EXPECT_EQ(st.want_channels, c.channels) << label;
            if (c.error != PnmError::header) {
                EXPECT_EQ(st.maxval, maxval) << label;
                EXPECT_EQ(st.width, W) << label;
                EXPECT_EQ(st.height, H) << label;
                EXPECT_EQ(st.channels, 1) << label;
            }
            for (std::size_t i = 0; i < buffer.size(); i++)
                ASSERT_EQ(buffer[i], i < c.stored ? samples[i] : untouched) << label << ": sample " << i;
        }
    }
}

TEST_F(Pnm16Read, MissingFile)
{
    std::uint16_t sample = untouched;
    PnmStatus st = read_pnm16(path("absent.pgm").c_str(), &sample, 1, 1, 1, 4095);
    EXPECT_EQ(st.error, PnmError::open);
    EXPECT_EQ(st.want_maxval, 4095);
    EXPECT_EQ(sample, untouched);
}

// Frames of different maxvals one after another on a stream: each header
// gives its maxval, and the samples are read at it; the stream then ends
// cleanly.
TEST(Pnm16Stream, FramesOfEveryMaxvalInTurn)
{
    std::string bytes;
    std::vector<std::vector<std::uint16_t>> frames;
    for (int maxval : MAXVALS) {
        const int width = 3 + maxval % 4, height = 2;
        frames.push_back(samples_of((std::size_t)width * height, maxval));
        bytes += header("P5", width, height, maxval) + encoded(frames.back(), maxval);
    }
    std::FILE *in = stream_of(bytes);
    ASSERT_NE(in, nullptr);
    for (std::size_t k = 0; k < frames.size(); k++) {
        const int maxval = MAXVALS[k];
        PnmStatus st = read_pnm_stream_header(in);
        ASSERT_STREQ(error_name(st.error), "none") << maxval;
        EXPECT_EQ(st.maxval, maxval);
        EXPECT_EQ(st.width, 3 + maxval % 4);
        EXPECT_EQ(st.channels, 1);
        std::vector<std::uint16_t> got(frames[k].size() + 2, untouched);
        bool above = true;
        EXPECT_TRUE(read_pnm_stream_samples16(in, got.data(), frames[k].size(), maxval, &above)) << maxval;
        EXPECT_FALSE(above) << maxval;
        std::vector<std::uint16_t> want = frames[k];
        want.resize(want.size() + 2, untouched);
        EXPECT_EQ(got, want) << maxval;
    }
    EXPECT_EQ(read_pnm_stream_header(in).error, PnmError::end);
    std::fclose(in);
}

// A stream frame's faults: a maxval no sample size fits, a sample above the
// maxval (stored as read, and said), a stream that ends inside the samples
// (the whole samples before the end stored, nothing past them).
TEST(Pnm16Stream, FaultsOfAFrame)
{
    for (const char *head : {"P5 2 2 0\n", "P5 2 2 65536\n", "P5 2 2 -3\n"}) {
        std::FILE *in = stream_of(head);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(read_pnm_stream_header(in).error, PnmError::maxval) << head;
        std::fclose(in);
    }

    const struct {
        const char *label;
        int maxval;
        std::vector<std::uint16_t> samples;  // as the stream holds them
        std::size_t cut;                     // bytes of samples kept
        bool whole, above;
        std::size_t stored;
    } cases[] = {
        {"above a 2-byte maxval", 1023, {1023, 1024, 0, 5}, 8, true, true, 4},
        {"above a 1-byte maxval", 200, {200, 201, 0, 5}, 4, true, true, 4},
        {"the largest 2-byte maxval", 65535, {65535, 0, 1, 256}, 8, true, false, 4},
        {"ends inside a 2-byte sample", 4095, {7, 4095, 300, 1}, 5, false, false, 2},
        {"ends between 1-byte samples", 1, {1, 0, 1, 1}, 3, false, false, 3},
        {"ends before any sample", 256, {256, 256, 256, 256}, 0, false, false, 0},
    };
    for (const auto &c : cases) {
        const std::string body = encoded(c.samples, c.maxval).substr(0, c.cut);
        std::FILE *in = stream_of(header("P5", 2, 2, c.maxval) + body);
        ASSERT_NE(in, nullptr) << c.label;
        PnmStatus st = read_pnm_stream_header(in);
        ASSERT_EQ(st.error, PnmError::none) << c.label;
        ASSERT_EQ(st.maxval, c.maxval) << c.label;
        std::vector<std::uint16_t> got(6, untouched);
        bool above = !c.above;
        EXPECT_EQ(read_pnm_stream_samples16(in, got.data(), 4, c.maxval, &above), c.whole) << c.label;
        EXPECT_EQ(above, c.above) << c.label;
        for (std::size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], i < c.stored ? c.samples[i] : untouched) << c.label << ": sample " << i;
        std::fclose(in);
    }
}
