// End-to-end runs of the built tool on tiny sequences in a scratch folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace {

// Compared as the tool's whole output, so the trailing space and the missing final newline both
// count.
const std::string usage_text =
    "Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
    "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ";
// The end of a completed run's output once masked() has put X in place of the seconds.
const std::string time_tail = "\n\nTime used: X seconds.\n";

// The report of a run without true frames. The range includes both ends, so finished_lines(n, n)
// gives a single line, which tests use to place an error message between frames.
std::string finished_lines(int first, int last)
{
    std::string lines;
    for (long long n = first; n <= last; n++)  // last may be INT_MAX
        lines += "The " + std::to_string(n) + " th frame finished.\n";
    return lines;
}

// Directory iteration has no set order, so the names are sorted to let tests compare whole lists.
// With the error code passed in, a folder that cannot be opened gives an empty list instead of an
// exception.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(dir, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the name the tool makes from a %03d pattern: 7 becomes "007" and 12 becomes "012". Three
// digits is a minimum width, so longer numbers are not cut.
std::string numbered(const std::string &prefix, int n, const std::string &suffix)
{
    char digits[32];
    std::snprintf(digits, sizeof digits, "%03d", n);
    return prefix + digits + suffix;
}

// The listing files_in() should return for a complete run. It is sorted as text, like that one,
// because text order and number order part ways once numbers outgrow three digits: "o_1000" comes
// before "o_101".
std::vector<std::string> numbered_names(const std::string &prefix, int first, int last, const std::string &suffix)
{
    std::vector<std::string> names;
    for (int n = first; n <= last; n++)
        names.push_back(numbered(prefix, n, suffix));
    std::sort(names.begin(), names.end());
    return names;
}

// Removes each message once from `output`; false when one is missing.
bool remove_messages(std::string &output, const std::vector<std::string> &messages)
{
    for (const std::string &m : messages) {
        size_t at = output.find(m);
        if (at == std::string::npos)
            return false;
        // Only the first occurrence goes. A message printed twice leaves a copy behind, and the
        // caller's comparison of the remaining output then fails.
        output.erase(at, m.size());
    }
    return true;
}

// A run that completes ends with the time line, always with six decimals.
bool ends_with_time_line(const std::string &output)
{
    // Static, so the expression is compiled once for all runs.
    static const std::regex time_line("\n\nTime used: [0-9]+\\.[0-9]{6} seconds\\.\n$");
    return std::regex_search(output, time_line);
}

}  // namespace

// Gives each test a scratch folder with an empty "in" for frames and an empty "out" for results.
// Tool arguments are relative to that folder, while the tests reach the same files through path();
// this is why expected messages say "in/cfa_001.pgm" and not a full path.
class Run : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        fs::create_directory(path("in"));
        fs::create_directory(path("out"));
    }
    ToolRun tool(const std::vector<std::string> &args) { return run_tool(dir, args); }
    // The tool's output with the number of the time line masked.
    std::string masked(const ToolRun &r)
    {
        // Checked before masking, because the digits and their count are gone afterwards. The
        // check is not fatal: the test goes on and still compares the text.
        EXPECT_TRUE(ends_with_time_line(r.output)) << r.output;
        return mask_time(r.output);
    }
    // Fills "in" with numbered CFA frames, cfa_001.pgm onwards, and matching true frames,
    // true_001.ppm onwards. A failed ASSERT leaves only this helper, not the test that called it.
    void sequence(int width, int height, int frames, int seed = 1)
    {
        ASSERT_TRUE(make_sequence(path("in"), width, height, frames, seed));
    }
    // Both names are relative to the scratch folder. An existing target is replaced, where
    // copy_file would otherwise report an error.
    void copy(const std::string &from, const std::string &to)
    {
        fs::copy_file(path(from), path(to), fs::copy_options::overwrite_existing);
    }
};

// None, one and three arguments: the exact match shows that neither the start line nor a time line
// is printed around the usage text.
TEST_F(Run, FewerThanFourArgumentsPrintTheUsageTextOnly)
{
    const std::vector<std::string> cases[] = {
        {},
        {"in/cfa_%03d.pgm"},
        {"in/cfa_%03d.pgm", "1", "8"},
    };
    for (const auto &args : cases) {
        ToolRun r = tool(args);
        EXPECT_EQ(r.status, 1) << args.size() << " arguments";
        EXPECT_EQ(r.output, usage_text) << args.size() << " arguments";
    }
    EXPECT_TRUE(files_in(path("out")).empty());
}

