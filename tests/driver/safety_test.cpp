// What a run must never do to files: overwrite its own input frames, leave a
// partial frame under a final name, a temporary file beside it, or destroy a
// whole earlier one when it is killed or a write fails (also through a
// link), replace a frame made read-only, or take a hostile header's frame
// size at its word.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string refusal(const std::string &name)
{
    return "Output file " + name + " is an input frame of this run; it was not overwritten.\n";
}

// Every file below `dir` (links as links) with its bytes.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = read_file(entry.path().string());
    }
    return files;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string ppm_header(int width, int height)
{
    return "P6\n " + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

// Why user `id` cannot run `tool` in `dir` (switching to it, reaching the
// folder or the tool); null when it can.
const char *cannot_run_as(int id, const std::string &dir, const std::string &tool)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid((gid_t)id) != 0 || setuid((uid_t)id) != 0)
            _exit(1);
        _exit(access(dir.c_str(), W_OK | X_OK) != 0 ? 2 : access(tool.c_str(), X_OK) != 0 ? 3 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return "no process could be started to try";
    switch (WEXITSTATUS(status)) {
    case 0:
        return nullptr;
    case 1:
        return "this process may not switch to that user (no CAP_SETUID)";
    case 2:
        return "the user cannot enter the scratch folder (TMPDIR lies in a folder closed to it)";
    default:
        return "the user cannot execute the tool (its folder is closed to it or mounted noexec)";
    }
}

class Safety : public ScratchTest {
protected:
    ToolRun tool(const std::vector<std::string> &args)
    {
        RunOptions options;
        options.errors = RunOptions::Errors::capture;
        return run_tool(dir, args, options);
    }
};

// An output pattern that names the run's CFA or true frames, as the same
// text or by another path: refused before anything is read or written.
TEST_F(Safety, OutputNamingAnInputFrameIsRefused)
{
    ASSERT_TRUE(make_sequence(dir, 12, 10, 4));
    fs::create_directory(path("sub"));
    const std::string here = fs::path(dir).filename().string();
    struct Case {
        std::vector<std::string> args;
        std::string named;  // the file the message names
    };
    const Case cases[] = {
        {{"cfa_%03d.pgm", "1", "4", "cfa_%03d.pgm"}, "cfa_001.pgm"},
        {{"cfa_%03d.pgm", "1", "4", "./cfa_%03d.pgm"}, "./cfa_001.pgm"},
        {{"cfa_%03d.pgm", "1", "4", "sub/../cfa_%03d.pgm"}, "sub/../cfa_001.pgm"},
        {{"cfa_%03d.pgm", "1", "4", "../" + here + "/cfa_%03d.pgm"}, "../" + here + "/cfa_001.pgm"},
        {{"./cfa_%03d.pgm", "1", "4", "cfa_%03d.pgm"}, "cfa_001.pgm"},
        {{"cfa_%03d.pgm", "1", "4", "true_%03d.ppm", "true_%03d.ppm"}, "true_001.ppm"},
        {{"cfa_%03d.pgm", "1", "4", "./true_%03d.ppm", "true_%03d.ppm"}, "./true_001.ppm"},
        {{"cfa_%03d.pgm", "1", "4", "true_%03d.ppm", "./true_%03d.ppm"}, "true_001.ppm"},
        {{"cfa_%03d.pgm", "1", "4", "cfa_%03d.pgm", "true_%03d.ppm"}, "cfa_001.pgm"},
    };
    const auto before = snapshot(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[3]);
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, start_line(c.args[0]) + refusal(c.named));
        EXPECT_EQ(r.errors, "");
        EXPECT_TRUE(snapshot(dir) == before) << "a file changed";
    }
    // Frames from standard input: only the true frames can be hit.
    RunOptions options;
    options.stdin_data = read_file(path("cfa_001.pgm")) + read_file(path("cfa_002.pgm")) +
                         read_file(path("cfa_003.pgm")) + read_file(path("cfa_004.pgm"));
    ToolRun r = run_tool(dir, {"-", "1", "4", "./true_%03d.ppm", "true_%03d.ppm"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, start_line("-") + refusal("./true_001.ppm"));
    EXPECT_TRUE(snapshot(dir) == before) << "a file changed";
}

