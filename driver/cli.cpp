#include "driver/cli.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>
#include <ctime>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvane.h"
#include "driver/clash.h"
#include "driver/develop.h"
#include "driver/messages.h"
#include "driver/names.h"
#include "driver/pipeline.h"
#include "driver/progress.h"
#include "imageio/output_file.h"
#include "imageio/png.h"
#include "imageio/pnm.h"
#include "imageio/raw.h"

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

// Names ending in .png, in any case, are PNG files.
bool ends_in_png(const char *arg)
{
    size_t n = std::strlen(arg);
    return n >= 4 && strcasecmp(arg + n - 4, ".png") == 0;
}

// A file cut inside the PNG signature is a PNG that ends early, not a PGM
// with a broken header.
bool reads_as_png(const char *name)
{
    return is_png_file(name) || is_cut_png_signature(name);
}

// Reads a CFA (1 channel) or true (3 channels) frame file, PNG or PNM by its
// first bytes, and says what was wrong.  A cut file leaves what was read.
// A run of maxval 255 reads 8-bit samples, any other 16-bit ones.  Returns
// whether a message was printed.
bool read_frame_file(const char *name, void *buffer, int channels, int width, int height, int maxval,
                     bool wide)
{
    if (wide) {
        std::uint16_t *samples = static_cast<std::uint16_t *>(buffer);
        if (reads_as_png(name)) {
            PngStatus st = read_png16(name, samples, channels, width, height, maxval);
            if (st.error != PngError::none)
                say_png_error(name, st);
            return st.error != PngError::none;
        }
        PnmStatus st = read_pnm16(name, samples, channels, width, height, maxval);
        if (st.error != PnmError::none)
            say_read_error(name, st);
        return st.error != PnmError::none;
    }
    std::uint8_t *samples = static_cast<std::uint8_t *>(buffer);
    if (reads_as_png(name)) {
        PngStatus st = read_png(name, samples, channels, width, height);
        if (st.error != PngError::none)
            say_png_error(name, st);
        return st.error != PngError::none;
    }
    PnmStatus st = read_pnm(name, samples, channels, width, height);
    if (st.error != PnmError::none)
        say_read_error(name, st);
    return st.error != PnmError::none;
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
    int layout = CORVANE_GRBG;
    const char *layout_text = nullptr;  // as given; null: not given
    long long max_samples = 1LL << 28;
    bool refine = true;
    bool develop = false;
    int depth_out = 0;  // 8 or 16 as given; 0: not given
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

bool parse_max_samples(const char *value, long long *max_samples)
{
    long long n = 0;
    const char *p = value;
    while (*p >= '0' && *p <= '9' && n <= (long long)INT_MAX)
        n = n * 10 + (*p++ - '0');
    if (p == value || *p != '\0' || n < 9 || n > (long long)INT_MAX)
        return false;
    *max_samples = n;
    return true;
}

bool parse_layout(const char *value, int *layout)
{
    static const struct {
        const char *name;
        int layout;
    } names[] = {{"GRBG", CORVANE_GRBG}, {"RGGB", CORVANE_RGGB}, {"BGGR", CORVANE_BGGR}, {"GBRG", CORVANE_GBRG}};
    for (const auto &n : names) {
        if (strcasecmp(value, n.name) == 0) {
            *layout = n.layout;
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
    if (std::strcmp(arg, "--no-refine") == 0) {
        options->refine = false;
        ++*i;
        return OptionResult::taken;
    }
    if (std::strcmp(arg, "--develop") == 0) {
        options->develop = true;
        ++*i;
        return OptionResult::taken;
    }
    const bool threads = std::strncmp(arg, "-j", 2) == 0 || std::strcmp(arg, "--threads") == 0 ||
                         std::strncmp(arg, "--threads=", 10) == 0;
    const bool kernels = std::strcmp(arg, "--kernels") == 0 || std::strncmp(arg, "--kernels=", 10) == 0;
    const bool layout = std::strcmp(arg, "--layout") == 0 || std::strncmp(arg, "--layout=", 9) == 0;
    const bool max_samples = std::strcmp(arg, "--max-samples") == 0 || std::strncmp(arg, "--max-samples=", 14) == 0;
    const bool depth_out = std::strcmp(arg, "--depth-out") == 0 || std::strncmp(arg, "--depth-out=", 12) == 0;
    if (!threads && !kernels && !layout && !max_samples && !depth_out)
        return OptionResult::positional;
    const char *name = kernels ? "--kernels" : layout ? "--layout" : max_samples ? "--max-samples"
                       : depth_out ? "--depth-out" : arg[1] == 'j' ? "-j" : "--threads";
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
    if (max_samples) {
        if (!parse_max_samples(value, &options->max_samples)) {
            say_bad_max_samples(value);
            return OptionResult::refused;
        }
        return OptionResult::taken;
    }
    if (layout) {
        if (!parse_layout(value, &options->layout)) {
            say_bad_layout(value);
            return OptionResult::refused;
        }
        options->layout_text = value;
        return OptionResult::taken;
    }
    if (depth_out) {
        if (std::strcmp(value, "8") != 0 && std::strcmp(value, "16") != 0) {
            say_bad_depth_out(value);
            return OptionResult::refused;
        }
        options->depth_out = value[0] == '8' ? 8 : 16;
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

// Set once a failure of standard output, carrying the frames, was reported.
bool frames_output_lost = false;

// The name the messages give frames read from standard input.
const char STANDARD_INPUT[] = "standard input";

bool is_dash(const char *arg)
{
    return std::strcmp(arg, "-") == 0;
}

// Whether two names lead to the same file: the same text, or the same file
// found under both.
bool same_file(const char *a, const char *b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct Run {
    const char *cfa_pattern;
    const char *output_pattern;
    const char *truth_pattern;  // null: nothing is measured
    bool from_stream;           // CFA frames from standard input
    bool to_stream;             // output frames to standard output
    bool png_output;            // output frames as PNG
    bool png_input;             // the first CFA frame is a PNG
    bool png_refused;           // ... and it was refused, with its message
    int width, height;
    int maxval;                 // the first frame's
    bool wide;                  // 16-bit samples: a maxval other than 255, or a 16-bit first PNG
    bool png_wide;              // the first CFA frame is a 16-bit PNG
    std::size_t sample_bytes;   // 1 or 2
    std::size_t row_bytes;      // of an RGB frame
    std::uint8_t *cfa;          // keeps the previous frame's samples when a read fails
    std::uint8_t *truth;        // interleaved RGB, likewise
    std::uint8_t *output;       // interleaved RGB
    std::uint8_t *scratch;      // a 16-bit frame from a stream, until it is known to be good
    // Camera raw frames: the first frame's size, layout and levels, which
    // every later one must have, and its samples until they are pushed.
    bool raw_input;
    bool raw_refused;           // the first frame is a raw file that was refused, with its message
    bool raw_first_pending;
    RawFrame raw_first;
    long long max_samples;
    // What is written: the output, or with --develop its developed frame.
    bool develop;
    DevelopSettings develop_settings;
    std::uint8_t *developed;
    const std::uint8_t *out_samples;
    std::size_t out_row_bytes;
    bool out_wide;
    int out_maxval;
    corvane_session *session;
    double psnr_sum[3];
    int measured;
    int output_number;
    bool output_failed;
    bool stream_broken;         // standard output, carrying the frames, failed
    bool stream_cut;            // standard input ended inside a frame
    bool stream_refused;        // standard input held a header no frame can have
    char name[NAME_BUFFER_SIZE];
    char input_name[NAME_BUFFER_SIZE];
    Progress progress;
    // Output frames are written by a thread of their own while the session
    // refines the next frames; the result is taken, and any failure worded,
    // before anything else is printed, so the report reads as if written in
    // turn.
    std::thread writer;
    bool write_pending;
    std::uint8_t *write_rgb;  // the frame being written
    WriteError write_result;
    char write_name[NAME_BUFFER_SIZE];
};

int pull(Run &run)
{
    return !run.wide ? corvane_pull(run.session, run.output, run.row_bytes)
                             : corvane_pull16(run.session, (std::uint16_t *)run.output, run.row_bytes);
}

// Waits for the PNG frame being written, and words its failure.
void finish_write(Run &run)
{
    if (!run.write_pending)
        return;
    run.writer.join();
    run.write_pending = false;
    if (run.write_result != WriteError::none) {
        lift_progress(run.progress);
        say_write_error(run.write_name, run.write_result);
        run.output_failed = true;
        run.progress.column = 0;
        restore_progress(run.progress);
    }
}

// Returns false when no thread can be started (the system's limit on
// threads or memory): the caller then writes the frame in turn.
bool start_frame_write(Run &run)
{
    std::memcpy(run.write_rgb, run.out_samples, run.out_row_bytes * (std::size_t)run.height);
    std::memcpy(run.write_name, run.name, sizeof run.name);
    try {
        run.writer = std::thread([&run] {
            run.write_result = write_frame(run.write_name, run.write_rgb, run.out_row_bytes, run.width,
                                           run.height, run.out_wide, run.png_output, run.out_maxval);
        });
    } catch (const std::exception &) {
        return false;
    }
    run.write_pending = true;
    return true;
}

// Whether output frame `number` would land on one of its own input files.
bool overwrites_input(Run &run, int number)
{
    if (run.to_stream)
        return false;
    if (!run.from_stream) {
        format_frame_name(run.input_name, run.cfa_pattern, number);
        if (same_file(run.name, run.input_name))
            return true;
    }
    if (run.truth_pattern) {
        format_frame_name(run.input_name, run.truth_pattern, number);
        if (same_file(run.name, run.input_name))
            return true;
    }
    return false;
}

// Measures or announces, then writes, one pulled frame.
void report_frame(Run &run, bool loop_form)
{
    finish_write(run);
    Progress &progress = run.progress;
    lift_progress(progress);
    if (run.truth_pattern) {
        format_frame_name(run.name, run.truth_pattern, run.output_number);
        if (read_frame_file(run.name, run.truth, 3, run.width, run.height, run.maxval, run.wide))
            progress.column = 0;
        double p[3];
        if (!run.wide)
            corvane_psnr(run.output, run.row_bytes, run.truth, run.row_bytes, run.width, run.height, p);
        else
            corvane_psnr16((const std::uint16_t *)run.output, run.row_bytes, (const std::uint16_t *)run.truth,
                           run.row_bytes, run.width, run.height, run.maxval, p);
        int n = say_psnr(loop_form, run.output_number, p);
        progress.column = n > 0 ? n - 1 : 0;
        for (int k = 0; k < 3; k++)
            run.psnr_sum[k] += p[k];
        run.measured++;
    } else {
        say_finished(run.output_number);
        progress.column = 0;
    }
    if (run.develop)
        develop_frame(run.develop_settings, run.output, run.wide, run.row_bytes, run.width, run.height,
                      run.developed, run.out_row_bytes);

    if (run.to_stream) {
        const bool written =
            !run.out_wide
                ? write_ppm_stream(stdout, run.out_samples, run.out_row_bytes, run.width, run.height)
                : write_ppm16_stream(stdout, (const std::uint16_t *)run.out_samples, run.out_row_bytes, run.width,
                                     run.height, run.out_maxval);
        if (!written || std::fflush(stdout) != 0) {
            run.stream_broken = true;
            run.output_failed = true;
        }
    } else {
        format_frame_name(run.name, run.output_pattern, run.output_number);
        if (overwrites_input(run, run.output_number)) {
            say_output_is_input(run.name);
            run.output_failed = true;
            progress.column = 0;
        } else if (run.write_rgb && start_frame_write(run)) {
            // finish_write words a failure
        } else {
            WriteError e = write_frame(run.name, run.out_samples, run.out_row_bytes, run.width, run.height,
                                       run.out_wide, run.png_output, run.out_maxval);
            if (e != WriteError::none) {
                say_write_error(run.name, e);
                run.output_failed = true;
                progress.column = 0;
            }
        }
    }
    // The last frame may be numbered INT_MAX, and nothing is output after it.
    if (run.output_number < INT_MAX)
        run.output_number++;
    progress.done++;
    draw_progress(progress);
}

void release_run(Run &run)
{
    finish_write(run);
    std::free(run.write_rgb);
    corvane_close(run.session);
    run.session = nullptr;
    std::free(run.cfa);
    std::free(run.truth);
    std::free(run.output);
    std::free(run.scratch);
    std::free(run.developed);
}

// How a file begins: camera raw files are told from PNM and PNG frames by
// their first bytes, and only a file that is neither goes to LibRaw.
enum class FileStart { unknown, pnm, png, other };  // unknown: cannot be read, or empty

FileStart file_start(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return FileStart::unknown;
    unsigned char bytes[8];
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    if (n == 0)
        return FileStart::unknown;
    if (bytes[0] == 'P')
        return FileStart::pnm;
    if (std::memcmp(bytes, "\x89PNG\r\n\x1a\n", n) == 0)
        return FileStart::png;  // whole, or cut inside the signature
    return FileStart::other;
}

// A raw frame's samples into run.cfa, at the run's sample size.
void store_raw(Run &run, const RawFrame &raw)
{
    const std::size_t count = (std::size_t)run.width * (std::size_t)run.height;
    if (run.wide) {
        std::memcpy(run.cfa, raw.samples.data(), count * 2);
        return;
    }
    for (std::size_t i = 0; i < count; i++)
        run.cfa[i] = (std::uint8_t)raw.samples[i];
}

// Reads the CFA frame file run.name into run.cfa: a raw file through LibRaw
// (it must have the first frame's size, layout and levels), anything else
// through the PNM and PNG readers.  A refused frame leaves run.cfa as it was.
// Returns whether a message was printed.
bool read_cfa_file(Run &run)
{
    const char *name = run.name;
    if (run.raw_first_pending) {
        // Read once already, by the probe.
        run.raw_first_pending = false;
        store_raw(run, run.raw_first);
        run.raw_first.samples = std::vector<std::uint16_t>();
        return false;
    }
    const FileStart start = file_start(name);
    if (start == FileStart::other) {
        RawFrame raw = read_raw_file(name, run.max_samples);
        if (raw.error != RawError::not_raw) {
            if (raw.error != RawError::none)
                say_raw_error(name, raw, run.max_samples);
            else if (!run.raw_input)
                say_raw_in_other_run(name);
            else if (!raw_same_kind(raw, run.raw_first))
                say_raw_mismatch(name, raw, run.raw_first);
            else {
                store_raw(run, raw);
                return false;
            }
            return true;
        }
    } else if (run.raw_input && start != FileStart::unknown) {
        say_not_raw_in_raw_run(name);
        return true;
    }
    return read_frame_file(name, run.cfa, 1, run.width, run.height, run.maxval, run.wide);
}

// The first CFA frame's header, from its file or from standard input (which
// is then at its first sample).
PnmStatus probe_first(Run &run, int first)
{
    if (run.from_stream) {
        std::snprintf(run.name, sizeof run.name, "%s", STANDARD_INPUT);
        return read_pnm_stream_header(stdin);
    }
    format_frame_name(run.name, run.cfa_pattern, first);
    run.png_input = reads_as_png(run.name);
    if (!run.png_input && file_start(run.name) == FileStart::other) {
        RawFrame raw = read_raw_file(run.name, run.max_samples);
        if (raw.error != RawError::not_raw) {
            PnmStatus st{PnmError::none, raw.width, raw.height, 1, 0, 0, 0};
            if (raw.error != RawError::none) {
                // Worded here; the caller sees a header error it does not word again.
                say_raw_error(run.name, raw, run.max_samples);
                st.error = PnmError::header;
                run.raw_refused = true;
                return st;
            }
            st.maxval = raw.maxval;
            run.raw_input = true;
            run.raw_first = std::move(raw);
            run.raw_first_pending = true;
            return st;
        }
    }
    if (!run.png_input)
        return probe_pnm(run.name);
    // A PNG's refusals are worded here; the caller sees a header error it
    // does not word again.
    PngStatus png = probe_png16(run.name);
    PnmStatus st{PnmError::none, png.width, png.height, png.channels, 0, 0, 0};
    st.maxval = png.maxval;
    // 16 bits of which 8 are significant: a run at 255 through 16-bit buffers.
    run.png_wide = png.bit_depth == 16;
    if (png.error == PngError::none && png.channels == 0) {
        png.error = PngError::kind;
        png.want_channels = 1;
    }
    if (png.error != PngError::none) {
        say_png_error(run.name, png);
        st.error = PnmError::header;
        st.channels = 1;
        run.png_refused = true;
    }
    return st;
}

// Refuses a first frame whose header asks for far more than it can hold: a
// few hundred bytes must not cost gigabytes of memory and hours of work.
bool size_believable(const Run &run, long long max_samples)
{
    const long long samples = (long long)run.width * run.height * (long long)run.sample_bytes;
    if ((long long)run.width * run.height > max_samples) {
        say_too_many_samples(run.name, run.width, run.height, max_samples);
        return false;
    }
    struct stat st;
    // A raw frame has been unpacked whole already.
    if (run.from_stream || run.raw_input || stat(run.name, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // A cut file is still read as far as it goes; one that holds less than
    // half of what it declares, and misses over a million samples, is not a
    // frame.
    // Deflate packs at most about 1032 bytes into one, which bounds what a
    // PNG's compressed image data can hold; its other chunks hold no samples.
    const long long image_data =
        run.png_input ? std::max(png_image_data_bytes(run.name), 0LL) : (long long)st.st_size;
    const long long held = run.png_input ? image_data * 1100 : image_data;
    if (held * 2 < samples && samples - held > (1LL << 20)) {
        if (run.png_input)
            say_size_exceeds_image_data(run.name, run.width, run.height, image_data);
        else
            say_size_exceeds_file(run.name, run.width, run.height, (long long)st.st_size);
        return false;
    }
    return true;
}

// Whether a stream frame's header declares a frame the tool could take as
// its first: at least 3 x 3, samples an int can count, a maxval of 1 .. 65535.
bool frame_header_possible(const PnmStatus &st)
{
    return st.width >= 3 && st.height >= 3 && (long long)st.width * st.height <= (long long)INT_MAX &&
           pnm_maxval_valid(st.maxval);
}

// The first frame's samples from standard input into run.cfa, which grows as
// they arrive, so that a header alone costs no memory.  False when the
// stream ends inside the frame (worded; run.stream_cut set) or memory runs
// out (run.cfa null).
bool read_first_from_stream(Run &run)
{
    const std::size_t bytes = (std::size_t)run.width * (std::size_t)run.height * run.sample_bytes;
    std::size_t held = 0, capacity = 0;
    bool whole = true, above = false;
    while (whole && held < bytes) {
        if (held == capacity) {
            capacity = std::min(bytes, std::max<std::size_t>(capacity * 2, std::size_t(1) << 20));
            void *grown = std::realloc(run.cfa, capacity);
            if (!grown) {
                std::free(run.cfa);
                run.cfa = nullptr;
                return false;
            }
            run.cfa = (std::uint8_t *)grown;
        }
        if (!run.wide) {
            whole = read_pnm_stream_samples(stdin, run.cfa + held, capacity - held);
        } else {
            bool a = false;
            whole = read_pnm_stream_samples16(stdin, (std::uint16_t *)(run.cfa + held), (capacity - held) / 2,
                                              run.maxval, &a);
            above |= a;
        }
        held = capacity;
    }
    PnmStatus st{PnmError::none, run.width, run.height, 1, run.width, run.height, 1};
    if (above) {
        // Refused like a broken file: zeros stand in, as for any first frame.
        std::memset(run.cfa, 0, bytes);
        st.error = PnmError::sample;
        st.maxval = st.want_maxval = run.maxval;
        say_read_error(STANDARD_INPUT, st);
    }
    if (!whole) {
        st.error = PnmError::truncated;
        say_read_error(STANDARD_INPUT, st);
        run.stream_cut = true;
    }
    return whole;
}

// Reads CFA frame `n` into run.cfa.  Returns false when the frames have
// ended: the stream is over (cleanly, or cut inside a frame, which is then
// used as read) or broken.
bool read_cfa(Run &run, long long n, bool first_from_stream)
{
    if (!run.from_stream) {
        format_frame_name(run.name, run.cfa_pattern, (int)n);
        if (read_cfa_file(run))
            run.progress.column = 0;
        return true;
    }
    const std::size_t count = (std::size_t)run.width * (std::size_t)run.height;
    PnmStatus st{PnmError::none, run.width, run.height, 1, run.width, run.height, 1};
    if (!first_from_stream) {
        st = read_pnm_stream_header(stdin);
        st.want_width = run.width, st.want_height = run.height, st.want_channels = 1;
        if (st.error == PnmError::end)
            return false;
        if ((st.error == PnmError::none || st.error == PnmError::maxval) && !frame_header_possible(st)) {
            // Passing over its samples would eat the frames after it, or
            // every byte that is left: the input ends here.
            say_stream_header_impossible(st.width, st.height, st.channels, st.maxval);
            run.progress.column = 0;
            run.stream_refused = true;
            return false;
        }
        const bool other_size = st.width != run.width || st.height != run.height || st.channels != 1;
        if (st.error == PnmError::none && (other_size || st.maxval != run.maxval)) {
            // A frame of another size or maxval is passed over, like such a
            // file: the previous frame's samples stand in for it.  An 8-bit
            // run words another maxval as it always has.
            st.error = other_size ? PnmError::size : PnmError::maxval;
            st.want_maxval = run.maxval == 255 ? 0 : run.maxval;
            say_read_error(STANDARD_INPUT, st);
            run.progress.column = 0;
            return skip_pnm_stream_samples(stdin, (std::size_t)st.width * (std::size_t)st.height *
                                                      (std::size_t)st.channels * pnm_sample_bytes(st.maxval));
        }
        if (st.error != PnmError::none) {
            // Nothing after a broken header can be found again.
            say_read_error(STANDARD_INPUT, st);
            run.progress.column = 0;
            return false;
        }
    }
    if (first_from_stream)
        return true;  // read before the buffers were allocated
    if (run.wide) {
        bool above = false;
        std::uint16_t *samples = (std::uint16_t *)run.scratch;
        const bool whole = read_pnm_stream_samples16(stdin, samples, count, run.maxval, &above);
        if (above) {
            // Refused like a broken file: the previous frame stands in.
            st.error = PnmError::sample;
            st.maxval = st.want_maxval = run.maxval;
            say_read_error(STANDARD_INPUT, st);
            run.progress.column = 0;
        } else {
            std::memcpy(run.cfa, samples, count * 2);
        }
        if (!whole) {
            st.error = PnmError::truncated;
            say_read_error(STANDARD_INPUT, st);
            run.progress.column = 0;
            run.stream_cut = true;
        }
        return true;
    }
    if (!read_pnm_stream_samples(stdin, run.cfa, count)) {
        st.error = PnmError::truncated;
        say_read_error(STANDARD_INPUT, st);
        run.progress.column = 0;
        run.stream_cut = true;
    }
    return true;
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
    run.from_stream = is_dash(run.cfa_pattern);
    run.to_stream = is_dash(run.output_pattern);
    const bool truth_from_stream = argc - 1 >= 5 && is_dash(argv[5]);
    run.truth_pattern = argc - 1 >= 5 && (ends_in_ppm(argv[5]) || ends_in_png(argv[5])) ? argv[5] : nullptr;
    run.png_output = !run.to_stream && ends_in_png(run.output_pattern);
    // Standard output carries the frames: the report goes to standard error.
    if (run.to_stream)
        set_report_stream(stderr);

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
    if (truth_from_stream) {
        say_truth_from_stream();
        return 1;
    }
    if (options.depth_out != 0 && !options.develop) {
        say_depth_out_without_develop();
        return 1;
    }
    if ((!run.from_stream && !pattern_usable(run.cfa_pattern, first, last)) ||
        (!run.to_stream && !pattern_usable(run.output_pattern, first, last)) ||
        (run.truth_pattern && !pattern_usable(run.truth_pattern, first, last)))
        return 1;
    if (!run.to_stream) {
        format_frame_name(run.name, run.output_pattern, first);
        if (overwrites_input(run, first)) {
            say_output_is_input(run.name);
            return 1;
        }
        Clash clash;
        if (find_output_clash(run.output_pattern, run.from_stream ? nullptr : run.cfa_pattern, run.truth_pattern,
                              first, last, &clash)) {
            say_output_is_other_input(clash.output_name, clash.output_number, clash.input_name, clash.input_number,
                                      clash.truth);
            return 1;
        }
    }

    run.max_samples = options.max_samples;
    struct stat input;
    if (run.from_stream && fstat(STDIN_FILENO, &input) == 0 && S_ISDIR(input.st_mode)) {
        say_stdin_is_directory();
        return 1;
    }
    PnmStatus probe = probe_first(run, first);
    if (probe.error == PnmError::end) {
        say_too_few_frames();
        return 1;
    }
    if (probe.error != PnmError::none) {
        if (!run.png_refused && !run.raw_refused)
            say_read_error(run.name, probe);
        return 1;
    }
    if (probe.channels != 1) {
        say_cfa_not_gray(run.name, probe.channels);
        return 1;
    }
    // A raw file sets the layout; a --layout that says otherwise is refused.
    int layout = options.layout;
    if (run.raw_input) {
        parse_layout(run.raw_first.layout, &layout);
        if (options.layout_text && options.layout != layout) {
            say_layout_disagrees(run.name, run.raw_first.layout, options.layout_text);
            return 1;
        }
    }
    if (options.develop && !run.raw_input) {
        say_develop_needs_raw(run.name);
        return 1;
    }
    run.width = probe.width;
    run.height = probe.height;
    // The first frame's maxval sets the run's depth; one that cannot be read
    // leaves the 8-bit run, whose reader refuses every such frame as always.
    run.maxval = pnm_maxval_valid(probe.maxval) ? probe.maxval : 255;
    run.wide = run.maxval != 255 || run.png_wide;
    run.sample_bytes = !run.wide ? 1 : 2;
    if (run.width < 3 || run.height < 3) {
        say_frame_below_minimum(run.width, run.height, run.name);
        return 1;
    }
    size_t size = (size_t)run.width * (size_t)run.height;
    // Every stage indexes a plane with int (r * width + c), so a frame holds at
    // most INT_MAX samples (one row and column more for a layout other than
    // GRBG).
    const int pad_rows = layout == CORVANE_BGGR || layout == CORVANE_GBRG;
    const int pad_columns = layout == CORVANE_RGGB || layout == CORVANE_GBRG;
    if ((long long)(run.width + pad_columns) * (run.height + pad_rows) > (long long)INT_MAX ||
        size > SIZE_MAX / PLANE_COUNT) {
        say_frame_too_large(run.width, run.height, run.name);
        return 1;
    }
    if (!size_believable(run, options.max_samples))
        return 1;
    run.row_bytes = (size_t)run.width * 3 * run.sample_bytes;
    // From standard input the buffers follow what was sent: they are
    // allocated once the first frame is whole.
    if (run.from_stream && !read_first_from_stream(run)) {
        if (run.stream_cut)
            say_too_few_frames();
        else
            say_cannot_allocate(run.width, run.height);
        release_run(run);
        return 1;
    }

    // Zeroed buffers give a defined result even when the first frame cannot be read.
    if (!run.from_stream)
        run.cfa = (std::uint8_t *)std::calloc(size, run.sample_bytes);
    run.truth = (std::uint8_t *)std::calloc(size, 3 * run.sample_bytes);
    run.output = (std::uint8_t *)std::calloc(size, 3 * run.sample_bytes);
    if (run.from_stream && run.wide)
        run.scratch = (std::uint8_t *)std::calloc(size, 2);
    run.out_samples = run.output;
    run.out_row_bytes = run.row_bytes;
    run.out_wide = run.wide;
    run.out_maxval = run.maxval;
    run.develop = options.develop;
    if (run.develop) {
        // Developed frames of 8 bits, or 16 with --depth-out 16.
        run.out_maxval = options.depth_out == 16 ? 65535 : 255;
        run.out_wide = run.out_maxval > 255;
        run.out_row_bytes = (size_t)run.width * 3 * (run.out_wide ? 2 : 1);
        run.developed = (std::uint8_t *)std::calloc(size, 3 * (run.out_wide ? 2 : 1));
        run.out_samples = run.developed;
        DevelopSettings &d = run.develop_settings;
        d.maxval = run.maxval;
        d.out_maxval = run.out_maxval;
        for (int k = 0; k < 3; k++) {
            d.white_balance[k] = run.raw_first.white_balance[k];
            for (int j = 0; j < 3; j++)
                d.camera_to_srgb[k][j] = run.raw_first.camera_to_srgb[k][j];
        }
    }
    corvane_options o;
    corvane_options_init(&o);
    o.width = run.width;
    o.height = run.height;
    o.threads = options.threads;
    o.kernels = options.kernels;
    o.layout = layout;
    o.max_value = run.maxval;
    o.refine = options.refine ? 1 : 0;
    const bool buffers = run.cfa && run.truth && run.output && (run.scratch || !(run.from_stream && run.wide)) &&
                         (run.developed || !run.develop);
    int status = buffers ? corvane_open(&o, &run.session) : CORVANE_E_NOMEM;
    if (status != CORVANE_OK) {
        if (status == CORVANE_E_THREADS)
            say_cannot_start_threads(options.threads == 0 ? corvane_cpu_count() : options.threads);
        else
            say_cannot_allocate(run.width, run.height);
        release_run(run);
        return 1;
    }
    run.output_number = first;
    init_progress(run.progress, run.from_stream ? 0 : (int)((long long)last - first + 1), run.to_stream);
    draw_progress(run.progress);

    if (!run.to_stream)
        run.write_rgb = (std::uint8_t *)std::malloc(run.out_row_bytes * (size_t)run.height);  // without it, frames are written in turn

    long long pushed = 0;
    for (long long n = first; n <= last && !run.stream_cut && !run.stream_broken; n++) {
        // While a PNG frame is being written, what reading says waits until
        // that frame is done, so that the messages keep their order.
        char *deferred = nullptr;
        std::size_t deferred_size = 0;
        std::FILE *deferred_stream = run.write_pending ? open_memstream(&deferred, &deferred_size) : nullptr;
        std::FILE *report = report_stream();
        if (deferred_stream)
            set_report_stream(deferred_stream);
        else
            lift_progress(run.progress);
        const bool more = read_cfa(run, n, run.from_stream && n == first);
        if (deferred_stream) {
            set_report_stream(report);
            std::fclose(deferred_stream);
        } else {
            restore_progress(run.progress);
        }
        // Each ready frame is pulled at once, so no push finds one waiting.
        if (more) {
            if (!run.wide)
                corvane_push(run.session, run.cfa, (size_t)run.width);
            else
                corvane_push16(run.session, (const std::uint16_t *)run.cfa, (size_t)run.width * 2);
            pushed++;
        }
        if (deferred_stream) {
            finish_write(run);
            if (deferred_size > 0) {
                lift_progress(run.progress);
                std::fwrite(deferred, 1, deferred_size, report);
                restore_progress(run.progress);
            }
        }
        std::free(deferred);
        if (!more)
            break;
        while (!run.stream_broken && pull(run) == 1)
            report_frame(run, true);
    }
    if (pushed < MIN_FRAMES) {
        // A stream that ended early: nothing has been output yet.
        clear_progress(run.progress);
        say_too_few_frames();
        release_run(run);
        return 1;
    }
    corvane_finish(run.session);
    while (!run.stream_broken && pull(run) == 1)
        report_frame(run, false);
    finish_write(run);

    clear_progress(run.progress);
    if (run.stream_broken) {
        say_report_lost(errno == 0 ? EPIPE : errno);
        frames_output_lost = true;
        release_run(run);
        return 1;
    }
    if (run.truth_pattern)
        say_means(run.psnr_sum[0] / run.measured, run.psnr_sum[1] / run.measured,
                  run.psnr_sum[2] / run.measured);
    release_run(run);
    say_time(clock_seconds() - start);
    return run.output_failed || run.stream_refused ? 1 : 0;
}

}  // namespace

int run_corvane(int argc, char **argv)
{
    const bool output_closed = guard_standard_streams();
    // A reader that quits (a closed pipe) is a write error to report, not a
    // signal that ends the run unreported.
    signal(SIGPIPE, SIG_IGN);
    catch_stop_signals();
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
    if (frames_output_lost)
        return 1;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (output_closed || !flushed || std::ferror(stdout)) {
        say_report_lost(output_closed ? EBADF : errno);
        return 1;
    }
    return status;
}
