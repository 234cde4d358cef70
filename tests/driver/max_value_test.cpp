// --max-value and --bits: frames whose samples are narrower than their
// files' maxval (12-bit samples in maxval-65535 files) run exactly as the
// same frames stored at the narrower maxval.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace {

namespace fs = std::filesystem;

// The 8-bit PNM `bytes` (the tool's and make_sequence's layout) with every
// sample v made 12-bit (v * 16 + v / 16) and stored at `maxval`.
std::string widened(const std::string &bytes, int maxval)
{
    // The header is parsed with %n giving the offset just past the maxval, so the samples start
    // one byte later, after the single newline. %n is not counted in sscanf's result, hence the 4.
    // Input that is not an 8-bit PNM of this layout gives an empty string.
    char magic[3] = {};
    int width = 0, height = 0, old = 0, consumed = 0;
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &width, &height, &old, &consumed) != 4 || old != 255)
        return "";
    std::string out = std::string(magic) + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                      std::to_string(maxval) + "\n";
    for (size_t i = (size_t)consumed + 1; i < bytes.size(); i++) {
        // Spreads 0..255 over the full 12-bit range: 0 stays 0, 128 becomes 2048 + 8 = 2056, and
        // 255 becomes 4080 + 15 = 4095. The largest sample therefore just fits maxval 4095.
        const int v = (unsigned char)bytes[i] * 16 + (unsigned char)bytes[i] / 16;
        // PNM stores samples of a maxval above 255 as two bytes, the high one first.
        out.push_back((char)(v >> 8));
        out.push_back((char)(v & 255));
    }
    return out;
}

// Holds one scene in three folders: "8" with the 8-bit originals, and "4095" and "65535" with the
// same 12-bit sample bytes under different maxvals. Only the header differs between the last two,
// so any difference between their runs comes from how the maxval is handled.
class MaxValue : public ScratchTest {
protected:
    // run() and the piped runs pass this count to the tool as the literal "6", so the two must be
    // changed together.
    static constexpr int FRAMES = 6;

    void SetUp() override
    {
        ScratchTest::SetUp();
        fs::create_directory(path("8"));
        ASSERT_TRUE(make_sequence(path("8"), 20, 16, FRAMES));
        // The same 12-bit frames at maxval 4095 and in 16-bit containers.
        for (const char *folder : {"4095", "65535"}) {
            fs::create_directory(path(folder));
            for (int n = 1; n <= FRAMES; n++)
                for (const char *stem : {"cfa", "true"}) {
                    // Both the mosaics (pgm) and the true frames (ppm) are widened, because the
                    // PSNR values in the report depend on both.
                    const std::string file = frame_file(stem, n, stem[0] == 'c' ? "pgm" : "ppm");
                    write_file(path(std::string(folder) + "/" + file),
                               widened(read_file(path("8/" + file)), std::stoi(folder)));
                }
        }
    }

    // A run in `folder` (frames cfa_NNN.pgm, true_NNN.ppm) into its out/.
    ToolRun run(const std::string &folder, std::vector<std::string> options)
    {
        // Emptied before each run, so that frames() cannot pick up output left by an earlier run
        // in the same folder.
        fs::remove_all(path(folder + "/out"));
        fs::create_directory(path(folder + "/out"));
        // The options come first and the positional arguments are appended after them.
        for (const char *a : {"cfa_%03d.pgm", "1", "6", "out/o_%03d.ppm", "true_%03d.ppm"})
            options.push_back(a);
        return run_tool(path(folder), options);
    }

    // Joins the output frames of the last run in `folder`, headers included, for comparison as one
    // string. The "|" after each frame keeps bytes that moved from one frame to the next from
    // going unnoticed.
    std::string frames(const std::string &folder) const
    {
        std::string all;
        for (int n = 1; n <= FRAMES; n++)
            all += read_file(path(folder + "/out/" + frame_file("o", n, "ppm"))) + "|";
        return all;
    }
};

