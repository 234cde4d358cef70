#include "imageio/raw.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#ifdef CORVANE_HAVE_LIBRAW
#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <string>

#include <libraw/libraw.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

bool looks_like_raw(const unsigned char *bytes, std::size_t size)
{
    static const struct {
        std::size_t at;
        const char *magic;
        std::size_t length;
    } magics[] = {
        {0, "II*\0", 4},      // TIFF, little-endian: DNG, CR2, NEF, ARW, PEF, ...
        {0, "MM\0*", 4},      // TIFF, big-endian
        {0, "IIRO", 4},       // ORF
        {0, "IIRS", 4},       // ORF
        {0, "IIU\0", 4},      // RW2
        {0, "FUJIFILM", 8},   // RAF
        {6, "HEAPCCDR", 8},   // CRW
        {4, "ftypcrx ", 8},   // CR3
    };
    for (const auto &m : magics)
        if (size >= m.at + m.length && std::memcmp(bytes + m.at, m.magic, m.length) == 0)
            return true;
    return false;
}

namespace {

// The first bytes of a file, to tell a raw file from something else when
// LibRaw refuses it.
bool file_looks_like_raw(const char *name)
{
    unsigned char bytes[16];
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return false;
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return looks_like_raw(bytes, n);
}

}  // namespace

double raw_time_limit(std::uint64_t bytes)
{
    return std::max(60.0, std::ceil((double)bytes / 1e6));
}

RawFrame read_raw_file(const char *name, long long max_samples)
{
    // A pipe or device has no size: it gets the floor.
    struct stat st;
    const bool sized = stat(name, &st) == 0 && S_ISREG(st.st_mode);
    return read_raw_file(name, max_samples, raw_time_limit(sized ? (std::uint64_t)st.st_size : 0));
}

bool raw_same_kind(const RawFrame &a, const RawFrame &b)
{
    return a.width == b.width && a.height == b.height && std::strcmp(a.layout, b.layout) == 0 &&
           std::equal(a.black, a.black + 4, b.black) && a.white == b.white;
}

#ifndef CORVANE_HAVE_LIBRAW

bool raw_support_built()
{
    return false;
}

RawFrame read_raw_file(const char *name, long long, double)
{
    RawFrame frame;
    frame.error = file_looks_like_raw(name) ? RawError::not_built : RawError::not_raw;
    return frame;
}

RawFrame read_raw_buffer(const void *data, std::size_t size, long long)
{
    RawFrame frame;
    frame.error = looks_like_raw(static_cast<const unsigned char *>(data), size) ? RawError::not_built
                                                                                : RawError::not_raw;
    return frame;
}

#else

bool raw_support_built()
{
    return true;
}

