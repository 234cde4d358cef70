#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/plane.h"
#include "driver/messages.h"
#include "imageio/pnm.h"

namespace {

// Buffer contents before a read; no sample written below equals it.
const Plane untouched = 0xEE;

// What the command line prints for a reader's status: the reader itself
// prints nothing.
std::string worded(const char *name, const PnmStatus &status)
{
    // Success gives the empty string without asking the message code, so an empty expected message
    // in the tables below means that the call must succeed.
    if (status.error == PnmError::none)
        return "";
    return capture_stdout([&] { say_read_error(name, status); });
}

// Sample byte i of a test file (in file order, channels interleaved).
Plane sample_byte(long i)
{
    // The values run from 1 to 200 and repeat only after 200 bytes, since 7 and 200 share no
    // factor: byte 0 is 1, byte 1 is 8, byte 29 is 1 + 203 % 200 = 4. None can equal the 0xEE
    // marker (238), so a stored byte and an untouched one are always told apart.
    return (Plane)(1 + (i * 7) % 200);
}

// The string starts with the same byte 0 whatever the count, so a file with fewer or more samples
// than wanted still matches sample_byte(i) from its beginning.
std::string sample_bytes(long count)
{
    std::string bytes;
    for (long i = 0; i < count; i++)
        bytes.push_back((char)sample_byte(i));
    return bytes;
}

// Only the first %s is replaced, by plain text substitution and not by printf. A message without
// one, such as "Format error.\n", comes back unchanged.
std::string with_name(std::string message, const std::string &name)
{
    size_t at = message.find("%s");
    if (at != std::string::npos)
        message.replace(at, 2, name);
    return message;
}

}  // namespace

class LoadFrame : public ScratchTest {};

