// The C API's functions that need no session: the default options, PSNR,
// status texts, the version and the core count.
#include "corvane.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/plane.h"
#include "common/workers.h"
#include "quality/psnr.h"
#include "session/guarded.h"

extern "C" {

void corvane_options_init(corvane_options *options)
{
    // A null pointer is ignored, since there is no status to report it by.
    if (!options)
        return;
    // Width and height stay 0, which corvane_open refuses, so the caller must set both.
    std::memset(options, 0, sizeof *options);
    options->threads = 1;
    options->kernels = CORVANE_KERNELS_AUTO;
    options->layout = CORVANE_GRBG;
    options->max_value = MAX_VALUE_8;
    options->refine = CORVANE_REFINE_FULL;
}

int corvane_psnr(const uint8_t *rgb, size_t stride, const uint8_t *truth, size_t truth_stride,
                 int width, int height, double psnr[3])
{
    // Dividing the stride avoids the overflow that 3 * width could meet: at width 100 a stride of
    // 299 gives 99 and is refused, 300 passes. Width is known to be positive before its cast to
    // size_t.
    if (!rgb || !truth || !psnr || width < 1 || height < 1 || stride / 3 < (size_t)width ||
        truth_stride / 3 < (size_t)width)
        return CORVANE_E_ARGUMENT;
    // The truth goes first here, the reverse of this function's own parameters.
    const ChannelPsnr p = compute_psnr_interleaved(truth, truth_stride, rgb, stride, width, height);
    psnr[0] = p.red;
    psnr[1] = p.green;
    psnr[2] = p.blue;
    return CORVANE_OK;
}

int corvane_psnr16(const uint16_t *rgb, size_t stride, const uint16_t *truth, size_t truth_stride,
                   int width, int height, int max_value, double psnr[3])
{
    // Strides are in bytes, six to a pixel; odd ones are refused because they are halved below.
    if (!rgb || !truth || !psnr || width < 1 || height < 1 || stride / 6 < (size_t)width ||
        truth_stride / 6 < (size_t)width || stride % 2 != 0 || truth_stride % 2 != 0 ||
        max_value < 1 || max_value > 65535)
        return CORVANE_E_ARGUMENT;
    // Halving turns the byte strides into strides in samples.
    const ChannelPsnr p = compute_psnr_interleaved(truth, truth_stride / 2, rgb, stride / 2, width,
                                                   height, max_value);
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
    case CORVANE_E_DEPTH:
        return "8-bit frames need a session at max_value 255 (use corvane_push16 and corvane_pull16)";
    }
    // Reached by any value without a case above, so the result is never null.
    return "unknown status";
}

#define CORVANE_STRINGIFY_(x) #x
// The extra level expands the argument before # quotes it; used directly, CORVANE_STRINGIFY_ would
// yield the macro's name instead of its number.
#define CORVANE_STRINGIFY(x) CORVANE_STRINGIFY_(x)

const char *corvane_version(void)
{
    return CORVANE_STRINGIFY(CORVANE_VERSION_MAJOR) "." CORVANE_STRINGIFY(
        CORVANE_VERSION_MINOR) "." CORVANE_STRINGIFY(CORVANE_VERSION_PATCH);
}

int corvane_cpu_count(void)
{
    // An exception comes back as a status in the same int as the count; whatever is not positive
    // becomes one core.
    const int cores = guarded([] { return available_cores(); });
    return cores > 0 ? cores : 1;
}

}  // extern "C"