namespace {

// LibRaw's colour index at a site of the visible area: 0 red, 1 green, 2
// blue, 3 the second green.
int site_colour(LibRaw &raw, int row, int column)
{
    const int c = raw.COLOR(row, column);
    return c == 3 ? 1 : c;
}

// Why a file that LibRaw unpacked holds no Bayer mosaic this reader takes;
// null when it does.
const char *not_bayer_reason(LibRaw &raw)
{
    const libraw_iparams_t &id = raw.imgdata.idata;
    if (id.is_foveon)
        return "it comes from a Foveon sensor, which has no colour filter mosaic";
    if (id.filters == 0 || !raw.imgdata.rawdata.raw_image)
        return "it holds no colour filter mosaic (a linear or three-channel image)";
    if (id.colors != 3)
        return "its mosaic has other colours than red, green and blue";
    if (id.filters < 1000)
        return id.filters == 9 ? "its mosaic is X-Trans (a 6 x 6 pattern), not Bayer"
                               : "its mosaic is not a 2 x 2 Bayer pattern";
    if (raw.is_fuji_rotated())
        return "its sensor is rotated (a 45-degree mosaic)";
    // Bayer: the 2 x 2 block repeats over the 8 rows LibRaw's pattern covers.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 2; c++)
            if (site_colour(raw, r, c) != site_colour(raw, r % 2, c))
                return "its mosaic is not a 2 x 2 Bayer pattern";
    // The greens on one diagonal, red and blue on the other.
    const int a = site_colour(raw, 0, 0), b = site_colour(raw, 0, 1), c = site_colour(raw, 1, 0),
              d = site_colour(raw, 1, 1);
    const bool bayer = (a == 1 && d == 1 && b + c == 2 && b != 1) || (b == 1 && c == 1 && a + d == 2 && a != 1);
    return bayer ? nullptr : "its mosaic is not a 2 x 2 Bayer pattern";
}

// The crop, levels, layout and colour data of an unpacked file.
void take_mosaic(LibRaw &raw, RawFrame &frame)
{
    const libraw_image_sizes_t &s = raw.imgdata.sizes;
    const libraw_colordata_t &col = raw.imgdata.color;
    if (const char *why = not_bayer_reason(raw)) {
        frame.error = RawError::not_bayer;
        frame.why = why;
        return;
    }
    // Only what LibRaw allocated is read: raw_height rows of raw_pitch bytes.
    const std::size_t pitch = s.raw_pitch != 0 ? s.raw_pitch / 2 : s.raw_width;
    if (s.width == 0 || s.height == 0 || pitch < s.raw_width || (int)s.top_margin + s.height > s.raw_height ||
        (int)s.left_margin + s.width > s.raw_width) {
        frame.error = RawError::unreadable;
        frame.why = "its visible area is empty or lies outside its sensor area";
        return;
    }
    // The black level of each site of the 2 x 2 block: the common level, the
    // level of the site's colour and, when LibRaw reports one, the level of
    // a pattern that repeats over 1 or 2 rows and columns.
    const unsigned pattern_rows = col.cblack[4], pattern_columns = col.cblack[5];
    const bool pattern = pattern_rows > 0 && pattern_columns > 0;
    if (pattern && (pattern_rows > 2 || pattern_columns > 2)) {
        frame.error = RawError::unreadable;
        frame.why = "its black level varies over a pattern larger than 2 x 2";
        return;
    }
    // LibRaw keeps the levels in unsigned 32-bit fields: a negative level
    // (a signed tag) arrives wrapped, and is read back as negative.
    auto level = [](unsigned value) { return (long long)(std::int32_t)value; };
    static const char names[] = "RGB";
    long long smallest = LLONG_MAX;
    bool in_range = true;
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 2; c++) {
            const int colour = raw.COLOR(r, c);
            long long black = level(col.black) + level(col.cblack[colour]);
            if (pattern)
                black += level(col.cblack[6 + (r % pattern_rows) * pattern_columns + c % pattern_columns]);
            frame.black[r * 2 + c] = (int)std::clamp(black, (long long)INT_MIN, (long long)INT_MAX);
            frame.layout[r * 2 + c] = names[site_colour(raw, r, c)];
            smallest = std::min(smallest, black);
            in_range = in_range && black >= 0 && black <= 65535;
        }
    frame.layout[4] = '\0';
    frame.white = (int)std::min<unsigned>(col.maximum, 65535);
    if (!in_range) {
        frame.error = RawError::black_range;
        return;
    }
    if ((long long)frame.white <= smallest) {
        frame.error = RawError::levels;
        return;
    }
    frame.maxval = frame.white - (int)smallest;
    frame.width = s.width;
    frame.height = s.height;
    frame.top = s.top_margin;
    frame.left = s.left_margin;

    frame.samples.resize((std::size_t)frame.width * (std::size_t)frame.height);
    const std::uint16_t *mosaic = raw.imgdata.rawdata.raw_image;
    for (int r = 0; r < frame.height; r++) {
        const std::uint16_t *in = mosaic + (std::size_t)(r + s.top_margin) * pitch + s.left_margin;
        std::uint16_t *out = frame.samples.data() + (std::size_t)r * frame.width;
        const int b0 = frame.black[(r & 1) * 2], b1 = frame.black[(r & 1) * 2 + 1];
        for (int c = 0; c < frame.width; c++) {
            const int v = (int)in[c] - ((c & 1) ? b1 : b0);
            out[c] = (std::uint16_t)std::clamp(v, 0, frame.maxval);
        }
    }

