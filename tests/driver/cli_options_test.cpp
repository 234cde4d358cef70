// The command line's own options (--help, --version, --kernels, --) and what
// happens when the report itself cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "corvane.h"

namespace {

// Runs the tool in a scratch directory and compares its exit status, its output and the frames it
// writes with fixed expectations. Tests that process frames first call make_input, build the
// operands with run_args and read the results back as one string with frames_of. A run with
// default options into "out" is then the reference for later runs into "out2", which is emptied
// before each of them.
class CliOptions : public ScratchTest {
protected:
    // A short sequence with true frames: in/cfa_NNN.pgm, in/true_NNN.ppm.
    void make_input(int frames = 6)
    {
        std::filesystem::create_directories(path("in"));
        std::filesystem::create_directories(path("out"));
        ASSERT_TRUE(make_sequence(path("in"), 24, 18, frames));
    }

    std::vector<std::string> run_args(const std::string &out, int frames = 6) const
    {
        // Five operands in the order the tool takes them: input pattern, first frame, last frame,
        // output pattern, true frames. The names are relative because run_tool is given dir, and
        // the folder `out` has to exist before the run.
        return {"in/cfa_%03d.pgm", "1", std::to_string(frames), out + "/rgb_%03d.ppm",
                "in/true_%03d.ppm"};
    }

    std::string frames_of(const std::string &folder, int frames = 6) const
    {
        std::string all;
        for (int n = 1; n <= frames; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "/rgb_%03d.ppm", n);
            // The bar marks where a file ends, so the joined string also reflects how the bytes
            // are divided among the frames.
            all += read_file(path(folder) + name) + "|";
        }
        return all;
    }
};

TEST_F(CliOptions, HelpAndVersion)
{
    ToolRun help = run_tool(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with"
    // and npos means it does not.
    EXPECT_EQ(help.output.rfind("Usage: corvane [OPTION]... CFA_images", 0), 0u) << help.output;
    for (const char *option : {"-j N", "--threads N", "--kernels NAME", "--help", "--version", "\n  --  "})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;

    // Built from the header's macros, then held against both the tool's output and
    // corvane_version(), so the three cannot drift apart.
    const std::string version = "corvane " + std::to_string(CORVANE_VERSION_MAJOR) + "." +
                                std::to_string(CORVANE_VERSION_MINOR) + "." +
                                std::to_string(CORVANE_VERSION_PATCH) + "\n";
    ToolRun v = run_tool(dir, {"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output, version);
    // substr(8) drops "corvane " (seven letters and a space) and leaves the three numbers with
    // their newline.
    EXPECT_EQ(std::string(corvane_version()) + "\n", version.substr(8));

    // An option is taken only before the patterns; after -- even --help is one.
    ToolRun after = run_tool(dir, {"--", "--help"});
    // The lone "--help" now counts as an operand, which is too few for a run: status 1 and the
    // other usage text, the one starting "Usage: Corvane(exe)".
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.output.rfind("Usage: Corvane(exe)", 0), 0u);
}

TEST_F(CliOptions, EveryKernelPathWritesTheSameBytes)
{
    make_input();
    // No --kernels here, so the tool's own choice is what each named path has to reproduce.
    ToolRun reference = run_tool(dir, run_args("out"));
    ASSERT_EQ(reference.status, 0) << reference.output;
    const std::string frames = frames_of("out");

    struct Case {
        std::vector<std::string> options;
        int kernels;
    };
    // Both spellings of the option appear, with a space and with an equals sign. The last case
    // adds three threads, so its bytes must not depend on the thread count either.
    const Case cases[] = {
        {{"--kernels", "plain"}, CORVANE_KERNELS_PLAIN},
        {{"--kernels=portable"}, CORVANE_KERNELS_PORTABLE},
        {{"--kernels=sse2"}, CORVANE_KERNELS_SSE2},
        {{"--kernels", "avx2", "-j", "3"}, CORVANE_KERNELS_AVX2},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        for (const std::string &a : run_args("out2"))
            args.push_back(a);
        // Without this, frames left by the previous case could satisfy the comparison even if this
        // run wrote nothing.
        std::filesystem::remove_all(path("out2"));
        std::filesystem::create_directory(path("out2"));
        ToolRun run = run_tool(dir, args);
        // A processor without the kernels must give a refusal, not a silent fallback. The expected
        // text names avx2, so it suits only the last case; the frame comparison is skipped.
        if (!corvane_kernels_available(c.kernels)) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "The avx2 kernels are not available on this processor.\n");
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.options[0];
        EXPECT_EQ(mask_time(run.output), mask_time(reference.output)) << c.options[0];
        EXPECT_EQ(frames_of("out2"), frames) << c.options[0];
    }
}

TEST_F(CliOptions, RefusedOptionsStopBeforeAnything)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // No make_input in this test: the input files do not exist, so a run that got past its options
    // would print something other than the expected message.
    const std::vector<std::string> rest = {"in/cfa_%03d.pgm", "1", "6", "out/rgb_%03d.ppm"};
    // The names are matched with their case, so AVX2 is refused. A short option takes the rest of
    // its word as the value, which is why "-j=4" is reported as "=4".
    const Case cases[] = {
        {{"--kernels", "fast"}, "Option --kernels takes plain, portable, sse2 or avx2, not \"fast\".\n"},
        {{"--kernels=AVX2"}, "Option --kernels takes plain, portable, sse2 or avx2, not \"AVX2\".\n"},
        {{"--kernels="}, "Option --kernels takes plain, portable, sse2 or avx2, not \"\".\n"},
        {{"-j", "2", "--kernels"}, ""},  // on standard error, in getopt's words (options_test.cpp)
        {{"-j=4"}, "Option -j takes a number of threads, 1 to 1024 or 0 for every core, not \"=4\".\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // Operands after a trailing --kernels would be taken as its value: "in/cfa_%03d.pgm" would
        // become the kernel name and the missing value would go untested.
        if (c.args.back() != "--kernels")
            args.insert(args.end(), rest.begin(), rest.end());
        ToolRun run = run_tool(dir, args);
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.output, c.message);
    }
}

