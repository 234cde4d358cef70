// Frame input: which reader a file takes (PNM, PNG, TIFF or camera raw, by
// its first bytes), reading CFA and true frames of 8 or 16 bits, the first
// frame's probe that sets the run's size and depth, the size guard, and the
// frames of standard input (driver/stream_input.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/names.h"
#include "imageio/pnm.h"
#include "imageio/raw.h"

// The name the messages give frames read from standard input.
extern const char STANDARD_INPUT[];

// The run's frames, as the first one set them.
struct FrameShape {
    int width = 0, height = 0;
    int maxval = 255;       // the samples' largest value: the run's, its output's
    int file_maxval = 255;  // the files' (or stream's) maxval; above `maxval` with --max-value
    bool wide = false;      // 16-bit samples: a maxval other than 255, or a wider container
    std::size_t sample_bytes = 1;  // 1 or 2
    std::size_t row_bytes = 0;     // of an RGB frame
    // Whether samples have to be checked against a maxval below the files'.
    bool narrowed() const { return maxval < file_maxval; }
    std::size_t samples() const { return (std::size_t)width * (std::size_t)height; }
};

// What reading CFA frames keeps between frames.
struct FrameInput {
    const char *pattern = nullptr;
    bool from_stream = false;  // CFA frames from standard input
    long long max_samples = 0;
    FrameShape shape;
    bool png_input = false;    // the first CFA frame is a PNG
    bool png_refused = false;  // ... and it was refused, with its message
    bool png_wide = false;     // the first CFA frame is a 16-bit PNG or TIFF
    bool tiff_input = false;   // the first CFA frame is a TIFF (not a camera raw file)
    bool tiff_refused = false; // ... a TIFF that was refused, with its message
    // Camera raw frames: the first frame's size, layout and levels, which
    // every later one must have, and its samples until they are pushed.
    bool raw_input = false;
    bool raw_refused = false;  // the first frame is a raw file that was refused, with its message
    bool raw_first_pending = false;
    RawFrame raw_first;
    std::uint8_t *cfa = nullptr;      // keeps the previous frame's samples when a read fails
    std::uint8_t *scratch = nullptr;  // a frame until it is known to be good (stream, --max-value)
    bool stream_cut = false;          // standard input ended inside a frame
    bool stream_refused = false;      // standard input held a header no frame can have
    char name[NAME_BUFFER_SIZE] = {};
};

// The first CFA frame's header (frame `first`), from its file or from
// standard input (which is then at its first sample).  Refusals of PNG and
// raw files are worded here (png_refused, raw_refused), others are the
// caller's.
PnmStatus probe_first(FrameInput &in, int first);

// Refuses (worded) a first frame whose header asks for far more than it can
// hold: a few hundred bytes must not cost gigabytes of memory and hours of
// work.
bool size_believable(const FrameInput &in);

// Reads a frame file, PNG or PNM by its first bytes, of `channels` (1 CFA,
// 3 true) into `samples` (uint8_t or uint16_t as shape.wide says), checked
// against a --max-value through `scratch` (the frame's size; unused
// otherwise).  A cut file leaves what was read; a refused one leaves
// `samples` as it was.  Returns whether a message was printed.
bool read_frame_file(const char *name, std::uint8_t *samples, std::uint8_t *scratch, int channels,
                     const FrameShape &shape);

// Reads CFA frame `n` into in.cfa.  Returns false when the frames have
// ended: the stream is over (cleanly, or cut inside a frame, which is then
// used as read) or broken.  `*worded` tells whether a message was printed.
bool read_cfa(FrameInput &in, long long n, bool first_from_stream, bool *worded);

// The first frame's samples from standard input into in.cfa, which grows as
// they arrive, so that a header alone costs no memory.  False when the
// stream ends inside the frame (worded; in.stream_cut set) or memory runs
// out (in.cfa null).
bool read_first_from_stream(FrameInput &in);

// A CFA frame of standard input after the first (driver/stream_input.cpp).
bool read_stream_frame(FrameInput &in, bool first_from_stream, bool *worded);

// Whether a sample of `count` exceeds `maxval`.
bool any_sample_above(const std::uint16_t *samples, std::size_t count, int maxval);
