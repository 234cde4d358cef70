#include "driver/cli.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "corvane.h"
#include "driver/messages.h"
#include "driver/names.h"
#include "driver/progress.h"
#include "imageio/pnm.h"

namespace {

constexpr int MIN_FRAMES = 4;
constexpr int MAX_THREADS = 1024;
// The tool's own buffers (CFA frame, true frame, output frame: 7 planes) and
// the session's (28 planes).
constexpr int PLANE_COUNT = 35;

double clock_seconds()
{
    return (double)std::clock() / (double)CLOCKS_PER_SEC;
}

bool ends_in_ppm(const char *arg)
{
    size_t n = std::strlen(arg);
    return n >= 3 && std::memcmp(arg + n - 3, "ppm", 3) == 0;
}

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

struct Options {
    int threads = 1;
    int kernels = CORVANE_KERNELS_AUTO;
};

enum class OptionResult { taken, positional, refused, done };

// The value of "-j N", "-jN", "--threads N" or "--threads=N" (and likewise
// --kernels): from the next argument or after the option's name.
const char *option_value(int argc, char **argv, int *i, const char *name, const char *arg)
{
    const size_t n = std::strlen(name);
    if (arg[n] == '\0') {
        if (*i + 1 >= argc)
            return nullptr;
        return argv[++*i];
    }
    // Long options take "=VALUE"; -jN takes N as it stands.
    return arg + n + (arg[n] == '=' && name[1] == '-' ? 1 : 0);
}

bool parse_thread_count(const char *value, int *threads)
{
    long n = 0;
    const char *p = value;
    while (*p >= '0' && *p <= '9' && n <= MAX_THREADS)
        n = n * 10 + (*p++ - '0');
    if (p == value || *p != '\0' || n > MAX_THREADS)
        return false;
    *threads = (int)n;
    return true;
}

bool parse_kernels(const char *value, int *kernels)
{
    static const struct {
        const char *name;
        int kernels;
    } names[] = {{"plain", CORVANE_KERNELS_PLAIN},
                 {"portable", CORVANE_KERNELS_PORTABLE},
                 {"avx2", CORVANE_KERNELS_AVX2}};
    for (const auto &n : names) {
        if (std::strcmp(value, n.name) == 0) {
            *kernels = n.kernels;
            return true;
        }
    }
    return false;
}

// One option at argv[*i], which is advanced past what it takes.
OptionResult take_option(int argc, char **argv, int *i, Options *options)
{
    const char *arg = argv[*i];
    if (std::strcmp(arg, "--") == 0) {
        ++*i;
        return OptionResult::positional;
    }
    if (std::strcmp(arg, "--help") == 0) {
        say_help();
        return OptionResult::done;
    }
    if (std::strcmp(arg, "--version") == 0) {
        say_version();
        return OptionResult::done;
    }
    const bool threads = std::strncmp(arg, "-j", 2) == 0 || std::strcmp(arg, "--threads") == 0 ||
                         std::strncmp(arg, "--threads=", 10) == 0;
    const bool kernels = std::strcmp(arg, "--kernels") == 0 || std::strncmp(arg, "--kernels=", 10) == 0;
    if (!threads && !kernels)
        return OptionResult::positional;
    const char *name = kernels ? "--kernels" : arg[1] == 'j' ? "-j" : "--threads";
    const char *value = option_value(argc, argv, i, name, arg);
    if (!value) {
        say_option_needs_value(arg);
        return OptionResult::refused;
    }
    ++*i;
    if (threads) {
        if (!parse_thread_count(value, &options->threads)) {
            say_bad_thread_count(name, value);
            return OptionResult::refused;
        }
        return OptionResult::taken;
    }
    if (!parse_kernels(value, &options->kernels)) {
        say_bad_kernels(value);
        return OptionResult::refused;
    }
    if (!corvane_kernels_available(options->kernels)) {
        say_kernels_unavailable(value);
        return OptionResult::refused;
    }
    return OptionResult::taken;
}

// Refuses a pattern that is not plain text with at most one integer
// conversion, or whose longest names (those of the first and the last frame
// number) do not fit the name buffer.
bool pattern_usable(const char *pattern, int first, int last)
{
    const char *why = "";
    if (check_name_pattern(pattern, &why) != 0) {
        say_pattern_unusable(pattern, why);
        return false;
    }
    char name[NAME_BUFFER_SIZE];
    if (format_frame_name(name, pattern, first) < 0 || format_frame_name(name, pattern, last) < 0) {
        say_pattern_too_long(pattern);
        return false;
    }
    return true;
}

struct Run {
    const char *cfa_pattern;
    const char *output_pattern;
    const char *truth_pattern;  // null: nothing is measured
    int width, height;
    std::size_t row_bytes;      // of an RGB frame
    std::uint8_t *cfa;          // keeps the previous frame's samples when a read fails
    std::uint8_t *truth;        // interleaved RGB, likewise
    std::uint8_t *output;       // interleaved RGB
    corvane_session *session;
    double psnr_sum[3];
    int measured;
    int output_number;
    bool output_failed;
    char name[NAME_BUFFER_SIZE];
    Progress progress;
};

// Measures or announces, then writes, one pulled frame.
void report_frame(Run &run, bool loop_form)
{
    Progress &progress = run.progress;
    lift_progress(progress);
    if (run.truth_pattern) {
        format_frame_name(run.name, run.truth_pattern, run.output_number);
        PnmStatus st = read_pnm(run.name, run.truth, 3, run.width, run.height);
        if (st.error != PnmError::none) {
            say_read_error(run.name, st);
            progress.column = 0;
        }
        double p[3];
        corvane_psnr(run.output, run.row_bytes, run.truth, run.row_bytes, run.width, run.height, p);
        int n = say_psnr(loop_form, run.output_number, p);
        progress.column = n > 0 ? n - 1 : 0;
        for (int k = 0; k < 3; k++)
            run.psnr_sum[k] += p[k];
        run.measured++;
    } else {
        say_finished(run.output_number);
        progress.column = 0;
    }

    format_frame_name(run.name, run.output_pattern, run.output_number);
    WriteError e = write_ppm(run.name, run.output, run.row_bytes, run.width, run.height);
    if (e != WriteError::none) {
        say_write_error(run.name, e);
        run.output_failed = true;
        progress.column = 0;
    }
    // The last frame may be numbered INT_MAX, and nothing is output after it.
    if (run.output_number < INT_MAX)
        run.output_number++;
    progress.done++;
    draw_progress(progress);
}

void release_run(Run &run)
{
    corvane_close(run.session);
    run.session = nullptr;
    std::free(run.cfa);
    std::free(run.truth);
    std::free(run.output);
}

// Everything after the options: returns the exit status.
int run_positional(int argc, char **argv, const Options &options)
{
    if (argc - 1 < 4) {
        say_usage();
        return 1;
    }
    Run run{};
    run.cfa_pattern = argv[1];
    run.output_pattern = argv[4];
    run.truth_pattern = argc - 1 >= 5 && ends_in_ppm(argv[5]) ? argv[5] : nullptr;

    say_start(run.cfa_pattern);
    double start = clock_seconds();

    int first, last;
    if (parse_frame_number(argv[2], &first) != 0) {
        say_frame_number_out_of_range(argv[2]);
        return 1;
    }
    if (parse_frame_number(argv[3], &last) != 0) {
        say_frame_number_out_of_range(argv[3]);
        return 1;
    }
    if ((long long)last - first + 1 < MIN_FRAMES) {
        say_too_few_frames();
        return 1;
    }
    if (!pattern_usable(run.cfa_pattern, first, last) || !pattern_usable(run.output_pattern, first, last) ||
        (run.truth_pattern && !pattern_usable(run.truth_pattern, first, last)))
        return 1;

    format_frame_name(run.name, run.cfa_pattern, first);
    PnmStatus probe = probe_pnm(run.name);
    if (probe.error != PnmError::none) {
        say_read_error(run.name, probe);
        return 1;
    }
    run.width = probe.width;
    run.height = probe.height;
    if (run.width < 3 || run.height < 3) {
        say_frame_below_minimum(run.width, run.height, run.name);
        return 1;
    }
    size_t size = (size_t)run.width * (size_t)run.height;
    // Every stage indexes a plane with int (r * width + c), so a frame holds at
    // most INT_MAX samples.
    if (size > (size_t)INT_MAX || size > SIZE_MAX / PLANE_COUNT) {
        say_frame_too_large(run.width, run.height, run.name);
        return 1;
    }
    run.row_bytes = (size_t)run.width * 3;

    // Zeroed buffers give a defined result even when the first frame cannot be read.
    run.cfa = (std::uint8_t *)std::calloc(size, 1);
    run.truth = (std::uint8_t *)std::calloc(size, 3);
    run.output = (std::uint8_t *)std::calloc(size, 3);
    corvane_options o;
    corvane_options_init(&o);
    o.width = run.width;
    o.height = run.height;
    o.threads = options.threads;
    o.kernels = options.kernels;
    int status = run.cfa && run.truth && run.output ? corvane_open(&o, &run.session) : CORVANE_E_NOMEM;
    if (status != CORVANE_OK) {
        if (status == CORVANE_E_THREADS)
            say_cannot_start_threads(options.threads == 0 ? corvane_cpu_count() : options.threads);
        else
            say_cannot_allocate(run.width, run.height);
        release_run(run);
        return 1;
    }
    run.output_number = first;
    init_progress(run.progress, (int)((long long)last - first + 1));
    draw_progress(run.progress);

    for (long long n = first; n <= last; n++) {
        format_frame_name(run.name, run.cfa_pattern, (int)n);
        lift_progress(run.progress);
        PnmStatus st = read_pnm(run.name, run.cfa, 1, run.width, run.height);
        if (st.error != PnmError::none) {
            say_read_error(run.name, st);
            run.progress.column = 0;
        }
        restore_progress(run.progress);
        // Each ready frame is pulled at once, so no push finds one waiting.
        corvane_push(run.session, run.cfa, (size_t)run.width);
        while (corvane_pull(run.session, run.output, run.row_bytes) == 1)
            report_frame(run, true);
    }
    corvane_finish(run.session);
    while (corvane_pull(run.session, run.output, run.row_bytes) == 1)
        report_frame(run, false);

    clear_progress(run.progress);
    if (run.truth_pattern)
        say_means(run.psnr_sum[0] / run.measured, run.psnr_sum[1] / run.measured,
                  run.psnr_sum[2] / run.measured);
    release_run(run);
    say_time(clock_seconds() - start);
    return run.output_failed ? 1 : 0;
}

}  // namespace

int run_corvane(int argc, char **argv)
{
    const bool output_closed = guard_standard_streams();
    Options options;
    int i = 1;
    int status = -1;
    while (status < 0 && i < argc) {
        switch (take_option(argc, argv, &i, &options)) {
        case OptionResult::taken:
            continue;
        case OptionResult::refused:
            status = 1;
            break;
        case OptionResult::done:
            status = 0;
            break;
        case OptionResult::positional:
            // From here on argv[1] is the first positional argument, as
            // without options.
            status = run_positional(argc - (i - 1), argv + (i - 1), options);
            break;
        }
    }
    if (status < 0)
        status = run_positional(1, argv, options);  // options alone: the usage text

    // Like the standard tools: a report that could not be written is an
    // error, even though every frame was.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (output_closed || !flushed || std::ferror(stdout)) {
        say_report_lost(output_closed ? EBADF : errno);
        return 1;
    }
    return status;
}
