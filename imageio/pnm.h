// PNM reading (binary PGM / PPM with a narrow header grammar) and PPM writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/plane.h"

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
    maxval,     // a maxval other than 255
    size,       // another width, height or channel count than wanted
    truncated,  // the file ends before its last sample
    end,        // a stream ended cleanly before the next frame
};

struct PnmStatus {
    PnmError error;
    int width, height, channels;                 // what the header says, once read
    int want_width, want_height, want_channels;  // what the caller asked for
};

// Reads the header of `name`: its size and channel count (1, 3 or 4).  The
// maxval is not checked here.
PnmStatus probe_pnm(const char *name);

// Reads a frame of width x height pixels of `channels` samples each into
// `samples`, interleaved as in the file.  A file of another size or channel
// count is refused before anything is stored; a file that ends early leaves
// the samples read so far in front of what `samples` held.
PnmStatus read_pnm(const char *name, std::uint8_t *samples, int channels, int width, int height);

// Frames one after another on a stream (a pipe): each with its own header.
// The header of the next frame: error `end` when the stream ends cleanly
// before it.  The stream is then at the frame's first sample.
PnmStatus read_pnm_stream_header(std::FILE *in);
// The samples of a frame whose header was read: false when the stream ends
// first (the samples read so far are stored).
bool read_pnm_stream_samples(std::FILE *in, std::uint8_t *samples, std::size_t count);
// Passes over the samples of a frame that is not used.
bool skip_pnm_stream_samples(std::FILE *in, std::size_t count);

enum class WriteError { none, create, write };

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