    // As-shot white balance, normalised to green; none when any is unknown.
    const float *mul = col.cam_mul;
    if (mul[0] > 0 && mul[1] > 0 && mul[2] > 0)
        for (int k = 0; k < 3; k++)
            frame.white_balance[k] = (double)mul[k] / (double)mul[1];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            frame.camera_to_srgb[i][k] = (double)col.rgb_cam[i][k];
    frame.error = RawError::none;
}

// LibRaw's default handlers print to standard error; the reader prints
// nothing.  What LibRaw finds damaged it decodes as far as it can, and the
// frame is taken as read, as a cut PGM is.
void ignore_data_error(void *, const char *, const int) {}
void ignore_memory_error(void *, const char *, const char *) {}

// Opens through `open`, then checks the size, unpacks and takes the mosaic.
template <typename Open>
RawFrame read_raw(Open open, bool looks_raw, long long max_samples)
{
    RawFrame frame;
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    if (!raw) {
        frame.error = RawError::unreadable;
        frame.why = "no memory for LibRaw";
        return frame;
    }
    raw->set_dataerror_handler(ignore_data_error, nullptr);
    raw->set_memerror_handler(ignore_memory_error, nullptr);
    int status = open(*raw);
    if (status != LIBRAW_SUCCESS) {
        // A file that does not begin like a raw file is left to the other readers.
        frame.error = looks_raw ? RawError::unreadable : RawError::not_raw;
        frame.why = LibRaw::strerror(status);
        return frame;
    }
    const libraw_image_sizes_t &s = raw->imgdata.sizes;
    if ((long long)s.raw_width * s.raw_height > max_samples) {
        frame.error = RawError::too_large;
        frame.width = s.width;
        frame.height = s.height;
        return frame;
    }
    status = raw->unpack();
    if (status != LIBRAW_SUCCESS) {
        frame.error = RawError::unreadable;
        frame.why = LibRaw::strerror(status);
        return frame;
    }
    take_mosaic(*raw, frame);
    return frame;
}

}  // namespace

namespace {

RawFrame read_raw_here(const char *name, long long max_samples)
{
    return read_raw([name](LibRaw &raw) { return raw.open_file(name); }, file_looks_like_raw(name), max_samples);
}

// A frame as the child process hands it over: everything but the samples
// (which follow), with the text of `why`.
struct FrameRecord {
    RawError error;
    char why[160];
    int width, height, top, left;
    char layout[5];
    int black[4], white, maxval;
    double white_balance[3];
    double camera_to_srgb[3][3];
    std::uint64_t samples;
};

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= (std::size_t)n;
    }
    return true;
}

// The time a child process has left.  Only time spent waiting for it
// counts, in slices of at most a quarter of a second, so that a time this
// process stood still (stopped by Ctrl-Z, a suspended machine) is not held
// against the child.
class ChildTime {
public:
    explicit ChildTime(double seconds) : left_(seconds > 0 ? seconds : 0) {}
    // Waits until `fd` can be read (or its other end is closed); false once
    // the time is spent.
    bool wait_readable(int fd);
    bool spent() const { return left_ <= 0; }

private:
    double left_;
};

bool ChildTime::wait_readable(int fd)
{
    using clock = std::chrono::steady_clock;
    while (left_ > 0) {
        const double slice = std::min(left_, 0.25);
        pollfd p{fd, POLLIN, 0};
        const clock::time_point start = clock::now();
        const int n = poll(&p, 1, (int)std::ceil(slice * 1000));
        const double took = std::chrono::duration<double>(clock::now() - start).count();
        left_ -= n == 0 ? slice : std::min(took, slice);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return true;  // read() then says what is wrong
    }
    return false;
}

