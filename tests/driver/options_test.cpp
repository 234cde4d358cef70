// The command line's GNU conventions, through the built tool: option forms,
// options among the operands, negative frame numbers and "-", refusals in
// getopt's words, -h, the usage text, and a fifth operand that is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "driver/options.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tool in a scratch directory and compares its exit status, standard output,
// standard error and output frames with a reference run or with exact texts. The fixture generates
// six small frames for each test, and fresh() empties an output folder before a run so that
// frames() reads what that run wrote. The last test calls the parser directly, twice in one
// process, to show that nothing carries over between calls.
const std::string TRY = "Try 'corvane --help' for more information.\n";
// Ends in a space and no newline; the usage check compares the whole of standard output with it,
// so both details count.
const std::string USAGE = "Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
                          "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ";

class CommandLine : public ScratchTest {
protected:
    void SetUp() override
    {
        // The base class goes first because the sequence is written into its scratch directory. A
        // fatal failure here makes the test body be skipped, so no test runs on missing input.
        ScratchTest::SetUp();
        ASSERT_TRUE(make_sequence(dir, 20, 14, 6));
    }

    // Captures standard error apart from standard output, so that tests can compare each exactly.
    // An empty input leaves stdin_data unset.
    ToolRun run(const std::vector<std::string> &args, const std::string &input = "",
                std::vector<std::pair<std::string, std::string>> env = {})
    {
        RunOptions options;
        options.env = std::move(env);
        options.errors = RunOptions::Errors::capture;
        if (!input.empty())
            options.stdin_data = input;
        return run_tool(dir, args, options);
    }

    // The output frames of `folder`, all in one string.
    std::string frames(const std::string &folder, int first = 1, int last = 6) const
    {
        // The bar after each frame marks its end, so bytes moved from one frame to the next would
        // change the string. Both first and last are included, and first may be negative.
        std::string all;
        for (int n = first; n <= last; n++)
            all += read_file(path(folder + "/" + frame_file("o", n, "ppm"))) + "|";
        return all;
    }

    std::string fresh(const std::string &folder)
    {
        // Clearing the folder keeps frames of an earlier run from passing for those of the next.
        // The returned pattern is relative to the scratch directory, where the removal uses the
        // full path.
        fs::remove_all(path(folder));
        fs::create_directory(path(folder));
        return folder + "/o_%03d.ppm";
    }
};

// Every spelling and every place of the same options makes the same run.
TEST_F(CommandLine, FormsAndPlacesMakeTheSameRun)
{
    const ToolRun reference = run({"--layout", "RGGB", "-j", "3", "cfa_%03d.pgm", "1", "6", fresh("ref"),
                                   "true_%03d.ppm"});
    ASSERT_EQ(reference.status, 0) << reference.output;
    const std::string want = frames("ref");
    // OUT is a placeholder, replaced just before each run. The forms cover attached and separate
    // values, layout names in any case, the unique abbreviation --lay, options between and after
    // operands, and a repeated -j.
    const std::vector<std::vector<std::string>> forms = {
        {"--layout=rggb", "-j3", "cfa_%03d.pgm", "1", "6", "OUT", "true_%03d.ppm"},
        {"cfa_%03d.pgm", "1", "6", "OUT", "true_%03d.ppm", "--layout", "rggb", "-j", "3"},
        {"cfa_%03d.pgm", "--threads=3", "1", "6", "--layout", "Rggb", "OUT", "true_%03d.ppm"},
        {"--threads", "3", "cfa_%03d.pgm", "1", "6", "OUT", "true_%03d.ppm", "--lay=RGGB"},
        {"-j", "1", "cfa_%03d.pgm", "1", "6", "OUT", "-j8", "true_%03d.ppm", "--layout", "rggb", "-j", "3"},
    };
    // Taken by value, since the placeholder is overwritten in the copy while forms stays const.
    for (std::vector<std::string> args : forms) {
        for (std::string &a : args)
            if (a == "OUT")
                a = fresh("out");
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mask_time(r.output), mask_time(reference.output));
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(frames("out"), want);
    }
    // A script means the same whatever POSIXLY_CORRECT says.
    const ToolRun posix = run({"cfa_%03d.pgm", "1", "6", fresh("out"), "true_%03d.ppm", "--layout", "rggb", "-j3"},
                              "", {{"POSIXLY_CORRECT", "1"}});
    // With this variable set, GNU getopt normally stops at the first operand, which would make
    // --layout, rggb and -j3 operands too. Matching the reference shows they were still taken as
    // options.
    EXPECT_EQ(mask_time(posix.output), mask_time(reference.output));
    EXPECT_EQ(frames("out"), want);
}