// Each case is one file: a header, then `samples` sample bytes, loaded into
// `planes` planes of the run's `width` x `height`.  `stored` is how many
// sample bytes, in file order, must land in the planes (-1: all of them);
// every other byte of the planes, and the guard bytes after them, must keep
// their former contents.
TEST_F(LoadFrame, HeaderGrammarAndRefusals)
{
    // The cases on long comments turn on where a piece ends. A # and 253 more characters plus the
    // line feed make exactly 255 and are one read; a # and 254 more fill the read, so the line
    // feed is left over as a line of its own and refuses the file.
    const std::string long_comment_x = "#" + std::string(254, 'x');  // one full 255-character read
    // The rows are filled in by position, so a new field or another order of fields has to be
    // carried through the whole table.
    struct Case {
        const char *label;
        std::string header;
        long samples;
        // What the reader is asked for, not what the header says; the two differ on purpose in the
        // rows about frames of another size.
        int planes, width, height;
        // Compared only as zero or not zero. Which error it was is checked through the message.
        int want_result;
        const char *want_message;  // %s stands for the file name
        long stored;
    };
    // To read a row, take "one byte short, three channels": 2 x 2 x 3 = 12 bytes are wanted and 11
    // are in the file, so bytes 0 to 10 must be stored while byte 11 and the guard keep 0xEE.
    // Refusals over header, maxval or size expect 0 stored, even where the file holds plenty of
    // samples.
    const Case cases[] = {
        {"multi-line layout with comments everywhere",
         "# before the magic\n#\nP5\n# before the size\n4 3\n# before the maxval\n255\n", 12, 1, 4, 3, 0, "", -1},
        {"multi-line layout, text after the numbers ignored", "P5\n4 3 junk\n255 junk\n", 12, 1, 4, 3, 0, "", -1},
        {"multi-line layout, white space before the numbers", "P5\n  4\t3\n 255\n", 12, 1, 4, 3, 0, "", -1},
        {"the tool's own output layout", "P6\n 4 2\n255\n", 24, 3, 4, 2, 0, "", -1},
        {"one-line layout, three channels interleaved", "P6 4 2 255\n", 24, 3, 4, 2, 0, "", -1},
        {"one-line layout, magic right before the numbers", "P54 3 255\n", 12, 1, 4, 3, 0, "", -1},
        {"four channels into four planes", "P7 2 2 255\n", 16, 4, 2, 2, 0, "", -1},
        {"trailing bytes are ignored", "P5\n4 3\n255\n", 40, 1, 4, 3, 0, "", -1},
        {"one byte short: all but the last sample stored", "P5\n4 3\n255\n", 11, 1, 4, 3, 1,
         "\nReading %s error.\n", 11},
        {"one byte short, three channels", "P6 2 2 255\n", 11, 3, 2, 2, 1, "\nReading %s error.\n", 11},
        {"no samples at all", "P5\n4 3\n255\n", 0, 1, 4, 3, 1, "\nReading %s error.\n", 0},
        {"maxval 65535", "P5\n4 3\n65535\n", 24, 1, 4, 3, 1, "Format error.\n", 0},
        {"maxval 254", "P5 4 3 254\n", 12, 1, 4, 3, 1, "Format error.\n", 0},
        {"width 0 loads and stores nothing", "P5\n0 5\n255\n", 0, 1, 0, 5, 0, "", 0},
        {"height 0 with samples present", "P5 5 0 255\n", 10, 1, 5, 0, 0, "", 0},
        {"negative width loads and stores nothing", "P5\n-2 3\n255\n", 10, 1, -2, 3, 0, "", 0},

        {"maxval on the line after a one-line magic", "P5 4 3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"width and height on separate lines", "P5\n4\n3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"carriage return before the magic's line feed", "P5\r\n4 3\n255\n", 12, 1, 4, 3, 1,
         "PGM file %s header error.\n", 0},
        {"blank line before the magic", "\nP5\n4 3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"blank line after a comment, before the magic", "# c\n\nP5\n4 3\n255\n", 12, 1, 4, 3, 1,
         "PGM file %s header error.\n", 0},
        {"blank line before the size", "P5\n\n4 3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"blank line before the maxval", "P5\n4 3\n\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"magic not in the table", "P4\n4 3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"lower-case magic", "p5\n4 3\n255\n", 12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"empty file", "", 0, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"comments only", "# a\n# b\n", 0, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"file ends after the size", "P5\n4 3\n", 0, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"one-line layout missing the maxval", "P5 4 3\n", 0, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        // Size and maxval on the line after the magic: the maxval there is
        // ignored and the next line, here the first sample bytes, is read as
        // the maxval line.
        {"maxval taken from the sample bytes", "P5\n2 2 255\n9\n", 4, 1, 2, 2, 1, "Format error.\n", 0},
        {"maxval line of sample bytes without digits", "P5\n2 2 255\n", 4, 1, 2, 2, 1,
         "PGM file %s header error.\n", 0},

        // Header lines are read 255 characters at a time.
        {"300-character comment: the second piece is a header line", "#" + std::string(299, 'x') + "\nP5\n4 3\n255\n",
         12, 1, 4, 3, 1, "PGM file %s header error.\n", 0},
        {"300-character comment whose second piece starts with #",
         long_comment_x + "#" + std::string(44, 'y') + "\nP5\n4 3\n255\n", 12, 1, 4, 3, 0, "", -1},
        {"comment whose second piece holds the size", "P5\n" + long_comment_x + "4 3\n255\n", 12, 1, 4, 3, 0, "", -1},
        {"comment of 254 characters and its line feed", "#" + std::string(253, 'x') + "\nP5\n4 3\n255\n", 12, 1,
         4, 3, 0, "", -1},
        {"comment of 255 characters: the lone line feed is a blank line", long_comment_x + "\nP5\n4 3\n255\n", 12,
         1, 4, 3, 1, "PGM file %s header error.\n", 0},

        // The planes were sized from the run's first frame.
        {"wider than the run's frames", "P5\n5 3\n255\n", 15, 1, 4, 3, 1,
         "File %s is 5 x 3 with 1 channel(s); this run needs 4 x 3 with 1.\n", 0},
        {"narrower than the run's frames", "P5\n3 3\n255\n", 9, 1, 4, 3, 1,
         "File %s is 3 x 3 with 1 channel(s); this run needs 4 x 3 with 1.\n", 0},
        {"taller than the run's frames", "P5\n4 4\n255\n", 16, 1, 4, 3, 1,
         "File %s is 4 x 4 with 1 channel(s); this run needs 4 x 3 with 1.\n", 0},
        {"PPM where one plane is given", "P6 4 3 255\n", 36, 1, 4, 3, 1,
         "File %s is 4 x 3 with 3 channel(s); this run needs 4 x 3 with 1.\n", 0},
        {"PGM where three planes are given", "P5 4 3 255\n", 12, 3, 4, 3, 1,
         "File %s is 4 x 3 with 1 channel(s); this run needs 4 x 3 with 3.\n", 0},
        {"four channels where three planes are given", "P7 4 3 255\n", 48, 3, 4, 3, 1,
         "File %s is 4 x 3 with 4 channel(s); this run needs 4 x 3 with 3.\n", 0},
    };
    // Gives every case a file of its own, so that no case can read what an earlier one wrote.
    int number = 0;
    for (const Case &c : cases) {
        std::string name = path("frame_" + std::to_string(number++) + ".pnm");
        // The samples follow the header with nothing between them. The cases where sample bytes
        // are taken for the maxval line depend on this: their first four bytes are 1, 8, 15 and
        // 22, none of them a digit.
        write_file(name, c.header + sample_bytes(c.samples));

        // A width of -2 and a height of 3 give -6, which would turn into a huge size when the
        // vector is made; it is held at 0, and the buffer is then the guard alone.
        const long pixels = (long)c.width * c.height > 0 ? (long)c.width * c.height : 0;
        const long guard = 8;
        std::vector<Plane> samples(pixels * c.planes + guard, untouched);

        PnmStatus status{};
        // The read runs inside the capture, so that text printed by the reader itself is caught
        // and fails the next check.
        std::string message = capture_stdout(
            [&] { status = read_pnm(name.c_str(), samples.data(), c.planes, c.width, c.height); });
        EXPECT_EQ(message, "") << c.label << ": the reader printed";
        EXPECT_EQ(status.error != PnmError::none, c.want_result != 0) << c.label;
        EXPECT_EQ(worded(name.c_str(), status), with_name(c.want_message, name)) << c.label;

        long stored = c.stored < 0 ? pixels * c.planes : c.stored;
        // The loop runs to the end of the guard, so an overrun into it shows too. The assertion
        // ends the whole test at the first wrong byte, and the cases after it are not run.
        for (long i = 0; i < (long)samples.size(); i++)
            ASSERT_EQ(samples[i], i < stored ? sample_byte(i) : untouched) << c.label << ": sample byte " << i;
    }
}

// The file is never created here. Besides the error kind, the 12 bytes of the plane must be left
// as they were.
TEST_F(LoadFrame, MissingFileIsNamed)
{
    std::string name = path("absent.pgm");
    std::vector<Plane> plane(12, untouched);
    PnmStatus status = read_pnm(name.c_str(), plane.data(), 1, 4, 3);
    EXPECT_EQ(status.error, PnmError::open);
    EXPECT_EQ(worded(name.c_str(), status), "Cannot open file: " + name + ".\n");
    EXPECT_EQ(plane, std::vector<Plane>(12, untouched));
}

// The status tells what was wrong and, for a frame of another size, what the
// file holds and what was wanted.
TEST_F(LoadFrame, StatusNamesWhatWasFoundAndWhatWasWanted)
{
    std::string name = path("wide.pgm");
    // 5 x 3 pixels of 3 channels need 45 bytes, so the file is complete and its size is the only
    // thing wrong with it.
    write_file(name, "P6 5 3 255\n" + sample_bytes(45));
    std::vector<Plane> samples(12, untouched);
    PnmStatus status = read_pnm(name.c_str(), samples.data(), 1, 4, 3);
    EXPECT_EQ(status.error, PnmError::size);
    EXPECT_EQ(status.width, 5);
    EXPECT_EQ(status.height, 3);
    EXPECT_EQ(status.channels, 3);
    // The want_ fields repeat the arguments of the call, which lets a message be worded from the
    // status and the name alone.
    EXPECT_EQ(status.want_width, 4);
    EXPECT_EQ(status.want_height, 3);
    EXPECT_EQ(status.want_channels, 1);

    // None of these files has samples, so the row with maxval 254 also fixes the order of the
    // checks: the maxval is refused before the missing samples are noticed. An empty file counts
    // as a header error, not as a cut one.
    const struct { const char *bytes; PnmError error; } kinds[] = {
        {"P5 4 3 255\n", PnmError::truncated},
        {"P5 4 3 254\n", PnmError::maxval},
        {"P5 4 3\n", PnmError::header},
        {"", PnmError::header},
    };
    // The cases share one name, so each write has to replace the former contents.
    for (const auto &k : kinds) {
        write_file(name, k.bytes);
        EXPECT_EQ(read_pnm(name.c_str(), samples.data(), 1, 4, 3).error, k.error) << k.bytes;
    }
}

// -1 for a line that does not hold what the grammar asks for, -10 for a file
// that ends first; on success the stream stands at the first sample.
TEST(ReadPnmHeader, ResultAndStreamPosition)
{
    // The numbers and `next` count only where `want` is 0; the failing rows fill them with zeros
    // that are never compared.
    struct Case { const char *label; std::string bytes; int want; int width, height, maxval, channels; char next; };
    // The parser judges the form of the numbers, not their range: -2, +3 and a maxval of -1 pass
    // here. "P5 7 3\n" gives -1 because its line is there but too short, while "P5\n7 3\n" gives
    // -10 because the maxval line never comes. For a file read by name, both end in the same
    // header error message.
    const Case cases[] = {
        {"multi-line layout", "#c\nP5\n#c\n7 3\n#c\n255\nS", 0, 7, 3, 255, 1, 'S'},
        {"one-line layout", "P6 4 2 65535\nS", 0, 4, 2, 65535, 3, 'S'},
        {"four channels", "P7\n2 2\n255\nS", 0, 2, 2, 255, 4, 'S'},
        {"samples start right after the line feed", "P5\n2 2\n255\n\nS", 0, 2, 2, 255, 1, '\n'},
        {"signed numbers", "P5\n-2 +3\n-1\nS", 0, -2, 3, -1, 1, 'S'},
        {"empty", "", -10, 0, 0, 0, 0, 0},
        {"ends before the size", "P5\n# c\n", -10, 0, 0, 0, 0, 0},
        {"ends before the maxval", "P5\n7 3\n", -10, 0, 0, 0, 0, 0},
        {"magic not in the table", "P3\n7 3\n255\n", -1, 0, 0, 0, 0, 0},
        {"blank magic line", "\nP5\n7 3\n255\n", -1, 0, 0, 0, 0, 0},
        {"height missing", "P5\n7\n255\n", -1, 0, 0, 0, 0, 0},
        {"maxval not a number", "P5\n7 3\nmax\n", -1, 0, 0, 0, 0, 0},
        {"one-line layout without the maxval", "P5 7 3\n", -1, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::FILE *in = std::tmpfile();
        ASSERT_NE(in, nullptr) << c.label;
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), in);
        // A stream that was just written must be repositioned before it is read, and the parser
        // has to start at the first byte.
        std::rewind(in);
        int width = 0, height = 0, maxval = 0, channels = 0;
        EXPECT_EQ(read_pnm_header(in, &width, &height, &maxval, &channels), c.want) << c.label;
        if (c.want == 0) {
            EXPECT_EQ(width, c.width) << c.label;
            EXPECT_EQ(height, c.height) << c.label;
            EXPECT_EQ(maxval, c.maxval) << c.label;
            EXPECT_EQ(channels, c.channels) << c.label;
            // Shows that exactly one line feed is taken after the maxval. In the row with
            // "255\n\nS" the second line feed is already the first sample and must still be in the
            // stream.
            EXPECT_EQ(std::fgetc(in), c.next) << c.label;
        }
        std::fclose(in);
    }
}