// An output name of the range that is a CFA or true frame name of another
// number of the range (as text, or as the same file through a link) is
// refused before anything is read or written, naming both files.
TEST_F(Safety, OutputNamingAnotherNumbersInputIsRefused)
{
    ASSERT_TRUE(make_sequence(dir, 12, 10, 12));
    fs::create_directory(path("t"));
    for (int n = 1; n <= 12; n++)
        fs::copy_file(path(frame_file("cfa", n, "pgm")), path("t/" + std::to_string(n) + ".pgm"));
    fs::create_directory(path("soft"));
    ASSERT_EQ(symlink("../cfa_007.pgm", path("soft/out_002.ppm").c_str()), 0);
    fs::create_directory(path("hard"));
    ASSERT_EQ(link(path("true_009.ppm").c_str(), path("hard/out_003.ppm").c_str()), 0);
    fs::create_directory(path("f4"));  // the number in a folder's name
    ASSERT_EQ(symlink("../cfa_006.pgm", path("f4/out.ppm").c_str()), 0);
    auto clash = [](const std::string &out, int n, const std::string &in, const char *kind, int m) {
        return "Output file " + out + " (frame " + std::to_string(n) + ") would overwrite input file " + in + " (" +
               kind + " frame " + std::to_string(m) + "); nothing was written.\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"t/%d.pgm", "1", "12", "t/1%d.pgm"}, clash("t/11.pgm", 1, "t/11.pgm", "CFA", 11)},
        {{"cfa_%03d.pgm", "1", "12", "true_01%d.ppm", "true_%03d.ppm"},
         clash("true_011.ppm", 1, "true_011.ppm", "true", 11)},
        {{"cfa_%03d.pgm", "1", "12", "cfa_010.pgm"}, clash("cfa_010.pgm", 1, "cfa_010.pgm", "CFA", 10)},
        {{"cfa_%03d.pgm", "1", "12", "./cfa_%03d.pgm", "cfa_%03d.pgm"}, refusal("./cfa_001.pgm")},  // same number
        {{"cfa_%03d.pgm", "1", "12", "soft/out_%03d.ppm"}, clash("soft/out_002.ppm", 2, "cfa_007.pgm", "CFA", 7)},
        {{"cfa_%03d.pgm", "1", "12", "hard/out_%03d.ppm", "true_%03d.ppm"},
         clash("hard/out_003.ppm", 3, "true_009.ppm", "true", 9)},
        {{"cfa_%03d.pgm", "1", "12", "f%d/out.ppm"}, clash("f4/out.ppm", 4, "cfa_006.pgm", "CFA", 6)},
        {{"-", "1", "12", "true_01%d.ppm", "true_%03d.ppm"}, clash("true_011.ppm", 1, "true_011.ppm", "true", 11)},
    };
    const auto before = snapshot(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[3]);
        RunOptions options;
        options.errors = RunOptions::Errors::capture;
        options.stdin_data = "";
        ToolRun r = run_tool(dir, c.args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, start_line(c.args[0]) + c.message);
        // A fifth operand that names no true frames is ignored, and said so.
        const bool ignored = c.args.size() == 5 && c.args[4].find("ppm") == std::string::npos;
        EXPECT_EQ(r.errors, ignored ? "corvane: '" + c.args[4] +
                                          "' is no true-frame pattern (it must end in ppm, .png, .tif or .tiff); no PSNR is "
                                          "measured.\n"
                                    : "");
        EXPECT_TRUE(snapshot(dir) == before) << "a file changed";
    }
    // Names of numbers outside the range are no inputs of this run.
    ToolRun r = tool({"cfa_%03d.pgm", "1", "4", "t/1%d.pgm"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(parse_pnm(read_file(path("t/11.pgm"))).channels, 3);
}

// Only a later frame number collides (a link makes out_005 a CFA frame,
// out_003 a true frame): that frame is refused with its message and left
// alone, the others are written, and the run fails.  A link to a file that is
// no input is written through as always.
TEST_F(Safety, LaterOutputThatIsAnInputFrameIsNotOverwritten)
{
    ASSERT_TRUE(make_sequence(dir, 12, 10, 6));
    write_file(path("elsewhere.ppm"), "old");
    ASSERT_EQ(symlink("cfa_005.pgm", path("out_005.ppm").c_str()), 0);
    ASSERT_EQ(link(path("true_003.ppm").c_str(), path("out_003.ppm").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere.ppm", path("out_002.ppm").c_str()), 0);
    const std::string cfa5 = read_file(path("cfa_005.pgm")), true3 = read_file(path("true_003.ppm"));

    ToolRun r = tool({"cfa_%03d.pgm", "1", "6", "out_%03d.ppm", "true_%03d.ppm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    for (const std::string name : {"out_003.ppm", "out_005.ppm"}) {
        const std::string message = "Output file " + name + " is an input frame of this run; it was not overwritten.";
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find("The means: "), std::string::npos) << "the run goes on";
    EXPECT_TRUE(read_file(path("cfa_005.pgm")) == cfa5);
    EXPECT_TRUE(read_file(path("true_003.ppm")) == true3);
    EXPECT_TRUE(fs::is_symlink(path("out_005.ppm")));
    EXPECT_EQ(fs::hard_link_count(path("true_003.ppm")), 2u);
    EXPECT_TRUE(fs::is_symlink(path("out_002.ppm")));
    EXPECT_EQ(read_file(path("elsewhere.ppm")).size(), ppm_header(12, 10).size() + 12 * 10 * 3);
    for (int n : {1, 4, 6})
        EXPECT_EQ(parse_pnm(read_file(path(frame_file("out", n, "ppm")))).width, 12) << n;
}

// A run killed while it writes big frames leaves, under every final name,
// either the whole frame of the run before or the whole new frame: never a
// partial one.  SIGKILL may leave a temporary (dot) file behind; SIGTERM
// removes it.
TEST_F(Safety, KilledRunLeavesOnlyWholeFrames)
{
    const int width = 2000, height = 1500, frames = 5;
    const std::string last = std::to_string(frames);
    for (const char *seed : {"old", "new"}) {
        fs::create_directory(path(seed));
        ASSERT_TRUE(make_sequence(path(seed), width, height, frames, seed[0] == 'o' ? 1 : 2));
    }
    fs::create_directory(path("out"));
    fs::create_directory(path("want"));
    ToolRun old_run = tool({"-j", "0", "old/cfa_%03d.pgm", "1", last, "out/out_%03d.ppm"});
    ASSERT_EQ(old_run.status, 0) << old_run.output;
    ToolRun new_run = tool({"-j", "0", "new/cfa_%03d.pgm", "1", last, "want/out_%03d.ppm"});
    ASSERT_EQ(new_run.status, 0) << new_run.output;
    const size_t frame_size = ppm_header(width, height).size() + (size_t)width * height * 3;
    std::vector<std::string> old_frames, new_frames;
    for (int n = 1; n <= frames; n++) {
        old_frames.push_back(read_file(path("out/" + frame_file("out", n, "ppm"))));
        new_frames.push_back(read_file(path("want/" + frame_file("out", n, "ppm"))));
        ASSERT_EQ(old_frames.back().size(), frame_size);
        ASSERT_TRUE(old_frames.back() != new_frames.back()) << "frame " << n;
    }

    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        for (int n = 1; n <= frames; n++)
            write_file(path("out/" + frame_file("out", n, "ppm")), old_frames[n - 1]);
        for (const std::string &name : names_in(path("out")))
            if (name[0] == '.')
                fs::remove(path("out/" + name));
        std::map<std::string, ino_t> inodes;
        for (const std::string &name : names_in(path("out"))) {
            struct stat st;
            ASSERT_EQ(stat(path("out/" + name).c_str(), &st), 0);
            inodes[name] = st.st_ino;
        }
        // Stopped once a frame has been replaced while the next is being
        // written.  The tool is frozen while its folder is looked at, so
        // that a busy machine cannot make the look miss that moment.
        pid_t pid = start_tool(dir, {"-j", "0", "new/cfa_%03d.pgm", "1", last, "out/out_%03d.ppm"});
        ASSERT_GT(pid, 0);
        bool caught = false;
        while (!caught) {
            int status;
            if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
                pid = -1;  // it has ended (and is reaped)
                break;
            }
            bool replaced = false, writing = false;
            for (const std::string &name : names_in(path("out"))) {
                struct stat st;
                if (name[0] == '.')
                    writing = true;
                else if (stat(path("out/" + name).c_str(), &st) == 0 && st.st_ino != inodes[name])
                    replaced = true;
            }
            caught = replaced && writing;
            if (caught)
                kill(pid, sig);  // delivered once it runs again
            kill(pid, SIGCONT);
            if (!caught)
                usleep(500);
        }
        ToolRun stopped = caught ? stop_tool(pid, 0) : ToolRun{0, "", "", 0};
        EXPECT_TRUE(caught) << "the run ended before it was caught writing a frame";
        if (caught) {
            EXPECT_EQ(stopped.signal, sig);
        }
        int old_left = 0, new_left = 0;
        for (int n = 1; n <= frames; n++) {
            const std::string bytes = read_file(path("out/" + frame_file("out", n, "ppm")));
            const bool is_old = bytes == old_frames[n - 1], is_new = bytes == new_frames[n - 1];
            EXPECT_TRUE(is_old || is_new) << "frame " << n << ": " << bytes.size() << " bytes, neither frame";
            old_left += is_old;
            new_left += is_new;
        }
        if (caught) {
            EXPECT_GT(old_left, 0);
            EXPECT_GT(new_left, 0);
        }
        if (sig == SIGTERM) {
            for (const std::string &name : names_in(path("out")))
                EXPECT_NE(name[0], '.') << "left behind: " << name;
        }
    }
}

// A write that fails part-way (here at a file-size limit) leaves no hidden
// temporary file behind, for PPM and PNG frames alike, and no frame.
TEST_F(Safety, FailedWriteLeavesNoTemporaryFile)
{
    ASSERT_TRUE(make_sequence(dir, 24, 16, 4));  // an output frame exceeds `ulimit -f 1`
    // With the file-size signal ignored by the caller, and at its default
    // (which would end the process in mid-frame unless the tool ignores it).
    for (const char *prefix : {"trap '' XFSZ; ulimit -f 1;", "ulimit -f 1;"})
        for (const char *ext : {"ppm", "png"}) {
            SCOPED_TRACE(std::string(prefix) + " " + ext);
            const std::string out = std::string("out_") + ext;
            fs::create_directory(path(out));
            RunOptions options;
            options.errors = RunOptions::Errors::capture;
            options.shell_prefix = prefix;
            ToolRun r = run_tool(dir, {"cfa_%03d.pgm", "1", "4", out + "/o_%03d." + ext}, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.output.find("Cannot write file: " + out + "/o_001." + ext + "."), std::string::npos)
                << r.output;
            for (const std::string &name : names_in(path(out)))
                ADD_FAILURE() << "left behind: " << name;
        }
}

// An output name that is a symbolic link stays a link: the file it leads to
// is replaced whole from a temporary file beside it, so a failed write leaves
// that file as it was.  A dangling link gets its file; a chain of links is
// followed to its end.
TEST_F(Safety, OutputLinkStaysALink)
{
    ASSERT_TRUE(make_sequence(dir, 24, 16, 4));
    fs::create_directory(path("frames"));
    fs::create_directory(path("out"));
    const std::string old_frame = read_file(path("true_002.ppm"));
    write_file(path("frames/kept.ppm"), old_frame);
    fs::permissions(path("frames/kept.ppm"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_EQ(symlink("../frames/kept.ppm", path("out/o_002.ppm").c_str()), 0);
    ASSERT_EQ(symlink("o_002.ppm", path("out/o_003.ppm").c_str()), 0);  // a link to the link
    ASSERT_EQ(symlink("../frames/new.ppm", path("out/o_004.ppm").c_str()), 0);
    const auto links = [&] {
        for (const char *name : {"out/o_002.ppm", "out/o_003.ppm", "out/o_004.ppm"})
            EXPECT_TRUE(fs::is_symlink(path(name))) << name;
    };

    RunOptions limited;
    limited.errors = RunOptions::Errors::capture;
    limited.shell_prefix = "trap '' XFSZ; ulimit -f 1;";
    ToolRun failed = run_tool(dir, {"cfa_%03d.pgm", "1", "4", "out/o_%03d.ppm"}, limited);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("Cannot write file: out/o_002.ppm."), std::string::npos) << failed.output;
    EXPECT_TRUE(read_file(path("frames/kept.ppm")) == old_frame) << "the linked frame was cut";
    links();
    EXPECT_FALSE(file_exists(path("frames/new.ppm")));
    for (const char *folder : {"out", "frames"})
        for (const std::string &name : names_in(path(folder)))
            EXPECT_NE(name[0], '.') << "left behind: " << folder << "/" << name;

    // A second name keeps the old file: renamed onto, not written in place.
    ASSERT_EQ(link(path("frames/kept.ppm").c_str(), path("old.ppm").c_str()), 0);
    ToolRun r = tool({"cfa_%03d.pgm", "1", "4", "out/o_%03d.ppm"});
    EXPECT_EQ(r.status, 0) << r.output;
    links();
    // o_003 leads to kept.ppm too, so it holds frame 3, written last.
    EXPECT_TRUE(read_file(path("old.ppm")) == old_frame) << "written in place, not renamed onto";
    EXPECT_EQ(fs::status(path("frames/kept.ppm")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(parse_pnm(read_file(path("frames/kept.ppm"))).width, 24);
    EXPECT_EQ(parse_pnm(read_file(path("frames/new.ppm"))).width, 24);
    EXPECT_TRUE(read_file(path("frames/kept.ppm")) == read_file(path("out/o_003.ppm")));
    for (const char *folder : {"out", "frames"})
        for (const std::string &name : names_in(path(folder)))
            EXPECT_NE(name[0], '.') << "left behind: " << folder << "/" << name;
}

// --max-samples bounds the first frame's declared size, inclusive.
TEST_F(Safety, MaxSamplesBoundsTheFirstFrame)
{
    ASSERT_TRUE(make_sequence(dir, 33, 25, 4));
    ToolRun refused = tool({"--max-samples", "100", "cfa_%03d.pgm", "1", "4", "out_%03d.ppm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, start_line("cfa_%03d.pgm") +
                                  "File cfa_001.pgm declares 33 x 25 samples, more than the limit of 100 per frame; "
                                  "--max-samples N raises it.\n");
    ToolRun one_short = tool({"--max-samples=824", "cfa_%03d.pgm", "1", "4", "out_%03d.ppm"});
    EXPECT_EQ(one_short.status, 1);
    EXPECT_NE(one_short.output.find("more than the limit of 824 per frame"), std::string::npos);
    EXPECT_TRUE(names_in(dir).size() == 8u) << "nothing written";

    ToolRun exact = tool({"--max-samples", "825", "cfa_%03d.pgm", "1", "4", "limited_%03d.ppm"});
    EXPECT_EQ(exact.status, 0) << exact.output;
    ToolRun plain = tool({"cfa_%03d.pgm", "1", "4", "plain_%03d.ppm"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(mask_time(exact.output), mask_time(plain.output));
    for (int n = 1; n <= 4; n++)
        EXPECT_TRUE(read_file(path(frame_file("limited", n, "ppm"))) == read_file(path(frame_file("plain", n, "ppm"))));
}

// The first frame may be cut short and is still read as far as it goes,
// unless it holds less than half its samples and misses over 2^20 of them.
TEST_F(Safety, FirstFrameFarShorterThanItsHeaderIsRefused)
{
    // 3 million samples declared, 1.4 million held: refused before anything
    // is allocated.
    const std::string big = "P5\n2000 1500\n255\n";
    write_file(path("cfa_001.pgm"), big + std::string(1400000, '\x40'));
    const long long bytes = (long long)(big.size() + 1400000);
    ToolRun refused = tool({"cfa_%03d.pgm", "1", "4", "out_%03d.ppm"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, start_line("cfa_%03d.pgm") + "File cfa_001.pgm declares 2000 x 1500 samples but holds only " +
                                  std::to_string(bytes) + " bytes: it is not a whole frame.\n");
    EXPECT_FALSE(file_exists(path("out_001.ppm")));

    // 1.8 million declared, 0.8 million held: less than half, but under 2^20
    // missing, so read as far as it goes, and the run goes on.
    const int width = 1800, height = 1000;
    const std::string header = "P5\n1800 1000\n255\n";
    write_file(path("cfa_001.pgm"), header + std::string(800000, '\x40'));
    for (int n = 2; n <= 4; n++)
        write_file(path(frame_file("cfa", n, "pgm")), header + std::string((size_t)width * height, (char)(0x40 + n)));
    ToolRun cut = tool({"-j", "0", "cfa_%03d.pgm", "1", "4", "out_%03d.ppm"});
    EXPECT_EQ(cut.status, 0) << cut.output;
    EXPECT_NE(cut.output.find("\nReading cfa_001.pgm error.\n"), std::string::npos) << cut.output;
    for (int n = 1; n <= 4; n++)
        EXPECT_EQ(fs::file_size(path(frame_file("out", n, "ppm"))), ppm_header(width, height).size() + 3u * width * height);
}

// An existing output frame its owner made read-only is not replaced; a
// writable one is, keeping its permissions.  Root passes any permission
// check, so as root the tool runs as nobody.
TEST_F(Safety, ReadOnlyOutputFrameIsNotReplaced)
{
    ASSERT_TRUE(make_sequence(dir, 12, 10, 4));
    write_file(path("out_002.ppm"), "keep");
    write_file(path("out_003.ppm"), "replace");
    fs::permissions(path("out_002.ppm"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(path("out_003.ppm"), fs::perms::owner_read | fs::perms::owner_write);
    RunOptions options;
    options.errors = RunOptions::Errors::capture;
    if (geteuid() == 0) {
        // Root writes through any mode: the run is made as nobody.
        options.run_as = 65534;
        fs::permissions(dir, fs::perms::all);
        // Replacing a frame is left to its owner.
        ASSERT_EQ(chown(path("out_003.ppm").c_str(), 65534, 65534), 0);
        const char *why = cannot_run_as(65534, dir, options.binary);
        if (why) {
            // The checkout lies in a folder closed to others (a clone in a
            // 0700 folder): a copy of the tool beside the frames.
            options.binary = path("corvane");
            fs::copy_file(CORVANE_BINARY, options.binary);
            fs::permissions(options.binary, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
            why = cannot_run_as(65534, dir, options.binary);
        }
        if (why)
            GTEST_SKIP() << "as root no mode makes a file read-only, and the run cannot be made as nobody: "
                         << why;
    }
    ToolRun r = run_tool(dir, {"cfa_%03d.pgm", "1", "4", "out_%03d.ppm"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_NE(r.output.find("\nCannot create file: out_002.ppm.\n"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(path("out_002.ppm")), "keep");
    EXPECT_EQ(fs::status(path("out_002.ppm")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(parse_pnm(read_file(path("out_003.ppm"))).width, 12);
    EXPECT_EQ(fs::status(path("out_003.ppm")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    for (int n : {1, 4})
        EXPECT_EQ(parse_pnm(read_file(path(frame_file("out", n, "ppm")))).width, 12) << n;
    for (const std::string &name : names_in(dir))
        EXPECT_NE(name[0], '.') << "left behind: " << name;
}

}  // namespace
