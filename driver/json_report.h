// --report FILE: the run as JSON Lines for scripts, written as it goes (one
// object per output frame once its file is written, then one summary).
// Each line reaches the file whole, by one write with the stop signals held
// off, so a stopped run leaves whole lines only.  See docs/report.md.
#pragma once

#include <chrono>
#include <string>

#include "driver/names.h"
#include "driver/options.h"

struct JsonReport {
    const char *name = nullptr;  // null: no --report
    int fd = -1;
    bool failed = false;         // a line could not be written (worded once)
    std::chrono::steady_clock::time_point start;
    // The frame whose file is being written, told once the write is done.
    bool pending = false;
    int number = 0;
    bool measured = false;
    double psnr[3] = {0, 0, 0};
    char cfa[NAME_BUFFER_SIZE] = {};
    char output[NAME_BUFFER_SIZE] = {};
    char truth[NAME_BUFFER_SIZE] = {};
};

// A JSON string of `bytes`: UTF-8 kept, '"', '\\' and control characters
// escaped, and each byte that is not part of valid UTF-8 written as the
// lone surrogate \udcXX (XX the byte), as Python's surrogateescape reads
// file names, so that os.fsencode gives the bytes back.
std::string json_string(const char *bytes);
// A double that reads back exactly ("%.17g"); null when not finite (an
// infinite PSNR: the frames are identical).
std::string json_number(double value);

// Creates (or truncates) the report file; worded and false when it cannot.
bool open_json_report(JsonReport &report);

// Keeps what the line of output frame `number` says until its file is
// written (psnr null: not measured).
void hold_frame_line(JsonReport &report, int number, const char *cfa, const char *output, const char *truth,
                     const double *psnr);
// Writes the held line, saying whether the frame was written.
void write_frame_line(JsonReport &report, bool written);

struct RunSummary {
    int frames = 0;           // output frames
    int measured = 0;         // of them, against true frames
    double means[3] = {0, 0, 0};
    double processor_seconds = 0;  // what the "Time used" line prints
    int exit_status = 0;
    const char *status = "ok";
    int first = 0, last = 0;
};

// The last line.  Closes the file; false when a line could not be written.
bool write_summary_line(JsonReport &report, const RunSummary &summary, const Options &options);