class ProbeFrameSize : public ScratchTest {};

// The files end with their headers, so a probe that tried to read samples would fail on them.
// Sizes are compared only when the probe succeeds.
TEST_F(ProbeFrameSize, ReportsSizeAndChannelsOrLeavesThemAlone)
{
    struct Case {
        const char *label;
        std::string bytes;
        int want_width, want_height, want_channels;
        const char *want_message;
    };
    // Marks a row whose probe must fail; it is never compared with a reported size. It has to
    // differ from every real width in the table, where 0 is one of them.
    const int unset = -77;
    const Case cases[] = {
        {"PGM", "P5\n640 480\n255\n", 640, 480, 1, ""},
        {"PPM, one-line layout", "P6 7 5 255\n", 7, 5, 3, ""},
        {"four channels", "P7\n# c\n2 9\n255\n", 2, 9, 4, ""},
        {"the maxval is not tested", "P5\n3 4\n65535\n", 3, 4, 1, ""},
        {"a size below 3 x 3 is reported as it is", "P5\n0 -4\n255\n", 0, -4, 1, ""},
        {"header error", "P5\n\n3 4\n255\n", unset, unset, unset, "PGM file %s header error.\n"},
        {"header cut short", "P6\n3 4\n", unset, unset, unset, "PGM file %s header error.\n"},
    };
    int number = 0;
    for (const Case &c : cases) {
        std::string name = path("probe_" + std::to_string(number++) + ".pnm");
        write_file(name, c.bytes);
        PnmStatus status = probe_pnm(name.c_str());
        EXPECT_EQ(status.error == PnmError::none, c.want_width != unset) << c.label;
        if (status.error == PnmError::none) {
            EXPECT_EQ(status.width, c.want_width) << c.label;
            EXPECT_EQ(status.height, c.want_height) << c.label;
            EXPECT_EQ(status.channels, c.want_channels) << c.label;
        }
        EXPECT_EQ(worded(name.c_str(), status), with_name(c.want_message, name)) << c.label;
    }

    std::string absent = path("absent.pgm");
    PnmStatus status = probe_pnm(absent.c_str());
    EXPECT_EQ(status.error, PnmError::open);
    EXPECT_EQ(worded(absent.c_str(), status), "Cannot open file: " + absent + ".\n");
}

