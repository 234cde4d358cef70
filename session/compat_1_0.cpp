// The shared library's entry points for programs built against 1.0.  Built
// into the shared library only: a symbol version in the static library would
// stop it from being linked into a client's own shared object.
#include "corvane.h"

// The options as programs built against 1.0 know them, before `refine`: their
// corvane_options_init must write no more, and their corvane_open read no
// more, than this (the shared library gives them these two by the symbol
// versions of cmake/corvane.map).
namespace {
struct options_1_0 {
    int width, height, threads, kernels, layout, max_value;
};
}  // namespace

extern "C" CORVANE_API void compat_options_init_1_0(options_1_0 *options)
{
    if (!options)
        return;
    corvane_options o;
    corvane_options_init(&o);
    *options = options_1_0{o.width, o.height, o.threads, o.kernels, o.layout, o.max_value};
}

extern "C" CORVANE_API int compat_open_1_0(const options_1_0 *options, corvane_session **session)
{
    if (!options)
        return corvane_open(nullptr, session);
    corvane_options o;
    corvane_options_init(&o);
    o.width = options->width, o.height = options->height, o.threads = options->threads;
    o.kernels = options->kernels, o.layout = options->layout, o.max_value = options->max_value;
    return corvane_open(&o, session);
}

__asm__(".symver compat_options_init_1_0, corvane_options_init@CORVANE_1.0");
__asm__(".symver compat_open_1_0, corvane_open@CORVANE_1.0");
