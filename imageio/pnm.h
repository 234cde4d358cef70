// PNM reading (binary PGM / PPM with a narrow header grammar) and PPM writing.
#pragma once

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

// Reads a frame into `plane_count` planes of width x height samples each, one
// plane per channel.  A file whose size or channel count differs from what the
// planes can take is refused before anything is stored.  0 on success, 1 after
// a failure once its message has been printed.
int load_frame(const char *name, Plane *const *planes, int plane_count, int width, int height);

// Reads the header of `name` and sets width and height.  Returns the file's
// channel count (1, 3 or 4) on success, 1 after a failure once its message has
// been printed.  Since a PGM also gives 1, `channels` (when not null) is set
// only on success, so the caller can tell the two apart.
int probe_frame_size(const char *name, int *width, int *height, int *channels = nullptr);

// Writes a binary PPM.  Returns 0 when the whole file was written and closed.
// Otherwise prints a message naming the file, removes a partly written regular
// file (never a device) and returns 1.
int write_ppm(const char *name, RgbPlanes frame, int width, int height);
