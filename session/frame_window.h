// The sliding window of up to nine frames: which frame is refined next (the
// target) and which frames the refinement may search.
#pragma once

#include "common/plane.h"
#include "refine/refine.h"

constexpr int WINDOW_CAPACITY = 9;

struct FrameWindow {
    Plane *red[WINDOW_CAPACITY];
    Plane *green[WINDOW_CAPACITY];
    Plane *blue[WINDOW_CAPACITY];
    int first;      // oldest slot, always 0
    int target;     // slot refined and output next
    int last;       // newest filled slot, -1 while empty
    int half_span;  // newer frames that must stand behind the target: 4
    int capacity;   // 9
    int width;
    int height;
};

// Allocates the 27 planes (zeroed), slot by slot and red, green, blue within a
// slot, and sets the indices.  0 on success; 1 when a plane cannot be
// allocated, with nothing left allocated.
int init_frame_window(FrameWindow *window, int width, int height);

// Makes room for the next input frame and returns the slot that receives it,
// the new `last`.  A full window recycles its oldest slot's planes by moving
// pointers, never samples.
int push_frame(FrameWindow *window);

RgbPlanes slot_planes(const FrameWindow *window, int slot);

bool target_ready(const FrameWindow *window);

// First slot of the drain after the last input frame.
int first_waiting_slot(const FrameWindow *window);

void release_frame_window(FrameWindow *window);

// What the refinement sees of the window.
inline WindowFrames window_frames(const FrameWindow *w)
{
    return WindowFrames{w->red, w->green, w->blue, w->first, w->target, w->last, w->width, w->height};
}
