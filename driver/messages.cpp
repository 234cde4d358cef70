#include "driver/messages.h"

#include <cstdio>
#include <cstring>

#include "corvane.h"
#include "driver/names.h"

namespace {

constexpr int MAX_THREADS = 1024;

}  // namespace

void say_usage()
{
    std::printf("Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
                "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ");
}

void say_help()
{
    std::printf(
        "Usage: corvane [OPTION]... CFA_images First_frame_number Last_frame_number "
        "Output_RGB_images [True_RGB_images]\n"
        "Demosaicks a numbered sequence of raw Bayer frames (8-bit binary PGM, GRBG layout)\n"
        "into full-colour frames (binary PPM), refining each frame from its neighbours.\n"
        "With true frames (a pattern ending in ppm), prints the PSNR of every frame.\n"
        "\n"
        "Patterns such as cfa_%%03d.pgm take the frame number; the range is inclusive and\n"
        "holds at least 4 frames.\n"
        "\n"
        "Options (before the patterns):\n"
        "  -j N, --threads N   threads in all: 1 (the default) to %d, or 0 for every core\n"
        "  --kernels NAME      search path: plain, portable or avx2 (default: the fastest\n"
        "                      this processor has); every path writes the same bytes\n"
        "  --                  ends the options (for a pattern that begins with -)\n"
        "  --help              prints this text and exits\n"
        "  --version           prints the version and exits\n",
        MAX_THREADS);
}

void say_version()
{
    std::printf("corvane %s\n", corvane_version());
}

void say_option_needs_value(const char *option)
{
    if (std::strcmp(option, "--kernels") == 0)
        std::printf("Option --kernels needs a name: plain, portable or avx2.\n");
    else
        std::printf("Option %s needs a number of threads: 1 to %d, or 0 for every core.\n", option,
                    MAX_THREADS);
}

void say_bad_thread_count(const char *option, const char *value)
{
    std::printf("Option %s takes a number of threads, 1 to %d or 0 for every core, not \"%s\".\n",
                option, MAX_THREADS, value);
}

void say_bad_kernels(const char *value)
{
    std::printf("Option --kernels takes plain, portable or avx2, not \"%s\".\n", value);
}

void say_kernels_unavailable(const char *name)
{
    std::printf("The %s kernels are not available on this processor.\n", name);
}

void say_start(const char *pattern)
{
    std::printf("Start processing CFA files: %s.\n\n", pattern);
}

void say_too_few_frames()
{
    std::printf("Please input at least %d frames!\n", 4);
}

void say_frame_number_out_of_range(const char *text)
{
    std::printf("Frame number %s is outside the range of int.\n", text);
}

void say_pattern_unusable(const char *pattern, const char *why)
{
    std::printf("File-name pattern %s cannot be used: %s.\n", pattern, why);
}

void say_pattern_too_long(const char *pattern)
{
    std::printf("File-name pattern %s gives names longer than %d characters.\n", pattern,
                NAME_BUFFER_SIZE - 1);
}

void say_read_error(const char *name, const PnmStatus &s)
{
    switch (s.error) {
    case PnmError::none:
        return;
    case PnmError::open:
        std::printf("Cannot open file: %s.\n", name);
        return;
    case PnmError::header:
        std::printf("PGM file %s header error.\n", name);
        return;
    case PnmError::maxval:
        std::printf("Format error.\n");
        return;
    case PnmError::size:
        std::printf("File %s is %d x %d with %d channel(s); this run needs %d x %d with %d.\n", name,
                    s.width, s.height, s.channels, s.want_width, s.want_height, s.want_channels);
        return;
    case PnmError::truncated:
        std::printf("\nReading %s error.\n", name);
        return;
    }
}

void say_frame_below_minimum(int width, int height, const char *name)
{
    std::printf("Frame size %d x %d of %s is below 3 x 3.\n", width, height, name);
}

void say_frame_too_large(int width, int height, const char *name)
{
    std::printf("Frame size %d x %d of %s is too large.\n", width, height, name);
}

void say_cannot_allocate(int width, int height)
{
    std::printf("Cannot allocate the buffers for %d x %d frames.\n", width, height);
}

void say_cannot_start_threads(int threads)
{
    std::printf("Cannot start %d threads.\n", threads);
}

void say_write_error(const char *name, WriteError error)
{
    if (error == WriteError::create)
        std::printf("Cannot create file: %s.\n", name);
    else if (error == WriteError::write)
        std::printf("Cannot write file: %s.\n", name);
}

int say_psnr(bool loop_form, int number, const double p[3])
{
    return std::printf(loop_form ? "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f."
                                 : "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f",
                       number, p[0], p[1], p[2]);
}

void say_finished(int number)
{
    std::printf("The %d th frame finished.\n", number);
}

void say_means(double red, double green, double blue)
{
    std::printf("\n\nThe means: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f\n", red, green, blue);
}

void say_time(double seconds)
{
    std::printf("\n\nTime used: %f seconds.\n", seconds);
}

void say_report_lost(int error)
{
    if (error != 0)
        std::fprintf(stderr, "corvane: write error on standard output: %s\n", std::strerror(error));
    else
        std::fprintf(stderr, "corvane: write error on standard output\n");
}
