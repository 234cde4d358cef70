/*
 * Runs the tool on generated frame sequences and checks that the number of threads changes nothing
 * but the time taken. A run without the option serves as the reference, and each run with it must
 * match in exit status, in standard output with the time masked, and in every output file. Other
 * tests feed in malformed counts and incomplete command lines, which must end with status 1. The
 * last one compares standard error when it is captured with standard error on a terminal. Input
 * lies in the folder in of the scratch directory, and each test has to fill it before a run that
 * is meant to succeed.
 */
#include <gtest/gtest.h>


#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace {

// Compared with the tool's whole output, so the double spaces, the trailing space and the missing
// line feed all count.
const char USAGE[] =
    "Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
    "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ";

// Directory iteration has no defined order; sorting lets two listings be compared as vectors.
std::vector<std::string> frame_files(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RunThreads : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        fs::create_directory(path("in"));
    }
    // Runs the tool with `options` in front of the positional arguments, into
    // a fresh output folder of its own.
    ToolRun run(const std::vector<std::string> &options, const std::string &out, int first, int last,
                bool truth)
    {
        // An existing folder is no error here and keeps its files, so callers pass a new name for
        // each run.
        fs::create_directory(path(out));
        std::vector<std::string> args = options;
        args.insert(args.end(), {"in/cfa_%03d.pgm", std::to_string(first), std::to_string(last),
                                 out + "/rgb_%03d.ppm"});
        // The true frames are an optional last operand, so it has to be added after the output
        // pattern.
        if (truth)
            args.push_back("in/true_%03d.ppm");
        return run_tool(dir, args);
    }
    // Same standard output (but the time) and the same frame files, byte for
    // byte, as the run into `want`.
    void expect_same_run(const ToolRun &want, const std::string &want_dir, const ToolRun &got,
                         const std::string &got_dir, const std::string &label)
    {
        EXPECT_EQ(got.status, want.status) << label;
        EXPECT_EQ(mask_time(got.output), mask_time(want.output)) << label;
        // The lists are compared first because the loop below visits only the names in the
        // reference folder and would miss an extra file. Contents are compared inside EXPECT_TRUE
        // so that a mismatch prints the file name and not the binary data.
        const std::vector<std::string> frames = frame_files(path(want_dir));
        EXPECT_EQ(frame_files(path(got_dir)), frames) << label;
        for (const std::string &f : frames)
            EXPECT_TRUE(read_file(path(got_dir + "/" + f)) == read_file(path(want_dir + "/" + f)))
                << label << ": " << f << " differs";
    }
};

}  // namespace

TEST_F(RunThreads, SameBytesForEveryThreadCount)
{
    struct Case {
        int width, height, frames;
        bool truth;
    };
    // Odd sizes, a frame smaller than one block row's lag, four frames (every
    // target drained, the last one in the window's last slot), a window that
    // fills and slides, with and without true frames.
    const Case cases[] = {
        {37, 29, 11, true}, {64, 48, 9, false}, {23, 41, 4, true}, {7, 7, 6, false}, {101, 67, 7, true},
    };
    for (const Case &c : cases) {
        const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                                  std::to_string(c.frames) + " frames";
        // Emptied for each case, or frames of a longer sequence would remain: the first case has
        // 11 frames and the second 9.
        fs::remove_all(path("in"));
        fs::create_directory(path("in"));
        ASSERT_TRUE(make_sequence(path("in"), c.width, c.height, c.frames, c.width));
        // Folder names are built from the width alone, so the widths in the table must stay
        // distinct.
        const std::string base = "base" + std::to_string(c.width);
        ToolRun plain = run({}, base, 1, c.frames, c.truth);
        ASSERT_EQ(plain.status, 0) << label << "\n" << plain.output;
        // Makes sure there is something to compare; with an empty reference folder the file loop
        // would pass without checking a frame.
        ASSERT_EQ(frame_files(path(base)).size(), (size_t)c.frames) << label;
        for (const char *n : {"1", "2", "3", "8"}) {
            const std::string out = base + "_j" + n;
            ToolRun threaded = run({"-j", n}, out, 1, c.frames, c.truth);
            expect_same_run(plain, base, threaded, out, label + ", -j " + n);
        }
    }
}

TEST_F(RunThreads, OptionFormsAndEveryCore)
{
    ASSERT_TRUE(make_sequence(path("in"), 29, 23, 5));
    ToolRun plain = run({}, "base", 1, 5, true);
    ASSERT_EQ(plain.status, 0) << plain.output;
    // Covers a value attached to the short option, the long option with a space and with an equals
    // sign, zero, a leading zero, and a repeated option.
    const std::vector<std::vector<std::string>> forms = {
        {"-j2"}, {"--threads", "3"}, {"--threads=4"}, {"-j", "0"}, {"-j", "02"}, {"-j", "8", "-j", "1"},
    };
    int k = 0;
    for (const auto &options : forms) {
        std::string label;
        for (const std::string &o : options)
            label += o + " ";
        // Numbered, because the options themselves contain spaces and equals signs that do not
        // belong in a folder name.
        const std::string out = "form" + std::to_string(k++);
        expect_same_run(plain, "base", run(options, out, 1, 5, true), out, label);
    }
}

