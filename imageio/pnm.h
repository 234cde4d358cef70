// PNM reading (binary PGM / PPM with a narrow header grammar) and PPM writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "imageio/write_error.h"

// Header lines are read into a buffer of this size, so one read takes at most
// 255 characters; the rest of a longer line comes back as a line of its own.
constexpr int PNM_LINE_SIZE = 256;

// Reads lines until one does not begin with '#'.  0 with that line in `line`,
// -1 when no further line can be read.
int skip_comment_lines(char line[PNM_LINE_SIZE], std::FILE *stream);

// 0 with the stream at the first sample; -1 when a line does not hold what the
// grammar asks for; -10 when the file ends or fails before the header is done.
int read_pnm_header(std::FILE *in, int *width, int *height, int *maxval, int *channels);

// What reading a frame found.  The reader prints nothing: its caller words
// the message.
enum class PnmError {
    none,
    open,       // the file cannot be opened
    header,     // the header does not follow the grammar, or the file ends inside it
    maxval,     // a maxval outside 1 .. 65535, or another than the run's
    sample,     // a sample above the maxval
    size,       // another width, height or channel count than wanted
    truncated,  // the file ends before its last sample
    end,        // a stream ended cleanly before the next frame
};

struct PnmStatus {
    PnmError error;
    int width, height, channels;                 // what the header says, once read
    int want_width, want_height, want_channels;  // what the caller asked for
    int maxval = 0;                              // what the header says, once read
    int want_maxval = 0;                         // what the caller asked for (read_pnm16)
};

// Whether a header's maxval can be read at all: 1 .. 65535, samples of two
// bytes (most significant first) above 255.
inline bool pnm_maxval_valid(int maxval)
{
    return maxval >= 1 && maxval <= 65535;
}

// Reads the header of `name`: its size, channel count (1, 3 or 4) and maxval.
// The maxval is not checked here.
PnmStatus probe_pnm(const char *name);

// Reads a frame of width x height pixels of `channels` samples each into
// `samples`, interleaved as in the file.  A file of another size or channel
// count is refused before anything is stored; a file that ends early leaves
// the samples read so far in front of what `samples` held.
PnmStatus read_pnm(const char *name, std::uint8_t *samples, int channels, int width, int height);

// Reads a frame of any maxval into 16-bit samples: the file must have
// `maxval` (another is refused like another size), and a sample above it
// refuses the frame; a refused frame stores nothing.  A file that ends early
// leaves the samples read so far, as read_pnm does.
PnmStatus read_pnm16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                     int maxval);

// Frames one after another on a stream (a pipe): each with its own header.
// The header of the next frame: error `end` when the stream ends cleanly
// before it; `maxval` when its maxval is outside 1 .. 65535 (the caller
// compares it with the run's).  The stream is then at the frame's first
// sample.
PnmStatus read_pnm_stream_header(std::FILE *in);
// The samples of a frame whose header was read: false when the stream ends
// first (the samples read so far are stored).
bool read_pnm_stream_samples(std::FILE *in, std::uint8_t *samples, std::size_t count);
// The same for 16-bit samples at `maxval`: false when the stream ends first;
// `*above` tells whether a sample exceeded the maxval (it is stored as read).
bool read_pnm_stream_samples16(std::FILE *in, std::uint16_t *samples, std::size_t count, int maxval,
                               bool *above);
// Passes over the samples of a frame that is not used (`count` bytes).
bool skip_pnm_stream_samples(std::FILE *in, std::size_t count);
// The bytes a frame's samples take in the file.
inline std::size_t pnm_sample_bytes(int maxval)
{
    return maxval > 255 ? 2 : 1;
}

// Writes a binary PPM (header "P6\n W H\n255\n") of interleaved R, G, B rows
// `stride` bytes apart.  A regular file is written under a temporary name
// and renamed into place once whole, so neither a failed write nor a killed
// run leaves a partial frame or destroys an earlier one; devices and pipes
// are written directly.
WriteError write_ppm(const char *name, const std::uint8_t *rgb, std::size_t stride, int width,
                     int height);
// The same PPM onto an open stream (standard output): false when a write fails.
bool write_ppm_stream(std::FILE *out, const std::uint8_t *rgb, std::size_t stride, int width,
                      int height);
// PPMs of 16-bit samples at `maxval` (header "P6\n W H\nM\n"; two bytes a
// sample, most significant first, when M > 255).
WriteError write_ppm16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width,
                       int height, int maxval);
bool write_ppm16_stream(std::FILE *out, const std::uint16_t *rgb, std::size_t stride, int width,
                        int height, int maxval);
