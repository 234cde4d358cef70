// Choosing the kernels: which paths this build and processor run, and the
// table of a path, filled once when a session opens.  The plain path is the
// truth; the other paths give the same bytes.
#pragma once

#include "refine/kernel_table.h"

// Whether this build and this processor can run the path.
bool kernel_path_available(KernelPath path);
// The fastest path this processor runs: what a session takes by default.
KernelPath fastest_kernel_path();
// "plain", the baseline tier's name ("sse2" on x86-64, "portable" elsewhere),
// "avx2".
const char *kernel_path_name(KernelPath path);

// Fills the table of `path` for samples 0 .. max_value (255 for 8-bit
// tables, 1 .. 65535 for 16-bit ones); false, and the table untouched, when
// the path is not available or max_value is out of range.  A 16-bit table
// comes without weights by sum (see KernelSettings) and with the exact
// search.
template <typename T>
bool init_kernels(KernelTable<T> *kernels, KernelPath path, int max_value = Depth<T>().max_value);

// The coarse search of the path at max_value, or null where it has none
// (below maxval 256 the coarse twins would be the planes).  A session that
// keeps coarse twins puts it in its table's search_block, once.
SearchKernel<Plane16> coarse_search_for(KernelPath path, int max_value);

// The shift that brings samples 0 .. max_value into 8 bits.
inline int coarse_shift_for(int max_value)
{
    int shift = 0;
    while ((max_value >> shift) > 255)
        shift++;
    return shift;
}

extern template bool init_kernels(KernelTable<Plane> *, KernelPath, int);
extern template bool init_kernels(KernelTable<Plane16> *, KernelPath, int);