// Reads up to `size` bytes; how many came before the end of the pipe or of
// the child's time.
std::size_t read_all(int fd, void *data, std::size_t size, ChildTime &time)
{
    char *p = static_cast<char *>(data);
    std::size_t got = 0;
    while (got < size && time.wait_readable(fd)) {
        const ssize_t n = read(fd, p + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (std::size_t)n;
    }
    return got;
}

// The texts of `why` that came from child processes, kept for the life of
// the process as the reader's own texts are.
const char *kept_text(const char *text)
{
    static std::mutex lock;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> hold(lock);
    return texts.insert(text).first->c_str();
}

[[noreturn]] void hand_over(int fd, const char *name, long long max_samples)
{
    // Signals end the child plainly: the tool's handlers (which remove the
    // output frame being written) are the parent's business.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    const RawFrame f = read_raw_here(name, max_samples);
    FrameRecord r{};
    r.error = f.error;
    std::snprintf(r.why, sizeof r.why, "%s", f.why ? f.why : "");
    r.width = f.width, r.height = f.height, r.top = f.top, r.left = f.left;
    std::memcpy(r.layout, f.layout, sizeof r.layout);
    std::memcpy(r.black, f.black, sizeof r.black);
    r.white = f.white, r.maxval = f.maxval;
    std::memcpy(r.white_balance, f.white_balance, sizeof r.white_balance);
    std::memcpy(r.camera_to_srgb, f.camera_to_srgb, sizeof r.camera_to_srgb);
    r.samples = f.samples.size();
    const bool sent = write_all(fd, &r, sizeof r) &&
                      write_all(fd, f.samples.data(), f.samples.size() * sizeof(std::uint16_t));
    // _exit: nothing of the parent's (buffered output, exit handlers) runs twice.
    _exit(sent ? 0 : 1);
}

}  // namespace

// LibRaw runs in a child process: a file that crashes its parser (some
// damaged files do) costs that frame, not the run.
RawFrame read_raw_file(const char *name, long long max_samples, double seconds)
{
    int fds[2];
    if (pipe(fds) != 0)
        return read_raw_here(name, max_samples);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return read_raw_here(name, max_samples);
    }
    if (child == 0) {
        close(fds[0]);
        hand_over(fds[1], name, max_samples);
    }
    close(fds[1]);
    RawFrame frame;
    FrameRecord r;
    ChildTime time(seconds);
    bool whole = read_all(fds[0], &r, sizeof r, time) == sizeof r && r.samples <= (std::uint64_t)1 << 40;
    if (whole) {
        frame.samples.resize((std::size_t)r.samples);
        const std::size_t bytes = frame.samples.size() * sizeof(std::uint16_t);
        whole = read_all(fds[0], frame.samples.data(), bytes, time) == bytes;
    }
    const bool too_slow = !whole && time.spent();
    if (too_slow)
        kill(child, SIGKILL);
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (too_slow) {
        RawFrame failed;
        failed.error = RawError::timed_out;
        failed.time_limit = seconds > 0 ? seconds : 0;
        return failed;
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        RawFrame failed;
        failed.error = RawError::unreadable;
        failed.why = WIFSIGNALED(status) ? "LibRaw crashed on it" : "LibRaw stopped on it";
        return failed;
    }
    r.why[sizeof r.why - 1] = '\0';
    frame.error = r.error;
    frame.why = kept_text(r.why);
    frame.width = r.width, frame.height = r.height, frame.top = r.top, frame.left = r.left;
    std::memcpy(frame.layout, r.layout, sizeof frame.layout);
    frame.layout[sizeof frame.layout - 1] = '\0';
    std::memcpy(frame.black, r.black, sizeof frame.black);
    frame.white = r.white, frame.maxval = r.maxval;
    std::memcpy(frame.white_balance, r.white_balance, sizeof frame.white_balance);
    std::memcpy(frame.camera_to_srgb, r.camera_to_srgb, sizeof frame.camera_to_srgb);
    return frame;
}

RawFrame read_raw_buffer(const void *data, std::size_t size, long long max_samples)
{
    // LibRaw reads the buffer only; its interface is not const.
    void *bytes = const_cast<void *>(data);
    return read_raw([bytes, size](LibRaw &raw) { return raw.open_buffer(bytes, size); },
                    looks_like_raw(static_cast<const unsigned char *>(data), size), max_samples);
}

#endif
