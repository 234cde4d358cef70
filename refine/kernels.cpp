#include "refine/kernels.h"

#include "refine/refine.h"
#include "refine/search.h"

bool kernel_path_available(KernelPath path)
{
    switch (path) {
    case KernelPath::plain:
    case KernelPath::portable:
        return true;
    case KernelPath::avx2:
        return cpu_has_avx2();
    }
    return false;
}

KernelPath fastest_kernel_path()
{
    return kernel_path_available(KernelPath::avx2) ? KernelPath::avx2 : KernelPath::portable;
}

// The plain entries first; each faster path overrides what it has.
bool init_kernels(KernelTable *kernels, KernelPath path)
{
    if (!kernel_path_available(path))
        return false;
    KernelTable t;
    t.path = path;
    t.search_block = search_block_plain;
    t.patch_distance = patch_distance;
    t.patch_sums = patch_sums_plain;
    t.fuse_neighbour = fuse_neighbour_plain;
    t.fuse_block_neighbours = fuse_block_neighbours_in_turn;
    if (path == KernelPath::portable || path == KernelPath::avx2) {
        t.search_block = search_block_portable;
        t.patch_distance = patch_distance_sse2;
        t.patch_sums = patch_sums_sse2;
        t.fuse_neighbour = fuse_neighbour_by_sums;
    }
    if (path == KernelPath::avx2) {
        t.search_block = search_block_avx2;
        t.fuse_block_neighbours = fuse_block_neighbours_avx2;
    }
    *kernels = t;
    return true;
}

bool init_kernels16(KernelTable16 *kernels, KernelPath path, int max_value)
{
    if (!kernel_path_available(path) || max_value < 1 || max_value > 65535)
        return false;
    KernelTable16 t;
    t.path = path;
    t.max_value = max_value;
    t.scale = (double)max_value / 255.0;
    t.coarse_shift = coarse_shift_for(max_value);
    t.search_block_coarse = nullptr;
    t.search_block = search_block16_plain;
    t.patch_distance = patch_distance16;
    t.patch_sums = patch_sums16_plain;
    t.fuse_neighbour = fuse_neighbour16_plain;
    t.fuse_block_neighbours = fuse_block_neighbours16_in_turn;
    t.fuse_reference = fuse_reference16_plain;
    t.sum_weights = nullptr;
    t.sum_weight_count = 0;
    if (path == KernelPath::portable || path == KernelPath::avx2) {
        t.search_block = search_block16_portable;
        t.fuse_neighbour = fuse_neighbour16_by_sums;
        t.fuse_reference = fuse_matches16_by_sums;
    }
    if (path == KernelPath::avx2) {
        t.search_block = search_block16_avx2_for(max_value);
        t.patch_sums = patch_sums16_avx2;
        t.fuse_block_neighbours = fuse_block_neighbours16_avx2;
        // At maxval 255 and below the coarse twins would be the planes.
        if (t.coarse_shift > 0)
            t.search_block_coarse = search_block16_coarse_avx2;
    }
    *kernels = t;
    return true;
}

const char *kernel_path_name(KernelPath path)
{
    switch (path) {
    case KernelPath::plain:
        return "plain";
    case KernelPath::portable:
        return "portable";
    case KernelPath::avx2:
        return "avx2";
    }
    return "?";
}