// Refused before any file is looked at: the input folder is empty.
TEST_F(Run, RefusedFrameNumbersAndRanges)
{
    const std::string cfa = "in/cfa_%03d.pgm";
    struct Case { const char *first, *last; std::string want; };
    // The first five rows hold fewer than 4 frames: 5 to 7 is three, a last frame before the first
    // is none, and 2147483645 to 2147483647 is three right at the top of int. The other rows lie
    // one past either end of int, or are too long even for 64 bits, and the message repeats the
    // number as it was typed.
    const Case cases[] = {
        {"5", "7", "Please input at least 4 frames!\n"},
        {"5", "1", "Please input at least 4 frames!\n"},
        {"5", "5", "Please input at least 4 frames!\n"},
        {"2147483647", "-2147483648", "Please input at least 4 frames!\n"},
        {"2147483645", "2147483647", "Please input at least 4 frames!\n"},
        {"1", "2147483648", "Frame number 2147483648 is outside the range of int.\n"},
        {"-2147483649", "1", "Frame number -2147483649 is outside the range of int.\n"},
        {"99999999999999999999", "1", "Frame number 99999999999999999999 is outside the range of int.\n"},
    };
    for (const Case &c : cases) {
        ToolRun r = tool({cfa, c.first, c.last, "out/o_%03d.ppm", "in/true_%03d.ppm"});
        EXPECT_EQ(r.status, 1) << c.first << " to " << c.last;
        // The start line comes out before the refusal, and no time line follows it.
        EXPECT_EQ(r.output, start_line(cfa) + c.want) << c.first << " to " << c.last;
    }
    EXPECT_TRUE(files_in(path("out")).empty());
}

// No frames are made here, yet the message is about the pattern and not about a file that cannot
// be opened, so patterns have to be checked before any input is read. Bad patterns are tried in
// the CFA, output and true-frame positions.
TEST_F(Run, RefusedPatterns)
{
    const std::string cfa = "in/cfa_%03d.pgm", output = "out/o_%03d.ppm", truth = "in/true_%03d.ppm";
    // With "out/" in front and ".ppm" behind, 190 characters leave room for exactly one digit: 4 +
    // 190 + 1 + 4 = 199.
    const std::string x190(190, 'x');
    struct Case {
        std::vector<std::string> args;
        std::string refused;  // the pattern the message names
        // Chooses which of the two refusal messages is expected.
        bool too_long;
    };
    // A pattern is formatted with one int. %s and %n would take that int for a pointer, %ld for a
    // long, %*d and a second %d need a further argument, and a lone % at the end is no complete
    // conversion. In the length rows a single frame can be the one that is too long: of 7 to 10
    // only 10, of -1 to 3 only -1, so neither end of the range may be checked alone.
    const Case cases[] = {
        {{"in/cfa_%s.pgm", "1", "4", output}, "in/cfa_%s.pgm", false},
        {{"in/cfa_%n.pgm", "1", "4", output}, "in/cfa_%n.pgm", false},
        {{cfa, "1", "4", "out/o_%x.ppm"}, "out/o_%x.ppm", false},
        {{cfa, "1", "4", "out/o_%ld.ppm"}, "out/o_%ld.ppm", false},
        {{cfa, "1", "4", "out/o_%*d.ppm"}, "out/o_%*d.ppm", false},
        {{cfa, "1", "4", "out/o_%#d.ppm"}, "out/o_%#d.ppm", false},
        {{cfa, "1", "4", "out/%d_%d.ppm"}, "out/%d_%d.ppm", false},
        {{cfa, "1", "4", "out/o_%"}, "out/o_%", false},
        {{cfa, "1", "4", output, "in/t_%s.ppm"}, "in/t_%s.ppm", false},
        // 4 + 190 + the number + 4 characters: "10" and "-1" make 200.
        {{cfa, "7", "10", "out/" + x190 + "%d.ppm"}, "out/" + x190 + "%d.ppm", true},
        {{cfa, "-1", "3", "out/" + x190 + "%d.ppm"}, "out/" + x190 + "%d.ppm", true},
        {{"in/" + x190 + "%03d.pgm", "1", "4", output}, "in/" + x190 + "%03d.pgm", true},
        {{cfa, "1", "4", output, "in/" + x190 + "x%03dppm"}, "in/" + x190 + "x%03dppm", true},
    };
    for (const Case &c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, 1) << c.refused;
        const std::string start = start_line(c.args[0]);
        if (c.too_long) {
            EXPECT_EQ(r.output, start + "File-name pattern " + c.refused + " gives names longer than 199 characters.\n");
        } else {
            // The wording of the reason is left open: only the text up to the pattern is compared
            // exactly, then the form of what follows.
            const std::string head = start + "File-name pattern " + c.refused + " cannot be used: ";
            EXPECT_EQ(r.output.substr(0, head.size()), head) << c.refused;
            // substr() throws when it starts past the end, so output shorter than the head gives
            // an empty reason, which fails the next check.
            std::string reason = r.output.size() > head.size() ? r.output.substr(head.size()) : "";
            // The first newline must be the last character, with a full stop before it and at
            // least one character before that. This rules out a second line, such as a time line,
            // after the message.
            EXPECT_TRUE(reason.size() > 2 && reason.find('\n') == reason.size() - 1 &&
                        reason.substr(reason.size() - 2) == ".\n")
                << "a one-line reason after the pattern: " << r.output;
        }
    }
    EXPECT_TRUE(files_in(path("out")).empty());
}

