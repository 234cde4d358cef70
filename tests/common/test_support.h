// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// capturing what a call prints, and running the built tool.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

inline std::string make_scratch_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane_test_XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return "";
    return buffer.data();
}

inline void remove_scratch_dir(const std::string &dir)
{
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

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

inline void write_file(const std::string &name, const std::string &bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

inline std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string &name)
{
    return std::filesystem::exists(std::filesystem::symlink_status(name));
}

// Everything `call` prints on standard output, byte for byte.
inline std::string capture_stdout(const std::function<void()> &call)
{
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    call();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    std::rewind(sink);
    for (int ch; (ch = std::fgetc(sink)) != EOF;)
        text.push_back((char)ch);
    std::fclose(sink);
    return text;
}

struct ToolRun {
    int status;          // exit status, or -1 when the tool did not exit normally
    std::string output;  // standard output
};

// Runs the built tool in `cwd` with the given arguments (after the program name).
inline ToolRun run_tool(const std::string &cwd, const std::vector<std::string> &args,
                        const std::string &binary = CORVANE_BINARY)
{
    std::string out_name = (std::filesystem::temp_directory_path() / "corvane_stdout_XXXXXX").string();
    std::vector<char> buffer(out_name.begin(), out_name.end());
    buffer.push_back('\0');
    int out_fd = mkstemp(buffer.data());
    if (out_fd < 0)
        return {-1, ""};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(out_fd, 1);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        alarm(60);  // a tool that hangs fails its test instead of stalling the suite
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(binary.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    close(out_fd);
    ToolRun run{WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1, read_file(buffer.data())};
    std::remove(buffer.data());
    return run;
}

// The number on the time line differs from run to run.
inline std::string mask_time(const std::string &output)
{
    static const std::regex time_line("\nTime used: -?[0-9]+\\.[0-9]{6} seconds\\.\n$");
    return std::regex_replace(output, time_line, "\nTime used: X seconds.\n");
}

// A binary PGM in the multi-line layout the tool itself writes for PPM.
inline std::string pgm_bytes(int width, int height, const std::vector<unsigned char> &samples)
{
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append(samples.begin(), samples.end());
    return bytes;
}

// Runs make_sequence: DIR/cfa_NNN.pgm and DIR/true_NNN.ppm, numbered from 1.
inline bool make_sequence(const std::string &dir, int width, int height, int frames, int seed = 1)
{
    std::string command = std::string("'") + CORVANE_MAKE_SEQUENCE + "' '" + dir + "' " + std::to_string(width) +
                          " " + std::to_string(height) + " " + std::to_string(frames) + " " +
                          std::to_string(seed) + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}
