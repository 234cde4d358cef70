/*
 * Each 16-bit plane gets an 8-bit copy that is rebuilt lazily: a write only clears its flag, and
 * the next fresh_twin call recomputes the whole plane.
 */
#include "refine/coarse_twins.h"

#include <cstddef>
#include <new>

namespace {

// Compares pointers, not samples; for a plane listed twice the first entry serves.
int twin_of(const CoarseTwins &c, const Plane16 *plane)
{
    for (int k = 0; k < c.count; k++)
        if (c.of[k] == plane)
            return k;
    return -1;
}

}  // namespace

void coarsen_rows(const Plane16 *plane, Plane *twin, int width, int first, int end, int shift)
{
    const std::size_t from = (std::size_t)first * width, to = (std::size_t)end * width;
    // The cast keeps the low 8 bits, so the shift must bring samples to 255 or less: 1023 >> 2
    // gives 255.
    for (std::size_t i = from; i < to; i++)
        twin[i] = (Plane)(plane[i] >> shift);
}

bool init_coarse_twins(CoarseTwins *c, const Plane16 *const *planes, int count, int width,
                       int height, int shift)
{
    // Zeroed without freeing, so release a set already held before calling this again.
    c->count = 0;
    c->shift = shift;
    if (count > COARSE_TWIN_CAPACITY)
        return false;
    const std::size_t size = (std::size_t)width * (std::size_t)height;
    for (int k = 0; k < count; k++) {
        Plane *twin = new (std::nothrow) Plane[size];
        if (!twin) {
            release_coarse_twins(c);
            return false;
        }
        c->of[k] = planes[k];
        c->twin[k] = twin;
        c->fresh[k] = false;
        // Raised only once the twin is stored, so a later failure frees exactly the twins made so
        // far.
        c->count = k + 1;
    }
    return true;
}

void mark_coarse_stale(CoarseTwins *c, const Plane16 *plane)
{
    const int k = twin_of(*c, plane);
    if (k >= 0)
        c->fresh[k] = false;
}

Plane *fresh_twin(CoarseTwins *c, const Plane16 *plane, int width, int height)
{
    const int k = twin_of(*c, plane);
    if (k < 0)
        return nullptr;
    if (!c->fresh[k]) {
        coarsen_rows(plane, c->twin[k], width, 0, height, c->shift);
        c->fresh[k] = true;
    }
    return c->twin[k];
}

void release_coarse_twins(CoarseTwins *c)
{
    for (int k = 0; k < c->count; k++)
        delete[] c->twin[k];
    // Makes a second release harmless and later lookups return null.
    c->count = 0;
}
