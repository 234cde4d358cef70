// Camera raw files (DNG, CR2, NEF, ARW, ...) read through LibRaw, which only
// unpacks the mosaic and its metadata: the visible area of the mosaic with
// its black level subtracted, its Bayer layout and its levels.  Nothing here
// prints: the caller words what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What reading a raw file found.
enum class RawError {
    none,
    not_raw,     // it does not look like a raw file, and LibRaw (if built) cannot open it
    not_built,   // it looks like a raw file, but this build reads none
    unreadable,  // it looks like a raw file but LibRaw cannot open or unpack it, or its mosaic
                 // cannot be taken (`why` says why)
    not_bayer,   // it holds no Bayer mosaic (`why` says what it holds)
    levels,      // its white level is not above its black level
    black_range, // a site's black level lies outside 0 .. 65535 (`black` holds the levels as found)
    too_large,   // its sensor area holds more than the caller's limit of samples
    timed_out,   // LibRaw did not finish it within `time_limit` seconds, and its process was stopped
};

struct RawFrame {
    RawError error = RawError::not_raw;
    const char *why = "";  // for unreadable and not_bayer
    // The visible area, after the margins: its size and where it begins in
    // the sensor area.
    int width = 0, height = 0;
    int top = 0, left = 0;
    // The Bayer layout of the visible area's top-left 2 x 2 block, such as
    // "RGGB" (row by row).
    char layout[5] = "";
    // The black level at each site of the 2 x 2 block (row by row), the
    // white level, and the run's maxval: white - smallest black, at most 65535.
    int black[4] = {0, 0, 0, 0};
    int white = 0;
    int maxval = 0;
    // For display only: the as-shot white balance multipliers (green 1; all
    // 1 when the file has none) and the camera RGB to linear sRGB matrix.
    double white_balance[3] = {1, 1, 1};
    double camera_to_srgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // width x height samples, black subtracted and clipped to 0 .. maxval.
    std::vector<std::uint16_t> samples;
    // For timed_out: the seconds LibRaw was given.
    double time_limit = 0;
};

// Whether this build reads raw files at all.
bool raw_support_built();

// Whether the first bytes of a file could begin a raw file (the TIFF byte
// orders and the other containers raw formats use).  Used to word a refusal
// in a build without LibRaw.
bool looks_like_raw(const unsigned char *bytes, std::size_t size);

// Reads a raw file.  A sensor area of more than `max_samples` samples is
// refused before its mosaic is unpacked.  LibRaw runs in a child process, so
// that a file its parser crashes on is only unreadable ("LibRaw crashed on
// it"), and one it never finishes (a parser caught in a loop, a file that
// stalls while the child reads it) costs at most raw_time_limit(its size)
// seconds before the child is killed (timed_out); where no process can be
// started, it runs in this one.  What the caller does with the file before
// (opening it to see how it begins) is not covered.
RawFrame read_raw_file(const char *name, long long max_samples);
// The same with a time limit of `seconds` instead (at 0 the child is stopped
// before it hands anything over).
RawFrame read_raw_file(const char *name, long long max_samples, double seconds);
// The seconds LibRaw is given for a file of `bytes` bytes: one for each
// megabyte, far slower than any decoder, and at least a minute, so that a
// loaded machine never costs a frame.
double raw_time_limit(std::uint64_t bytes);
// The same from bytes in memory, in this process.
RawFrame read_raw_buffer(const void *data, std::size_t size, long long max_samples);

// Whether two frames can be frames of one run: the same size, layout and levels.
bool raw_same_kind(const RawFrame &a, const RawFrame &b);
