// Frames in and out of a session: a pushed mosaic copied into the processed
// GRBG plane, a refined frame interleaved into the caller's RGB rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/plane.h"

// The processed planes (width x height, GRBG) and the frames as pushed and
// pulled: the frame sits behind pad_rows mirrored rows and pad_columns
// mirrored columns (0 or 1 each) that make its layout GRBG.
struct FrameLayout {
    int width, height;
    int frame_width, frame_height;
    int pad_rows, pad_columns;
};

// Row r of a frame whose rows lie `stride` bytes apart.
template <typename In>
inline const In *frame_row(const In *frame, std::size_t stride, int r)
{
    return (const In *)((const unsigned char *)frame + (std::size_t)r * stride);
}

template <typename Out>
inline Out *frame_row(Out *frame, std::size_t stride, int r)
{
    return (Out *)((unsigned char *)frame + (std::size_t)r * stride);
}

// Copies a pushed frame into the GRBG plane: P(r, c) is the frame's sample at
// reflect_index(r - pad_rows), reflect_index(c - pad_columns).  Every sample
// fits T: 16-bit samples reach an 8-bit plane only at maxval 255, once
// checked.
template <typename T, typename In>
void copy_in(const FrameLayout &l, const In *cfa, std::size_t stride, T *plane)
{
    const std::size_t width = (std::size_t)l.width, frame_width = (std::size_t)l.frame_width;
    for (int r = 0; r < l.height; r++) {
        const In *in = frame_row(cfa, stride, reflect_index(r - l.pad_rows, l.frame_height));
        T *out = plane + (std::size_t)r * width;
        if (l.pad_columns)
            *out++ = (T)in[1];
        if constexpr (sizeof(T) == sizeof(In)) {
            std::memcpy(out, in, frame_width * sizeof(T));
        } else {
            for (std::size_t c = 0; c < frame_width; c++)
                out[c] = (T)in[c];
        }
    }
}

// Whether every sample of a pushed 16-bit frame is at most max_value.
inline bool samples_in_range(const FrameLayout &l, const std::uint16_t *cfa, std::size_t stride,
                             int max_value)
{
    const unsigned max = (unsigned)max_value;
    for (int r = 0; r < l.frame_height; r++) {
        const std::uint16_t *in = frame_row(cfa, stride, r);
        unsigned above = 0;
        for (int c = 0; c < l.frame_width; c++)
            above |= in[c] > max;
        if (above)
            return false;
    }
    return true;
}

// Rows of a pulled frame, interleaved from a slot's planes.
template <typename T, typename Out>
struct Output {
    FrameLayout layout;
    RgbPlanesOf<T> planes;
    Out *rgb;
    std::size_t stride;
};

// Rows first .. end - 1 of the pulled frame.
template <typename T, typename Out>
void interleave_rows(const Output<T, Out> &o, int first, int end)
{
    const FrameLayout &l = o.layout;
    const std::size_t width = (std::size_t)l.width;
    for (int r = first; r < end; r++) {
        const std::size_t row = (std::size_t)(r + l.pad_rows) * width + (std::size_t)l.pad_columns;
        Out *out = frame_row(o.rgb, o.stride, r);
        for (std::size_t c = 0; c < (std::size_t)l.frame_width; c++) {
            out[3 * c] = o.planes.red[row + c];
            out[3 * c + 1] = o.planes.green[row + c];
            out[3 * c + 2] = o.planes.blue[row + c];
        }
    }
}

// The same for a band of the workers; bands of the processed frame may
// reach past the pulled frame's rows.
template <typename T, typename Out>
void interleave_band(void *context, int first, int end, void *)
{
    const Output<T, Out> &o = *static_cast<const Output<T, Out> *>(context);
    const int rows = o.layout.frame_height;
    interleave_rows(o, first < rows ? first : rows, end < rows ? end : rows);
}
