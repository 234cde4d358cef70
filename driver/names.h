// File-name patterns: plain text, "%%", and at most one integer conversion.
#pragma once

#include <cstddef>

constexpr int NAME_BUFFER_SIZE = 200;  // a formatted name has at most 199 characters

// 0 when the pattern is usable; otherwise 1 with a short reason in `why`.
int check_name_pattern(const char *pattern, const char **why);

// Formats `pattern` (already checked) with `number` into `name`, which holds
// NAME_BUFFER_SIZE bytes.  Returns the name's length, or -1 when it would be
// longer than NAME_BUFFER_SIZE - 1 (nothing is truncated silently).
int format_frame_name(char *name, const char *pattern, int number);

// Finds the frame number whose name `pattern` (already checked) makes
// `name`.  Returns 0 when no number does; 1 when one does, stored in
// `number`; 2 when the pattern holds no conversion and is `name` itself, so
// that every number does.
int match_frame_name(const char *pattern, const char *name, int *number);

// Reads a frame number the way atoi does (leading white space, optional sign,
// digits up to the first other character, 0 without digits).  0 on success; 1
// when the value lies outside the range of int.
int parse_frame_number(const char *text, int *number);

// Whether a pattern ends in "ppm" (a PPM true frame), in ".png" in any case
// (PNG frames), or in ".tif" or ".tiff" in any case (TIFF frames).
bool ends_in_ppm(const char *pattern);
bool ends_in_png(const char *pattern);
bool ends_in_tiff(const char *pattern);
