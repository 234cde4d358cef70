/*
 * corvane: multi-frame demosaicking of raw Bayer frame sequences.
 *
 * A session takes CFA frames in order (corvane_push) and gives back
 * full-colour frames in the same order (corvane_pull), each exactly once.
 * Each frame gets a spatial estimate and is then refined by block matching
 * across a window of up to nine frames; a frame is ready once four newer
 * frames have been pushed, or after corvane_finish.
 *
 * A layout other than GRBG is processed as the GRBG frame of one more row
 * (BGGR, GBRG) and one more column (RGGB, GBRG), mirrored in front of the
 * frame, and the result is given without that row and column.
 *
 * Every function returns a status: 0 or more on success, a negative
 * CORVANE_E_... constant on failure.  Nothing is printed, nothing is thrown,
 * and there is no global state: sessions are independent and may run in
 * different threads at once (one session is used by one thread at a time).
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stddef.h>
#include <stdint.h>

/* The library exports these functions and nothing else. */
#if defined(__GNUC__) || defined(__clang__)
#define CORVANE_API __attribute__((visibility("default")))
#else
#define CORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CORVANE_VERSION_MAJOR 1
#define CORVANE_VERSION_MINOR 1
#define CORVANE_VERSION_PATCH 0

/* Status codes. */
#define CORVANE_OK 0
#define CORVANE_E_ARGUMENT (-1)    /* null pointer, short or odd stride, bad size or option, sample above max_value */
#define CORVANE_E_NOMEM (-2)       /* the buffers cannot be allocated */
#define CORVANE_E_THREADS (-3)     /* a worker thread cannot be started */
#define CORVANE_E_ORDER (-4)       /* push after finish, or a push that would drop an unpulled frame */
#define CORVANE_E_KERNELS (-5)     /* the kernel path is not available on this processor */
#define CORVANE_E_DEPTH (-6)       /* an 8-bit frame call on a session whose max_value is not 255 */

/* Kernel paths (corvane_options.kernels).  All give the same bytes. */
#define CORVANE_KERNELS_AUTO 0     /* the fastest this processor has */
#define CORVANE_KERNELS_PLAIN 1    /* the plain scalar code every other path is checked against */
#define CORVANE_KERNELS_SSE2 2     /* exact pruning with SSE2 patch kernels on x86-64, plain C++ elsewhere */
#define CORVANE_KERNELS_PORTABLE 2 /* the same path as CORVANE_KERNELS_SSE2, by its other name */
#define CORVANE_KERNELS_AVX2 3     /* x86-64 processors with AVX2 and FMA */

/* Bayer layouts (corvane_options.layout), named by the frame's top-left 2 x 2
 * block read row by row: RGGB means row 0 is R G R G ..., row 1 G B G B ... */
#define CORVANE_GRBG 0 /* the default */
#define CORVANE_RGGB 1
#define CORVANE_BGGR 2
#define CORVANE_GBRG 3

/* Refinement modes (corvane_options.refine). */
#define CORVANE_REFINE_OFF 0  /* the spatial estimate alone, as the frame was before its refinement */
#define CORVANE_REFINE_FULL 1 /* the default: every frame refined from its neighbours */
#define CORVANE_REFINE_AUTO 2 /* refined only as far as the neighbours bring new samples: never
                                 the blur of a static scene's one-sample-off matches */

typedef struct corvane_session corvane_session;

/* The most threads a session takes (corvane_options.threads). */
#define CORVANE_MAX_THREADS 1024

typedef struct corvane_options {
    int width;   /* samples per row, at least 3 */
    int height;  /* rows, at least 3 */
    int threads; /* 1 (the default) starts no thread; 0 takes every core; at most 1024 */
    int kernels; /* CORVANE_KERNELS_...; the default is CORVANE_KERNELS_AUTO */
    int layout;  /* CORVANE_GRBG (the default), CORVANE_RGGB, CORVANE_BGGR or CORVANE_GBRG */
    int max_value; /* the largest sample value, 1 .. 65535 (1 to 16 bits); the default is 255 */
    int refine;    /* CORVANE_REFINE_...: how frames are refined from their neighbours
                      (since 1.1) */
    /* later versions add fields here; corvane_options_init stays the way to get defaults */
} corvane_options;

