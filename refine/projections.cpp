/*
 * Makes the row sums of planes and keeps them until the plane changes. init_projections allocates
 * one projection per plane and marks it stale, fresh_projections computes the stale ones when they
 * are asked for, and mark_projection_stale must be called whenever a plane is written, or later
 * searches bound candidates by old sums. Planes are known by pointer alone, so a plane that moves
 * to another slot keeps its projection. release_projections ends the store's life.
 */
#include "refine/projections.h"

#include <cstring>
#include <new>

template <typename T>
void project_rows_plain(const T *plane, int width, int height, int first, int end,
                        RowSum<T> *projection)
{
    (void)height;
    const std::size_t stride = projection_stride(width);
    for (int y = first; y < end; y++) {
        const T *row = plane + (std::size_t)y * width;
        RowSum<T> *even = projection + 2 * (std::size_t)y * stride, *odd = even + stride;
        // Clears both parity rows at once, as odd starts one stride after even. Centres near the
        // edges and the padding are not written below and keep this 0.
        std::memset(even, 0, 2 * stride * sizeof(RowSum<T>));
        // Each parity in a loop of its own (GCC 12 with the sanitizers put
        // the even sums one place early when one store chose its half).
        for (int parity = 0; parity < 2; parity++) {
            RowSum<T> *half = parity ? odd : even;
            // Even centres start at 4 and odd ones at 3, the first of each parity with three
            // samples on its left; width - 4 is the last with three on its right. At width 10 the
            // even centres are 4 and 6 (entries 2 and 3), the odd ones 3 and 5 (entries 1 and 2).
            // Below width 7 no centre fits and the rows stay 0.
            for (int x = 4 - parity; x <= width - 4; x += 2) {
                RowSum<T> sum = 0;
                for (int q = -3; q <= 3; q++)
                    sum = (RowSum<T>)(sum + row[x + q]);
                half[x >> 1] = sum;
            }
        }
    }
}

template void project_rows_plain(const Plane *, int, int, int, int, RowSum<Plane> *);
template void project_rows_plain(const Plane16 *, int, int, int, int, RowSum<Plane16> *);

namespace {

template <typename T>
int projection_of(const ProjectionStore<T> &store, const T *plane)
{
    // The first match wins, so a plane listed twice uses one projection.
    for (int k = 0; k < store.count; k++)
        if (store.of[k] == plane)
            return k;
    return -1;
}

}  // namespace

template <typename T>
bool init_projections(ProjectionStore<T> *store, const T *const *planes, int count, int width,
                      int height)
{
    // Frees nothing, so a store that still holds projections must be released first.
    store->count = 0;
    if (count > PROJECTION_CAPACITY)
        return false;
    const std::size_t size = projection_size(width, height);
    for (int k = 0; k < count; k++) {
        RowSum<T> *sums = new (std::nothrow) RowSum<T>[size];
        if (!sums) {
            release_projections(store);
            return false;
        }
        store->of[k] = planes[k];
        store->sums[k] = sums;
        store->fresh[k] = false;
        // Counted only once its sums exist, so that a failure at a later plane releases exactly
        // the arrays made so far.
        store->count = k + 1;
    }
    return true;
}

template <typename T>
void mark_projection_stale(ProjectionStore<T> *store, const T *plane)
{
    const int k = projection_of(*store, plane);
    if (k >= 0)
        store->fresh[k] = false;
}

template <typename T>
void fresh_projections(ProjectionStore<T> *store, const T *const *planes, int count, int width,
                       int height, ProjectRowsKernel<T> project, const RowSum<T> **out)
{
    for (int n = 0; n < count; n++) {
        const int k = projection_of(*store, planes[n]);
        out[n] = nullptr;
        if (k < 0)
            continue;
        // The sums are uninitialised after allocation, so this first projection must come before
        // any read.
        if (!store->fresh[k]) {
            project(planes[n], width, height, 0, height, store->sums[k]);
            store->fresh[k] = true;
        }
        out[n] = store->sums[k];
    }
}

template <typename T>
void release_projections(ProjectionStore<T> *store)
{
    for (int k = 0; k < store->count; k++)
        delete[] store->sums[k];
    // With the count at 0, a second release frees nothing.
    store->count = 0;
}

#define CORVANE_PROJECTIONS_OF(T)                                                              \
    template bool init_projections(ProjectionStore<T> *, const T *const *, int, int, int);      \
    template void mark_projection_stale(ProjectionStore<T> *, const T *);                      \
    template void fresh_projections(ProjectionStore<T> *, const T *const *, int, int, int,      \
                                    ProjectRowsKernel<T>, const RowSum<T> **);                 \
    template void release_projections(ProjectionStore<T> *);
CORVANE_PROJECTIONS_OF(Plane)
CORVANE_PROJECTIONS_OF(Plane16)
#undef CORVANE_PROJECTIONS_OF
