// The sliding window of up to nine frames: which frame is refined next (the
// target) and which frames the refinement may search.
#pragma once

#include "common/plane.h"
#include "refine/types.h"

constexpr int WINDOW_CAPACITY = 9;

// Of 8-bit or 16-bit planes.
template <typename T>
struct FrameWindowOf {
    T *red[WINDOW_CAPACITY];
    T *green[WINDOW_CAPACITY];
    T *blue[WINDOW_CAPACITY];
    int first;      // oldest slot, always 0
    int target;     // slot refined and output next
    int last;       // newest filled slot, -1 while empty
    int half_span;  // newer frames that must stand behind the target: 4
    int capacity;   // 9
    int width;
    int height;
};
using FrameWindow = FrameWindowOf<Plane>;
using FrameWindow16 = FrameWindowOf<Plane16>;

// Allocates the 27 planes (zeroed), slot by slot and red, green, blue within a
// slot, and sets the indices.  0 on success; 1 when a plane cannot be
// allocated, with nothing left allocated.
template <typename T>
int init_frame_window(FrameWindowOf<T> *window, int width, int height);

// Makes room for the next input frame and returns the slot that receives it,
// the new `last`.  A full window recycles its oldest slot's planes by moving
// pointers, never samples.
template <typename T>
int push_frame(FrameWindowOf<T> *window);

template <typename T>
RgbPlanesOf<T> slot_planes(const FrameWindowOf<T> *window, int slot);

template <typename T>
bool target_ready(const FrameWindowOf<T> *window);

// First slot of the drain after the last input frame.
template <typename T>
int first_waiting_slot(const FrameWindowOf<T> *window);

template <typename T>
void release_frame_window(FrameWindowOf<T> *window);

// What the refinement sees of the window.
template <typename T>
inline WindowFrames<T> window_frames(const FrameWindowOf<T> *w)
{
    return WindowFrames<T>{w->red,    w->green, w->blue,  w->first,
                             w->target, w->last,  w->width, w->height};
}

// Instantiated in session/frame_window.cpp for both sample types.
#define CORVANE_FRAME_WINDOW_OF(T)                                                      \
    extern template int init_frame_window(FrameWindowOf<T> *, int, int);                \
    extern template int push_frame(FrameWindowOf<T> *);                                 \
    extern template RgbPlanesOf<T> slot_planes(const FrameWindowOf<T> *, int);          \
    extern template bool target_ready(const FrameWindowOf<T> *);                        \
    extern template int first_waiting_slot(const FrameWindowOf<T> *);                   \
    extern template void release_frame_window(FrameWindowOf<T> *);
CORVANE_FRAME_WINDOW_OF(Plane)
CORVANE_FRAME_WINDOW_OF(Plane16)
#undef CORVANE_FRAME_WINDOW_OF
