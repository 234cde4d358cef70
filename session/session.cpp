// The library's session: the frame window, the frame schedule (which frame is
// refined when, and when it may be pulled) and the buffers of one sequence.
#include "corvane.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/thread_stats.h"
#include "common/workers.h"
#include "demosaic/demosaic.h"
#include "refine/coarse_twins.h"
#include "refine/fusion.h"
#include "refine/kernels.h"
#include "refine/projections.h"
#include "refine/refine.h"
#include "refine/wavefront.h"
#include "session/frame_copy.h"
#include "session/frame_window.h"
#include "session/row_bands.h"
#include "session/guarded.h"
#include "session/session_internal.h"

// The buffers and kernels of one sample type: 8-bit for sessions at maxval
// 255, 16-bit for any other.  A session fills one of its two engines.
template <typename T>
struct Engine {
    KernelTable<T> kernels;
    T *cfa;  // the pushed frame, copied in
    FrameWindowOf<T> window;
    CoarseTwins coarse;
    ProjectionStore<T> projections;
    float *sum_weights;  // 16-bit refinement: the fusion's weights by patch sum
};

struct corvane_session {
    int width, height;              // the frames as processed: GRBG
    int frame_width, frame_height;  // the frames as pushed and pulled
    int pad_rows, pad_columns;      // mirrored rows and columns in front: 0 or 1
    int max_value;                  // samples are 0 .. max_value
    bool wide;                      // runs the 16-bit engine
    bool refine;                    // false: the spatial estimate is the result
    bool refine_auto;               // CORVANE_REFINE_AUTO (refine/auto_blend.h)
    Engine<Plane> narrow_engine;
    Engine<Plane16> wide_engine;
    Workers workers;
    RefineSchedule schedule;
    long long pushed;     // frames pushed
    long long processed;  // frames refined, in input order
    long long pulled;     // frames handed out
    bool finished;
    int drain_slot;       // after finish: the next slot the drain refines
};

