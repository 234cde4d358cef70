// The command line's entry: standard streams and signals made safe, the
// command line parsed once, the run, and the exit status that a report that
// could not be written makes.
#include "driver/cli.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "driver/messages.h"
#include "driver/options.h"
#include "driver/run.h"
#include "imageio/output_file.h"

namespace {

// A closed standard stream would be taken by the next file opened, and the
// report would land in an output frame: such descriptors get /dev/null.
// Returns whether standard output was closed, so that its loss is reported.
bool guard_standard_streams()
{
    bool output_closed = false;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
        if (fd == 1)
            output_closed = true;
    }
    return output_closed;
}

// Ctrl-C, a hang-up or a kill request: the frame being written is not whole,
// so its temporary file goes; then the signal ends the process as it would.
void on_stop_signal(int sig)
{
    remove_pending_output();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_stop_signals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace

int run_corvane(int argc, char **argv)
{
    const bool output_closed = guard_standard_streams();
    // A reader that quits (a closed pipe) is a write error to report, not a
    // signal that ends the run unreported.
    signal(SIGPIPE, SIG_IGN);
    // Likewise a file-size limit: the write fails and its temporary file is
    // removed, instead of the signal ending the process in mid-frame.
    signal(SIGXFSZ, SIG_IGN);
    catch_stop_signals();
    set_report_stream(stdout);
    Options options;
    bool frames_output_lost = false;
    int status = 1;
    switch (parse_command_line(argc, argv, &options)) {
    case ParseOutcome::run:
        options.standard_output_closed = output_closed;
        status = run_command(options, &frames_output_lost);
        break;
    case ParseOutcome::done:
        status = 0;
        break;
    case ParseOutcome::fail:
        status = 1;
        break;
    }
    // Like the standard tools: a report that could not be written is an
    // error, even though every frame was.
    if (frames_output_lost)
        return 1;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (output_closed || !flushed || std::ferror(stdout)) {
        // The run's own flush before its summary may have met the error first.
        say_report_lost(output_closed ? EBADF : errno != 0 ? errno : standard_output_flush_error());
        return 1;
    }
    return status;
}
