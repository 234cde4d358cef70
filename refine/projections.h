// Row projections of a plane: at every centre (y, x) whose 7-sample row span
// lies inside the plane, the sum of plane[y][x - 3 .. x + 3].  Over the 7 rows
// of two patches, the sum of |row sum(a) - row sum(b)| is at most their sum
// of absolute differences (each row's |sum of differences| is at most its
// sum of |differences|), so a candidate whose bound cannot rank needs no
// sum.  Made once per plane when its frame's planes become final and read by
// every target that searches it; a plane being refined has none.
#pragma once

#include <cstddef>

#include "refine/kernel_table.h"

// Row sums stored by column parity: row y's sums at the even centres x, then
// at the odd ones, each at index x / 2, so that the centres of one search
// row (two columns apart) lie side by side.  Every parity row has
// PROJECTION_PAD readable entries past its last centre.
constexpr int PROJECTION_PAD = 16;

inline std::size_t projection_stride(int width)
{
    // Whole 32-byte lines of 16-bit sums.
    const std::size_t n = (std::size_t)(width + 1) / 2 + PROJECTION_PAD;
    return (n + 15) / 16 * 16;
}

// Entries of a projection of a width x height plane.
inline std::size_t projection_size(int width, int height)
{
    return 2 * projection_stride(width) * (std::size_t)height;
}

// The sums of row y at centres of parity p: entry x / 2 for centre x.
template <typename S>
inline const S *projection_row(const S *projection, int width, int y, int parity)
{
    return projection + (2 * (std::size_t)y + (std::size_t)parity) * projection_stride(width);
}

// The row projection of rows first .. end - 1 of a plane, with 0 at the
// centres too near the left or right edge and in the padding: the plain
// loop, the truth of the table's entry (ProjectRowsKernel).
template <typename T>
void project_rows_plain(const T *plane, int width, int height, int first, int end,
                        RowSum<T> *projection);

extern template void project_rows_plain(const Plane *, int, int, int, int, RowSum<Plane> *);
extern template void project_rows_plain(const Plane16 *, int, int, int, int, RowSum<Plane16> *);

// The row projections of a window's planes, found by the plane's pointer (the
// slots hand their planes on as the window moves), each with whether it
// still matches its plane.
constexpr int PROJECTION_CAPACITY = 27;

template <typename T>
struct ProjectionStore {
    int count = 0;  // 0: none kept
    const T *of[PROJECTION_CAPACITY];
    RowSum<T> *sums[PROJECTION_CAPACITY];
    bool fresh[PROJECTION_CAPACITY];
};

// A projection for each of the `count` planes (at most PROJECTION_CAPACITY),
// each stale until first asked for.  False, and none kept, when one cannot
// be allocated: the searches then run without them.
template <typename T>
bool init_projections(ProjectionStore<T> *store, const T *const *planes, int count, int width,
                      int height);

// The plane is about to be written: a new frame's estimate or its own
// refinement.
template <typename T>
void mark_projection_stale(ProjectionStore<T> *store, const T *plane);

// The planes' projections, each made anew by `project` where stale, into
// out[k] (null where a plane has none).
template <typename T>
void fresh_projections(ProjectionStore<T> *store, const T *const *planes, int count, int width,
                       int height, ProjectRowsKernel<T> project, const RowSum<T> **out);

template <typename T>
void release_projections(ProjectionStore<T> *store);

#define CORVANE_PROJECTIONS_OF(T)                                                              \
    extern template bool init_projections(ProjectionStore<T> *, const T *const *, int, int, int); \
    extern template void mark_projection_stale(ProjectionStore<T> *, const T *);               \
    extern template void fresh_projections(ProjectionStore<T> *, const T *const *, int, int, int, \
                                           ProjectRowsKernel<T>, const RowSum<T> **);          \
    extern template void release_projections(ProjectionStore<T> *);
CORVANE_PROJECTIONS_OF(Plane)
CORVANE_PROJECTIONS_OF(Plane16)
#undef CORVANE_PROJECTIONS_OF