// The other side of the limit in RefusedPatterns: 199 characters are accepted, and the file is
// found under its full name, not a shortened one.
TEST_F(Run, NameOf199CharactersIsUsed)
{
    sequence(8, 8, 4);
    const std::string name_pattern = "out/" + std::string(190, 'x') + "%d.ppm";  // 199 for frames 1 to 4
    ToolRun r = tool({"in/cfa_%03d.pgm", "1", "4", name_pattern});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(masked(r), start_line("in/cfa_%03d.pgm") + finished_lines(1, 4) + time_tail);
    EXPECT_EQ(files_in(path("out")).size(), 4u);
    EXPECT_TRUE(file_exists(path("out/" + std::string(190, 'x') + "4.ppm")));
}

// The first frame sets the size of the run, so a header that gives no usable size ends it with
// status 1 before any output is created. FirstFramesThatCannotBeReadAreZeros covers a first frame
// whose size is readable but whose samples are refused; that run goes on.
TEST_F(Run, FirstFrameThatCannotBeUsed)
{
    sequence(8, 8, 4);
    struct Case { const char *label; std::string bytes; std::string want; };
    // 2 x 5 and 5 x 2 test each side against the minimum of 3 by itself. In the last row each side
    // fits in an int, but their product, 4 * 10^18, is far beyond 32 bits, so the size has to be
    // refused without wrapping to a small number.
    const Case cases[] = {
        {"missing", "", "Cannot open file: in/cfa_001.pgm.\n"},
        {"no header", "garbage\n", "PGM file in/cfa_001.pgm header error.\n"},
        {"blank line in the header", "P5\n\n8 8\n255\n", "PGM file in/cfa_001.pgm header error.\n"},
        {"2 columns", pgm_bytes(2, 5, std::vector<unsigned char>(10, 9)),
         "Frame size 2 x 5 of in/cfa_001.pgm is below 3 x 3.\n"},
        {"2 rows", pgm_bytes(5, 2, std::vector<unsigned char>(10, 9)),
         "Frame size 5 x 2 of in/cfa_001.pgm is below 3 x 3.\n"},
        {"0 x 0", "P5\n0 0\n255\n", "Frame size 0 x 0 of in/cfa_001.pgm is below 3 x 3.\n"},
        {"negative width", "P5 -3 4 255\n", "Frame size -3 x 4 of in/cfa_001.pgm is below 3 x 3.\n"},
        {"too large to allocate", "P5\n2000000000 2000000000\n255\n",
         "Frame size 2000000000 x 2000000000 of in/cfa_001.pgm is too large.\n"},
    };
    for (const Case &c : cases) {
        // Empty bytes stand for a missing file. Each case replaces or removes the same frame, so
        // nothing has to be restored between them.
        if (c.bytes.empty())
            fs::remove(path("in/cfa_001.pgm"));
        else
            write_file(path("in/cfa_001.pgm"), c.bytes);
        ToolRun r = tool({"in/cfa_%03d.pgm", "1", "4", "out/o_%03d.ppm"});
        EXPECT_EQ(r.status, 1) << c.label;
        EXPECT_EQ(r.output, start_line("in/cfa_%03d.pgm") + c.want) << c.label;
        EXPECT_TRUE(files_in(path("out")).empty()) << c.label;
    }
}

