/*
 * Builds a kernel table for a path and a depth in layers: init_kernels checks the request,
 * plain_table fills the entries with the plain loops, and fill_path then overrides those the path
 * has faster. An entry that no layer overrides stays plain, so a path may lack a kernel and still
 * give a usable table. The availability check comes first, because AVX2 entries must not reach a
 * processor without AVX2. coarse_search_for stands apart: it writes no table and hands its kernel
 * to the caller.
 */
#include "refine/kernels.h"

#include "refine/fusion.h"
#include "refine/projections.h"
#include "refine/search.h"
#if defined(CORVANE_X86_KERNELS)
#include "refine/x86/kernels_x86.h"
#endif

bool kernel_path_available(KernelPath path)
{
    switch (path) {
    case KernelPath::plain:
    case KernelPath::baseline:
        return true;
    case KernelPath::avx2:
#if defined(CORVANE_X86_KERNELS)
        return cpu_has_avx2();
#else
        return false;
#endif
    }
    // Reached only by a value outside the enumerators, which init_kernels then refuses.
    return false;
}

KernelPath fastest_kernel_path()
{
    return kernel_path_available(KernelPath::avx2) ? KernelPath::avx2 : KernelPath::baseline;
}

const char *kernel_path_name(KernelPath path)
{
    switch (path) {
    case KernelPath::plain:
        return "plain";
    case KernelPath::baseline:
#if defined(CORVANE_X86_KERNELS)
        return "sse2";
#else
        return "portable";
#endif
    case KernelPath::avx2:
        return "avx2";
    }
    return "?";
}

namespace {

// The plain entries, the truth of every path.
template <typename T>
KernelTable<T> plain_table(int max_value)
{
    KernelTable<T> t{};
    t.path = KernelPath::plain;
    t.depth = Depth<T>(max_value);
    t.coarse_shift = coarse_shift_for(max_value);
    t.sum_weights = nullptr;
    t.sum_weight_count = 0;
    t.search_block = search_block_plain<T>;
    t.search_exact = search_block_plain<T>;
    t.patch_distance = patch_distance<T>;
    t.patch_sums = patch_sums_plain<T>;
    t.fuse_neighbour = fuse_neighbour_plain<T>;
    t.fuse_block_neighbours = fuse_block_neighbours_in_turn<T>;
    t.fuse_reference = fuse_reference_plain<T>;
    t.project_rows = project_rows_plain<T>;
    t.uses_projections = false;
    return t;
}

// Each faster path overrides what it has: the exact pruning search and the
// fusions by sums, then the processor's vector kernels.
template <typename T>
void fill_baseline(KernelTable<T> &t)
{
    t.search_block = t.search_exact = search_block_pruned<T>;
    t.uses_projections = true;
    // fuse_block_neighbours stays the in-turn loop, which calls the table's fuse_neighbour and so
    // picks this entry up by itself.
    t.fuse_neighbour = fuse_neighbour_by_sums<T>;
    t.fuse_reference = fuse_reference_by_sums<T>;
}

void fill_path(KernelTable<Plane> &t, KernelPath path)
{
    // Every 8-bit table has the built-in weights by sum.
    t.sum_weights = fusion_weights_by_sum();
    // Sums 0 to 490 have a weight each (490 / 49 = 10, the greatest distance that counts) and
    // entry 491 is the closing 0: 492 entries.
    t.sum_weight_count = WEIGHTED_SUMS + 1;
    if (path == KernelPath::plain)
        return;
    fill_baseline(t);
#if defined(CORVANE_X86_KERNELS)
    // These three stay in the AVX2 table too, which replaces just the searches and the block
    // fusion below.
    t.patch_distance = patch_distance_sse2;
    t.patch_sums = patch_sums_sse2;
    t.project_rows = project_rows_sse2;
    if (path == KernelPath::avx2) {
        t.search_block = t.search_exact = search_block_avx2;
        t.fuse_block_neighbours = fuse_block_neighbours_avx2;
        // Its sums cost too little for bounds to pay (docs/kernels.md).
        t.uses_projections = false;
    }
#endif
}

// Leaves sum_weights null and the count 0, and patch_distance the plain one on each path.
void fill_path(KernelTable<Plane16> &t, KernelPath path)
{
    if (path == KernelPath::plain)
        return;
    fill_baseline(t);
#if defined(CORVANE_X86_KERNELS)
    if (path == KernelPath::avx2) {
        // The kernel is picked by depth, so t.depth must be set before fill_path runs, as
        // plain_table does.
        t.search_block = t.search_exact = search_block16_avx2_for(t.depth.max_value);
        t.uses_projections = false;
        t.patch_sums = patch_sums16_avx2;
        t.fuse_block_neighbours = fuse_block_neighbours16_avx2;
    }
#endif
}

}  // namespace

template <typename T>
bool init_kernels(KernelTable<T> *kernels, KernelPath path, int max_value)
{
    // Both bounds are the same for 8-bit samples, so just one max_value passes there.
    const int most = sizeof(T) == 1 ? MAX_VALUE_8 : 65535;
    const int least = sizeof(T) == 1 ? MAX_VALUE_8 : 1;
    if (!kernel_path_available(path) || max_value < least || max_value > most)
        return false;
    KernelTable<T> t = plain_table<T>(max_value);
    t.path = path;
    fill_path(t, path);
    *kernels = t;
    return true;
}

template bool init_kernels(KernelTable<Plane> *, KernelPath, int);
template bool init_kernels(KernelTable<Plane16> *, KernelPath, int);

SearchKernel<Plane16> coarse_search_for(KernelPath path, int max_value)
{
#if defined(CORVANE_X86_KERNELS)
    // A max_value of 1023 gives shift 2 and passes; 255 gives shift 0 and ends in null.
    if (path == KernelPath::avx2 && kernel_path_available(path) && coarse_shift_for(max_value) > 0)
        return search_block16_coarse_avx2;
#else
    (void)path;
    (void)max_value;
#endif
    return nullptr;
}