// A word of '-' and digits is a frame number wherever it stands, '-' alone
// is standard input or output, and after "--" nothing is an option.
TEST_F(CommandLine, NegativeNumbersAndDashAreOperands)
{
    char name[32];
    // Frames -3 to 2 are copies of frames 1 to 6, since n + 4 gives 1 for -3 and 6 for 2. The sign
    // counts towards the width of %03d, so -3 becomes neg_-03.pgm.
    for (int n = -3; n <= 2; n++) {
        std::snprintf(name, sizeof name, "neg_%03d.pgm", n);
        fs::copy_file(path(frame_file("cfa", n + 4, "pgm")), path(name));
    }
    const ToolRun reference = run({"cfa_%03d.pgm", "1", "6", fresh("ref")});
    ASSERT_EQ(reference.status, 0);
    const std::string want = frames("ref");
    // The third form puts -3 directly before -j2, so a number and an option that both start with a
    // dash must be told apart. In the last, the double dash ends the options and -3 is still an
    // operand.
    const std::vector<std::vector<std::string>> forms = {
        {"neg_%03d.pgm", "-3", "2", "OUT"},
        {"-j", "2", "neg_%03d.pgm", "-3", "2", "OUT", "-j", "1"},
        {"neg_%03d.pgm", "-3", "-j2", "2", "OUT"},
        {"--", "neg_%03d.pgm", "-3", "2", "OUT"},
    };
    for (std::vector<std::string> args : forms) {
        for (std::string &a : args)
            if (a == "OUT")
                a = fresh("out");
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        // Only the start of the report is checked, as its pattern differs from the reference's.
        // The frames can be compared in full because the input samples are the same.
        EXPECT_EQ(r.output.rfind(start_line("neg_%03d.pgm"), 0), 0u) << r.output;
        EXPECT_EQ(frames("out", -3, 2), want);
    }
    // The frames through standard input and output, with options after them.
    std::string stream;
    // The input is the six PGM files end to end, with nothing between them.
    for (int n = 1; n <= 6; n++)
        stream += read_file(path(frame_file("cfa", n, "pgm")));
    const ToolRun piped = run({"-", "1", "6", "-", "-j", "2"}, stream);
    EXPECT_EQ(piped.status, 0) << piped.errors;
    std::string joined;
    for (int n = 1; n <= 6; n++)
        joined += read_file(path("ref/" + frame_file("o", n, "ppm")));
    // Equality with the bare frames also shows that no report text is mixed into standard output
    // when the frames go there.
    EXPECT_EQ(piped.output, joined);
}

// Refused in getopt's words on standard error, before anything is read or
// written; the table of what a user mistypes.
TEST_F(CommandLine, UnknownOptionsAndMissingValuesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string errors;
    };
    // An abbreviation that fits one option is reported under its full name, as --thr is under
    // --threads, while --max fits two and is refused even with a value after it. A missing value
    // is worded differently for the long and short forms.
    const Case cases[] = {
        {{"--layot", "rggb", "cfa_%03d.pgm", "1", "12", "o_%03d.ppm"}, "corvane: unrecognized option '--layot'\n"},
        {{"cfa_%03d.pgm", "1", "6", "o_%03d.ppm", "--layot=rggb"},
         "corvane: unrecognized option '--layot=rggb'\n"},
        {{"-x", "cfa_%03d.pgm", "1", "6", "o_%03d.ppm"}, "corvane: invalid option -- 'x'\n"},
        {{"cfa_%03d.pgm", "1", "6", "o_%03d.ppm", "--layout"}, "corvane: option '--layout' requires an argument\n"},
        {{"-j", "2", "--kernels"}, "corvane: option '--kernels' requires an argument\n"},
        {{"--develop", "--depth-out"}, "corvane: option '--depth-out' requires an argument\n"},
        {{"--max-value"}, "corvane: option '--max-value' requires an argument\n"},
        {{"--thr"}, "corvane: option '--threads' requires an argument\n"},
        {{"-j"}, "corvane: option requires an argument -- 'j'\n"},
        {{"cfa_%03d.pgm", "1", "6", "o_%03d.ppm", "-j"}, "corvane: option requires an argument -- 'j'\n"},
        {{"--develop=yes", "cfa_%03d.pgm", "1", "6", "o_%03d.ppm"},
         "corvane: option '--develop' doesn't allow an argument\n"},
        {{"--max", "9", "cfa_%03d.pgm", "1", "6", "o_%03d.ppm"},
         "corvane: option '--max' is ambiguous; possibilities: '--max-samples' '--max-value'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Counts the entries directly in the scratch directory; the default-constructed iterator
        // is the end. The output pattern has no folder, so a frame written in spite of the refusal
        // would raise the count.
        const auto count = [this] { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
        const auto before = count();
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors, c.errors + TRY);
        EXPECT_EQ(count(), before);
    }
}

