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
#define CORVANE_VERSION_MINOR 0
#define CORVANE_VERSION_PATCH 0

/* Status codes. */
#define CORVANE_OK 0
#define CORVANE_E_ARGUMENT (-1)    /* null pointer, short stride, bad size or option */
#define CORVANE_E_NOMEM (-2)       /* the buffers cannot be allocated */
#define CORVANE_E_THREADS (-3)     /* a worker thread cannot be started */
#define CORVANE_E_ORDER (-4)       /* push after finish, or a push that would drop an unpulled frame */
#define CORVANE_E_KERNELS (-5)     /* the kernel path is not available on this processor */

/* Kernel paths (corvane_options.kernels).  All give the same bytes. */
#define CORVANE_KERNELS_AUTO 0     /* the fastest this processor has */
#define CORVANE_KERNELS_PLAIN 1    /* the plain scalar code every other path is checked against */
#define CORVANE_KERNELS_PORTABLE 2 /* plain C++ with exact pruning, any processor */
#define CORVANE_KERNELS_AVX2 3     /* x86-64 processors with AVX2 */

/* Bayer layouts (corvane_options.layout), named by the frame's top-left 2 x 2
 * block read row by row: RGGB means row 0 is R G R G ..., row 1 G B G B ... */
#define CORVANE_GRBG 0 /* the default */
#define CORVANE_RGGB 1
#define CORVANE_BGGR 2
#define CORVANE_GBRG 3

typedef struct corvane_session corvane_session;

typedef struct corvane_options {
    int width;   /* samples per row, at least 3 */
    int height;  /* rows, at least 3 */
    int threads; /* 1 (the default) starts no thread; 0 takes every core; at most 1024 */
    int kernels; /* CORVANE_KERNELS_...; the default is CORVANE_KERNELS_AUTO */
    int layout;  /* CORVANE_GRBG (the default), CORVANE_RGGB, CORVANE_BGGR or CORVANE_GBRG */
    /* later versions add fields here; corvane_options_init stays the way to get defaults */
} corvane_options;

/* The defaults: width and height 0 (to be set), one thread, automatic
 * kernels, GRBG layout. */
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

/* A one-line English text for a status. */
CORVANE_API const char *corvane_strerror(int status);

/* "MAJOR.MINOR.PATCH" */
CORVANE_API const char *corvane_version(void);

/* Whether a kernel path (CORVANE_KERNELS_...) runs on this processor: 1 or 0. */
CORVANE_API int corvane_kernels_available(int kernels);

/* The number of threads that threads = 0 takes: every core the system
 * reports, at least 1. */
CORVANE_API int corvane_cpu_count(void);

#ifdef __cplusplus
}
#endif

#endif