class WritePpm : public ScratchTest {};

// The writer's counterpart of the helper above, chosen by the type of the second argument.
std::string worded(const char *name, WriteError error)
{
    if (error == WriteError::none)
        return "";
    return capture_stdout([&] { say_write_error(name, error); });
}

TEST_F(WritePpm, TwoByOneFrameIsEighteenBytes)
{
    const Plane rgb[6] = {10, 30, 50, 20, 40, 60};
    std::string name = path("two.ppm");
    // Starts as an error, so that the success checked below can only come from the call.
    WriteError result = WriteError::create;
    std::string message = capture_stdout([&] { result = write_ppm(name.c_str(), rgb, 6, 2, 1); });
    EXPECT_EQ(result, WriteError::none);
    EXPECT_EQ(message, "");
    // Twelve header bytes, "P6\n 2 1\n255\n", then the six samples in the order given. The first
    // sample is 10, the same byte as a line feed, and must be written as it is right after the
    // header's own.
    const unsigned char want[] = {0x50, 0x36, 0x0A, 0x20, 0x32, 0x20, 0x31, 0x0A, 0x32,
                                  0x35, 0x35, 0x0A, 0x0A, 0x1E, 0x32, 0x14, 0x28, 0x3C};
    EXPECT_EQ(read_file(name), std::string((const char *)want, sizeof want));
}