namespace {

Engine<Plane> &engine_of(corvane_session *s, Plane *)
{
    return s->narrow_engine;
}

Engine<Plane16> &engine_of(corvane_session *s, Plane16 *)
{
    return s->wide_engine;
}

template <typename T>
Engine<T> &engine(corvane_session *s)
{
    return engine_of(s, (T *)nullptr);
}

// The window of the engine the session runs (both keep the same indices).
template <typename T>
const FrameWindowOf<T> &window_of(const corvane_session *s)
{
    return engine<T>(const_cast<corvane_session *>(s)).window;
}

// Where the pushed and pulled frames lie in the processed planes.
FrameLayout layout_of(const corvane_session *s)
{
    return FrameLayout{s->width,        s->height,   s->frame_width,
                       s->frame_height, s->pad_rows, s->pad_columns};
}

// Input index of the frame in window slot 0.
template <typename T>
long long slot_zero_frame(const corvane_session *s)
{
    return s->pushed - 1 - window_of<T>(s).last;
}

// The spatial estimate of a new frame, built in its slot from the CFA plane.
// For the target's re-estimate, its red and blue coarse twins (or null),
// brought up to date with the rows.
template <typename T>
struct Estimate {
    RgbPlanesOf<T> planes;
    int width, height;
    const T *cfa;
    int max_value;
    Plane *coarse_red = nullptr, *coarse_blue = nullptr;
    int coarse_shift = 0;
};

// Twins for the window's 27 planes where the path has a coarse search, which
// then becomes the table's search, once; without them (none allocated) the
// table keeps its exact search.
void init_coarse(Engine<Plane16> &e, KernelPath path, int width, int height)
{
    e.coarse.count = 0;
    const SearchKernel<Plane16> coarse = coarse_search_for(path, e.kernels.depth.max_value);
    if (!coarse)
        return;
    static_assert(3 * WINDOW_CAPACITY <= COARSE_TWIN_CAPACITY, "a twin for every plane");
    const Plane16 *planes[3 * WINDOW_CAPACITY];
    int count = 0;
    for (int s = 0; s < WINDOW_CAPACITY; s++)
        for (const Plane16 *plane : {e.window.red[s], e.window.green[s], e.window.blue[s]})
            planes[count++] = plane;
    if (init_coarse_twins(&e.coarse, planes, count, width, height, e.kernels.coarse_shift))
        e.kernels.search_block = coarse;
}

// Row projections for the window's 27 planes where the table's search
// takes them; without them (none allocated) it searches every candidate.
template <typename T>
void init_projections(Engine<T> &e, int width, int height)
{
    e.projections.count = 0;
    if (!e.kernels.uses_projections)
        return;
    static_assert(3 * WINDOW_CAPACITY <= PROJECTION_CAPACITY, "a projection for every plane");
    const T *planes[3 * WINDOW_CAPACITY];
    int count = 0;
    for (int s = 0; s < WINDOW_CAPACITY; s++)
        for (const T *plane : {e.window.red[s], e.window.green[s], e.window.blue[s]})
            planes[count++] = plane;
    init_projections(&e.projections, planes, count, width, height);
}

template <typename T>
void mark_projections_stale(ProjectionStore<T> &store, const RgbPlanesOf<T> &planes)
{
    for (const T *plane : {planes.red, planes.green, planes.blue})
        mark_projection_stale(&store, plane);
}

// The planes of a slot were written (a new frame's estimate goes in).
template <typename T>
void mark_coarse_stale(CoarseTwins &c, const RgbPlanesOf<T> &planes)
{
    if constexpr (sizeof(T) == 2)
        for (const T *plane : {planes.red, planes.green, planes.blue})
            mark_coarse_stale(&c, plane);
}

template <typename T>
void spatial_estimate(const Estimate<T> &e)
{
    interpolate_green(e.planes, e.width, e.cfa, e.height, e.max_value);
    interpolate_red_blue(e.planes, e.width, e.height, e.max_value);
}

// The estimate's rows first .. end - 1, for the workers to share.
template <typename T>
void estimate_band(void *context, int first, int end, void *scratch)
{
    const Estimate<T> &e = *static_cast<const Estimate<T> *>(context);
    estimate_rows(e.planes, e.cfa, e.width, e.height, e.max_value, first, end, scratch);
}

// The target's red and blue coarse twins, rows first .. end - 1, after its
// re-estimate.
template <typename T>
void coarsen_red_blue(const Estimate<T> &e, int first, int end)
{
    if constexpr (sizeof(T) == 2) {
        if (!e.coarse_red)
            return;
        coarsen_rows(e.planes.red, e.coarse_red, e.width, first, end, e.coarse_shift);
        coarsen_rows(e.planes.blue, e.coarse_blue, e.width, first, end, e.coarse_shift);
    }
}

// The target's red and blue again from its refined green, rows first ..
// end - 1 (the target's slot as `planes`; `cfa` unused).
template <typename T>
void reestimate_band(void *context, int first, int end, void *scratch)
{
    const Estimate<T> &e = *static_cast<const Estimate<T> *>(context);
    reestimate_rows(e.planes, e.width, e.height, e.max_value, first, end, scratch);
    coarsen_red_blue(e, first, end);
}

// Builds the new frame's estimate now: on the workers when there are some.
template <typename T>
void build_estimate(corvane_session *s, const Estimate<T> &estimate)
{
    if (s->workers.count <= 1) {
        spatial_estimate(estimate);
        return;
    }
    const RowBandTask task{estimate_band<T>, const_cast<Estimate<T> *>(&estimate)};
    run_bands_threaded(s->workers, s->schedule, task);
}

// Refines the window's target: green, the target's red and blue again from
// its refined green, then red and blue.  With `estimate`, the new frame's
// spatial estimate is built at the same time: it fills slot `last`, which the
// refinement never reads.  On several threads all of it is one job: the
// workers take the estimate's bands whenever no block may run, and red and
// blue begin while green finishes, as far as the rows they read are ready.
template <typename T>
void process_target(corvane_session *s, const Estimate<T> *estimate)
{
    if (!s->refine) {
        // The spatial estimate is the result: red and blue again from the
        // unrefined green would give it back unchanged.
        if (estimate)
            build_estimate(s, *estimate);
        s->processed++;
        return;
    }
    Engine<T> &e = engine<T>(s);
    FrameWindowOf<T> &w = e.window;
    WindowFrames<T> frames = window_frames(&w);
    frames.auto_blend = s->refine_auto;
    // The coarse twins of the searched slots and the target's: fixed while
    // the target is refined but for the target's, which the refinement keeps
    // up to date.
    Plane *coarse[3][WINDOW_CAPACITY] = {};
    if (e.coarse.count > 0) {
        for (int slot = w.first; slot <= w.last; slot++) {
            if (slot == w.last && slot != w.target)
                continue;  // the newest frame is never searched
            if constexpr (sizeof(T) == 2) {
                coarse[0][slot] = fresh_twin(&e.coarse, w.red[slot], w.width, w.height);
                coarse[1][slot] = fresh_twin(&e.coarse, w.green[slot], w.width, w.height);
                coarse[2][slot] = fresh_twin(&e.coarse, w.blue[slot], w.width, w.height);
            }
        }
        frames.coarse_red = coarse[0];
        frames.coarse_green = coarse[1];
        frames.coarse_blue = coarse[2];
    }
    // The row projections of the searched slots but the target's, whose
    // refinement writes it (and so makes its own stale for later targets).
    const RowSum<T> *projections[3][WINDOW_CAPACITY] = {};
    mark_projections_stale(e.projections, slot_planes(&w, w.target));
    if (e.projections.count > 0) {
        for (int slot = w.first; slot < w.last; slot++) {
            if (slot == w.target)
                continue;
            const T *planes[3] = {w.red[slot], w.green[slot], w.blue[slot]};
            const RowSum<T> *made[3];
            fresh_projections(&e.projections, planes, 3, w.width, w.height,
                              e.kernels.project_rows, made);
            for (int k = 0; k < 3; k++)
                projections[k][slot] = made[k];
        }
        frames.projection_red = projections[0];
        frames.projection_green = projections[1];
        frames.projection_blue = projections[2];
    }
    // The target itself, for its re-estimate.
    Estimate<T> target{slot_planes(&w, w.target), w.width, w.height, nullptr, s->max_value};
    if (frames.coarse_red) {
        target.coarse_red = coarse[0][w.target];
        target.coarse_blue = coarse[2][w.target];
        target.coarse_shift = e.coarse.shift;
    }
    THREAD_STATS(const long long began = thread_stats::now();)
    if (s->workers.count <= 1) {
        if (estimate)
            spatial_estimate(*estimate);
        refine_green(frames, e.kernels);
        interpolate_red_blue(target.planes, w.width, w.height, s->max_value);
        coarsen_red_blue(target, 0, w.height);
        refine_red(frames, e.kernels);
        refine_blue(frames, e.kernels);
    } else {
        const RowBandTask reestimate{reestimate_band<T>, &target};
        const RowBandTask side{estimate_band<T>, const_cast<Estimate<T> *>(estimate)};
        refine_target_threaded(frames, e.kernels, s->workers, s->schedule, reestimate,
                               estimate ? &side : nullptr);
    }
    THREAD_STATS(thread_stats::add(thread_stats::target_wall, thread_stats::now() - began);)
    s->processed++;
}

template <typename T, typename In>
int push_frame_of(corvane_session *s, const In *cfa, std::size_t stride)
{
    Engine<T> &e = engine<T>(s);
    FrameWindowOf<T> &w = e.window;
    // A full window recycles slot 0: its frame must have been pulled.
    if (w.last == w.capacity - 1 && s->pulled <= slot_zero_frame<T>(s))
        return CORVANE_E_ORDER;

    copy_in(layout_of(s), cfa, stride, e.cfa);
    const int slot = push_frame(&w);
    mark_coarse_stale(e.coarse, slot_planes(&w, slot));
    mark_projections_stale(e.projections, slot_planes(&w, slot));
    s->pushed++;
    Estimate<T> estimate{slot_planes(&w, slot), s->width, s->height, e.cfa, s->max_value};
    if (target_ready(&w))
        process_target<T>(s, &estimate);
    else
        build_estimate(s, estimate);
    return CORVANE_OK;
}

template <typename T, typename Out>
int pull_frame_of(corvane_session *s, Out *rgb, std::size_t stride)
{
    FrameWindowOf<T> &w = engine<T>(s).window;
    if (s->pulled == s->processed) {
        // While draining nothing enters and no slot moves: each waiting frame
        // is refined when it is asked for.
        if (!s->finished || s->drain_slot > w.last)
            return 0;
        w.target = s->drain_slot++;
        process_target<T>(s, (const Estimate<T> *)nullptr);
    }
    const int slot = (int)(s->pulled - slot_zero_frame<T>(s));
    const Output<T, Out> output{layout_of(s), slot_planes(&w, slot), rgb, stride};
    // A small frame is interleaved sooner on the calling thread than the
    // workers wake for its bands: 320 x 240 took 0.1 ms alone and 0.3 ms
    // on fifteen workers; at 640 x 480 the workers are as fast.
    constexpr long long INTERLEAVED_ON_WORKERS_FROM = 1 << 17;  // samples a plane
    const long long samples = (long long)s->width * s->frame_height;
    if (s->workers.count <= 1 || samples < INTERLEAVED_ON_WORKERS_FROM) {
        interleave_rows(output, 0, s->frame_height);
    } else {
        // Rows apart on the workers, in the bands of the processed frame
        // (which has a padding row more than the pulled one, or as many).
        const RowBandTask task{interleave_band<T, Out>, const_cast<Output<T, Out> *>(&output)};
        run_bands_threaded(s->workers, s->schedule, task);
    }
    s->pulled++;
    return 1;
}

template <typename In>
int push_any(corvane_session *s, const In *cfa, std::size_t stride)
{
    return s->wide ? push_frame_of<Plane16>(s, cfa, stride) : push_frame_of<Plane>(s, cfa, stride);
}

template <typename Out>
int pull_any(corvane_session *s, Out *rgb, std::size_t stride)
{
    return s->wide ? pull_frame_of<Plane16>(s, rgb, stride) : pull_frame_of<Plane>(s, rgb, stride);
}

void release(corvane_session *s)
{
    stop_workers(&s->workers);
    release_refine_schedule(&s->schedule);
    release_coarse_twins(&s->wide_engine.coarse);
    release_projections(&s->narrow_engine.projections);
    release_projections(&s->wide_engine.projections);
    release_frame_window(&s->narrow_engine.window);
    release_frame_window(&s->wide_engine.window);
    delete[] s->narrow_engine.cfa;
    delete[] s->wide_engine.cfa;
    delete[] s->wide_engine.sum_weights;
    delete s;
}

// Allocates the engine's planes; false when they cannot be.
template <typename T>
bool init_engine(Engine<T> *e, int width, int height)
{
    const std::size_t size = (std::size_t)width * (std::size_t)height;
    // Zeroed planes give a defined result whatever is pushed first.
    e->cfa = new (std::nothrow) T[size]();
    return e->cfa && init_frame_window(&e->window, width, height) == 0;
}

// The weights by patch sum that the 16-bit fusions read, shared by every
// worker: filled here so that refining a frame allocates nothing.
bool init_sum_weights(Engine<Plane16> *e, int max_value)
{
    const unsigned count = sum_weights_count(max_value);
    e->sum_weights = new (std::nothrow) float[count];
    if (!e->sum_weights)
        return false;
    fill_sum_weights(e->sum_weights, max_value);
    e->kernels.sum_weights = e->sum_weights;
    e->kernels.sum_weight_count = count;
    return true;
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
        *path = KernelPath::baseline;
        return true;
    case CORVANE_KERNELS_AVX2:
        *path = KernelPath::avx2;
        return true;
    }
    return false;
}

}  // namespace