/* The defaults: width and height 0 (to be set), one thread, automatic
 * kernels, GRBG layout, max_value 255, refine CORVANE_REFINE_FULL. */
CORVANE_API void corvane_options_init(corvane_options *options);

/* Opens a session for frames of options->width x options->height samples and
 * allocates every buffer it will use.  On success *session is the new
 * session; on failure it is set to null (when session is not null). */
CORVANE_API int corvane_open(const corvane_options *options, corvane_session **session);

/* Pushes one CFA frame: height rows of width 8-bit samples, rows `stride`
 * bytes apart (stride >= width).  The samples are copied, so the caller may
 * reuse its buffer at once.  Frames that become ready stay in the session
 * until pulled; up to five may wait.  A push that would drop a frame not yet
 * pulled returns CORVANE_E_ORDER and changes nothing: pull, then push again.
 * After corvane_finish every push returns CORVANE_E_ORDER. */
CORVANE_API int corvane_push(corvane_session *session, const uint8_t *cfa, size_t stride);

/* Writes the next ready frame: height rows of width pixels, each R, G, B at
 * 8 bits, rows `stride` bytes apart (stride >= 3 * width).
 * Returns 1 when a frame was written, 0 when none is ready (before four newer
 * frames were pushed, or once every frame is out), < 0 on an error. */
CORVANE_API int corvane_pull(corvane_session *session, uint8_t *rgb, size_t stride);

/* Samples of any depth.  corvane_push and corvane_pull take 8-bit samples and
 * need max_value 255; on a session of any other max_value they return
 * CORVANE_E_DEPTH.  corvane_push16 and corvane_pull16 take 16-bit samples
 * 0 .. max_value, unscaled, on a session of any max_value (255 too: there
 * they give the bytes of corvane_push and corvane_pull, widened).  Strides
 * count bytes and must be even.  A pushed sample above max_value returns
 * CORVANE_E_ARGUMENT and changes nothing.  Distances and the fusion's
 * threshold are taken in 8-bit units (a difference of max_value / 255 counts
 * as 1), so every depth is refined alike.
 *
 * corvane_push16: height rows of width samples, stride >= 2 * width.
 * corvane_pull16: height rows of width pixels, each R, G, B, stride >= 6 * width;
 * returns as corvane_pull. */
CORVANE_API int corvane_push16(corvane_session *session, const uint16_t *cfa, size_t stride);
CORVANE_API int corvane_pull16(corvane_session *session, uint16_t *rgb, size_t stride);

/* The input has ended: every waiting frame becomes ready.  Calling it again
 * does nothing. */
CORVANE_API int corvane_finish(corvane_session *session);

/* Ends the session and frees its buffers; null is allowed. */
CORVANE_API void corvane_close(corvane_session *session);

/* Per-channel PSNR (red, green, blue, in dB) of an interleaved RGB frame
 * against its true frame, over the frame without its 5-sample border, as the
 * command line's report computes it; NaN for frames of 10 rows or columns or
 * fewer. */
CORVANE_API int corvane_psnr(const uint8_t *rgb, size_t stride, const uint8_t *truth,
                             size_t truth_stride, int width, int height, double psnr[3]);

/* corvane_psnr on 16-bit frames of samples 0 .. max_value (1 .. 65535),
 * strides in bytes (even).  At max_value 255 exactly corvane_psnr; at any other
 * the mean squared error is taken exactly and the PSNR is
 * 10 log10(max_value^2 / MSE). */
CORVANE_API int corvane_psnr16(const uint16_t *rgb, size_t stride, const uint16_t *truth,
                               size_t truth_stride, int width, int height, int max_value,
                               double psnr[3]);

/* A one-line English text for a status. */
CORVANE_API const char *corvane_strerror(int status);

/* "MAJOR.MINOR.PATCH" */
CORVANE_API const char *corvane_version(void);

/* Whether a kernel path (CORVANE_KERNELS_...) runs on this processor: 1 or 0. */
CORVANE_API int corvane_kernels_available(int kernels);

/* The number of threads that threads = 0 takes: the cores this process may
 * run on (its CPU affinity), fewer when a CPU quota of its control group
 * allows less (rounded up), at least 1. */
CORVANE_API int corvane_cpu_count(void);

#ifdef __cplusplus
}
#endif

#endif