// Only a fifth argument whose last three characters are "ppm" names true
// frames; arguments after the fifth are ignored.
TEST_F(Run, FifthArgument)
{
    sequence(12, 12, 4);
    // Copies such as in/t001ppm have no dot before "ppm", for the case below showing that only the
    // last three characters matter.
    for (int n = 1; n <= 4; n++)
        copy(numbered("in/true_", n, ".ppm"), numbered("in/t", n, "ppm"));
    const std::string cfa = "in/cfa_%03d.pgm";
    const std::string unmeasured = start_line(cfa) + finished_lines(1, 4) + time_tail;
    ToolRun measured = tool({cfa, "1", "4", "out/o_%03d.ppm", "in/true_%03d.ppm"});
    ASSERT_EQ(measured.status, 0);
    // Without PSNR values in this run, the cases that expect a measurement would be compared with
    // a report that has none.
    ASSERT_NE(measured.output.find("PSNR_R"), std::string::npos);
    const std::string reference_frame = read_file(path("out/o_001.ppm"));

    struct Case { std::vector<std::string> extra; bool measures; };
    // The test is case-sensitive and looks at the end only, so ".PPM" and ".ppm.txt" do not count.
    // "pm" is shorter than the three characters compared.
    const Case cases[] = {
        {{}, false},
        {{"in/true_%03d.PPM"}, false},
        {{"in/true_%03d.ppm.txt"}, false},
        {{"in/true_%03d.pp"}, false},
        {{"pm"}, false},
        {{"in/t%03dppm"}, true},
        {{"in/true_%03d.ppm", "extra", "more"}, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {cfa, "1", "4", "out/o_%03d.ppm"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // Emptied for each case, so that a frame left by the previous run cannot pass for this
        // one's.
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        ToolRun r = tool(args);
        std::string label = c.extra.empty() ? "four arguments" : c.extra[0];
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(masked(r), c.measures ? mask_time(measured.output) : unmeasured) << label;
        // Measuring must not change the picture: the frame is the same with and without true
        // frames.
        EXPECT_EQ(read_file(path("out/o_001.ppm")), reference_frame) << label;
    }
}

// Frames processed while reading end their PSNR line with a full stop, those
// processed after the input has ended do not; the means follow.
TEST_F(Run, ReportOfFourAndOfTwelveFrames)
{
    sequence(16, 16, 12);
    const std::string cfa = "in/cfa_%03d.pgm";
    const std::string value = "([0-9]+\\.[0-9]{3})";
    // Groups: 1 is the frame number, 2 to 4 the three values, 5 the full stop or nothing. The
    // newline stands in front of each line, not behind it.
    const std::regex psnr_line("\n The (-?[0-9]+) th frame: PSNR_R = " + value + ", PSNR_G = " + value +
                               ", PSNR_B = " + value + "(\\.?)");
    const std::regex means_line("^\n\nThe means: PSNR_R = " + value + ", PSNR_G = " + value + ", PSNR_B = " + value +
                                "\n");

    // The last four frames are processed after the input has ended, so loop_lines is last - 4:
    // none of 4, 1 of 5, 8 of 12.
    struct Case { int last, loop_lines; };
    const Case cases[] = {{4, 0}, {5, 1}, {12, 8}};
    for (const Case &c : cases) {
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        ToolRun r = tool({cfa, "1", std::to_string(c.last), "out/o_%03d.ppm", "in/true_%03d.ppm"});
        EXPECT_EQ(r.status, 0) << c.last << " frames";
        std::string rest = masked(r);
        ASSERT_EQ(rest.substr(0, start_line(cfa).size()), start_line(cfa));
        rest = rest.substr(start_line(cfa).size());

        double sums[3] = {0, 0, 0};
        for (int n = 1; n <= c.last; n++) {
            std::smatch m;
            // match_continuous ties each match to the start of what is left, so stray text between
            // two lines fails instead of being skipped.
            ASSERT_TRUE(std::regex_search(rest, m, psnr_line, std::regex_constants::match_continuous))
                << "frame " << n << " of " << c.last << ": " << rest;
            EXPECT_EQ(m[1].str(), std::to_string(n));
            EXPECT_EQ(m[5].str(), n <= c.loop_lines ? "." : "") << "frame " << n << " of " << c.last;
            for (int k = 0; k < 3; k++)
                sums[k] += std::atof(m[2 + k].str().c_str());
            // The rest is copied out before the old string is replaced. m refers to that old
            // string, so it must not be read after this.
            rest = m.suffix();
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(rest, m, means_line)) << rest;
        // The mean of the printed values can be off by 0.0005 and the printed mean by another
        // 0.0005; 0.0011 leaves a little over the sum.
        for (int k = 0; k < 3; k++)  // each printed value is off by at most 0.0005
            EXPECT_NEAR(std::atof(m[1 + k].str().c_str()), sums[k] / c.last, 0.0011) << c.last << " frames";
        EXPECT_EQ(m.suffix().str(), time_tail);
        EXPECT_EQ(files_in(path("out")), numbered_names("o_", 1, c.last, ".ppm"));
        // The tool writes a space before the width. These 14 bytes and 16 * 16 * 3 = 768 samples
        // make a file of 782.
        const std::string header = "P6\n 16 16\n255\n";
        EXPECT_EQ(read_file(path("out/o_001.ppm")).size(), header.size() + 16 * 16 * 3);
        EXPECT_EQ(read_file(path(numbered("out/o_", c.last, ".ppm"))).substr(0, header.size()), header);
    }

    // The same twelve frames without true frames: every frame gets a "finished" line, whether
    // processed during or after reading, and no means are printed.
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    ToolRun r = tool({cfa, "1", "12", "out/o_%03d.ppm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(masked(r), start_line(cfa) + finished_lines(1, 12) + time_tail);
    EXPECT_EQ(files_in(path("out")), numbered_names("o_", 1, 12, ".ppm"));
}

// Names are formatted with the sign; a frame's output does not depend on its
// number.
TEST_F(Run, NegativeFrameNumbersAndIntMax)
{
    sequence(8, 8, 6);
    // The reference output for frames 1 to 6; the runs below read the same pictures under other
    // numbers.
    ToolRun plain = tool({"in/cfa_%03d.pgm", "1", "6", "out/o_%03d.ppm"});
    ASSERT_EQ(plain.status, 0);
    // Frames 1 to 6 become -3 to 2, a range that crosses zero.
    for (int n = 1; n <= 6; n++)
        copy(numbered("in/cfa_", n, ".pgm"), "in/cfa_" + std::to_string(n - 4) + ".pgm");
    // Frames 1 to 4 become 2147483644 to 2147483647. The largest sum is exactly INT_MAX, so the
    // addition does not overflow.
    for (int n = 1; n <= 4; n++)
        copy(numbered("in/cfa_", n, ".pgm"), "in/big_" + std::to_string(2147483643 + n) + ".pgm");

    fs::create_directory(path("neg"));
    ToolRun negative = tool({"in/cfa_%d.pgm", "-3", "2", "neg/n_%+d.ppm"});
    EXPECT_EQ(negative.status, 0);
    EXPECT_EQ(masked(negative), start_line("in/cfa_%d.pgm") + finished_lines(-3, 2) + time_tail);
    // In text order: '+' sorts before '-', and %+d writes zero as "+0".
    const std::vector<std::string> want_names = {"n_+0.ppm", "n_+1.ppm", "n_+2.ppm", "n_-1.ppm", "n_-2.ppm", "n_-3.ppm"};
    EXPECT_EQ(files_in(path("neg")), want_names);
    for (int n = 1; n <= 6; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "neg/n_%+d.ppm", n - 4);
        EXPECT_EQ(read_file(path(name)), read_file(path(numbered("out/o_", n, ".ppm")))) << name;
    }

    // The last frame may be INT_MAX.
    fs::create_directory(path("big"));
    // Four frames, the fewest allowed, ending where an int counter cannot be stepped once more.
    ToolRun big = tool({"in/big_%d.pgm", "2147483644", "2147483647", "big/b_%d.ppm"});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(masked(big), start_line("in/big_%d.pgm") + finished_lines(2147483644, 2147483647) + time_tail);
    EXPECT_EQ(files_in(path("big")).size(), 4u);
    EXPECT_TRUE(file_exists(path("big/b_2147483647.ppm")));
}

// A frame that cannot be read leaves its plane as it was: the previous frame's
// samples, with what was read in front.  The run then goes on exactly as if
// the file had held those samples.
TEST_F(Run, LaterFramesThatCannotBeRead)
{
    sequence(8, 8, 5);
    const std::string cfa = "in/cfa_%03d.pgm";
    const std::vector<std::string> args = {cfa, "1", "5", "out/o_%03d.ppm", "in/true_%03d.ppm"};
    // Shows that the untouched sequence runs, so a failure in a case below comes from its faulty
    // file.
    ToolRun intact = tool(args);
    ASSERT_EQ(intact.status, 0);
    const std::string header = "P5\n8 8\n255\n";
    const std::string frame2 = read_file(path("in/cfa_002.pgm")), frame3 = read_file(path("in/cfa_003.pgm"));
    const std::string frame4 = read_file(path("in/cfa_004.pgm"));
    // The cases cut frames at header.size(), which is only right if the generated files start with
    // this very header.
    ASSERT_EQ(frame3.substr(0, header.size()), header);

    struct Case {
        const char *label;
        std::string bad_file, bad_bytes;  // what the faulty run reads
        std::string same_file, same_bytes;  // what a run without the fault would need to read
        // What the faulty run prints beyond the other one; with these removed, the two outputs
        // must be equal.
        std::vector<std::string> messages;
    };
    std::string short_frame3 = frame3.substr(0, frame3.size() - 1);
    // 63 of the 64 samples are read from the file, and the last keeps the value it had from frame
    // 2.
    std::string patched_frame3 = short_frame3 + frame2.back();
    // A wrong size, channel count or maxval, or a missing file, leaves the whole previous frame in
    // place: frame 2 for a bad frame 3, frame 4 for a missing frame 5. Only the short file mixes
    // two frames. True frames follow the same rule with the previous true frame.
    const Case cases[] = {
        {"CFA frame of another width", "in/cfa_003.pgm", pgm_bytes(10, 8, std::vector<unsigned char>(80, 50)),
         "in/cfa_003.pgm", frame2,
         {"File in/cfa_003.pgm is 10 x 8 with 1 channel(s); this run needs 8 x 8 with 1.\n"}},
        {"PPM as CFA frame", "in/cfa_003.pgm", read_file(path("in/true_003.ppm")), "in/cfa_003.pgm", frame2,
         {"File in/cfa_003.pgm is 8 x 8 with 3 channel(s); this run needs 8 x 8 with 1.\n"}},
        {"CFA frame one byte short", "in/cfa_003.pgm", short_frame3, "in/cfa_003.pgm", patched_frame3,
         {"\nReading in/cfa_003.pgm error.\n"}},
        {"CFA frame with maxval 65535", "in/cfa_004.pgm", "P5\n8 8\n65535\n" + frame4.substr(header.size()),
         "in/cfa_004.pgm", read_file(path("in/cfa_003.pgm")), {"Format error.\n"}},
        {"missing CFA frame", "in/cfa_005.pgm", "", "in/cfa_005.pgm", frame4, {"Cannot open file: in/cfa_005.pgm.\n"}},
        {"PGM as true frame", "in/true_004.ppm", frame4, "in/true_004.ppm", read_file(path("in/true_003.ppm")),
         {"File in/true_004.ppm is 8 x 8 with 1 channel(s); this run needs 8 x 8 with 3.\n"}},
    };
    for (const Case &c : cases) {
        // Kept so the file can be put back at the end of the case. In each case same_file is also
        // bad_file, so that one write undoes both changes.
        const std::string original = read_file(path(c.bad_file));
        if (c.bad_bytes.empty())
            fs::remove(path(c.bad_file));
        else
            write_file(path(c.bad_file), c.bad_bytes);
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        ToolRun faulty = tool(args);
        // Moved aside because the second run writes to "out" under the same names.
        fs::rename(path("out"), path("faulty"));

        write_file(path(c.same_file), c.same_bytes);
        fs::create_directory(path("out"));
        ToolRun same = tool(args);

        EXPECT_EQ(faulty.status, 0) << c.label;
        std::string rest = faulty.output;
        EXPECT_TRUE(remove_messages(rest, c.messages)) << c.label << ": " << faulty.output;
        EXPECT_EQ(mask_time(rest), masked(same)) << c.label;
        EXPECT_EQ(files_in(path("faulty")), numbered_names("o_", 1, 5, ".ppm")) << c.label;
        for (int n = 1; n <= 5; n++)
            EXPECT_EQ(read_file(path(numbered("faulty/o_", n, ".ppm"))), read_file(path(numbered("out/o_", n, ".ppm"))))
                << c.label << ", frame " << n;
        fs::remove_all(path("faulty"));
        write_file(path(c.bad_file), original);
    }
}

// All planes start zeroed: a first CFA or true frame that cannot be read is
// taken as a frame of zeros.
TEST_F(Run, FirstFramesThatCannotBeReadAreZeros)
{
    sequence(12, 12, 4);
    const std::vector<std::string> args = {"in/cfa_%03d.pgm", "1", "4", "out/o_%03d.ppm", "in/true_%03d.ppm"};
    const std::string cfa1 = read_file(path("in/cfa_001.pgm"));
    const std::string header = "P5\n12 12\n255\n";
    ASSERT_EQ(cfa1.substr(0, header.size()), header);

    // A maxval no frame can have: the run stays at 8 bits and refuses the frame.
    write_file(path("in/cfa_001.pgm"), "P5\n12 12\n70000\n" + cfa1.substr(header.size()));
    // The first true frame fails as well, so both kinds of plane are tested in one run.
    fs::remove(path("in/true_001.ppm"));
    ToolRun faulty = tool(args);
    fs::rename(path("out"), path("faulty"));

    // The same start written out as files: 12 * 12 = 144 zero samples for the CFA frame and 144 *
    // 3 = 432 for the true frame.
    write_file(path("in/cfa_001.pgm"), pgm_bytes(12, 12, std::vector<unsigned char>(144, 0)));
    write_file(path("in/true_001.ppm"), "P6\n12 12\n255\n" + std::string(432, '\0'));
    fs::create_directory(path("out"));
    ToolRun zeros = tool(args);

    EXPECT_EQ(faulty.status, 0);
    std::string rest = faulty.output;
    // Both messages have to appear; the rest of the report, PSNR values included, must equal that
    // of the run on real zero frames.
    EXPECT_TRUE(remove_messages(rest, {"Format error.\n", "Cannot open file: in/true_001.ppm.\n"})) << faulty.output;
    EXPECT_EQ(mask_time(rest), masked(zeros));
    for (int n = 1; n <= 4; n++)
        EXPECT_EQ(read_file(path(numbered("faulty/o_", n, ".ppm"))), read_file(path(numbered("out/o_", n, ".ppm"))))
            << "frame " << n;
}

// An output that cannot be written is named, the other frames are written
// under their own numbers, and the run ends with status 1.
TEST_F(Run, OutputsThatCannotBeWritten)
{
    sequence(8, 8, 5);
    const std::string cfa = "in/cfa_%03d.pgm";
    ToolRun intact = tool({cfa, "1", "5", "out/o_%03d.ppm"});
    ASSERT_EQ(intact.status, 0);

    // There is no folder out3, so with the number in the folder name only frame 3 fails.
    for (int n : {1, 2, 4, 5})
        fs::create_directory(path("out" + std::to_string(n)));
    ToolRun gap = tool({cfa, "1", "5", "out%d/o.ppm"});
    EXPECT_EQ(gap.status, 1);
    // The error follows the "finished" line of its own frame, and the run still goes on to its
    // time line.
    EXPECT_EQ(masked(gap), start_line(cfa) + finished_lines(1, 3) + "Cannot create file: out3/o.ppm.\n" +
                               finished_lines(4, 5) + time_tail);
    for (int n : {1, 2, 4, 5})
        EXPECT_EQ(read_file(path("out" + std::to_string(n) + "/o.ppm")), read_file(path(numbered("out/o_", n, ".ppm"))))
            << "frame " << n;
    // The tool does not create folders for its output.
    EXPECT_FALSE(file_exists(path("out3")));

    ToolRun missing = tool({cfa, "1", "4", "missing/o_%03d.ppm"});
    EXPECT_EQ(missing.status, 1);
    std::string want = start_line(cfa);
    // Each frame is tried and reported separately; the first failure does not end the run.
    for (int n = 1; n <= 4; n++)
        want += finished_lines(n, n) + numbered("Cannot create file: missing/o_", n, ".ppm.\n");
    EXPECT_EQ(masked(missing), want + time_tail);
    EXPECT_FALSE(file_exists(path("missing")));

    struct stat device;
    // /dev/full can be opened, but writing to it fails for lack of space, which tests the write
    // error apart from the create error. Systems without this device skip the part. The name has
    // no conversion, so all four frames go to it.
    if (stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode)) {
        ToolRun full = tool({cfa, "1", "4", "/dev/full"});
        EXPECT_EQ(full.status, 1);
        want = start_line(cfa);
        for (int n = 1; n <= 4; n++)
            want += finished_lines(n, n) + "Cannot write file: /dev/full.\n";
        EXPECT_EQ(masked(full), want + time_tail);
        // The failed output must not be deleted or replaced by a regular file: the device has to
        // be there still.
        ASSERT_EQ(stat("/dev/full", &device), 0);
        EXPECT_TRUE(S_ISCHR(device.st_mode));
    }
}

// Recorded runs of the whole pipeline, a spatial-only size and one that is
// refined: standard output (time masked), status and every output frame.
TEST_F(Run, MatchesRecordedRuns)
{
    // Each folder here is one recording: "in", "args", "status", "stdout" and the frames in
    // "expected".
    const std::string fixtures = std::string(CORVANE_FIXTURES) + "/runs";
    std::vector<std::string> names = files_in(fixtures);
    // files_in() gives an empty list for a folder it cannot open, so without this a wrong fixture
    // path would pass with nothing compared.
    ASSERT_FALSE(names.empty());
    for (const std::string &name : names) {
        const std::string recorded = fixtures + "/" + name;
        const std::string work = path(name);
        fs::create_directories(work + "/out");
        // The recorded input is linked, not copied, so the relative names in "args" work from the
        // scratch folder while output goes to a fresh "out" there.
        fs::create_directory_symlink(recorded + "/in", work + "/in");
        std::vector<std::string> args;
        std::string args_text = read_file(recorded + "/args");
        // One argument per line. A newline at the end adds no empty argument, and a last line
        // without one is still taken, since substr() stops at the end of the text.
        for (size_t at = 0; at < args_text.size();) {
            size_t end = args_text.find('\n', at);
            args.push_back(args_text.substr(at, end - at));
            at = end == std::string::npos ? args_text.size() : end + 1;
        }
        ToolRun r = run_tool(work, args);
        EXPECT_EQ(r.status, std::atoi(read_file(recorded + "/status").c_str())) << name;
        EXPECT_EQ(mask_time(r.output), mask_time(read_file(recorded + "/stdout"))) << name;
        std::vector<std::string> expected = files_in(recorded + "/expected");
        // Comparing the lists first also catches extra frames, which the loop over the expected
        // ones would not see.
        EXPECT_EQ(files_in(work + "/out"), expected) << name;
        // Compared inside EXPECT_TRUE, so a difference prints the frame's name and not the binary
        // contents of both files.
        for (const std::string &frame : expected)
            EXPECT_TRUE(read_file(work + "/out/" + frame) == read_file(recorded + "/expected/" + frame))
                << name << ": " << frame << " differs";
    }
}
