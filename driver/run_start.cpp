// The run's start: the operands checked, the output names cleared of the
// inputs, the first frame probed for the run's layout, size and depth, the
// buffers allocated and the session opened.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "driver/clash.h"
#include "driver/messages.h"
#include "driver/names.h"
#include "driver/run_state.h"
#include "imageio/tiff.h"

namespace {

// The tool's own buffers (CFA frame, true frame, output frame: 7 planes) and
// the session's (28 planes).
constexpr int PLANE_COUNT = 35;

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

// The frame numbers, the patterns and the options that need one another;
// before anything is read.
bool operands_usable(Run &run, const Options &options)
{
    const std::vector<const char *> &args = options.operands;
    if (parse_frame_number(args[1], &run.first) != 0) {
        say_frame_number_out_of_range(args[1]);
        return false;
    }
    if (parse_frame_number(args[2], &run.last) != 0) {
        say_frame_number_out_of_range(args[2]);
        return false;
    }
    if ((long long)run.last - run.first + 1 < MIN_FRAMES) {
        say_too_few_frames();
        return false;
    }
    if (args.size() >= 5 && is_dash(args[4])) {
        say_truth_from_stream();
        return false;
    }
    if (options.depth_out != 0 && !options.develop) {
        say_depth_out_without_develop();
        return false;
    }
    const FrameOutput &out = run.output;
    if (out.tiff && !tiff_support_built()) {
        say_tiff_output_not_built(out.pattern);
        return false;
    }
    return (run.input.from_stream || pattern_usable(run.input.pattern, run.first, run.last)) &&
           (out.to_stream || pattern_usable(out.pattern, run.first, run.last)) &&
           (!out.truth_pattern || pattern_usable(out.truth_pattern, run.first, run.last));
}

// Refuses, before anything is written, output names that are input frames.
bool outputs_clear(Run &run)
{
    FrameOutput &out = run.output;
    if (out.to_stream)
        return true;
    format_frame_name(out.name, out.pattern, run.first);
    if (overwrites_input(out, run.first)) {
        say_output_is_input(out.name);
        return false;
    }
    Clash clash;
    if (find_output_clash(out.pattern, out.cfa_pattern, out.truth_pattern, run.first, run.last, &clash)) {
        say_output_is_other_input(clash.output_name, clash.output_number, clash.input_name, clash.input_number,
                                  clash.truth);
        return false;
    }
    return true;
}

// Refuses, before anything is written, a report file that is standard
// output or a frame of the run; then creates it.
bool report_ready(Run &run)
{
    JsonReport &json = run.json;
    if (!json.name)
        return true;
    struct stat named, out;
    if (is_dash(json.name) || (stat(json.name, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                               named.st_dev == out.st_dev && named.st_ino == out.st_ino)) {
        say_report_is_stdout(json.name);
        return false;
    }
    const FrameOutput &o = run.output;
    const struct {
        const char *pattern;
        const char *kind;
    } frames[] = {{o.cfa_pattern, "CFA"}, {o.truth_pattern, "true"}, {o.to_stream ? nullptr : o.pattern, "output"}};
    for (const auto &f : frames) {
        int number = 0;
        if (f.pattern && names_a_frame(f.pattern, json.name, run.first, run.last, &number)) {
            say_report_is_frame(json.name, f.kind, number);
            return false;
        }
    }
    return open_json_report(json);
}

// The first frame's header, worded when refused.
bool probe_usable(Run &run, const PnmStatus &probe)
{
    FrameInput &in = run.input;
    if (probe.error == PnmError::end) {
        say_too_few_frames();
        return false;
    }
    if (probe.error != PnmError::none) {
        if (!in.png_refused && !in.raw_refused && !in.tiff_refused)
            say_read_error(in.name, probe);
        return false;
    }
    if (probe.channels != 1) {
        say_cfa_not_gray(in.name, probe.channels);
        return false;
    }
    return true;
}

// The run's size and depth from the first frame's header and --max-value.
bool take_shape(Run &run, const PnmStatus &probe, const Options &options, int layout)
{
    FrameInput &in = run.input;
    FrameShape &shape = in.shape;
    shape.width = probe.width;
    shape.height = probe.height;
    // The first frame's maxval sets the run's depth; one that cannot be read
    // leaves the 8-bit run, whose reader refuses every such frame as always.
    const bool readable = pnm_maxval_valid(probe.maxval);
    shape.file_maxval = readable ? probe.maxval : 255;
    shape.maxval = shape.file_maxval;
    if (readable && options.max_value > 0) {
        if (options.max_value > shape.file_maxval) {
            say_max_value_above_file(in.name, shape.file_maxval, options.max_value_given.c_str());
            return false;
        }
        shape.maxval = options.max_value;
    }
    shape.wide = shape.maxval != 255 || shape.file_maxval != 255 || in.png_wide;
    shape.sample_bytes = !shape.wide ? 1 : 2;
    if (shape.width < 3 || shape.height < 3) {
        say_frame_below_minimum(shape.width, shape.height, in.name);
        return false;
    }
    // Every stage indexes a plane with int (r * width + c), so a frame holds at
    // most INT_MAX samples (one row and column more for a layout other than
    // GRBG).
    const int pad_rows = layout == CORVANE_BGGR || layout == CORVANE_GBRG;
    const int pad_columns = layout == CORVANE_RGGB || layout == CORVANE_GBRG;
    if ((long long)(shape.width + pad_columns) * (shape.height + pad_rows) > (long long)INT_MAX ||
        shape.samples() > SIZE_MAX / PLANE_COUNT) {
        say_frame_too_large(shape.width, shape.height, in.name);
        return false;
    }
    if (!size_believable(in))
        return false;
    shape.row_bytes = (size_t)shape.width * 3 * shape.sample_bytes;
    return true;
}

// Probes the first frame and sets the run's layout, size and depth.
bool open_first_frame(Run &run, const Options &options, int *layout)
{
    FrameInput &in = run.input;
    struct stat input;
    if (in.from_stream && fstat(STDIN_FILENO, &input) == 0 && S_ISDIR(input.st_mode)) {
        say_stdin_is_directory();
        return false;
    }
    const PnmStatus probe = probe_first(in, run.first);
    if (!probe_usable(run, probe))
        return false;
    // A raw file sets the layout; a --layout that says otherwise is refused.
    *layout = options.layout;
    if (in.raw_input) {
        parse_layout(in.raw_first.layout, layout);
        if (options.layout_text && options.layout != *layout) {
            say_layout_disagrees(in.name, in.raw_first.layout, options.layout_text);
            return false;
        }
    }
    if (options.develop && !in.raw_input) {
        say_develop_needs_raw(in.name);
        return false;
    }
    return take_shape(run, probe, options, *layout);
}

// What is written: the pulled frame, or its developed one (8 bits, or 16
// with --depth-out 16).
bool set_output(Run &run, const Options &options)
{
    const FrameShape &shape = run.input.shape;
    FrameOutput &out = run.output;
    out.width = shape.width;
    out.height = shape.height;
    out.samples = run.rgb;
    out.row_bytes = shape.row_bytes;
    out.wide = shape.wide;
    out.maxval = shape.maxval;
    run.develop = options.develop;
    if (run.develop) {
        out.maxval = options.depth_out == 16 ? 65535 : 255;
        out.wide = out.maxval > 255;
        out.row_bytes = (size_t)shape.width * 3 * (out.wide ? 2 : 1);
        run.developed = (std::uint8_t *)std::calloc(shape.samples(), 3 * (out.wide ? 2 : 1));
        out.samples = run.developed;
        DevelopSettings &d = run.develop_settings;
        d.maxval = shape.maxval;
        d.out_maxval = out.maxval;
        for (int k = 0; k < 3; k++) {
            d.white_balance[k] = run.input.raw_first.white_balance[k];
            for (int j = 0; j < 3; j++)
                d.camera_to_srgb[k][j] = run.input.raw_first.camera_to_srgb[k][j];
        }
    }
    return run.developed || !run.develop;
}

// The buffers (zeroed: a defined result even when the first frame cannot be
// read) and the session.  From standard input the buffers follow what was
// sent: they are allocated once the first frame is whole.
bool open_session(Run &run, const Options &options, int layout)
{
    FrameInput &in = run.input;
    const FrameShape &shape = in.shape;
    if (in.from_stream && !read_first_from_stream(in)) {
        if (in.stream_cut)
            say_too_few_frames();
        else
            say_cannot_allocate(shape.width, shape.height);
        return false;
    }
    if (!in.from_stream)
        in.cfa = (std::uint8_t *)std::calloc(shape.samples(), shape.sample_bytes);
    const bool scratch = (in.from_stream && shape.wide) || shape.narrowed();
    if (scratch)
        in.scratch = (std::uint8_t *)std::calloc(shape.samples(), 2);
    run.rgb = (std::uint8_t *)std::calloc(shape.samples(), 3 * shape.sample_bytes);
    const bool buffers = in.cfa && (in.scratch || !scratch) && run.rgb && allocate_report(run.report, shape) &&
                         set_output(run, options);
    corvane_options o;
    corvane_options_init(&o);
    o.width = shape.width;
    o.height = shape.height;
    o.threads = options.threads;
    o.kernels = options.kernels;
    o.layout = layout;
    o.max_value = shape.maxval;
    o.refine = options.refine;
    const int status = buffers ? corvane_open(&o, &run.session) : CORVANE_E_NOMEM;
    if (status == CORVANE_OK)
        return true;
    if (status == CORVANE_E_THREADS)
        say_cannot_start_threads(options.threads == 0 ? corvane_cpu_count() : options.threads);
    else
        say_cannot_allocate(shape.width, shape.height);
    return false;
}

}  // namespace

bool is_dash(const char *arg)
{
    return std::strcmp(arg, "-") == 0;
}

bool start_run(Run &run, const Options &options)
{
    // The report file first, once the frame numbers are known, so that a run
    // refused for its output names still leaves a failed summary in it.
    if (!operands_usable(run, options) || !report_ready(run) || !outputs_clear(run))
        return false;
    int layout = CORVANE_GRBG;
    return open_first_frame(run, options, &layout) && open_session(run, options, layout);
}

void release_run(Run &run)
{
    release_output(run.output, run.report.progress);
    corvane_close(run.session);
    run.session = nullptr;
    std::free(run.input.cfa);
    std::free(run.input.scratch);
    std::free(run.rgb);
    std::free(run.developed);
    release_report(run.report);
}
