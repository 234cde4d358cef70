// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// capturing what a call prints, and running the built tool and make_sequence.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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
#include <utility>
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
    // A program that hangs fails its test instead of stalling the suite.
    unsigned timeout_seconds = 60;
};

struct ToolRun {
    int status;          // exit status, or -1 when the program did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error, when caught
    int signal = 0;      // the signal that ended the program, 0 if none
};

namespace test_support_detail {

// The environment of this process with `env` put in, and the sanitizers'
// reports given exit statuses of their own (99 for AddressSanitizer, 98 for
// UndefinedBehaviorSanitizer), so that a report never passes for an exit
// status the tool gives itself.
inline std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &env)
{
    std::vector<std::pair<std::string, std::string>> vars;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    auto set = [&vars](const std::string &name, const std::string &value) {
        for (auto &v : vars)
            if (v.first == name) {
                v.second = value;
                return;
            }
        vars.emplace_back(name, value);
    };
    auto get = [&vars](const std::string &name) -> std::string {
        for (const auto &v : vars)
            if (v.first == name)
                return v.second;
        return "";
    };
    for (const auto &[name, value] : env)
        set(name, value);
    const std::string asan = get("ASAN_OPTIONS"), ubsan = get("UBSAN_OPTIONS");
    set("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "exitcode=99");
    set("UBSAN_OPTIONS", (ubsan.empty() ? "" : ubsan + ":") + "halt_on_error=1:exitcode=98");
    std::vector<std::string> entries;
    for (const auto &[name, value] : vars)
        entries.push_back(name + "=" + value);
    return entries;
}

inline std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace test_support_detail

// Runs a program (by default the built tool) in `cwd` with the given
// arguments after the program name; every test that starts a program does so
// here.  Standard output (and standard error, when caught) come through
// pipes, so a file-size limit set by a shell prefix limits only the files the
// program writes.
inline ToolRun run_tool(const std::string &cwd, const std::vector<std::string> &args,
                        const RunOptions &options = {})
{
    namespace detail = test_support_detail;
    using Errors = RunOptions::Errors;
    ToolRun run{-1, "", "", 0};
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (!options.close_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)
        return run;
    if (options.errors == Errors::capture && pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return run;
    }
    int terminal = -1;
    std::string terminal_name;
    if (options.errors == Errors::terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0)
            terminal_name = ptsname(terminal);
    }

    // Everything the child needs is built before the fork.
    std::vector<std::string> argv_strings;
    if (options.shell_prefix.empty())
        argv_strings.push_back(options.binary);
    else
        argv_strings = {"/bin/sh", "-c", options.shell_prefix + " exec \"$0\" \"$@\"", options.binary};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = detail::child_environment(options.env);
    std::vector<char *> argv = detail::pointers(argv_strings), envp = detail::pointers(env_strings);
    const std::string program = argv_strings[0];

    pid_t pid = -1;
    if (options.errors != Errors::terminal || !terminal_name.empty()) {
        std::fflush(nullptr);
        pid = fork();
    }
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        if (options.close_stdout)
            close(1);
        else
            dup2(out_pipe[1], 1);
        if (options.errors == Errors::terminal) {
            int slave = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0)
                _exit(127);
            dup2(slave, 2);
        } else if (options.errors == Errors::capture) {
            dup2(err_pipe[1], 2);
        } else {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
        }
        alarm(options.timeout_seconds);  // survives exec
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    for (int fd : {out_pipe[1], err_pipe[1]})
        if (fd >= 0)
            close(fd);

    // Drain every stream while the program runs, so that it never blocks on
    // one; the pipes end when it does, the terminal is read until it is quiet
    // after the program has exited.
    int streams[2] = {out_pipe[0], err_pipe[0]};
    std::string *texts[2] = {&run.output, &run.errors};
    bool exited = pid < 0;
    int wait_status = 0;
    for (;;) {
        pollfd p[3];
        int n = 0, which[3];
        for (int k = 0; k < 2; k++)
            if (streams[k] >= 0) {
                p[n] = pollfd{streams[k], POLLIN, 0};
                which[n++] = k;
            }
        if (terminal >= 0 && pid > 0) {
            p[n] = pollfd{terminal, POLLIN, 0};
            which[n++] = 2;
        }
        if (n == 0) {
            if (!exited)
                waitpid(pid, &wait_status, 0);
            break;
        }
        bool read_any = false;
        if (poll(p, (nfds_t)n, 50) > 0) {
            for (int k = 0; k < n; k++) {
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[4096];
                ssize_t got = read(p[k].fd, buffer, sizeof buffer);
                if (got > 0) {
                    (which[k] == 2 ? run.errors : *texts[which[k]]).append(buffer, (size_t)got);
                    read_any = true;
                } else if (which[k] < 2) {
                    close(streams[which[k]]);
                    streams[which[k]] = -1;
                }
            }
        }
        if (!exited)
            exited = waitpid(pid, &wait_status, WNOHANG) == pid;
        if (exited && streams[0] < 0 && streams[1] < 0 && !read_any)
            break;
    }
    if (terminal >= 0)
        close(terminal);
    if (pid > 0) {
        if (WIFEXITED(wait_status))
            run.status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            run.signal = WTERMSIG(wait_status);
    }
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
    RunOptions options;
    options.binary = CORVANE_MAKE_SEQUENCE;
    ToolRun r = run_tool(".", {dir, std::to_string(width), std::to_string(height), std::to_string(frames),
                               std::to_string(seed)},
                         options);
    return r.status == 0;
}