int open_session(const corvane_options *options, corvane_session **session, bool force_wide)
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
    if (options->threads < 0 || options->threads > CORVANE_MAX_THREADS)
        return CORVANE_E_ARGUMENT;
    if (options->max_value < 1 || options->max_value > 65535)
        return CORVANE_E_ARGUMENT;
    if (options->refine < CORVANE_REFINE_OFF || options->refine > CORVANE_REFINE_AUTO)
        return CORVANE_E_ARGUMENT;
    KernelPath path;
    if (!kernel_path_of(options->kernels, &path))
        return CORVANE_E_ARGUMENT;

    corvane_session *s = new (std::nothrow) corvane_session{};
    if (!s)
        return CORVANE_E_NOMEM;
    s->max_value = options->max_value;
    s->refine = options->refine != CORVANE_REFINE_OFF;
    s->refine_auto = options->refine == CORVANE_REFINE_AUTO;
    s->wide = force_wide || options->max_value != MAX_VALUE_8;
    const bool filled = s->wide ? init_kernels(&s->wide_engine.kernels, path, s->max_value)
                                : init_kernels(&s->narrow_engine.kernels, path);
    if (!filled) {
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
    const bool allocated = s->wide ? init_engine(&s->wide_engine, width, height)
                                   : init_engine(&s->narrow_engine, width, height);
    if (!allocated || (s->wide && s->refine && !init_sum_weights(&s->wide_engine, s->max_value))) {
        release(s);
        return CORVANE_E_NOMEM;
    }
    if (s->wide && s->refine)
        init_coarse(s->wide_engine, path, width, height);
    if (s->refine) {
        if (s->wide)
            init_projections(s->wide_engine, width, height);
        else
            init_projections(s->narrow_engine, width, height);
    }
    const int threads = options->threads == 0 ? available_cores() : options->threads;
    if (threads > 1) {
        const std::size_t sample_bytes = s->wide ? sizeof(Plane16) : sizeof(Plane);
        const std::size_t scratch = band_scratch_bytes(width, band_rows_for(height), sample_bytes);
        if (init_refine_schedule(&s->schedule, width, height, threads, scratch) != 0) {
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

extern "C" {

int corvane_open(const corvane_options *options, corvane_session **session)
{
    return guarded([&] { return open_session(options, session, false); });
}

int corvane_push(corvane_session *s, const uint8_t *cfa, size_t stride)
{
    if (!s || !cfa || stride < (size_t)s->frame_width)
        return CORVANE_E_ARGUMENT;
    if (s->max_value != MAX_VALUE_8)
        return CORVANE_E_DEPTH;
    if (s->finished)
        return CORVANE_E_ORDER;
    return guarded([&] { return push_any(s, cfa, stride); });
}

int corvane_push16(corvane_session *s, const uint16_t *cfa, size_t stride)
{
    if (!s || !cfa || stride / 2 < (size_t)s->frame_width || stride % 2 != 0)
        return CORVANE_E_ARGUMENT;
    if (s->finished)
        return CORVANE_E_ORDER;
    if (!samples_in_range(layout_of(s), cfa, stride, s->max_value))
        return CORVANE_E_ARGUMENT;
    return guarded([&] { return push_any(s, cfa, stride); });
}

int corvane_pull(corvane_session *s, uint8_t *rgb, size_t stride)
{
    if (!s || !rgb || stride / 3 < (size_t)s->frame_width)
        return CORVANE_E_ARGUMENT;
    if (s->max_value != MAX_VALUE_8)
        return CORVANE_E_DEPTH;
    return guarded([&] { return pull_any(s, rgb, stride); });
}

int corvane_pull16(corvane_session *s, uint16_t *rgb, size_t stride)
{
    if (!s || !rgb || stride / 6 < (size_t)s->frame_width || stride % 2 != 0)
        return CORVANE_E_ARGUMENT;
    return guarded([&] { return pull_any(s, rgb, stride); });
}

int corvane_finish(corvane_session *s)
{
    if (!s)
        return CORVANE_E_ARGUMENT;
    if (s->finished)
        return CORVANE_OK;
    s->finished = true;
    if (s->pushed > 0)
        s->drain_slot = s->wide ? first_waiting_slot(&s->wide_engine.window)
                                : first_waiting_slot(&s->narrow_engine.window);
    else
        s->drain_slot = 0;  // empty window: last is -1, nothing to drain
    return CORVANE_OK;
}

void corvane_close(corvane_session *s)
{
    if (s)
        guarded([&] {
            release(s);
            return CORVANE_OK;
        });
}

int corvane_kernels_available(int kernels)
{
    KernelPath path;
    return kernel_path_of(kernels, &path) && kernel_path_available(path) ? 1 : 0;
}

}  // extern "C"