TEST_F(WritePpm, HeaderOfA640By480Frame)
{
    std::vector<Plane> rgb(640 * 480 * 3, 7);
    std::string name = path("big.ppm");
    ASSERT_EQ(write_ppm(name.c_str(), rgb.data(), 640 * 3, 640, 480), WriteError::none);
    std::string bytes = read_file(name);
    EXPECT_EQ(bytes.substr(0, 16), "P6\n 640 480\n255\n");
    // 16 header bytes and 921600 samples, 921616 bytes in all.
    EXPECT_EQ(bytes.size(), 16u + 640 * 480 * 3);
}

// Rows are taken `stride` bytes apart, and the padding after each row is
// never written out.
TEST_F(WritePpm, WrittenFrameWithPaddedRowsReadsBackUnchanged)
{
    // A row is 15 sample bytes and 7 of padding, 22 in all.
    const int width = 5, height = 4, stride = 3 * width + 7;
    std::vector<Plane> written(stride * height, untouched), want, read_back(3 * width * height, 0);
    for (int r = 0; r < height; r++)
        for (int i = 0; i < 3 * width; i++) {
            // The cast keeps the low eight bits: row 3, byte 14 is 183 + 182 = 365, stored as 109.
            // At byte 7 the added 255 lowers the value by one, as in row 0, where 91 becomes 90.
            Plane v = (Plane)(r * 61 + i * 13 + (i == 7 ? 255 : 0));
            written[r * stride + i] = v;
            want.push_back(v);
        }
    std::string name = path("round.ppm");
    ASSERT_EQ(write_ppm(name.c_str(), written.data(), stride, width, height), WriteError::none);
    // 12 header bytes and 60 samples make 72. Padding written after each row would add 28 more.
    EXPECT_EQ(read_file(name).size(), std::string("P6\n 5 4\n255\n").size() + want.size());
    PnmStatus status = read_pnm(name.c_str(), read_back.data(), 3, width, height);
    EXPECT_EQ(status.error, PnmError::none);
    EXPECT_EQ(read_back, want);
}

