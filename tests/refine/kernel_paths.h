// The kernel tables of the paths this machine runs, for the checkers that
// compare every entry of each with the plain table's.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "refine/kernels.h"

constexpr KernelPath ALL_KERNEL_PATHS[] = {KernelPath::plain, KernelPath::portable,
                                           KernelPath::avx2};

// The table of an available path (a failure, and the plain table, otherwise).
inline KernelTable kernel_table(KernelPath path)
{
    KernelTable table{};
    if (!init_kernels(&table, path)) {
        ADD_FAILURE() << kernel_path_name(path) << " is not available";
        init_kernels(&table, KernelPath::plain);
    }
    return table;
}

// Plain first; a path that is available but cannot fill its table fails
// rather than being left out of the comparisons unseen.
inline std::vector<KernelTable> available_kernel_tables()
{
    std::vector<KernelTable> tables;
    for (KernelPath path : ALL_KERNEL_PATHS) {
        KernelTable table{};
        const bool filled = init_kernels(&table, path);
        EXPECT_EQ(filled, kernel_path_available(path)) << kernel_path_name(path);
        if (filled) {
            EXPECT_EQ(table.path, path) << kernel_path_name(path);
            tables.push_back(table);
        }
    }
    return tables;
}
