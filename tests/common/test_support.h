// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// capturing what a call prints, and running the built tool and make_sequence.
#pragma once

#include <gtest/gtest.h>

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

// Everything `call` prints on standard output and standard error.
inline std::string capture_printed(const std::function<void()> &call)
{
    std::fflush(stderr);
    std::FILE *sink = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(sink), 2);
    std::string text = capture_stdout(call);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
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
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            if (fd >= 0)
                close(fd);
    };
    if (!options.close_stdout && pipe2(out_pipe, O_CLOEXEC) != 0)
        return run;
    if (options.errors == Errors::capture && pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_all();
        return run;
    }
    if (options.stdin_data && pipe2(in_pipe, O_CLOEXEC) != 0) {
        close_all();
        return run;
    }
    // The bytes go in as the program takes them, never blocking this side.
    if (in_pipe[1] >= 0)
        fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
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
        // A program starts with the default action for a closed pipe,
        // whatever this process does with it.
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        if (options.run_as >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid((gid_t)options.run_as) != 0 || setuid((uid_t)options.run_as) != 0))
            _exit(127);
        if (in_pipe[0] >= 0) {
            dup2(in_pipe[0], 0);
        } else if (!options.stdin_file.empty()) {
            int in_fd = open(options.stdin_file.c_str(), O_RDONLY);
            if (in_fd < 0)
                _exit(127);
            dup2(in_fd, 0);
        }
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
    for (int fd : {out_pipe[1], err_pipe[1], in_pipe[0]})
        if (fd >= 0)
            close(fd);
    // A program that quits before taking all of its input makes the next
    // write fail with EPIPE; the signal that comes with it is held back and
    // then dropped, so that it cannot end this process.
    int input = in_pipe[1];
    size_t input_at = 0;
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    bool pipe_signalled = false;
    auto feed = [&] {
        while (input >= 0) {
            const std::string &data = *options.stdin_data;
            if (input_at == data.size()) {
                close(input);
                input = -1;
                break;
            }
            ssize_t put = write(input, data.data() + input_at, data.size() - input_at);
            if (put > 0) {
                input_at += (size_t)put;
                continue;
            }
            if (put < 0 && errno == EAGAIN)
                break;
            pipe_signalled = pipe_signalled || errno == EPIPE;
            close(input);
            input = -1;
        }
    };
    if (pid < 0 && input >= 0) {
        close(input);
        input = -1;
    }

    // Drain every stream while the program runs, so that it never blocks on
    // one; the pipes end when it does, the terminal is read until it is quiet
    // after the program has exited.
    int streams[2] = {out_pipe[0], err_pipe[0]};
    std::string *texts[2] = {&run.output, &run.errors};
    bool exited = pid < 0;
    int wait_status = 0;
    for (;;) {
        feed();
        pollfd p[4];
        int n = 0, which[4];
        for (int k = 0; k < 2; k++)
            if (streams[k] >= 0) {
                p[n] = pollfd{streams[k], POLLIN, 0};
                which[n++] = k;
            }
        if (terminal >= 0 && pid > 0) {
            p[n] = pollfd{terminal, POLLIN, 0};
            which[n++] = 2;
        }
        const int readers = n;
        if (input >= 0) {
            p[n] = pollfd{input, POLLOUT, 0};
            which[n++] = 3;
        }
        if (readers == 0 && input < 0) {
            if (!exited)
                waitpid(pid, &wait_status, 0);
            break;
        }
        bool read_any = false;
        if (poll(p, (nfds_t)n, 50) > 0) {
            for (int k = 0; k < readers; k++) {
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
    if (input >= 0)
        close(input);
    if (pipe_signalled) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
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

// STEM_NNN.EXT, the names the tests' frame patterns give.
inline std::string frame_file(const std::string &stem, int n, const std::string &ext)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s_%03d.%s", stem.c_str(), n, ext.c_str());
    return name;
}

// The tool's first line for a CFA pattern, and the empty line after it.
inline std::string start_line(const std::string &pattern)
{
    return "Start processing CFA files: " + pattern + ".\n\n";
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
inline PnmImage parse_pnm_at(const std::string &bytes, size_t *start_at)
{
    PnmImage image;
    const size_t begin = *start_at;
    if (bytes.size() < begin + 2 || bytes[begin] != 'P' || (bytes[begin + 1] != '5' && bytes[begin + 1] != '6'))
        return image;
    size_t at = begin + 2;
    long fields[3] = {0, 0, 0};
    for (long &field : fields) {
        while (at < bytes.size() && std::isspace((unsigned char)bytes[at]))
            at++;
        const size_t start = at;
        while (at < bytes.size() && std::isdigit((unsigned char)bytes[at]) && at - start < 9)
            field = field * 10 + (bytes[at++] - '0');
        if (at == start)
            return image;
    }
    if (at >= bytes.size() || !std::isspace((unsigned char)bytes[at]) || fields[2] != 255)
        return image;
    const int channels = bytes[begin + 1] == '5' ? 1 : 3;
    const size_t count = (size_t)fields[0] * (size_t)fields[1] * (size_t)channels;
    if (bytes.size() - (at + 1) < count)
        return image;
    image.width = (int)fields[0];
    image.height = (int)fields[1];
    image.channels = channels;
    image.samples = bytes.substr(at + 1, count);
    *start_at = at + 1 + count;
    return image;
}

inline PnmImage parse_pnm(const std::string &bytes)
{
    size_t at = 0;
    return parse_pnm_at(bytes, &at);
}

// Images one after another, as on a stream, up to the first that is not
// whole; `rest` (when given) gets the number of bytes after the last whole one.
inline std::vector<PnmImage> parse_pnm_stream(const std::string &bytes, size_t *rest = nullptr)
{
    std::vector<PnmImage> images;
    size_t at = 0;
    while (at < bytes.size()) {
        PnmImage image = parse_pnm_at(bytes, &at);
        if (image.width == 0)
            break;
        images.push_back(std::move(image));
    }
    if (rest)
        *rest = bytes.size() - at;
    return images;
}

// `text` as one word for /bin/sh.
inline std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

// Runs a /bin/sh command line (a pipeline, say) in `cwd`, with `options` as
// for run_tool; the built tool is "$CORVANE" in it.
inline ToolRun run_shell(const std::string &cwd, const std::string &command, RunOptions options = {})
{
    options.env.emplace_back("CORVANE", options.binary);
    options.binary = "/bin/sh";
    options.shell_prefix.clear();
    return run_tool(cwd, {"-c", command}, options);
}

// A program started in the background, to be stopped (or waited for) by
// stop_tool; its standard output and error go to /dev/null.
inline pid_t start_tool(const std::string &cwd, const std::vector<std::string> &args, const RunOptions &options = {})
{
    namespace detail = test_support_detail;
    std::vector<std::string> argv_strings{options.binary};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = detail::child_environment(options.env);
    std::vector<char *> argv = detail::pointers(argv_strings), envp = detail::pointers(env_strings);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        for (int fd = 0; fd <= 2; fd++)
            dup2(null_fd, fd);
        signal(SIGPIPE, SIG_DFL);
        alarm(options.timeout_seconds);
        execve(argv_strings[0].c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Sends `sig` (none when 0) to a program start_tool started and waits for its end.
inline ToolRun stop_tool(pid_t pid, int sig = 0)
{
    ToolRun run{-1, "", "", 0};
    if (pid <= 0)
        return run;
    if (sig != 0)
        kill(pid, sig);
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid)
        return run;
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    return run;
}
