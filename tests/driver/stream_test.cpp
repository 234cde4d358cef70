// Frames through pipes: CFA frames as one PGM stream on standard input ("-"
// as CFA pattern) and output frames as one PPM stream on standard output ("-"
// as output pattern).  Each stream run is held against the run of the same
// frames as numbered files: the same frame bytes, the same report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace {

const char TIME_TAIL[] = "\n\nTime used: X seconds.\n";

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class Streams : public ScratchTest {
protected:
    int width = 24, height = 16;

    void sequence(int frames, int w = 24, int h = 16)
    {
        width = w;
        height = h;
        ASSERT_TRUE(make_sequence(dir, w, h, frames));
    }
    std::string cfa(int n) { return read_file(path(frame_file("cfa", n, "pgm"))); }
    // CFA files first..last, one after another.
    std::string cfa_stream(int first, int last)
    {
        std::string bytes;
        for (int n = first; n <= last; n++)
            bytes += cfa(n);
        return bytes;
    }
    // The numbered output files first..last of `stem`, one after another; a
    // missing one fails the test.
    std::string outputs(const std::string &stem, int first, int last)
    {
        std::string bytes;
        for (int n = first; n <= last; n++) {
            const std::string name = path(frame_file(stem, n, "ppm"));
            EXPECT_TRUE(file_exists(name)) << name;
            bytes += read_file(name);
        }
        return bytes;
    }
    std::vector<std::string> files_named(const std::string &prefix)
    {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0)
                names.push_back(name);
        }
        return names;
    }
    void remove_named(const std::vector<std::string> &prefixes)
    {
        for (const std::string &prefix : prefixes)
            for (const std::string &name : files_named(prefix))
                fs::remove(path(name));
    }
    ToolRun from_stdin(const std::string &bytes, const std::vector<std::string> &args)
    {
        RunOptions options;
        options.stdin_data = bytes;
        options.errors = RunOptions::Errors::capture;
        return run_tool(dir, args, options);
    }
    ToolRun files(const std::vector<std::string> &args)
    {
        RunOptions options;
        options.errors = RunOptions::Errors::capture;
        return run_tool(dir, args, options);
    }
    // A run's report with its time masked and its start line naming the
    // file pattern, as a file run's would.
    static std::string as_file_report(const ToolRun &r)
    {
        return replaced(mask_time(r.output), start_line("-"), start_line("cfa_%03d.pgm"));
    }
};

bool ffmpeg_available()
{
    return run_shell(".", "command -v ffmpeg > /dev/null 2>&1").status == 0;
}

// Debian's ffmpeg makes the PGM stream from numbered files and reads the PPM
// stream back into a losslessly coded video; decoded, it holds the samples
// of the file run, frame after frame.
TEST_F(Streams, FfmpegPipelineGivesTheFileRunsSamples)
{
    if (!ffmpeg_available()) {
        const char *required = std::getenv("CORVANE_REQUIRE_FFMPEG");
        if (required && std::string(required) == "1")
            FAIL() << "ffmpeg is required here (CORVANE_REQUIRE_FFMPEG=1) but not found";
        GTEST_SKIP() << "ffmpeg not found";
    }
    const int frames = 9;
    sequence(frames, 64, 48);
    ToolRun file_run = files({"cfa_%03d.pgm", "1", std::to_string(frames), "out_%03d.ppm"});
    ASSERT_EQ(file_run.status, 0) << file_run.output;
    std::string want;
    for (int n = 1; n <= frames; n++) {
        PnmImage image = parse_pnm(read_file(path(frame_file("out", n, "ppm"))));
        ASSERT_EQ(image.width, width) << "frame " << n;
        want += image.samples;
    }

    // The tool's status and report are kept in files: a pipeline's status is
    // its last command's.
    const std::string pipeline =
        "ffmpeg -nostdin -v error -f image2 -i cfa_%03d.pgm -f image2pipe -c:v pgm - | "
        "{ \"$CORVANE\" - 1 999999 - 2> report.txt; echo $? > status.txt; } | "
        "ffmpeg -nostdin -v error -f image2pipe -c:v ppm -i - -c:v ffv1 -y round.mkv && "
        "ffmpeg -nostdin -v error -i round.mkv -f rawvideo -pix_fmt rgb24 -y round.rgb";
    RunOptions options;
    options.errors = RunOptions::Errors::capture;
    options.timeout_seconds = 120;
    ToolRun r = run_shell(dir, pipeline, options);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read_file(path("status.txt")), "0\n");
    EXPECT_EQ(replaced(mask_time(read_file(path("report.txt"))), start_line("-"), start_line("cfa_%03d.pgm")),
              mask_time(file_run.output));
    const std::string got = read_file(path("round.rgb"));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the decoded video differs from the file run's frames";
}

