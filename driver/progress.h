// The progress line on standard error, drawn only when that is a terminal:
// "Frame k of n, R frames/s, m:ss left", redrawn in place.  Standard output
// may share the terminal; its bytes are never touched, so the line is lifted
// off before every print there and put back after it.
#pragma once

#include <chrono>
#include <cstdio>

struct Progress {
    std::FILE *report;  // where the report goes: standard output or standard error
    bool shown;
    bool shared;       // standard output goes to the same terminal
    int column;        // length of standard output's unfinished last line
    bool below;        // drawn on a line of its own under that unfinished line
    bool drawn;
    int total;
    int done;
    std::chrono::steady_clock::time_point start;
};

// `total` 0: not known in advance (frames from a stream).  With the report
// on standard error the line always shares its terminal with it.
void init_progress(Progress &p, int total, bool report_on_stderr);
// Before a print on standard output; needed only when it shares the terminal.
void lift_progress(Progress &p);
// Puts the line back after a print on standard output.
void restore_progress(Progress &p);
// Draws the line anew, after a frame.
void draw_progress(Progress &p);
// At the end of the run.
void clear_progress(Progress &p);
