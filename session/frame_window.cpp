/*
 * Keeps the latest frames in slots ordered by age, in planes allocated once and reused. Each push
 * opens a slot at the end, which the caller then fills, and moves the target along until the
 * window is full; from then on the indices stand still and the frames shift past them. Init must
 * come before any other call.
 */
#include "session/frame_window.h"

#include <cstdlib>

template <typename T>
int init_frame_window(FrameWindowOf<T> *window, int width, int height)
{
    size_t size = (size_t)width * height;
    // All pointers are cleared before the first allocation, since a failure below releases every
    // slot, reached or not.
    for (int s = 0; s < WINDOW_CAPACITY; s++)
        window->red[s] = window->green[s] = window->blue[s] = nullptr;
    window->first = 0;
    window->target = 0;
    window->last = -1;
    window->half_span = 4;
    window->capacity = WINDOW_CAPACITY;
    window->width = width;
    window->height = height;
    for (int s = 0; s < WINDOW_CAPACITY; s++) {
        window->red[s] = (T *)std::calloc(size, sizeof(T));
        window->green[s] = (T *)std::calloc(size, sizeof(T));
        window->blue[s] = (T *)std::calloc(size, sizeof(T));
        if (!window->red[s] || !window->green[s] || !window->blue[s]) {
            release_frame_window(window);
            return 1;
        }
    }
    return 0;
}

template <typename T>
int push_frame(FrameWindowOf<T> *w)
{
    if (w->last < w->capacity - 1) {
        // Tests `last` before it grows: the fifth push leaves target 0 with last 4, the ninth
        // target 4 with last 8.
        if (w->last >= w->half_span)
            w->target++;
        w->last++;
    } else {
        // The oldest planes become the newest slot with their old samples still in them, so the
        // caller must overwrite them.
        T *red = w->red[w->first], *green = w->green[w->first], *blue = w->blue[w->first];
        for (int j = w->first + 1; j <= w->last; j++) {
            w->red[j - 1] = w->red[j];
            w->green[j - 1] = w->green[j];
            w->blue[j - 1] = w->blue[j];
        }
        w->red[w->last] = red;
        w->green[w->last] = green;
        w->blue[w->last] = blue;
    }
    return w->last;
}

template <typename T>
RgbPlanesOf<T> slot_planes(const FrameWindowOf<T> *w, int slot)
{
    return RgbPlanesOf<T>{w->red[slot], w->green[slot], w->blue[slot]};
}

template <typename T>
bool target_ready(const FrameWindowOf<T> *w)
{
    return w->last >= w->half_span && w->target <= w->last;
}

template <typename T>
int first_waiting_slot(const FrameWindowOf<T> *w)
{
    // With last >= 4 the target was already refined on its push, so draining starts after it; with
    // three frames (last 2) none was, so it starts at slot 0.
    return w->last >= w->half_span ? w->target + 1 : w->target;
}

template <typename T>
void release_frame_window(FrameWindowOf<T> *w)
{
    for (int s = 0; s < WINDOW_CAPACITY; s++) {
        std::free(w->red[s]);
        std::free(w->green[s]);
        std::free(w->blue[s]);
        // Cleared pointers make a second release harmless.
        w->red[s] = w->green[s] = w->blue[s] = nullptr;
    }
}

#define CORVANE_FRAME_WINDOW_OF(T)                                               \
    template int init_frame_window(FrameWindowOf<T> *, int, int);                \
    template int push_frame(FrameWindowOf<T> *);                                 \
    template RgbPlanesOf<T> slot_planes(const FrameWindowOf<T> *, int);          \
    template bool target_ready(const FrameWindowOf<T> *);                        \
    template int first_waiting_slot(const FrameWindowOf<T> *);                   \
    template void release_frame_window(FrameWindowOf<T> *);
CORVANE_FRAME_WINDOW_OF(Plane)
CORVANE_FRAME_WINDOW_OF(Plane16)