// N >= 4 frames on standard input, through a pipe and from a file: the file
// run's frames and report.
TEST_F(Streams, FramesOnStandardInputGiveTheFileRunsFramesAndReport)
{
    sequence(7);
    for (int frames : {4, 7}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string last = std::to_string(frames);
        ToolRun file_run = files({"cfa_%03d.pgm", "1", last, "want_%03d.ppm"});
        ASSERT_EQ(file_run.status, 0) << file_run.output;
        // The last frame number is only an upper bound on a stream.
        ToolRun piped = from_stdin(cfa_stream(1, frames), {"-", "1", "999999", "piped_%03d.ppm"});
        EXPECT_EQ(piped.status, 0) << piped.output;
        EXPECT_EQ(piped.errors, "");
        EXPECT_EQ(as_file_report(piped), mask_time(file_run.output));
        EXPECT_TRUE(outputs("piped", 1, frames) == outputs("want", 1, frames));
        EXPECT_EQ(files_named("piped_").size(), (size_t)frames);

        write_file(path("stream.pgm"), cfa_stream(1, frames));
        RunOptions options;
        options.stdin_file = path("stream.pgm");
        ToolRun redirected = run_tool(dir, {"-j", "3", "-", "1", "999999", "file_%03d.ppm"}, options);
        EXPECT_EQ(redirected.status, 0) << redirected.output;
        EXPECT_EQ(as_file_report(redirected), mask_time(file_run.output));
        EXPECT_TRUE(outputs("file", 1, frames) == outputs("want", 1, frames));
        remove_named({"want_", "piped_", "file_"});
    }
}