TEST_F(RunThreads, MalformedCountIsRefusedBeforeAnything)
{
    ASSERT_TRUE(make_sequence(path("in"), 16, 16, 4));
    // Without a value (-j, --threads alone) they are refused in getopt's
    // words on standard error: tests/driver/options_test.cpp.
    const std::vector<std::vector<std::string>> refused = {
        {"-j", "x", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "-3", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "2x", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", " 2", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "+2", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-jx", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"--threads=", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "99999999999", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
        {"-j", "in/cfa_%03d.pgm", "1", "4", "out/rgb_%03d.ppm"},
    };
    // One folder serves all entries, since it must still be empty after each of them.
    fs::create_directory(path("out"));
    for (const auto &args : refused) {
        std::string label;
        // Brackets make an empty value or a leading space visible in a failure message.
        for (const std::string &a : args)
            label += "[" + a + "] ";
        ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.output.find("number of threads"), std::string::npos) << label << r.output;
        EXPECT_EQ(r.output.find("Start processing"), std::string::npos) << label << r.output;
        EXPECT_EQ(r.output.back(), '\n') << label;
        EXPECT_TRUE(frame_files(path("out")).empty()) << label;
    }
}

TEST_F(RunThreads, UsageTextIsUnchangedAfterTheOption)
{
    // The value of -j must not count as an operand: "-j 2 a 1 4" is five words but only three
    // operands, one short of the four required. No input frames are made, as the tool should stop
    // at the usage text.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"-j", "2"}, {"-j", "2", "a", "1", "4"}, {"--threads=3", "a", "1", "4"}}) {
        ToolRun r = run_tool(dir, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, USAGE);
    }
}

TEST_F(RunThreads, ProgressLineOnlyOnATerminal)
{
    ASSERT_TRUE(make_sequence(path("in"), 33, 25, 6));
    fs::create_directory(path("quiet"));
    fs::create_directory(path("shown"));

    // Both thread counts write into the same two folders, the second replacing the files of the
    // first. The output pattern must stay at index 5 of args, where it is exchanged for the second
    // run.
    for (const char *threads : {"1", "3"}) {
        // Standard error caught (not a terminal): nothing there.
        std::vector<std::string> args = {"-j", threads, "in/cfa_%03d.pgm", "1", "6",
                                         "quiet/rgb_%03d.ppm", "in/true_%03d.ppm"};
        RunOptions caught;
        caught.errors = RunOptions::Errors::capture;
        ToolRun quiet = run_tool(dir, args, caught);
        ASSERT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.errors, "") << "-j " << threads;

        // Standard error on a terminal: the line is drawn, redrawn and cleared,
        // and standard output is the same.
        args[5] = "shown/rgb_%03d.ppm";
        RunOptions terminal;
        terminal.errors = RunOptions::Errors::terminal;
        ToolRun t = run_tool(dir, args, terminal);
        EXPECT_EQ(t.status, 0) << "-j " << threads;
        EXPECT_EQ(mask_time(t.output), mask_time(quiet.output)) << "-j " << threads;
        // Seven counts are expected for six frames, because the line is first drawn at 0 before a
        // frame is done.
        for (int k = 0; k <= 6; k++)
            EXPECT_NE(t.errors.find("Frame " + std::to_string(k) + " of 6"), std::string::npos)
                << "-j " << threads << ", frame " << k << ":\n" << t.errors;
        EXPECT_NE(t.errors.find(" frames/s, "), std::string::npos) << t.errors;
        EXPECT_NE(t.errors.find(" left"), std::string::npos) << t.errors;
        // Redrawn in place: no line feed, and the last thing written clears it.
        EXPECT_EQ(t.errors.find('\n'), std::string::npos) << t.errors;
        // A carriage return to the start of the line, then the terminal sequence that erases from
        // the cursor to the end of the line.
        const std::string clear = "\r\033[K";
        // Must be fatal: with a shorter text the unsigned subtraction below would wrap around and
        // substr would throw.
        ASSERT_GE(t.errors.size(), clear.size());
        EXPECT_EQ(t.errors.substr(t.errors.size() - clear.size()), clear) << "-j " << threads;
        for (const std::string &f : frame_files(path("quiet")))
            EXPECT_TRUE(read_file(path("shown/" + f)) == read_file(path("quiet/" + f))) << f;
    }
}
