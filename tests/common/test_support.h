// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// capturing what a call prints, frames as bytes, and running the built tool
// and make_sequence.  A small library of the tests (test_support.cpp,
// run_tool.cpp).
#pragma once

#include <gtest/gtest.h>

// The headers the tests have taken from here.
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <time.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

std::string make_scratch_dir();

void remove_scratch_dir(const std::string &dir);

// A test that needs files of its own gets a fresh folder, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { remove_scratch_dir(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

void write_file(const std::string &name, const std::string &bytes);

std::string read_file(const std::string &name);

bool file_exists(const std::string &name);

// Everything `call` prints on standard output, byte for byte.
std::string capture_stdout(const std::function<void()> &call);

// Everything `call` prints on standard output and standard error.
std::string capture_printed(const std::function<void()> &call);

// How run_tool starts a program.
struct RunOptions {
    std::string binary = CORVANE_BINARY;
    // Shell commands run before the program (through /bin/sh), such as
    // "ulimit -f 1;"; empty: the program is started directly.
    std::string shell_prefix;
    // NAME, VALUE pairs put into the program's environment (replacing any
    // variable of that name).
    std::vector<std::pair<std::string, std::string>> env;
    // Where standard error goes: nowhere, into ToolRun::errors, or to a
    // pseudo-terminal whose every byte lands in ToolRun::errors.
    enum class Errors { discard, capture, terminal } errors = Errors::discard;
    // Standard output closed instead of caught.
    bool close_stdout = false;
    // Standard input: these bytes through a pipe (then its end), or else the
    // file of this name; neither: this process's own.
    std::optional<std::string> stdin_data;
    std::string stdin_file;
    // Run as this user and group id (when this process may switch), for
    // permission checks that root passes; -1: as this process.
    int run_as = -1;
    // A program that hangs fails its test instead of stalling the suite.
    unsigned timeout_seconds = 60;
};

struct ToolRun {
    int status;          // exit status, or -1 when the program did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error, when caught
    int signal = 0;      // the signal that ended the program, 0 if none
};

// Runs a program (by default the built tool) in `cwd` with the given
// arguments after the program name; every test that starts a program does so
// here.  Standard output (and standard error, when caught) come through
// pipes, so a file-size limit set by a shell prefix limits only the files the
// program writes.
ToolRun run_tool(const std::string &cwd, const std::vector<std::string> &args,
                        const RunOptions &options = {});

// The number on the time line differs from run to run.
std::string mask_time(const std::string &output);

// A binary PGM in the multi-line layout the tool itself writes for PPM.
std::string pgm_bytes(int width, int height, const std::vector<unsigned char> &samples);

// STEM_NNN.EXT, the names the tests' frame patterns give.
std::string frame_file(const std::string &stem, int n, const std::string &ext);

// The tool's first line for a CFA pattern, and the empty line after it.
std::string start_line(const std::string &pattern);

// Runs make_sequence: DIR/cfa_NNN.pgm and DIR/true_NNN.ppm, numbered from 1.
bool make_sequence(const std::string &dir, int width, int height, int frames, int seed = 1);

// A binary PGM (P5) or PPM (P6) as the tool and make_sequence write them:
// magic, width, height and maxval separated by white space, then one white
// space character and the samples.  width 0 when the bytes are not such a
// file or hold fewer samples than the header declares.
struct PnmImage {
    int width = 0, height = 0, channels = 0;
    std::string samples;
};

// The image that begins at byte `*at` of `bytes`; on success `*at` moves
// past its last sample.
PnmImage parse_pnm_at(const std::string &bytes, size_t *start_at);

PnmImage parse_pnm(const std::string &bytes);

// Images one after another, as on a stream, up to the first that is not
// whole; `rest` (when given) gets the number of bytes after the last whole one.
std::vector<PnmImage> parse_pnm_stream(const std::string &bytes, size_t *rest = nullptr);

// `text` as one word for /bin/sh.
std::string shell_quote(const std::string &text);

// Runs a /bin/sh command line (a pipeline, say) in `cwd`, with `options` as
// for run_tool; the built tool is "$CORVANE" in it.
ToolRun run_shell(const std::string &cwd, const std::string &command, RunOptions options = {});

// A program started in the background, to be stopped (or waited for) by
// stop_tool; its standard output and error go to /dev/null.
pid_t start_tool(const std::string &cwd, const std::vector<std::string> &args, const RunOptions &options = {});

// Sends `sig` (none when 0) to a program start_tool started and waits for its end.
ToolRun stop_tool(pid_t pid, int sig = 0);