TEST_F(CliOptions, DoubleDashNamesAPatternThatLooksLikeAnOption)
{
    make_input(4);
    for (int n = 1; n <= 4; n++) {
        char from[64], to[64];
        std::snprintf(from, sizeof from, "in/cfa_%03d.pgm", n);
        std::snprintf(to, sizeof to, "-j%03d.pgm", n);
        write_file(path(to), read_file(path(from)));
    }
    // Without -- the word is read as option -j with the value "%03d.pgm", which is not a number.
    ToolRun refused = run_tool(dir, {"-j%03d.pgm", "1", "4", "out/rgb_%03d.ppm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output.rfind("Option -j takes a number of threads", 0), 0u);

    ToolRun run = run_tool(dir, {"-j", "2", "--", "-j%03d.pgm", "1", "4", "out/rgb_%03d.ppm"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.rfind("Start processing CFA files: -j%03d.pgm.\n\n", 0), 0u);
    EXPECT_TRUE(file_exists(path("out/rgb_004.ppm")));
}

// Like the standard tools: a report that cannot be written is an error with a
// message on standard error; the frames are still written, and a closed
// standard output never lets the report land in an output file.
TEST_F(CliOptions, ReportThatCannotBeWritten)
{
    make_input();
    ToolRun reference = run_tool(dir, run_args("out"));
    ASSERT_EQ(reference.status, 0);
    const std::string frames = frames_of("out");

    RunOptions full, closed;
    // Every write to /dev/full fails with "No space left on device", as on a full disk.
    full.shell_prefix = "exec > /dev/full;";
    full.errors = closed.errors = RunOptions::Errors::capture;
    // With descriptor 1 closed, the next file a program opens gets number 1, and a report printed
    // there would end up inside a frame. Comparing the frames below would show it.
    closed.close_stdout = true;
    struct Case {
        // A reference, not a copy: full and closed are declared before the table and outlive it.
        const RunOptions &options;
        const char *message;
    };
    const Case cases[] = {
        {full, "corvane: write error on standard output: No space left on device\n"},
        {closed, "corvane: write error on standard output: Bad file descriptor\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(path("out2"));
        std::filesystem::create_directory(path("out2"));
        ToolRun run = run_tool(dir, run_args("out2"), c.options);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.errors, c.message);
        EXPECT_EQ(frames_of("out2"), frames) << c.message;
    }

    // --help and --version to a full disk fail the same way.
    for (const char *option : {"--help", "--version"}) {
        ToolRun run = run_tool(dir, {option}, full);
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.errors, "corvane: write error on standard output: No space left on device\n");
    }
}

}  // namespace
