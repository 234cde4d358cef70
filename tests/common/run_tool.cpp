// Running a program for a test: its standard streams caught through pipes
// or a pseudo-terminal, its input fed, its exit status or signal.
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Runs programs in child processes, either to completion or in the background. run_tool builds
// every argument and environment string, forks, and leaves run_child to set up the new process
// while collect feeds its input, drains its output and reaps it. A ChildStreams carries the
// descriptors between these steps. run_shell only rewrites its options and goes through run_tool.
// start_tool forks with all three streams on /dev/null and hands back a pid, which stop_tool must
// later reap. In the children, exit status 127 means that the setup or the exec failed.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>> &env)
{
    std::vector<std::pair<std::string, std::string>> vars;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    // Overwrites the first entry of that name or appends one, so a caller's variable replaces the
    // inherited value instead of sitting beside it.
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
    // Looked up after the caller's variables are in, so that their sanitizer options are extended,
    // not lost: "detect_leaks=0" becomes "detect_leaks=0:exitcode=99". The separate codes 99 and
    // 98 let a test tell a sanitizer report from an ordinary failure, and halt_on_error makes
    // UBSan stop at its first finding instead of printing it and going on.
    const std::string asan = get("ASAN_OPTIONS"), ubsan = get("UBSAN_OPTIONS");
    set("ASAN_OPTIONS", (asan.empty() ? "" : asan + ":") + "exitcode=99");
    set("UBSAN_OPTIONS", (ubsan.empty() ? "" : ubsan + ":") + "halt_on_error=1:exitcode=98");
    std::vector<std::string> entries;
    for (const auto &[name, value] : vars)
        entries.push_back(name + "=" + value);
    return entries;
}

// The null-terminated array execve expects. The pointers borrow the strings' own buffers, so
// `strings` must outlive the result and stay unmodified while it is in use.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The pipes (and pseudo-terminal) a run catches the program's streams
// through; -1 where a stream is not caught.
struct ChildStreams {
    // Index 0 is the reading end and index 1 the writing end, as pipe2 fills them.
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
    int terminal = -1;
    std::string terminal_name;

    // Leaves the terminal alone: open_streams calls this only before it opens one.
    void close_all()
    {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            if (fd >= 0)
                close(fd);
    }
};

// False, with nothing left open, when a pipe cannot be made.
bool open_streams(const RunOptions &options, ChildStreams *s)
{
    using Errors = RunOptions::Errors;
    // Close-on-exec keeps the original descriptors out of the program, while the copies dup2 makes
    // in the child do survive. If the program inherited the writing end of its own input pipe, it
    // would never see the end of its input.
    if (!options.close_stdout && pipe2(s->out_pipe, O_CLOEXEC) != 0)
        return false;
    if ((options.errors == Errors::capture && pipe2(s->err_pipe, O_CLOEXEC) != 0) ||
        (options.stdin_data && pipe2(s->in_pipe, O_CLOEXEC) != 0)) {
        s->close_all();
        return false;
    }
    // The bytes go in as the program takes them, never blocking this side.
    if (s->in_pipe[1] >= 0)
        fcntl(s->in_pipe[1], F_SETFL, fcntl(s->in_pipe[1], F_GETFL) | O_NONBLOCK);
    // A terminal that cannot be set up does not make this return false. The name stays empty,
    // which run_tool checks before it forks, and collect closes the descriptor if there is one.
    if (options.errors == Errors::terminal) {
        s->terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s->terminal >= 0 && grantpt(s->terminal) == 0 && unlockpt(s->terminal) == 0)
            s->terminal_name = ptsname(s->terminal);
    }
    return true;
}

// The child's side of the fork: its folder, signals, user, streams, then
// the program.
[[noreturn]] void run_child(const std::string &cwd, const RunOptions &options,
                            const ChildStreams &s, char **argv, char **envp)
{
    using Errors = RunOptions::Errors;
    if (chdir(cwd.c_str()) != 0)
        _exit(127);
    // A program starts with the default action for a closed pipe,
    // whatever this process does with it.
    signal(SIGPIPE, SIG_DFL);
    // A blocked signal stays blocked across fork and exec, so resetting the action alone would not
    // be enough if this process had SIGPIPE blocked.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (options.run_as >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid((gid_t)options.run_as) != 0 || setuid((uid_t)options.run_as) != 0))
        _exit(127);
    // Bytes in stdin_data win over stdin_file; with neither, descriptor 0 stays the inherited one.
    // The file is opened after the chdir and the change of user, so a relative name is looked up
    // in `cwd` and permissions are checked as run_as.
    if (s.in_pipe[0] >= 0) {
        dup2(s.in_pipe[0], 0);
    } else if (!options.stdin_file.empty()) {
        int in_fd = open(options.stdin_file.c_str(), O_RDONLY);
        if (in_fd < 0)
            _exit(127);
        dup2(in_fd, 0);
    }
    if (options.close_stdout)
        close(1);
    else
        dup2(s.out_pipe[1], 1);
    if (options.errors == Errors::terminal) {
        int slave = open(s.terminal_name.c_str(), O_RDWR | O_NOCTTY);
        if (slave < 0)
            _exit(127);
        dup2(slave, 2);
    } else if (options.errors == Errors::capture) {
        dup2(s.err_pipe[1], 2);
    } else {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
    }
    alarm(options.timeout_seconds);  // survives exec
    // No PATH search takes place, and a relative program name is resolved in `cwd`. execve returns
    // only when it fails.
    execve(argv[0], argv, envp);
    _exit(127);
}

