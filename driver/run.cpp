#include "driver/run.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <unistd.h>

#include "common/workers.h"
#include "demosaic/demosaic.h"
#include "driver/frame_window.h"
#include "driver/names.h"
#include "imageio/pnm.h"
#include "quality/psnr.h"
#include "refine/refine.h"

namespace {

const char USAGE[] =
    "Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
    "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ";

constexpr int MIN_FRAMES = 4;
constexpr int PLANE_COUNT = 31;  // CFA plane, 27 window planes, 3 true-frame planes
constexpr int MAX_THREADS = 1024;

double clock_seconds()
{
    return (double)std::clock() / (double)CLOCKS_PER_SEC;
}

bool ends_in_ppm(const char *arg)
{
    size_t n = std::strlen(arg);
    return n >= 3 && std::memcmp(arg + n - 3, "ppm", 3) == 0;
}

// The progress line on standard error, drawn only when that is a terminal.
// Standard output may share the terminal; its bytes are never touched, so the
// line is lifted off before every print there and put back after it.
struct Progress {
    bool shown;
    bool shared;       // standard output goes to the same terminal
    int column;        // length of standard output's unfinished last line
    bool below;        // drawn on a line of its own under that unfinished line
    bool drawn;
    int total;
    int done;
    std::chrono::steady_clock::time_point start;
};

bool same_terminal(int a, int b)
{
    struct stat sa, sb;
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

void init_progress(Progress &p, int total)
{
    p.shown = isatty(STDERR_FILENO);
    p.shared = p.shown && same_terminal(STDOUT_FILENO, STDERR_FILENO);
    p.column = 0;
    p.below = false;
    p.drawn = false;
    p.total = total;
    p.done = 0;
    p.start = std::chrono::steady_clock::now();
}

void erase_progress(Progress &p)
{
    if (p.below) {
        std::fputs("\r\033[K\033[A", stderr);
        if (p.column > 0)
            std::fprintf(stderr, "\033[%dC", p.column);
    } else {
        std::fputs("\r\033[K", stderr);
    }
    std::fflush(stderr);
    p.drawn = false;
}

// Before a print on standard output; needed only when it shares the terminal.
void lift_progress(Progress &p)
{
    if (p.drawn && p.shared)
        erase_progress(p);
}

// At the end of the run.
void clear_progress(Progress &p)
{
    if (p.drawn)
        erase_progress(p);
}

void draw_progress(Progress &p)
{
    if (!p.shown)
        return;
    if (p.drawn && p.below)
        erase_progress(p);
    if (p.shared)
        std::fflush(stdout);
    char text[96];
    int n = std::snprintf(text, sizeof text, "Frame %d of %d", p.done, p.total);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
    if (p.done > 0 && seconds > 0) {
        double rate = p.done / seconds;
        long left = (long)((p.total - p.done) / rate + 0.5);
        if (left >= 3600)
            std::snprintf(text + n, sizeof text - n, ", %.2f frames/s, %ld:%02ld:%02ld left", rate,
                          left / 3600, left / 60 % 60, left % 60);
        else
            std::snprintf(text + n, sizeof text - n, ", %.2f frames/s, %ld:%02ld left", rate, left / 60,
                          left % 60);
    }
    p.below = p.shared && p.column > 0;
    std::fprintf(stderr, p.below ? "\n%s\033[K" : "\r%s\033[K", text);
    std::fflush(stderr);
    p.drawn = true;
}

// Puts the line back after a print on standard output.
void restore_progress(Progress &p)
{
    if (!p.drawn)
        draw_progress(p);
}

struct Run {
    const char *cfa_pattern;
    const char *output_pattern;
    const char *truth_pattern;  // null: nothing is measured
    int width, height;
    Plane *cfa;
    FrameWindow window;
    RgbPlanes truth;
    double psnr_sum[3];
    int measured;
    int output_number;
    bool output_failed;
    char name[NAME_BUFFER_SIZE];
    Workers workers;
    RefineSchedule schedule;
    Progress progress;
};

enum class LineForm { loop, drain };

// The spatial estimate of a new frame, built in its slot from the CFA plane.
struct Estimate {
    RgbPlanes planes;
    int width, height;
    const Plane *cfa;
};

void build_estimate(void *context)
{
    const Estimate &e = *static_cast<const Estimate *>(context);
    interpolate_green(e.planes, e.width, e.cfa, e.height);
    interpolate_red_blue(e.planes, e.width, e.height);
}

// With `side`, the new frame's estimate is built while the target's green is
// refined: it fills slot `last`, which the refinement never reads.
void process_target(Run &run, LineForm form, const SideTask *side)
{
    FrameWindow &w = run.window;
    refine_green_threaded(w, run.workers, run.schedule, side);
    RgbPlanes output = slot_planes(&w, w.target);
    interpolate_red_blue(output, w.width, w.height);
    refine_red_blue_threaded(w, run.workers, run.schedule);

    Progress &progress = run.progress;
    lift_progress(progress);
    if (run.truth_pattern) {
        format_frame_name(run.name, run.truth_pattern, run.output_number);
        Plane *planes[3] = {run.truth.red, run.truth.green, run.truth.blue};
        if (load_frame(run.name, planes, 3, run.width, run.height) != 0)
            progress.column = 0;
        ChannelPsnr p = compute_psnr(run.truth, output, run.width, run.height);
        int n = std::printf(form == LineForm::loop
                                ? "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f."
                                : "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f",
                            run.output_number, p.red, p.green, p.blue);
        progress.column = n > 0 ? n - 1 : 0;
        run.psnr_sum[0] += p.red;
        run.psnr_sum[1] += p.green;
        run.psnr_sum[2] += p.blue;
        run.measured++;
    } else {
        std::printf("The %d th frame finished.\n", run.output_number);
        progress.column = 0;
    }

    format_frame_name(run.name, run.output_pattern, run.output_number);
    if (write_ppm(run.name, output, run.width, run.height) != 0) {
        run.output_failed = true;
        progress.column = 0;
    }
    // The last frame may be numbered INT_MAX, and nothing is output after it.
    if (run.output_number < INT_MAX)
        run.output_number++;
    progress.done++;
    draw_progress(progress);
}

// "-j N", "-jN", "--threads N" or "--threads=N" before the positional
// arguments.  Returns the number of arguments taken (0 when argv[i] is no such
// option), or -1 after a message when the count is missing or malformed.
int take_threads_option(int argc, char **argv, int i, int *threads)
{
    const char *arg = argv[i];
    const char *value;
    int taken;
    if (std::strcmp(arg, "-j") == 0 || std::strcmp(arg, "--threads") == 0) {
        if (i + 1 >= argc) {
            std::printf("Option %s needs a number of threads: 1 to %d, or 0 for every core.\n", arg,
                        MAX_THREADS);
            return -1;
        }
        value = argv[i + 1];
        taken = 2;
    } else if (std::strncmp(arg, "-j", 2) == 0) {
        value = arg + 2;
        taken = 1;
    } else if (std::strncmp(arg, "--threads=", 10) == 0) {
        value = arg + 10;
        taken = 1;
    } else {
        return 0;
    }
    long n = 0;
    const char *p = value;
    while (*p >= '0' && *p <= '9' && n <= MAX_THREADS)
        n = n * 10 + (*p++ - '0');
    if (p == value || *p != '\0' || n > MAX_THREADS) {
        std::printf("Option %.*s takes a number of threads, 1 to %d or 0 for every core, not \"%s\".\n",
                    arg[1] == 'j' ? 2 : 9, arg, MAX_THREADS, value);
        return -1;
    }
    *threads = n == 0 ? available_cores() : (int)n;
    return taken;
}

// Refuses a pattern that is not plain text with at most one integer
// conversion, or whose longest names (those of the first and the last frame
// number) do not fit the name buffer.
bool pattern_usable(const char *pattern, int first, int last)
{
    const char *why = "";
    if (check_name_pattern(pattern, &why) != 0) {
        std::printf("File-name pattern %s cannot be used: %s.\n", pattern, why);
        return false;
    }
    char name[NAME_BUFFER_SIZE];
    if (format_frame_name(name, pattern, first) < 0 || format_frame_name(name, pattern, last) < 0) {
        std::printf("File-name pattern %s gives names longer than %d characters.\n", pattern,
                    NAME_BUFFER_SIZE - 1);
        return false;
    }
    return true;
}

void release_run(Run &run)
{
    stop_workers(&run.workers);
    release_refine_schedule(&run.schedule);
    std::free(run.cfa);
    release_frame_window(&run.window);
    std::free(run.truth.red);
    std::free(run.truth.green);
    std::free(run.truth.blue);
}

}  // namespace

int run_corvane(int argc, char **argv)
{
    int threads = 1;
    int options = 0;
    while (1 + options < argc) {
        int taken = take_threads_option(argc, argv, 1 + options, &threads);
        if (taken < 0)
            return 1;
        if (taken == 0)
            break;
        options += taken;
    }
    // From here on argv[1] is the first positional argument, as without options.
    argc -= options;
    argv += options;

    if (argc - 1 < 4) {
        std::printf("%s", USAGE);
        return 1;
    }
    Run run{};
    run.cfa_pattern = argv[1];
    run.output_pattern = argv[4];
    run.truth_pattern = argc - 1 >= 5 && ends_in_ppm(argv[5]) ? argv[5] : nullptr;

    std::printf("Start processing CFA files: %s.\n\n", run.cfa_pattern);
    double start = clock_seconds();

    int first, last;
    if (parse_frame_number(argv[2], &first) != 0) {
        std::printf("Frame number %s is outside the range of int.\n", argv[2]);
        return 1;
    }
    if (parse_frame_number(argv[3], &last) != 0) {
        std::printf("Frame number %s is outside the range of int.\n", argv[3]);
        return 1;
    }
    if ((long long)last - first + 1 < MIN_FRAMES) {
        std::printf("Please input at least %d frames!\n", MIN_FRAMES);
        return 1;
    }
    if (!pattern_usable(run.cfa_pattern, first, last) || !pattern_usable(run.output_pattern, first, last) ||
        (run.truth_pattern && !pattern_usable(run.truth_pattern, first, last)))
        return 1;

    format_frame_name(run.name, run.cfa_pattern, first);
    int channels = 0;
    probe_frame_size(run.name, &run.width, &run.height, &channels);
    if (channels == 0)
        return 1;  // the probe has said why
    if (run.width < 3 || run.height < 3) {
        std::printf("Frame size %d x %d of %s is below 3 x 3.\n", run.width, run.height, run.name);
        return 1;
    }
    size_t size = (size_t)run.width * (size_t)run.height;
    // Every stage indexes a plane with int (r * width + c), so a frame holds at
    // most INT_MAX samples.
    if (size > (size_t)INT_MAX || size > SIZE_MAX / PLANE_COUNT) {
        std::printf("Frame size %d x %d of %s is too large.\n", run.width, run.height, run.name);
        return 1;
    }

    // Zeroed planes give a defined result even when the first frame cannot be read.
    run.cfa = (Plane *)std::calloc(size, 1);
    bool allocated = run.cfa && init_frame_window(&run.window, run.width, run.height) == 0;
    run.truth.red = (Plane *)std::calloc(size, 1);
    run.truth.green = (Plane *)std::calloc(size, 1);
    run.truth.blue = (Plane *)std::calloc(size, 1);
    if (!allocated || !run.truth.red || !run.truth.green || !run.truth.blue) {
        std::printf("Cannot allocate the buffers for %d x %d frames.\n", run.width, run.height);
        release_run(run);
        return 1;
    }
    if (threads > 1 && (init_refine_schedule(&run.schedule, run.width, run.height) != 0 ||
                        start_workers(&run.workers, threads) != 0)) {
        std::printf("Cannot start %d threads.\n", threads);
        release_run(run);
        return 1;
    }
    run.output_number = first;
    init_progress(run.progress, (int)((long long)last - first + 1));
    draw_progress(run.progress);

    FrameWindow &w = run.window;
    for (long long n = first; n <= last; n++) {
        format_frame_name(run.name, run.cfa_pattern, (int)n);
        lift_progress(run.progress);
        if (load_frame(run.name, &run.cfa, 1, run.width, run.height) != 0)
            run.progress.column = 0;
        restore_progress(run.progress);
        int s = push_frame(&w);
        Estimate estimate{slot_planes(&w, s), run.width, run.height, run.cfa};
        SideTask side{build_estimate, &estimate};
        if (target_ready(&w))
            process_target(run, LineForm::loop, &side);
        else
            build_estimate(&estimate);
    }
    for (int s = first_waiting_slot(&w); s <= w.last; s++) {
        w.target = s;
        process_target(run, LineForm::drain, nullptr);
    }

    clear_progress(run.progress);
    if (run.truth_pattern)
        std::printf("\n\nThe means: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f\n",
                    run.psnr_sum[0] / run.measured, run.psnr_sum[1] / run.measured,
                    run.psnr_sum[2] / run.measured);
    release_run(run);
    std::printf("\n\nTime used: %f seconds.\n", clock_seconds() - start);
    return run.output_failed ? 1 : 0;
}