// The directory does not exist, and the writer must not make it: the last check looks for the
// directory itself, not just for the file.
TEST_F(WritePpm, PathThatCannotBeCreated)
{
    const Plane sample[3] = {1, 1, 1};
    std::string name = path("missing/o.ppm");
    WriteError result = write_ppm(name.c_str(), sample, 3, 1, 1);
    EXPECT_EQ(result, WriteError::create);
    EXPECT_EQ(worded(name.c_str(), result), "Cannot create file: " + name + ".\n");
    EXPECT_FALSE(file_exists(name));
    EXPECT_FALSE(file_exists(path("missing")));
}

TEST_F(WritePpm, FullDeviceIsReportedAndNotRemoved)
{
    struct stat before;
    // On Linux this device can be opened but refuses each write for lack of space, which is why
    // the error expected below is the one for writing and not for creating. Where it is absent or
    // not a character device, the test is skipped.
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
        GTEST_SKIP() << "no /dev/full here";
    // With the header the frame is only 48 bytes. A writer that buffers its output may meet the
    // error only when it flushes or closes, and must report it then too.
    std::vector<Plane> rgb(4 * 3 * 3, 9);
    WriteError result = write_ppm("/dev/full", rgb.data(), 12, 4, 3);
    EXPECT_EQ(result, WriteError::write);
    EXPECT_EQ(worded("/dev/full", result), "Cannot write file: /dev/full.\n");
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The same device number as before shows that the node was neither removed nor replaced by a
    // regular file of that name.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// A link to a pipe (or a device, which a test cannot safely stand in for:
// a fault would replace the system's own) is written through: the pipe stays
// a pipe, and no temporary file appears beside it.
TEST_F(WritePpm, LinkToAPipeIsWrittenThrough)
{
    std::vector<Plane> rgb(4 * 3 * 3, 9);
    const std::size_t frame_size = std::string("P6\n 4 3\n255\n").size() + rgb.size();
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_EQ(symlink("pipe", path("to_pipe").c_str()), 0);
    // The read end is open first, so the write neither waits nor fills the
    // pipe's buffer.
    const int read_end = open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(read_end, 0);
    EXPECT_EQ(write_ppm(path("to_pipe").c_str(), rgb.data(), 12, 4, 3), WriteError::none);
    std::string piped(frame_size + 1, '\0');
    const ssize_t got = read(read_end, piped.data(), piped.size());
    close(read_end);
    piped.resize(got > 0 ? (std::size_t)got : 0);
    EXPECT_EQ(piped.size(), frame_size);
    struct stat st;
    ASSERT_EQ(lstat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path().filename().string();
}

// A link of /proc/self/fd whose text names no path (here a file already
// removed from its folder) cannot be replaced from beside its target: the
// frame is written through it, as before links were followed.
TEST_F(WritePpm, LinkNamingNoPathIsWrittenThrough)
{
    std::vector<Plane> rgb(4 * 3 * 3, 9);
    const std::size_t frame_size = std::string("P6\n 4 3\n255\n").size() + rgb.size();
    const int fd = open(path("gone.ppm").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(path("gone.ppm").c_str()), 0);
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(write_ppm(through.c_str(), rgb.data(), 12, 4, 3), WriteError::none);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ((std::size_t)st.st_size, frame_size);
    close(fd);
}

// A regular file whose writing fails part-way must not be left behind as if
// it were a frame.  A file-size limit makes the writes fail; it is set in a
// child process so that nothing else of the tests is limited.
TEST_F(WritePpm, PartlyWrittenRegularFileIsRemoved)
{
    const int width = 64, height = 64;
    std::vector<Plane> rgb(3 * width * height, 200);
    std::string name = path("partial.ppm");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(99);
        _exit((int)write_ppm(name.c_str(), rgb.data(), 3 * width, width, height));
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
