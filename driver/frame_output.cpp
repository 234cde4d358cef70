// Frame output: writing each output frame, PPM, PNG or TIFF, 8 or 16 bits, to its
// file on a writer thread or onto standard output.
#include "driver/frame_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/stat.h>

#include "driver/messages.h"
#include "imageio/output_file.h"
#include "imageio/png.h"
#include "imageio/tiff.h"

namespace {

// Whether two names lead to the same file: the same text, or the same file
// found under both.
bool same_file(const char *a, const char *b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writes one interleaved RGB frame of 8-bit samples (16-bit when `wide`) as
// PNG, TIFF or PPM.
WriteError write_frame(const FrameOutput &out, const char *name, const std::uint8_t *rgb)
{
    const std::size_t row_bytes = out.row_bytes;
    const int width = out.width, height = out.height, maxval = out.maxval;
    const bool png = out.png;
    const std::uint16_t *rgb16 = (const std::uint16_t *)rgb;
    if (out.tiff)
        return !out.wide ? write_tiff(name, rgb, row_bytes, width, height, out.tiff_options)
                         : write_tiff16(name, rgb16, row_bytes, width, height, maxval, out.tiff_options);
    if (!out.wide)
        return png ? write_png(name, rgb, row_bytes, width, height) : write_ppm(name, rgb, row_bytes, width, height);
    return png ? write_png16(name, rgb16, row_bytes, width, height, maxval)
               : write_ppm16(name, rgb16, row_bytes, width, height, maxval);
}

// Returns false when no thread can be started (the system's limit on
// threads or memory): the caller then writes the frame in turn.
bool start_frame_write(FrameOutput &out)
{
    std::memcpy(out.copy, out.samples, out.row_bytes * (std::size_t)out.height);
    std::memcpy(out.pending_name, out.name, sizeof out.name);
    try {
        out.writer = std::thread([&out] {
            out.result = write_frame(out, out.pending_name, out.copy);
        });
    } catch (const std::exception &) {
        return false;
    }
    out.pending = true;
    return true;
}

void write_to_stream(FrameOutput &out)
{
    const bool written =
        !out.wide ? write_ppm_stream(stdout, out.samples, out.row_bytes, out.width, out.height)
                  : write_ppm16_stream(stdout, (const std::uint16_t *)out.samples, out.row_bytes, out.width,
                                       out.height, out.maxval);
    if (!written || std::fflush(stdout) != 0) {
        out.stream_broken = true;
        out.failed = true;
    }
    out.written = !out.stream_broken;
}

}  // namespace

bool overwrites_input(FrameOutput &out, int number)
{
    if (out.to_stream)
        return false;
    if (out.cfa_pattern) {
        format_frame_name(out.input_name, out.cfa_pattern, number);
        if (same_file(out.name, out.input_name))
            return true;
    }
    if (out.truth_pattern) {
        format_frame_name(out.input_name, out.truth_pattern, number);
        if (same_file(out.name, out.input_name))
            return true;
    }
    return false;
}

void write_output_frame(FrameOutput &out, int number, Progress &progress)
{
    if (out.to_stream) {
        write_to_stream(out);
        return;
    }
    out.written = false;
    format_frame_name(out.name, out.pattern, number);
    if (overwrites_input(out, number)) {
        say_output_is_input(out.name);
        out.failed = true;
        progress.column = 0;
    } else if (out.copy && start_frame_write(out)) {
        // finish_write words a failure
    } else {
        WriteError e = write_frame(out, out.name, out.samples);
        out.written = e == WriteError::none;
        if (e != WriteError::none) {
            say_write_error(out.name, e);
            out.failed = true;
            progress.column = 0;
        }
    }
}

void finish_write(FrameOutput &out, Progress &progress)
{
    if (!out.pending)
        return;
    out.writer.join();
    out.pending = false;
    out.written = out.result == WriteError::none;
    if (out.result != WriteError::none) {
        lift_progress(progress);
        say_write_error(out.pending_name, out.result);
        out.failed = true;
        progress.column = 0;
        restore_progress(progress);
    }
}

void release_output(FrameOutput &out, Progress &progress)
{
    finish_write(out, progress);
    std::free(out.copy);
    out.copy = nullptr;
}