// The run at maxval 4095 without options is the reference; the other runs must match both its
// report and its output bytes.
TEST_F(MaxValue, WideFilesRunAsTheNarrowOnes)
{
    const ToolRun narrow = run("4095", {});
    ASSERT_EQ(narrow.status, 0) << narrow.output;
    const std::string want = frames("4095");
    // Shows that the reference is real output at the narrow maxval, so that the comparisons below
    // cannot pass on two empty results.
    ASSERT_NE(want.find("P6\n 20 16\n4095\n"), std::string::npos);
    // Without the option the run takes the files' maxval: another report.
    const ToolRun unnarrowed = run("65535", {});
    ASSERT_EQ(unnarrowed.status, 0);
    EXPECT_NE(mask_time(unnarrowed.output), mask_time(narrow.output));
    // Different spellings of one limit: 12 bits mean 2^12 - 1 = 4095. In the last set --bits 16
    // alone would allow 65535, yet the 4095 given after it must be the one in effect.
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--max-value", "4095"}, {"--bits=12"}, {"--max-value=4095", "-j", "3"},
          {"--bits", "16", "--max-value", "4095"}}) {
        SCOPED_TRACE(::testing::PrintToString(options));
        const ToolRun r = run("65535", options);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(mask_time(r.output), mask_time(narrow.output));
        EXPECT_EQ(frames("65535"), want);
    }
    // From standard input, likewise.
    std::string stream;
    // The mosaics are concatenated into one stream, while the true frames are still read from
    // their files.
    for (int n = 1; n <= FRAMES; n++)
        stream += read_file(path("65535/" + frame_file("cfa", n, "pgm")));
    fs::remove_all(path("65535/out"));
    fs::create_directory(path("65535/out"));
    RunOptions piped;
    piped.stdin_data = stream;
    const ToolRun s = run_tool(path("65535"), {"--bits", "12", "-", "1", "6", "out/o_%03d.ppm", "true_%03d.ppm"},
                               piped);
    EXPECT_EQ(s.status, 0) << s.output;
    // The first line names the input, which differs between "-" and the pattern, so both reports
    // are compared from their first newline on. The position comes from the unmasked text, which
    // relies on masking leaving that first line's length alone.
    EXPECT_EQ(mask_time(s.output).substr(s.output.find("\n")),
              mask_time(narrow.output).substr(narrow.output.find("\n")));
    EXPECT_EQ(frames("65535"), want);

    // At maxval 4095 already: the option changes nothing.
    const ToolRun same = run("4095", {"--bits", "12"});
    EXPECT_EQ(mask_time(same.output), mask_time(narrow.output));
    EXPECT_EQ(frames("4095"), want);

    // 8-bit samples in 16-bit files: the 8-bit run's bytes.
    const ToolRun eight = run("8", {});
    ASSERT_EQ(eight.status, 0);
    fs::create_directory(path("w8"));
    for (int n = 1; n <= FRAMES; n++)
        for (const char *stem : {"cfa", "true"}) {
            const std::string file = frame_file(stem, n, stem[0] == 'c' ? "pgm" : "ppm");
            std::string bytes = read_file(path("8/" + file));
            // The header ends after "255\n"; dropping those four characters and writing 65535
            // instead changes nothing but the declared maxval.
            const size_t header = bytes.find("255\n") + 4;
            std::string wide = bytes.substr(0, header - 4) + "65535\n";
            // Samples keep their value here, unlike in widened(): 200 becomes the bytes 0, 200.
            // The zero byte needs the counted string constructor, since a "\0" literal would be
            // appended as an empty string.
            for (size_t i = header; i < bytes.size(); i++)
                wide += std::string(1, '\0') + bytes[i];
            write_file(path("w8/" + file), wide);
        }
    const ToolRun w8 = run("w8", {"--bits", "8"});
    EXPECT_EQ(w8.status, 0) << w8.output;
    EXPECT_EQ(mask_time(w8.output), mask_time(eight.output));
    // The headers are compared too, so the output must be back at maxval 255 with one byte per
    // sample.
    EXPECT_EQ(frames("w8"), frames("8"));
}

