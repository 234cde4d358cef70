// The JSON Lines report of --report: escaping, the lines, and writing each
// whole.
#include "driver/json_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include <pthread.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "corvane.h"
#include "driver/messages.h"

namespace {

// The length of the valid UTF-8 sequence at `p` (overlong forms,
// surrogates and code points above U+10FFFF are not valid); 0 for none.
int utf8_length(const unsigned char *p)
{
    const unsigned char c = p[0];
    int n = 0;
    unsigned min = 0, code = 0;
    // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong forms. ASCII
    // bytes give 0 as well, so the caller asks only about bytes from 0x80 up.
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, min = 0x80, code = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, min = 0x800, code = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    for (int k = 1; k < n; k++) {
        if ((p[k] & 0xc0) != 0x80)  // a string's final zero ends it too
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes 0x2, 0x82, 0x20ac.
        code = code << 6 | (p[k] & 0x3f);
    }
    // Catches what the lead byte alone cannot: e0 80 80 gives 0, below its minimum 0x800; ed a0 80
    // gives the surrogate 0xd800; f4 90 80 80 gives 0x110000.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return n;
}

// Appends one line to the file in a single write, with the stop signals
// held off until it is done.
bool write_whole(int fd, const std::string &line)
{
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, sig);
    // A stop signal that arrives during the loop stays pending, so it cannot end this thread
    // halfway through a line.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::size_t done = 0;
    // write() may take only part of the line, so the loop goes on from `done`. An interrupted call
    // is repeated from the same place; any other error, or a write of nothing, ends the loop and
    // shows as a short count.
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (std::size_t)n;
    }
    // Puts back the earlier mask instead of unblocking the three signals, so one the caller had
    // blocked already stays blocked.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return done == line.size();
}

// The first failure is worded and sets `failed`, after which later lines are dropped: the message
// appears once, and nothing is appended behind a line that may be cut short.
void put_line(JsonReport &report, const std::string &line)
{
    if (report.fd < 0 || report.failed)
        return;
    if (!write_whole(report.fd, line + "\n")) {
        report.failed = true;
        say_write_error(report.name, WriteError::write);
    }
}

// A value that is not finite, such as the infinite PSNR of identical frames, comes out as null
// through json_number.
std::string channels(const double v[3])
{
    return "{\"red\": " + json_number(v[0]) + ", \"green\": " + json_number(v[1]) + ", \"blue\": " +
           json_number(v[2]) + "}";
}

// A null pointer becomes a bare null, while an empty string stays a quoted empty string.
std::string optional_string(const char *text)
{
    return text ? json_string(text) : "null";
}

// The steady clock keeps the figure unaffected by changes to the system time. report.start has to
// be set by the caller, as opening the report leaves it alone.
double seconds_since(const JsonReport &report)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - report.start).count();
}

const char *kernels_name(int kernels)
{
    switch (kernels) {
    case CORVANE_KERNELS_PLAIN:
        return "plain";
    case CORVANE_KERNELS_PORTABLE:
        return "portable";
    case CORVANE_KERNELS_AVX2:
        return "avx2";
    }
    return "auto";
}

const char *layout_name(int layout)
{
    switch (layout) {
    case CORVANE_RGGB:
        return "RGGB";
    case CORVANE_BGGR:
        return "BGGR";
    case CORVANE_GBRG:
        return "GBRG";
    }
    return "GRBG";
}

const char *refine_name(int refine)
{
    switch (refine) {
    case CORVANE_REFINE_OFF:
        return "off";
    case CORVANE_REFINE_AUTO:
        return "auto";
    }
    return "full";
}

// A max_value or depth_out of 0 is written as null, not as a number.
std::string options_object(const Options &o)
{
    std::string text = "{\"threads\": " + std::to_string(o.threads);
    text += ", \"kernels\": " + json_string(kernels_name(o.kernels));
    text += ", \"layout\": " + json_string(layout_name(o.layout));
    text += ", \"max_samples\": " + std::to_string(o.max_samples);
    text += ", \"max_value\": " + (o.max_value ? std::to_string(o.max_value) : std::string("null"));
    text += ", \"refine\": " + json_string(refine_name(o.refine));
    text += std::string(", \"develop\": ") + (o.develop ? "true" : "false");
    text += ", \"depth_out\": " + (o.depth_out ? std::to_string(o.depth_out) : std::string("null"));
    return text + "}";
}

}  // namespace

