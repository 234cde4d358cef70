#include "session/frame_window.h"

#include <cstdlib>

int init_frame_window(FrameWindow *window, int width, int height)
{
    size_t size = (size_t)width * height;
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
        window->red[s] = (Plane *)std::calloc(size, 1);
        window->green[s] = (Plane *)std::calloc(size, 1);
        window->blue[s] = (Plane *)std::calloc(size, 1);
        if (!window->red[s] || !window->green[s] || !window->blue[s]) {
            release_frame_window(window);
            return 1;
        }
    }
    return 0;
}

int push_frame(FrameWindow *w)
{
    if (w->last < w->capacity - 1) {
        if (w->last >= w->half_span)
            w->target++;
        w->last++;
    } else {
        Plane *red = w->red[w->first], *green = w->green[w->first], *blue = w->blue[w->first];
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

RgbPlanes slot_planes(const FrameWindow *w, int slot)
{
    return RgbPlanes{w->red[slot], w->green[slot], w->blue[slot]};
}

bool target_ready(const FrameWindow *w)
{
    return w->last >= w->half_span && w->target <= w->last;
}

int first_waiting_slot(const FrameWindow *w)
{
    return w->last >= w->half_span ? w->target + 1 : w->target;
}

void release_frame_window(FrameWindow *w)
{
    for (int s = 0; s < WINDOW_CAPACITY; s++) {
        std::free(w->red[s]);
        std::free(w->green[s]);
        std::free(w->blue[s]);
        w->red[s] = w->green[s] = w->blue[s] = nullptr;
    }
}