// The range counts the frames taken from the stream and numbers the output;
// frames after the last are left unread.
TEST_F(Streams, LastFrameNumberLimitsTheFramesRead)
{
    sequence(9);
    ToolRun file_run = files({"cfa_%03d.pgm", "1", "5", "want_%03d.ppm"});
    ASSERT_EQ(file_run.status, 0);
    ToolRun r = from_stdin(cfa_stream(1, 9), {"-", "11", "15", "got_%03d.ppm"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(files_named("got_").size(), 5u);
    EXPECT_TRUE(outputs("got", 11, 15) == outputs("want", 1, 5));
    std::string report = as_file_report(r);
    for (int n = 1; n <= 5; n++)
        report = replaced(report, "The " + std::to_string(n + 10) + " th", "The " + std::to_string(n) + " th");
    EXPECT_EQ(report, mask_time(file_run.output));
}

// A stream that ends before 4 frames: refused, and nothing written, to files
// or to standard output.
TEST_F(Streams, FewerThanFourFramesAreRefused)
{
    sequence(3);
    for (int frames : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        ToolRun r = from_stdin(cfa_stream(1, frames), {"-", "1", "999999", "out_%03d.ppm"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, start_line("-") + "Please input at least 4 frames!\n");
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(files_named("out_").empty());
        EXPECT_TRUE(files_named(".out_").empty());

        ToolRun s = from_stdin(cfa_stream(1, frames), {"-", "1", "999999", "-"});
        EXPECT_EQ(s.status, 1);
        EXPECT_EQ(s.output, "");
        EXPECT_EQ(s.errors, start_line("-") + "Please input at least 4 frames!\n");
    }
}

// A stream cut inside a frame: the reader's message, that frame used as read
// (its missing samples those of the frame before, as for a cut file), and
// the run ends with it.
TEST_F(Streams, StreamCutInsideAFrameUsesItAsReadAndEnds)
{
    sequence(6);
    const std::string fifth = cfa(5);
    const size_t header = std::string("P5\n24 16\n255\n").size();
    for (size_t keep : {header, header + 100, fifth.size() - 1}) {
        SCOPED_TRACE("frame 5 cut to " + std::to_string(keep) + " bytes");
        const std::string cut = fifth.substr(0, keep);
        fs::create_directory(path("cut"));
        for (int n = 1; n <= 4; n++)
            fs::copy_file(path(frame_file("cfa", n, "pgm")), path("cut/" + frame_file("cfa", n, "pgm")));
        write_file(path("cut/" + frame_file("cfa", 5, "pgm")), cut);
        ToolRun file_run = files({"cut/cfa_%03d.pgm", "1", "5", "want_%03d.ppm"});
        ASSERT_EQ(file_run.status, 0);
        ASSERT_NE(file_run.output.find("\nReading cut/cfa_005.pgm error.\n"), std::string::npos) << file_run.output;

        // Frame 6 follows in the files, but not on the cut stream.
        ToolRun r = from_stdin(cfa_stream(1, 4) + cut, {"-", "1", "999999", "got_%03d.ppm"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(replaced(as_file_report(r), "standard input", "cut/cfa_005.pgm"),
                  replaced(mask_time(file_run.output), "cut/cfa_%03d.pgm", "cfa_%03d.pgm"));
        EXPECT_EQ(files_named("got_").size(), 5u);
        EXPECT_TRUE(outputs("got", 1, 5) == outputs("want", 1, 5));
        fs::remove_all(path("cut"));
        remove_named({"want_", "got_"});
    }
}

// A stream cut inside a later frame's header (or followed by bytes that are
// no header): the header message, and the frames read so far are the run.
// Cut inside the first header, nothing is run.
TEST_F(Streams, StreamCutInsideAHeaderEndsAfterTheLastWholeFrame)
{
    sequence(5);
    ToolRun file_run = files({"cfa_%03d.pgm", "1", "5", "want_%03d.ppm"});
    ASSERT_EQ(file_run.status, 0);
    const std::string message = "PGM file standard input header error.\n";
    for (const std::string tail : {"P", "P5\n", "P5\n24", "P5\n24 16\n", "# a comment\n", "not a header\n"}) {
        SCOPED_TRACE("tail [" + tail + "]");
        ToolRun r = from_stdin(cfa_stream(1, 5) + tail + "\x01\x02", {"-", "1", "999999", "got_%03d.ppm"});
        EXPECT_EQ(r.status, 0) << r.output;
        std::string report = as_file_report(r);
        const size_t at = report.find(message);
        ASSERT_NE(at, std::string::npos) << r.output;
        report.erase(at, message.size());
        EXPECT_EQ(report, mask_time(file_run.output));
        EXPECT_EQ(files_named("got_").size(), 5u);
        EXPECT_TRUE(outputs("got", 1, 5) == outputs("want", 1, 5));
        remove_named({"got_"});

        ToolRun first = from_stdin(tail, {"-", "1", "999999", "got_%03d.ppm"});
        EXPECT_EQ(first.status, 1);
        EXPECT_EQ(first.output, start_line("-") + message);
        EXPECT_TRUE(files_named("got_").empty());
    }
}

// A later frame of another size or kind is passed over with the message a
// file of that size gets; the frame before stands in for it and the frames
// after it are read as usual.
TEST_F(Streams, LaterFrameOfAnotherSizeIsPassedOver)
{
    sequence(6);
    const std::string wider = "P5\n26 16\n255\n" + std::string(26 * 16, '\x55');
    const std::string colour = "P6\n24 16\n255\n" + std::string(24 * 16 * 3, '\x66');
    for (const std::string &odd : {wider, colour}) {
        SCOPED_TRACE(odd.substr(0, 9));
        fs::create_directory(path("odd"));
        for (int n = 1; n <= 6; n++)
            fs::copy_file(path(frame_file("cfa", n, "pgm")), path("odd/" + frame_file("cfa", n, "pgm")));
        write_file(path("odd/" + frame_file("cfa", 3, "pgm")), odd);
        ToolRun file_run = files({"odd/cfa_%03d.pgm", "1", "6", "want_%03d.ppm"});
        ASSERT_EQ(file_run.status, 0);

        ToolRun r = from_stdin(cfa_stream(1, 2) + odd + cfa_stream(4, 6), {"-", "1", "999999", "got_%03d.ppm"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(replaced(as_file_report(r), "standard input", "odd/cfa_003.pgm"),
                  replaced(mask_time(file_run.output), "odd/cfa_%03d.pgm", "cfa_%03d.pgm"));
        EXPECT_TRUE(outputs("got", 1, 6) == outputs("want", 1, 6));
        fs::remove_all(path("odd"));
        remove_named({"want_", "got_"});
    }
}

// A later header that no frame can have (below 3 x 3, more samples than an
// int counts, a maxval outside 1 .. 65535) cannot be passed over: what it
// declares would eat the frames after it, or the rest of the stream.  The
// input ends there with a message; the frames read so far are the file
// run's, and the run fails.
TEST_F(Streams, ImpossibleLaterHeaderEndsTheInputAndTheRunFails)
{
    sequence(8);
    ToolRun file_run = files({"cfa_%03d.pgm", "1", "5", "want_%03d.ppm"});
    ASSERT_EQ(file_run.status, 0);
    const struct {
        const char *header, *declared;
    } cases[] = {
        {"P5\n2000000000 2000000000\n255\n",
         "2000000000 x 2000000000 with 1 channel(s) and maxval 255, which no frame can have"},
        {"P5\n-10 -10\n255\n", "-10 x -10 with 1 channel(s) and maxval 255, which no frame can have"},
        // Read as an int wraps, as the reader has always taken it.
        {"P5\n99999999999 2\n255\n", "1215752191 x 2 with 1 channel(s) and maxval 255, which no frame can have"},
        {"P6\n2 2\n255\n", "2 x 2 with 3 channel(s) and maxval 255, which no frame can have"},
        {"P5\n24 16\n0\n", "24 x 16 with 1 channel(s) and maxval 0, which no frame can have"},
        {"P5\n24 16\n70000\n", "24 x 16 with 1 channel(s) and maxval 70000, which no frame can have"},
        {"P5\n24 16\n-1\n", "24 x 16 with 1 channel(s) and maxval -1, which no frame can have"},
        // Frames the run could not take as its first, though an int counts
        // their samples: passing over them would eat the frames after them.
        {"P5\n40000 40000\n255\n",
         "40000 x 40000, more than the 268435456 samples a frame of this run may have (--max-samples)"},
        {"P5\n3 700000000\n255\n",
         "3 x 700000000, more than the 268435456 samples a frame of this run may have (--max-samples)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(replaced(c.header, "\n", " "));
        ToolRun r = from_stdin(cfa_stream(1, 5) + c.header + cfa_stream(6, 8), {"-", "1", "999999", "got_%03d.ppm"});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(r.errors, "");
        const std::string message = std::string("A frame header on standard input declares ") + c.declared +
                                    "; the frames after it cannot be found, so reading stops there.\n";
        std::string report = as_file_report(r);
        const size_t at = report.find(message);
        EXPECT_NE(at, std::string::npos) << r.output;
        if (at != std::string::npos)
            report.erase(at, message.size());
        EXPECT_EQ(report, mask_time(file_run.output));
        EXPECT_EQ(files_named("got_").size(), 5u);
        EXPECT_TRUE(outputs("got", 1, 5) == outputs("want", 1, 5));
        remove_named({"got_"});
    }
}

// A first frame larger than the first piece of its buffer (1 MiB) grows it
// as its samples arrive; the run is the file run, at 8 and 16 bits.
TEST_F(Streams, FirstFrameLargerThanItsFirstBufferGivesTheFileRunsFrames)
{
    const int w = 1100, h = 1000;
    for (const int maxval : {255, 4095}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval));
        std::string stream;
        unsigned x = (unsigned)maxval;
        for (int n = 1; n <= 4; n++) {
            std::string frame = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n" +
                                std::to_string(maxval) + "\n";
            for (int i = 0; i < w * h; i++) {
                x = x * 1103515245u + 12345u;
                const unsigned v = (x >> 16) % (unsigned)(maxval + 1);
                if (maxval > 255)
                    frame += (char)(v >> 8);
                frame += (char)v;
            }
            write_file(path(frame_file("big", n, "pgm")), frame);
            stream += frame;
        }
        ToolRun file_run = files({"--no-refine", "-j", "4", "big_%03d.pgm", "1", "4", "want_%03d.ppm"});
        ASSERT_EQ(file_run.status, 0) << file_run.output;
        ToolRun r = from_stdin(stream, {"--no-refine", "-j", "4", "-", "1", "4", "got_%03d.ppm"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(replaced(mask_time(r.output), start_line("-"), start_line("big_%03d.pgm")),
                  mask_time(file_run.output));
        EXPECT_TRUE(outputs("got", 1, 4) == outputs("want", 1, 4));
        remove_named({"want_", "got_", "big_"});
    }
}

// "-" as output pattern: standard output holds the PPM frames and nothing
// else; every message, in the same words, is on standard error.
TEST_F(Streams, OutputStreamCarriesOnlyTheFrames)
{
    sequence(7);
    fs::remove(path(frame_file("cfa", 3, "pgm")));
    fs::remove(path(frame_file("true", 5, "ppm")));
    ToolRun file_run = files({"cfa_%03d.pgm", "1", "7", "want_%03d.ppm", "true_%03d.ppm"});
    ASSERT_EQ(file_run.status, 0) << file_run.output;
    ASSERT_NE(file_run.output.find("Cannot open file: cfa_003.pgm."), std::string::npos);
    ASSERT_NE(file_run.output.find("Cannot open file: true_005.ppm."), std::string::npos);

    const size_t files_before = files_named("").size();
    ToolRun r = files({"cfa_%03d.pgm", "1", "7", "-", "true_%03d.ppm"});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(mask_time(r.errors), mask_time(file_run.output));
    EXPECT_TRUE(r.output == outputs("want", 1, 7));
    size_t rest = 1;
    EXPECT_EQ(parse_pnm_stream(r.output, &rest).size(), 7u);
    EXPECT_EQ(rest, 0u);
    EXPECT_EQ(files_named("").size(), files_before) << "a file was written";

    // Both ends streams.
    write_file(path(frame_file("cfa", 3, "pgm")), cfa(2));
    ToolRun file_run2 = files({"cfa_%03d.pgm", "1", "7", "want2_%03d.ppm"});
    ToolRun both = from_stdin(cfa_stream(1, 7), {"-", "1", "999999", "-"});
    EXPECT_EQ(both.status, 0) << both.errors;
    EXPECT_EQ(replaced(mask_time(both.errors), start_line("-"), start_line("cfa_%03d.pgm")),
              mask_time(file_run2.output));
    EXPECT_TRUE(both.output == outputs("want2", 1, 7));
}

// A reader that quits early (head): the tool is not killed by SIGPIPE but
// reports the failed write and exits with 1, printing nothing after it.
TEST_F(Streams, ClosedOutputPipeIsAWriteError)
{
    // Over a megabyte of frames: far more than a pipe holds.
    sequence(8, 256, 192);
    for (const std::string input : {"cfa_%03d.pgm", "-"}) {
        SCOPED_TRACE(input);
        const std::string feed = input == "-" ? "cat cfa_*.pgm | " : "";
        RunOptions options;
        options.errors = RunOptions::Errors::capture;
        ToolRun r = run_shell(dir,
                              "{ " + feed + "\"$CORVANE\" '" + input +
                                  "' 1 8 - 2> report.txt; echo $? > status.txt; } | head -c 100 | wc -c",
                              options);
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.output.substr(r.output.find_first_not_of(' ')), "100\n");
        // 141 would be the shell's word for a death by SIGPIPE.
        EXPECT_EQ(read_file(path("status.txt")), "1\n");
        const std::string report = read_file(path("report.txt"));
        static const std::regex shape("Start processing CFA files: .*\\.\n\n(The [1-8] th frame finished\\.\n)+"
                                      "corvane: write error on standard output: Broken pipe\n");
        EXPECT_TRUE(std::regex_match(report, shape)) << report;
    }
}

// Closed rather than broken: the frames have nowhere to go.
TEST_F(Streams, ClosedStandardOutputIsReported)
{
    sequence(4);
    RunOptions options;
    options.close_stdout = true;
    options.errors = RunOptions::Errors::capture;
    ToolRun r = run_tool(dir, {"cfa_%03d.pgm", "1", "4", "-"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    const std::string tail = "corvane: write error on standard output: Bad file descriptor\n";
    ASSERT_GE(r.errors.size(), tail.size());
    EXPECT_EQ(r.errors.substr(r.errors.size() - tail.size()), tail) << r.errors;
}

TEST_F(Streams, TrueFramesFromStandardInputAreRefused)
{
    sequence(4);
    const std::string refusal = "True frames cannot come from standard input (-): name them with a file pattern.\n";
    ToolRun r = files({"cfa_%03d.pgm", "1", "4", "out_%03d.ppm", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, start_line("cfa_%03d.pgm") + refusal);
    EXPECT_TRUE(files_named("out_").empty());
    ToolRun s = from_stdin(cfa_stream(1, 4), {"-", "1", "4", "-", "-"});
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.output, "");
    EXPECT_EQ(s.errors, start_line("-") + refusal);
}

}  // namespace
