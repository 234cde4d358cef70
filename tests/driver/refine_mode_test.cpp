// --refine MODE on the command line: off is --no-refine, full the default,
// auto the library's CORVANE_REFINE_AUTO, with the same bytes on every thread
// count and kernel path; another mode is refused before anything is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "corvane.h"

namespace {

// Both tests start from the same six small CFA frames. The last argument of make_sequence stays
// fixed, so every run and the library read the same input.
class RefineMode : public ScratchTest {
protected:
    // FRAMES must agree with the literal range 1 to 6 in the command lines below, since both
    // helpers loop up to it.
    static constexpr int WIDTH = 40, HEIGHT = 30, FRAMES = 6;

    void SetUp() override
    {
        ScratchTest::SetUp();
        std::filesystem::create_directories(path("in"));
        ASSERT_TRUE(make_sequence(path("in"), WIDTH, HEIGHT, FRAMES, 3));
    }

    // The samples of the output frames of one run, in order; the run must
    // succeed.
    std::vector<std::string> frames_of(const std::string &label, std::vector<std::string> options)
    {
        // The label names the output folder, so each run in a test needs its own; this is why the
        // second run with refinement off is labelled off2.
        const std::string out = path("out_" + label);
        std::filesystem::create_directories(out);
        for (const char *a : {"in/cfa_%03d.pgm", "1", "6"})
            options.push_back(a);
        options.push_back(out + "/o_%03d.ppm");
        ToolRun run = run_tool(dir, options);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed run is
        // recorded here and the frames are still read.
        EXPECT_EQ(run.status, 0) << label << "\n" << run.output;
        std::vector<std::string> frames;
        for (int n = 1; n <= FRAMES; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "/o_%03d.ppm", n);
            // Only the samples are kept, without the PPM header, so that they compare directly
            // with the raw RGB buffers from library_frames.
            frames.push_back(parse_pnm(read_file(out + name)).samples);
        }
        return frames;
    }

    // The library's samples for the same CFA files at refine mode `refine`.
    std::vector<std::string> library_frames(int refine)
    {
        corvane_options o;
        corvane_options_init(&o);
        o.width = WIDTH, o.height = HEIGHT, o.refine = refine;
        corvane_session *s = nullptr;
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_OK);
        std::vector<std::string> frames;
        // Without a session the list stays empty, and the caller's comparison fails instead of the
        // calls below getting a null pointer.
        if (!s)
            return frames;
        std::vector<std::uint8_t> rgb((size_t)WIDTH * HEIGHT * 3);
        // One push may make no frame ready, or several, so the session is drained until a pull
        // returns something other than 1. Rows are packed at 40 * 3 = 120 bytes, which makes a
        // frame of 3600 bytes laid out like the PPM samples.
        const auto pull_all = [&] {
            while (corvane_pull(s, rgb.data(), (size_t)WIDTH * 3) == 1)
                frames.push_back(std::string(rgb.begin(), rgb.end()));
        };
        for (int n = 1; n <= FRAMES; n++) {
            char name[32];
            std::snprintf(name, sizeof name, "in/cfa_%03d.pgm", n);
            const PnmImage cfa = parse_pnm(read_file(path(name)));
            EXPECT_EQ(corvane_push(s, (const std::uint8_t *)cfa.samples.data(), (size_t)WIDTH), CORVANE_OK);
            pull_all();
        }
        EXPECT_EQ(corvane_finish(s), CORVANE_OK);
        // Frames still held after the last push come out only now, and must be pulled before the
        // session is closed.
        pull_all();
        corvane_close(s);
        return frames;
    }
};

TEST_F(RefineMode, ModesAreTheLibrarysAndAutoIsTheSameOnEveryPath)
{
    const auto full = frames_of("default", {});
    EXPECT_EQ(frames_of("full", {"--refine", "full"}), full);
    EXPECT_EQ(frames_of("off", {"--refine=off"}), frames_of("no_refine", {"--no-refine"}));
    // Off and full must differ on this input; otherwise the equalities above would also hold for a
    // tool that ignored the option.
    EXPECT_NE(frames_of("off2", {"--refine", "off"}), full);

    const auto automatic = frames_of("auto", {"--refine", "auto"});
    EXPECT_EQ(automatic, library_frames(CORVANE_REFINE_AUTO));
    EXPECT_NE(automatic, full);
    for (const char *threads : {"1", "3", "8"})
        for (const char *kernels : {"plain", "portable", "avx2"}) {
            // A processor without AVX2 leaves six of the nine combinations to run.
            if (std::string(kernels) == "avx2" && !corvane_kernels_available(CORVANE_KERNELS_AVX2))
                continue;
            const std::string label = std::string("auto_") + threads + "_" + kernels;
            EXPECT_EQ(frames_of(label, {"--refine=auto", "-j", threads, "--kernels", kernels}), automatic)
                << label;
        }
}

TEST_F(RefineMode, AnotherModeIsRefusedBeforeAnythingIsWritten)
{
    for (const char *mode : {"AUTO", "on", "", "2"}) {
        SCOPED_TRACE(mode);
        // The folder has to exist, because is_empty throws on a missing path; on later rounds the
        // call changes nothing.
        std::filesystem::create_directories(path("out"));
        ToolRun run = run_tool(dir, {"--refine", mode, "in/cfa_%03d.pgm", "1", "6", "out/o_%03d.ppm"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(std::string("Option --refine takes off, full or auto, not \"") + mode + "\"."),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(std::filesystem::is_empty(path("out")));
    }
}

}  // namespace
