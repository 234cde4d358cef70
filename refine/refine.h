// Multi-frame refinement: block matching across the frame window and weighted
// fusion, in place on the target frame, one block after another in the plain
// visiting order (refine/wavefront.h shares them out among threads).
#pragma once

#include "refine/kernel_table.h"

// Refine the target slot's green, red or blue plane in place with the
// table's kernels.
template <typename T>
void refine_green(const WindowFrames<T> &frames, const KernelTable<T> &kernels);
template <typename T>
void refine_red(const WindowFrames<T> &frames, const KernelTable<T> &kernels);
template <typename T>
void refine_blue(const WindowFrames<T> &frames, const KernelTable<T> &kernels);

#define CORVANE_REFINE_OF(T)                                                                 \
    extern template void refine_green(const WindowFrames<T> &, const KernelTable<T> &);       \
    extern template void refine_red(const WindowFrames<T> &, const KernelTable<T> &);         \
    extern template void refine_blue(const WindowFrames<T> &, const KernelTable<T> &);
CORVANE_REFINE_OF(Plane)
CORVANE_REFINE_OF(Plane16)
#undef CORVANE_REFINE_OF