// The parent's side: feeds the input, drains every stream while the program
// runs and takes its exit status or signal.
void collect(pid_t pid, const RunOptions &options, ChildStreams &s, ToolRun *out)
{
    ToolRun &run = *out;
    const int *in_pipe = s.in_pipe, *out_pipe = s.out_pipe, *err_pipe = s.err_pipe;
    int terminal = s.terminal;
    // A program that quits before taking all of its input makes the next
    // write fail with EPIPE; the signal that comes with it is held back and
    // then dropped, so that it cannot end this process.
    int input = in_pipe[1];
    size_t input_at = 0;
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Blocked for this thread only, which is enough because the SIGPIPE of a failed write goes to
    // the thread that wrote.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    bool pipe_signalled = false;
    // Writes until the pipe is full, the data is used up or the write fails. If 100000 bytes meet
    // a pipe with room for 65536, this call stops with input_at at 65536 and later ones send the
    // other 34464. Closing the pipe is what tells the program its input has ended, so empty data
    // closes it at once.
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
    // Without a child nobody will read the input. The loop below still runs, to close the output
    // pipes once they report their end.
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
        // which[] maps a poll slot back to its stream: 0 output, 1 errors, 2 terminal, 3 input.
        // The input slot goes in last, so the read loop can stop at `readers` and never read from
        // it.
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
        // Nothing is left to poll, as when output is closed, errors are discarded and there is no
        // input, so a blocking wait replaces the loop.
        if (readers == 0 && input < 0) {
            if (!exited)
                waitpid(pid, &wait_status, 0);
            break;
        }
        bool read_any = false;
        // The 50 ms limit brings the loop round to waitpid even when no stream stirs, as with a
        // quiet terminal.
        if (poll(p, (nfds_t)n, 50) > 0) {
            for (int k = 0; k < readers; k++) {
                // A hang-up can arrive with bytes still in the pipe, so it too leads to a read;
                // the pipe is closed only when read returns no data. A terminal is not closed
                // here, since its end is judged by silence after the exit.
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
        // Not repeated once the child is reaped, as the pid is then no longer this process's
        // child.
        if (!exited)
            exited = waitpid(pid, &wait_status, WNOHANG) == pid;
        // A pass that read something is followed by another, so that terminal output longer than
        // one buffer is still picked up after the exit.
        if (exited && streams[0] < 0 && streams[1] < 0 && !read_any)
            break;
    }
    if (input >= 0)
        close(input);
    // Takes the pending SIGPIPE without waiting. This has to come before the old mask returns, or
    // the signal would be delivered at that moment.
    if (pipe_signalled) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (terminal >= 0)
        close(terminal);
    // With no child, status stays -1 and signal 0; a program ended by a signal also keeps -1 but
    // has its signal number set.
    if (pid > 0) {
        if (WIFEXITED(wait_status))
            run.status = WEXITSTATUS(wait_status);
        else if (WIFSIGNALED(wait_status))
            run.signal = WTERMSIG(wait_status);
    }
}

}  // namespace

ToolRun run_tool(const std::string &cwd, const std::vector<std::string> &args,
                 const RunOptions &options)
{
    ToolRun run{-1, "", "", 0};
    ChildStreams streams;
    if (!open_streams(options, &streams))
        return run;

    // Everything the child needs is built before the fork.
    std::vector<std::string> argv_strings;
    // In the shell form the binary becomes "$0" and the arguments "$@", so they reach the program
    // without being parsed again as shell text. exec replaces the shell, which makes the status or
    // signal collected the program's own.
    if (options.shell_prefix.empty())
        argv_strings.push_back(options.binary);
    else
        argv_strings = {"/bin/sh", "-c", options.shell_prefix + " exec \"$0\" \"$@\"", options.binary};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(options.env);
    std::vector<char *> argv = pointers(argv_strings), envp = pointers(env_strings);

    pid_t pid = -1;
    if (options.errors != RunOptions::Errors::terminal || !streams.terminal_name.empty()) {
        std::fflush(nullptr);
        pid = fork();
    }
    if (pid == 0)
        run_child(cwd, options, streams, argv.data(), envp.data());
    // The parent has to drop its copies of the child's ends before collect: an open writing end
    // here would keep the output pipes from ever ending, and an open reading end would hide that
    // the program stopped taking input.
    for (int fd : {streams.out_pipe[1], streams.err_pipe[1], streams.in_pipe[0]})
        if (fd >= 0)
            close(fd);
    collect(pid, options, streams, &run);
    return run;
}

// The binary is saved in CORVANE before it is replaced by the shell. Any shell_prefix is dropped;
// the other options apply to the shell and what it starts.
ToolRun run_shell(const std::string &cwd, const std::string &command, RunOptions options)
{
    options.env.emplace_back("CORVANE", options.binary);
    options.binary = "/bin/sh";
    options.shell_prefix.clear();
    return run_tool(cwd, {"-c", command}, options);
}

// Of the options only binary, env and timeout_seconds are used. Returns -1 when the fork fails,
// which stop_tool accepts; a failed exec shows up later as status 127.
pid_t start_tool(const std::string &cwd, const std::vector<std::string> &args, const RunOptions &options)
{
    std::vector<std::string> argv_strings{options.binary};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = child_environment(options.env);
    std::vector<char *> argv = pointers(argv_strings), envp = pointers(env_strings);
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

ToolRun stop_tool(pid_t pid, int sig)
{
    ToolRun run{-1, "", "", 0};
    // kill and waitpid give zero and negative pids a wider meaning, such as a process group, so a
    // failed start must not reach them.
    if (pid <= 0)
        return run;
    if (sig != 0)
        kill(pid, sig);
    // Blocks until the program ends; the alarm set in start_tool normally bounds the wait even
    // when no signal is sent.
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid)
        return run;
    if (WIFEXITED(wait_status))
        run.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status))
        run.signal = WTERMSIG(wait_status);
    return run;
}
