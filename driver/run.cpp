// The run: the loop over the frames, each read and pushed through
// corvane.h, every ready frame pulled at once, reported and written; then the
// last frames drained and the report ended.
#include "driver/run.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/messages.h"
#include "driver/run_state.h"

namespace {

int pull(Run &run)
{
    const FrameShape &shape = run.input.shape;
    return !shape.wide ? corvane_pull(run.session, run.rgb, shape.row_bytes)
                       : corvane_pull16(run.session, (std::uint16_t *)run.rgb, shape.row_bytes);
}

void push(Run &run)
{
    const FrameShape &shape = run.input.shape;
    if (!shape.wide)
        corvane_push(run.session, run.input.cfa, (size_t)shape.width);
    else
        corvane_push16(run.session, (const std::uint16_t *)run.input.cfa, (size_t)shape.width * 2);
}

// Waits for the frame being written, then tells the report file of it.
void settle_output(Run &run)
{
    finish_write(run.output, run.report.progress);
    if (!run.output.pending)
        write_frame_line(run.json, run.output.written);
}

// What the report file will say of output frame `number`, once written.
void hold_report_line(Run &run, int number)
{
    if (!run.json.name)
        return;
    char cfa[NAME_BUFFER_SIZE] = "-";
    if (!run.input.from_stream)
        format_frame_name(cfa, run.input.pattern, number);
    const Report &report = run.report;
    hold_frame_line(run.json, number, cfa, run.output.to_stream ? "-" : run.output.name, report.name,
                    report.last_measured ? report.psnr : nullptr);
}

// Measures or announces, then writes, one pulled frame.
void take_frame(Run &run, bool loop_form)
{
    Progress &progress = run.report.progress;
    settle_output(run);
    lift_progress(progress);
    const FrameShape &shape = run.input.shape;
    report_frame(run.report, shape, run.rgb, run.output_number, loop_form);
    if (run.develop)
        develop_frame(run.develop_settings, run.rgb, shape.wide, shape.row_bytes, shape.width, shape.height,
                      run.developed, run.output.row_bytes);
    write_output_frame(run.output, run.output_number, progress);
    hold_report_line(run, run.output_number);
    if (!run.output.pending)
        write_frame_line(run.json, run.output.written);
    // The last frame may be numbered INT_MAX, and nothing is output after it.
    if (run.output_number < INT_MAX)
        run.output_number++;
    progress.done++;
    draw_progress(progress);
}

// Reads and pushes frame `n`; false when the frames have ended.  While a
// frame is being written, what reading says waits until that frame is done,
// so that the messages keep their order.
bool read_and_push(Run &run, long long n)
{
    Progress &progress = run.report.progress;
    char *deferred = nullptr;
    std::size_t deferred_size = 0;
    std::FILE *deferred_stream = run.output.pending ? open_memstream(&deferred, &deferred_size) : nullptr;
    std::FILE *report = report_stream();
    if (deferred_stream)
        set_report_stream(deferred_stream);
    else
        lift_progress(progress);
    bool worded = false;
    const bool more = read_cfa(run.input, n, run.input.from_stream && n == run.first, &worded);
    if (worded)
        progress.column = 0;
    if (deferred_stream) {
        set_report_stream(report);
        std::fclose(deferred_stream);
    } else {
        restore_progress(progress);
    }
    // Each ready frame is pulled at once, so no push finds one waiting.
    if (more)
        push(run);
    if (deferred_stream) {
        settle_output(run);
        if (deferred_size > 0) {
            lift_progress(progress);
            std::fwrite(deferred, 1, deferred_size, report);
            restore_progress(progress);
        }
    }
    std::free(deferred);
    return more;
}

// The frames through the session; returns the exit status.
int run_frames(Run &run)
{
    Progress &progress = run.report.progress;
    run.output_number = run.first;
    init_progress(progress, run.input.from_stream ? 0 : (int)((long long)run.last - run.first + 1),
                  run.output.to_stream);
    draw_progress(progress);
    if (!run.output.to_stream)  // without it, frames are written in turn
        run.output.copy = (std::uint8_t *)std::malloc(run.output.row_bytes * (size_t)run.input.shape.height);

    long long pushed = 0;
    for (long long n = run.first; n <= run.last && !run.input.stream_cut && !run.output.stream_broken; n++) {
        if (!read_and_push(run, n))
            break;
        pushed++;
        while (!run.output.stream_broken && pull(run) == 1)
            take_frame(run, true);
    }
    if (pushed < MIN_FRAMES) {
        // A stream that ended early: nothing has been output yet.
        clear_progress(progress);
        say_too_few_frames();
        return 1;
    }
    corvane_finish(run.session);
    while (!run.output.stream_broken && pull(run) == 1)
        take_frame(run, false);
    settle_output(run);
    clear_progress(progress);
    if (run.output.stream_broken) {
        say_report_lost(errno == 0 ? EPIPE : errno);
        return -1;
    }
    report_end(run.report);
    return run.output.failed || run.input.stream_refused ? 1 : 0;
}

// The errno of a failed flush of standard output before the summary.
int flush_error = 0;

// The report file's last line; its loss makes the exit status 1.
int end_json_report(Run &run, const Options &options, int status, bool started)
{
    const Report &report = run.report;
    RunSummary s;
    s.frames = started ? report.progress.done : 0;
    s.measured = report.measured;
    for (int k = 0; k < 3; k++)
        s.means[k] = report.measured > 0 ? report.psnr_sum[k] / report.measured : 0;
    s.processor_seconds = report.used != 0 ? report.used : clock_seconds() - report.start;
    // A printed report that cannot reach its reader fails the run (the exit
    // status says so): the summary must say the same.
    if (status == 0 && options.standard_output_closed)
        status = 1;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        flush_error = errno;
        status = status == 0 ? 1 : status;
    }
    s.exit_status = status != 0 ? 1 : 0;
    s.status = status == 0 ? "ok" : "failed";
    s.first = run.first;
    s.last = run.last;
    const bool whole = write_summary_line(run.json, s, options);
    return status == 0 && !whole ? 1 : status;
}

int run_checked(Run &run, const Options &options)
{
    say_start(run.input.pattern);
    run.report.start = clock_seconds();
    run.json.start = std::chrono::steady_clock::now();
    run.json.name = options.report_file;
    if (!start_run(run, options))
        return end_json_report(run, options, 1, false);
    return end_json_report(run, options, run_frames(run), true);
}

}  // namespace

int standard_output_flush_error()
{
    return flush_error;
}

int run_command(const Options &options, bool *frames_output_lost)
{
    Run run;
    const std::vector<const char *> &args = options.operands;
    FrameInput &in = run.input;
    FrameOutput &out = run.output;
    in.pattern = args[0];
    in.from_stream = is_dash(in.pattern);
    in.max_samples = options.max_samples;
    out.pattern = args[3];
    out.to_stream = is_dash(out.pattern);
    out.png = !out.to_stream && ends_in_png(out.pattern);
    out.tiff = !out.to_stream && ends_in_tiff(out.pattern);
    out.tiff_options.colour = options.develop ? TiffColour::srgb : TiffColour::linear_camera_rgb;
    out.cfa_pattern = in.from_stream ? nullptr : in.pattern;
    out.truth_pattern = options.truth_pattern;
    run.report.truth_pattern = options.truth_pattern;
    // Standard output carries the frames: the report goes to standard error.
    if (out.to_stream)
        set_report_stream(stderr);
    const int status = run_checked(run, options);
    release_run(run);
    *frames_output_lost = status < 0;
    return status < 0 ? 1 : status;
}