// Takes a zero-terminated string of arbitrary bytes, such as a file name, and returns it with its
// quotes. Valid UTF-8 passes through unchanged, so only quotes, backslashes, control characters
// and stray bytes are escaped.
std::string json_string(const char *bytes)
{
    static const char HEX[] = "0123456789abcdef";
    std::string text = "\"";
    const unsigned char *p = (const unsigned char *)bytes;
    while (*p) {
        const unsigned char c = *p;
        if (c == '"' || c == '\\') {
            text += '\\';
            text += (char)c;
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20) {
            text += std::string("\\u00") + HEX[c >> 4] + HEX[c & 15];
        } else if (c >= 0x80) {
            const int n = utf8_length(p);
            if (n == 0) {
                text += std::string("\\udc") + HEX[c >> 4] + HEX[c & 15];
            } else {
                text.append((const char *)p, (std::size_t)n);
                p += n;
                // The whole sequence has been passed already; falling through to p++ would skip a
                // byte, perhaps the final zero.
                continue;
            }
        } else {
            text += (char)c;
        }
        p++;
    }
    return text + "\"";
}

// JSON has no infinity or NaN, hence null. Seventeen significant digits bring back the same double
// when read, and take at most 24 characters, as in -1.2345678901234567e-308.
std::string json_number(double value)
{
    if (!std::isfinite(value))
        return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool open_json_report(JsonReport &report)
{
    // An existing report is emptied here, before any frame line. When opening fails, `fd` stays
    // negative, which turns the later calls into no-ops.
    report.fd = open(report.name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (report.fd < 0) {
        say_write_error(report.name, WriteError::create);
        return false;
    }
    return true;
}

// Keeps a frame's details until it is known whether its output was written. There is room for one
// frame, so write_frame_line must run before the next is held, or the earlier line is lost. Names
// and PSNR values are copied, which lets the caller reuse its buffers; a null `psnr` marks the
// frame as not measured.
void hold_frame_line(JsonReport &report, int number, const char *cfa, const char *output, const char *truth,
                     const double *psnr)
{
    if (report.fd < 0)
        return;
    report.pending = true;
    report.number = number;
    std::snprintf(report.cfa, sizeof report.cfa, "%s", cfa);
    std::snprintf(report.output, sizeof report.output, "%s", output);
    std::snprintf(report.truth, sizeof report.truth, "%s", truth ? truth : "");
    report.measured = psnr != nullptr;
    for (int k = 0; k < 3; k++)
        report.psnr[k] = psnr ? psnr[k] : 0;
}

void write_frame_line(JsonReport &report, bool written)
{
    if (!report.pending)
        return;
    // Cleared first, so a second call for the same frame writes nothing.
    report.pending = false;
    std::string line = "{\"type\": \"frame\", \"number\": " + std::to_string(report.number);
    line += ", \"cfa\": " + json_string(report.cfa);
    line += ", \"output\": " + json_string(report.output);
    line += std::string(", \"written\": ") + (written ? "true" : "false");
    // Without a measurement the truth name is null too, even if one was held.
    line += ", \"truth\": " + (report.measured ? json_string(report.truth) : std::string("null"));
    line += ", \"psnr\": " + (report.measured ? channels(report.psnr) : std::string("null"));
    line += ", \"seconds\": " + json_number(seconds_since(report)) + "}";
    put_line(report, line);
}

// Ends the report: the file is closed and later calls do nothing, so a held frame line has to be
// written before this. Returns false if any line of the run failed, and true when no report is
// open. `options.operands` must hold at least four entries, as the first and fourth are read here.
bool write_summary_line(JsonReport &report, const RunSummary &s, const Options &options)
{
    if (report.fd < 0)
        return true;
    const std::vector<const char *> &args = options.operands;
    std::string line = "{\"type\": \"summary\", \"status\": " + json_string(s.status);
    line += ", \"exit_status\": " + std::to_string(s.exit_status);
    line += ", \"frames\": " + std::to_string(s.frames);
    line += ", \"measured\": " + std::to_string(s.measured);
    // With no measured frame there is no mean to give, so null stands in place of the three
    // numbers.
    line += ", \"means\": " + (s.measured > 0 ? channels(s.means) : std::string("null"));
    line += ", \"seconds\": " + json_number(seconds_since(report));
    line += ", \"processor_seconds\": " + json_number(s.processor_seconds);
    line += ", \"cfa_pattern\": " + json_string(args[0]);
    line += ", \"first\": " + std::to_string(s.first) + ", \"last\": " + std::to_string(s.last);
    line += ", \"output_pattern\": " + json_string(args[3]);
    line += ", \"truth_pattern\": " + optional_string(options.truth_pattern);
    line += ", \"options\": " + options_object(options);
    line += ", \"version\": " + json_string(corvane_version()) + "}";
    put_line(report, line);
    close(report.fd);
    report.fd = -1;
    return !report.failed;
}