TEST_F(CommandLine, HelpUsageAndIgnoredFifthOperand)
{
    const ToolRun help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    // The leading newline in each text ties it to the start of a line in the help.
    for (const char *line : {"\n  -h, --help          prints this text and exits\n", "\n  --max-value M       ",
                             "\n  --bits B            the same as --max-value 2^B - 1 (1 to 16)\n",
                             "\n  -j N, --threads N   threads in all"})
        EXPECT_NE(help.output.find(line), std::string::npos) << line;
    // The second form has one operand, too few for a run, yet -h still prints the help with status
    // 0.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-h"}, {"cfa_%03d.pgm", "-h"}}) {
        const ToolRun h = run(args);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.output, help.output);
    }

    // Fewer than four operands: the usage text alone on standard output.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"cfa_%03d.pgm", "1", "6"}, {"-j", "2"}, {"--", "--help"}}) {
        // After the double dash, --help is an ordinary operand, so that case has one operand and
        // gets the usage text instead of the help.
        SCOPED_TRACE(::testing::PrintToString(args));
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, USAGE);
        EXPECT_EQ(r.errors, TRY);
    }

    // A fifth operand that names no true frames: the run as without it.
    const ToolRun plain = run({"cfa_%03d.pgm", "1", "6", fresh("ref")});
    ASSERT_EQ(plain.status, 0);
    // The ppm ending is matched in lower case, so PPM is turned down just as jpg is. Either way
    // the run succeeds and the notice goes to standard error, leaving the report unchanged.
    for (const char *fifth : {"truth_%03d.PPM", "truth_%03d.jpg"}) {
        const ToolRun r = run({"cfa_%03d.pgm", "1", "6", fresh("out"), fifth});
        EXPECT_EQ(r.status, 0) << fifth;
        EXPECT_EQ(mask_time(r.output), mask_time(plain.output)) << fifth;
        EXPECT_EQ(r.errors, std::string("corvane: '") + fifth +
                                "' is no true-frame pattern (it must end in ppm, .png, .tif or .tiff); no PSNR is measured.\n");
        EXPECT_EQ(frames("out"), frames("ref")) << fifth;
    }
}

// The fuzz target runs the command line many times in one process: each
// parse starts afresh.
TEST(OptionsParse, EachParseStartsAfresh)
{
    // The first line sets --bits and has no true frames, the second the reverse, so a value left
    // over from the first parse would show in the second.
    std::vector<std::vector<std::string>> lines = {
        {"corvane", "a_%d.pgm", "-3", "0", "o_%d.ppm", "-j2", "--bits", "12"},
        {"corvane", "-j", "3", "b_%d.pgm", "1", "4", "o_%d.ppm", "t_%d.ppm"},
    };
    std::vector<::Options> parsed(lines.size());
    for (size_t k = 0; k < lines.size(); k++) {
        // The argument array lasts for one pass, but the words belong to lines, which outlives the
        // checks below. Pointers into the words therefore remain valid.
        std::vector<char *> argv;
        for (std::string &word : lines[k])
            argv.push_back(word.data());
        // Mirrors what main receives: a null pointer follows the last argument and is not included
        // in the count.
        argv.push_back(nullptr);
        EXPECT_EQ(parse_command_line((int)lines[k].size(), argv.data(), &parsed[k]), ParseOutcome::run);
    }
    EXPECT_EQ(parsed[0].threads, 2);
    // 12 bits give 2^12 - 1 = 4095.
    EXPECT_EQ(parsed[0].max_value, 4095);
    EXPECT_EQ(std::vector<std::string>(parsed[0].operands.begin(), parsed[0].operands.end()),
              (std::vector<std::string>{"a_%d.pgm", "-3", "0", "o_%d.ppm"}));
    EXPECT_EQ(parsed[0].truth_pattern, nullptr);
    EXPECT_EQ(parsed[1].threads, 3);
    // Zero stands for no maximum given; 4095 here would mean the first line's --bits had survived.
    EXPECT_EQ(parsed[1].max_value, 0);
    // The true-frame pattern stays among the operands as the fifth and is also set as
    // truth_pattern.
    EXPECT_EQ(parsed[1].operands.size(), 5u);
    EXPECT_STREQ(parsed[1].truth_pattern, "t_%d.ppm");
}

}  // namespace