// A frame with a sample above M is refused as one above its maxval is: the
// same bytes as the narrow run that refuses it.
TEST_F(MaxValue, SampleAboveTheMaxValueRefusesItsFrame)
{
    for (const char *folder : {"4095", "65535"}) {
        std::string bytes = read_file(path(std::string(folder) + "/cfa_003.pgm"));
        // The last sample becomes 5000, stored as bytes 19 and 136. It is above 4095 but well
        // below 65535, so in the wide file only the option makes it invalid.
        bytes[bytes.size() - 2] = (char)(5000 >> 8);
        bytes[bytes.size() - 1] = (char)(5000 & 255);
        write_file(path(std::string(folder) + "/cfa_003.pgm"), bytes);
    }
    const ToolRun narrow = run("4095", {});
    // A refused frame does not fail the run: the status stays 0 and the refusal shows in the
    // report.
    ASSERT_EQ(narrow.status, 0);
    const std::string said = "File cfa_003.pgm holds a sample above its maxval 4095.\n";
    // Has to be an ASSERT: without the message, the replace() below would get npos as its position
    // and throw.
    ASSERT_NE(narrow.output.find(said), std::string::npos) << narrow.output;
    const ToolRun r = run("65535", {"--max-value", "4095"});
    EXPECT_EQ(r.status, 0);
    std::string expected = mask_time(narrow.output);
    // Only the wording of the refusal may differ, so it is swapped in the narrow report and the
    // rest must match exactly.
    expected.replace(expected.find(said), said.size(),
                     "File cfa_003.pgm holds a sample above the maxval 4095 that --max-value or --bits sets.\n");
    EXPECT_EQ(mask_time(r.output), expected);
    EXPECT_EQ(frames("65535"), frames("4095"));

    // From standard input: frame 3 refused, and the first frame too.
    for (int bad : {1, 3}) {
        SCOPED_TRACE(bad);
        std::string runs[2], written[2];
        // k = 0 is the narrow run without options, k = 1 the wide run with --max-value 4095.
        for (int k = 0; k < 2; k++) {
            const std::string folder = k == 0 ? "4095" : "65535";
            std::string stream;
            for (int n = 1; n <= FRAMES; n++) {
                std::string bytes = read_file(path(folder + "/" + frame_file("cfa", n, "pgm")));
                // With bad = 1 the stream holds two refused frames, 1 and 3; with bad = 3 this
                // rewrites the same bytes and only frame 3 is refused.
                if (n == bad) {  // frame 3's file holds it already
                    bytes[bytes.size() - 2] = (char)(5000 >> 8);
                    bytes[bytes.size() - 1] = (char)(5000 & 255);
                }
                stream += bytes;
            }
            fs::remove_all(path(folder + "/out"));
            fs::create_directory(path(folder + "/out"));
            RunOptions piped;
            piped.stdin_data = stream;
            std::vector<std::string> args = {"-", "1", "6", "out/o_%03d.ppm", "true_%03d.ppm"};
            if (k == 1)
                args.insert(args.begin(), {"--max-value", "4095"});
            const ToolRun t = run_tool(path(folder), args, piped);
            EXPECT_EQ(t.status, 0) << t.output;
            runs[k] = mask_time(t.output.substr(t.output.find('\n')));
            written[k] = frames(folder);
        }
        const std::string own = "File standard input holds a sample above its maxval 4095.\n";
        // Replaces every occurrence, as more than one frame may be refused. The loop ends because
        // the new text says "above the maxval" and so never contains the searched message again.
        for (size_t at; (at = runs[0].find(own)) != std::string::npos;)
            runs[0].replace(at, own.size(),
                            "File standard input holds a sample above the maxval 4095 that --max-value or --bits "
                            "sets.\n");
        // Without this check, two runs that both missed the bad sample would still compare equal.
        EXPECT_NE(runs[1].find("that --max-value or --bits sets"), std::string::npos) << runs[1];
        EXPECT_EQ(runs[1], runs[0]);
        EXPECT_EQ(written[1], written[0]);
    }
}

// Covers two kinds of refusal: a value outside the option's own range, and a valid value above the
// maxval the first file declares. Both end the run with status 1, unlike a single bad frame.
TEST_F(MaxValue, RefusedValues)
{
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    // The file cases sit just above 4095: 4096 is one more, and 13 bits give 2^13 - 1 = 8191. The
    // option cases try the values next to each range and a number with trailing text.
    const Case cases[] = {
        {{"--max-value", "4096"}, "File cfa_001.pgm has maxval 4095; --max-value 4096 cannot be above it.\n"},
        {{"--bits", "13"}, "File cfa_001.pgm has maxval 4095; --bits 13 (maxval 8191) cannot be above it.\n"},
        {{"--max-value", "0"}, "Option --max-value takes a maxval, 1 to 65535, not \"0\".\n"},
        {{"--max-value=65536"}, "Option --max-value takes a maxval, 1 to 65535, not \"65536\".\n"},
        {{"--max-value", "4k"}, "Option --max-value takes a maxval, 1 to 65535, not \"4k\".\n"},
        {{"--bits", "17"}, "Option --bits takes a number of bits, 1 to 16, not \"17\".\n"},
        {{"--bits=0"}, "Option --bits takes a number of bits, 1 to 16, not \"0\".\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        const ToolRun r = run("4095", c.options);
        EXPECT_EQ(r.status, 1);
        // Messages starting with "File" need the first frame's header, so the start line is
        // printed before them; a bad option value is reported alone.
        const bool file = c.output.rfind("File", 0) == 0;
        EXPECT_EQ(r.output, (file ? start_line("cfa_%03d.pgm") : "") + c.output);
        EXPECT_TRUE(fs::is_empty(path("4095/out")));
    }
}

}  // namespace
