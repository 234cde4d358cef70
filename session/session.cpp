// The library's session: the frame window, the frame schedule (which frame is
// refined when, and when it may be pulled) and the buffers of one sequence.
#include "corvane.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/workers.h"
#include "demosaic/demosaic.h"
#include "quality/psnr.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/wavefront.h"
#include "session/frame_window.h"

constexpr int MAX_THREADS = 1024;

struct corvane_session {
    int width, height;              // the frames as processed: GRBG
    int frame_width, frame_height;  // the frames as pushed and pulled
    int pad_rows, pad_columns;      // mirrored rows and columns in front: 0 or 1
    KernelTable kernels;
    Plane *cfa;  // the pushed frame, copied in
    FrameWindow window;
    Workers workers;
    RefineSchedule schedule;
    long long pushed;     // frames pushed
    long long processed;  // frames refined, in input order
    long long pulled;     // frames handed out
    bool finished;
    int drain_slot;       // after finish: the next slot the drain refines
};

namespace {

// Input index of the frame in window slot 0.
long long slot_zero_frame(const corvane_session *s)
{
    return s->pushed - 1 - s->window.last;
}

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

// Refines the window's target: green, the target's red and blue again from
// its refined green, then red and blue.  With `side`, the new frame's estimate
// is built while the target's green is refined: it fills slot `last`, which
// the refinement never reads.
void process_target(corvane_session *s, const SideTask *side)
{
    FrameWindow &w = s->window;
    const WindowFrames frames = window_frames(&w);
    refine_green_threaded(frames, s->kernels, s->workers, s->schedule, side);
    interpolate_red_blue(slot_planes(&w, w.target), w.width, w.height);
    refine_red_blue_threaded(frames, s->kernels, s->workers, s->schedule);
    s->processed++;
}

// Copies a pushed frame into the GRBG plane: the frame itself, behind the
// mirrored row and column its layout needs in front (P(r, c) is the frame's
// sample at reflect_index(r - pad_rows), reflect_index(c - pad_columns)).
void copy_in(corvane_session *s, const uint8_t *cfa, size_t stride)
{
    const std::size_t width = (std::size_t)s->width, frame_width = (std::size_t)s->frame_width;
    for (int r = 0; r < s->height; r++) {
        const uint8_t *in = cfa + (std::size_t)reflect_index(r - s->pad_rows, s->frame_height) * stride;
        Plane *out = s->cfa + (std::size_t)r * width;
        if (s->pad_columns)
            *out++ = in[1];
        std::memcpy(out, in, frame_width);
    }
}

void release(corvane_session *s)
{
    stop_workers(&s->workers);
    release_refine_schedule(&s->schedule);
    release_frame_window(&s->window);
    delete[] s->cfa;
    delete s;
}

// The mirrored row and column in front of a frame that make its layout GRBG.
bool layout_padding(int layout, int *rows, int *columns)
{
    switch (layout) {
    case CORVANE_GRBG:
        *rows = 0, *columns = 0;
        return true;
    case CORVANE_RGGB:
        *rows = 0, *columns = 1;
        return true;
    case CORVANE_BGGR:
        *rows = 1, *columns = 0;
        return true;
    case CORVANE_GBRG:
        *rows = 1, *columns = 1;
        return true;
    }
    return false;
}

bool kernel_path_of(int kernels, KernelPath *path)
{
    switch (kernels) {
    case CORVANE_KERNELS_AUTO:
        *path = fastest_kernel_path();
        return true;
    case CORVANE_KERNELS_PLAIN:
        *path = KernelPath::plain;
        return true;
    case CORVANE_KERNELS_PORTABLE:
        *path = KernelPath::portable;
        return true;
    case CORVANE_KERNELS_AVX2:
        *path = KernelPath::avx2;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void corvane_options_init(corvane_options *options)
{
    if (!options)
        return;
    std::memset(options, 0, sizeof *options);
    options->threads = 1;
    options->kernels = CORVANE_KERNELS_AUTO;
    options->layout = CORVANE_GRBG;
}

int corvane_open(const corvane_options *options, corvane_session **session)
{
    if (session)
        *session = nullptr;
    if (!options || !session)
        return CORVANE_E_ARGUMENT;
    int pad_rows, pad_columns;
    if (!layout_padding(options->layout, &pad_rows, &pad_columns))
        return CORVANE_E_ARGUMENT;
    if (options->width < 3 || options->height < 3 || options->width > INT_MAX - 1 ||
        options->height > INT_MAX - 1)
        return CORVANE_E_ARGUMENT;
    const int width = options->width + pad_columns, height = options->height + pad_rows;
    // Every stage indexes a plane with int (r * width + c).
    if ((long long)width * height > INT_MAX)
        return CORVANE_E_ARGUMENT;
    if (options->threads < 0 || options->threads > MAX_THREADS)
        return CORVANE_E_ARGUMENT;
    KernelPath path;
    if (!kernel_path_of(options->kernels, &path))
        return CORVANE_E_ARGUMENT;

    corvane_session *s = new (std::nothrow) corvane_session{};
    if (!s)
        return CORVANE_E_NOMEM;
    if (!init_kernels(&s->kernels, path)) {
        delete s;
        return CORVANE_E_KERNELS;
    }
    s->width = width;
    s->height = height;
    s->frame_width = options->width;
    s->frame_height = options->height;
    s->pad_rows = pad_rows;
    s->pad_columns = pad_columns;
    start_workers(&s->workers, 1);  // none yet; released safely on failure
    const std::size_t size = (std::size_t)width * (std::size_t)height;
    // Zeroed planes give a defined result whatever is pushed first.
    s->cfa = new (std::nothrow) Plane[size]();
    if (!s->cfa || init_frame_window(&s->window, width, height) != 0) {
        release(s);
        return CORVANE_E_NOMEM;
    }
    const int threads = options->threads == 0 ? available_cores() : options->threads;
    if (threads > 1) {
        if (init_refine_schedule(&s->schedule, width, height) != 0) {
            release(s);
            return CORVANE_E_NOMEM;
        }
        if (start_workers(&s->workers, threads) != 0) {
            release(s);
            return CORVANE_E_THREADS;
        }
    }
    s->drain_slot = 0;
    *session = s;
    return CORVANE_OK;
}

int corvane_push(corvane_session *s, const uint8_t *cfa, size_t stride)
{
    if (!s || !cfa || stride < (size_t)s->frame_width)
        return CORVANE_E_ARGUMENT;
    if (s->finished)
        return CORVANE_E_ORDER;
    FrameWindow &w = s->window;
    // A full window recycles slot 0: its frame must have been pulled.
    if (w.last == w.capacity - 1 && s->pulled <= slot_zero_frame(s))
        return CORVANE_E_ORDER;

    copy_in(s, cfa, stride);
    const int slot = push_frame(&w);
    s->pushed++;
    Estimate estimate{slot_planes(&w, slot), s->width, s->height, s->cfa};
    if (target_ready(&w)) {
        SideTask side{build_estimate, &estimate};
        process_target(s, &side);
    } else {
        build_estimate(&estimate);
    }
    return CORVANE_OK;
}

int corvane_pull(corvane_session *s, uint8_t *rgb, size_t stride)
{
    if (!s || !rgb || stride / 3 < (size_t)s->frame_width)
        return CORVANE_E_ARGUMENT;
    FrameWindow &w = s->window;
    if (s->pulled == s->processed) {
        // While draining nothing enters and no slot moves: each waiting frame
        // is refined when it is asked for.
        if (!s->finished || s->drain_slot > w.last)
            return 0;
        w.target = s->drain_slot++;
        process_target(s, nullptr);
    }
    const int slot = (int)(s->pulled - slot_zero_frame(s));
    const RgbPlanes planes = slot_planes(&w, slot);
    const std::size_t width = (std::size_t)s->width;
    for (int r = 0; r < s->frame_height; r++) {
        const std::size_t row = (std::size_t)(r + s->pad_rows) * width + (std::size_t)s->pad_columns;
        uint8_t *out = rgb + (std::size_t)r * stride;
        for (std::size_t c = 0; c < (std::size_t)s->frame_width; c++) {
            out[3 * c] = planes.red[row + c];
            out[3 * c + 1] = planes.green[row + c];
            out[3 * c + 2] = planes.blue[row + c];
        }
    }
    s->pulled++;
    return 1;
}

int corvane_finish(corvane_session *s)
{
    if (!s)
        return CORVANE_E_ARGUMENT;
    if (s->finished)
        return CORVANE_OK;
    s->finished = true;
    if (s->pushed > 0)
        s->drain_slot = first_waiting_slot(&s->window);
    else
        s->drain_slot = 0;  // empty window: last is -1, nothing to drain
    return CORVANE_OK;
}

void corvane_close(corvane_session *s)
{
    if (s)
        release(s);
}

int corvane_psnr(const uint8_t *rgb, size_t stride, const uint8_t *truth, size_t truth_stride,
                 int width, int height, double psnr[3])
{
    if (!rgb || !truth || !psnr || width < 1 || height < 1 || stride / 3 < (size_t)width ||
        truth_stride / 3 < (size_t)width)
        return CORVANE_E_ARGUMENT;
    const ChannelPsnr p = compute_psnr_interleaved(truth, truth_stride, rgb, stride, width, height);
    psnr[0] = p.red;
    psnr[1] = p.green;
    psnr[2] = p.blue;
    return CORVANE_OK;
}

const char *corvane_strerror(int status)
{
    switch (status) {
    case CORVANE_OK:
        return "success";
    case CORVANE_E_ARGUMENT:
        return "invalid argument (null pointer, short stride, or a size or option out of range)";
    case CORVANE_E_NOMEM:
        return "cannot allocate the buffers";
    case CORVANE_E_THREADS:
        return "cannot start the worker threads";
    case CORVANE_E_ORDER:
        return "call out of order (push after finish, or a ready frame must be pulled first)";
    case CORVANE_E_KERNELS:
        return "the kernel path is not available on this processor";
    }
    return "unknown status";
}

#define CORVANE_STRINGIFY_(x) #x
#define CORVANE_STRINGIFY(x) CORVANE_STRINGIFY_(x)

const char *corvane_version(void)
{
    return CORVANE_STRINGIFY(CORVANE_VERSION_MAJOR) "." CORVANE_STRINGIFY(
        CORVANE_VERSION_MINOR) "." CORVANE_STRINGIFY(CORVANE_VERSION_PATCH);
}

int corvane_kernels_available(int kernels)
{
    KernelPath path;
    return kernel_path_of(kernels, &path) && kernel_path_available(path) ? 1 : 0;
}

int corvane_cpu_count(void)
{
    return available_cores();
}

}  // extern "C"
