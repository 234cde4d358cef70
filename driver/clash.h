// Output names that would destroy an input frame of another number.
#pragma once

#include "driver/names.h"

struct Clash {
    int output_number;
    int input_number;
    bool truth;  // the input is a true frame, not a CFA frame
    char output_name[NAME_BUFFER_SIZE];
    char input_name[NAME_BUFFER_SIZE];
};

// Looks for an output name of the range [first, last] that is a CFA or true
// frame name of another number of the range: the same text, or the same
// existing file.  A null pattern names no frames (standard input, no true
// frames).  Patterns are checked and fit the name buffer.  Returns whether
// one was found, then described by `clash`.  Names of the same number are
// left to the check made as each frame is written.
// Whether `name` is one of the frames `pattern` names for [first, last]: by
// its text, or as the same existing file.  The frame's number goes to
// `number`.
bool names_a_frame(const char *pattern, const char *name, int first, int last, int *number);

bool find_output_clash(const char *output_pattern, const char *cfa_pattern, const char *truth_pattern, int first,
                       int last, Clash *clash);
