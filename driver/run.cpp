#include "driver/run.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

double clock_seconds()
{
    return (double)std::clock() / (double)CLOCKS_PER_SEC;
}

bool ends_in_ppm(const char *arg)
{
    size_t n = std::strlen(arg);
    return n >= 3 && std::memcmp(arg + n - 3, "ppm", 3) == 0;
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
};

enum class LineForm { loop, drain };

void process_target(Run &run, LineForm form)
{
    FrameWindow &w = run.window;
    refine_green(w);
    RgbPlanes output = slot_planes(&w, w.target);
    interpolate_red_blue(output, w.width, w.height);
    refine_red(w);
    refine_blue(w);

    if (run.truth_pattern) {
        format_frame_name(run.name, run.truth_pattern, run.output_number);
        Plane *planes[3] = {run.truth.red, run.truth.green, run.truth.blue};
        load_frame(run.name, planes, 3, run.width, run.height);
        ChannelPsnr p = compute_psnr(run.truth, output, run.width, run.height);
        std::printf(form == LineForm::loop
                        ? "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f."
                        : "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f",
                    run.output_number, p.red, p.green, p.blue);
        run.psnr_sum[0] += p.red;
        run.psnr_sum[1] += p.green;
        run.psnr_sum[2] += p.blue;
        run.measured++;
    } else {
        std::printf("The %d th frame finished.\n", run.output_number);
    }

    format_frame_name(run.name, run.output_pattern, run.output_number);
    if (write_ppm(run.name, output, run.width, run.height) != 0)
        run.output_failed = true;
    // The last frame may be numbered INT_MAX, and nothing is output after it.
    if (run.output_number < INT_MAX)
        run.output_number++;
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
    std::free(run.cfa);
    release_frame_window(&run.window);
    std::free(run.truth.red);
    std::free(run.truth.green);
    std::free(run.truth.blue);
}

}  // namespace

int run_corvane(int argc, char **argv)
{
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
    if (size > SIZE_MAX / PLANE_COUNT) {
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
    run.output_number = first;

    FrameWindow &w = run.window;
    for (long long n = first; n <= last; n++) {
        format_frame_name(run.name, run.cfa_pattern, (int)n);
        load_frame(run.name, &run.cfa, 1, run.width, run.height);
        int s = push_frame(&w);
        RgbPlanes planes = slot_planes(&w, s);
        interpolate_green(planes, run.width, run.cfa, run.height);
        interpolate_red_blue(planes, run.width, run.height);
        if (target_ready(&w))
            process_target(run, LineForm::loop);
    }
    for (int s = first_waiting_slot(&w); s <= w.last; s++) {
        w.target = s;
        process_target(run, LineForm::drain);
    }

    if (run.truth_pattern)
        std::printf("\n\nThe means: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f\n",
                    run.psnr_sum[0] / run.measured, run.psnr_sum[1] / run.measured,
                    run.psnr_sum[2] / run.measured);
    release_run(run);
    std::printf("\n\nTime used: %f seconds.\n", clock_seconds() - start);
    return run.output_failed ? 1 : 0;
}
