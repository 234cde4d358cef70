// The state of a run, in the parts each file owns (frame input, frame
// output, report) and what the run itself keeps: the session, the pulled
// frame, --develop.  Shared by driver/run.cpp and driver/run_start.cpp.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "driver/develop.h"
#include "driver/frame_input.h"
#include "driver/frame_output.h"
#include "driver/json_report.h"
#include "driver/options.h"
#include "driver/report.h"

// A run takes at least this many frames.
constexpr int MIN_FRAMES = 4;

struct Run {
    FrameInput input;
    FrameOutput output;
    Report report;
    JsonReport json;  // --report
    corvane_session *session = nullptr;
    std::uint8_t *rgb = nullptr;  // the pulled frame, interleaved RGB
    // --develop: the frame written is the developed one.
    bool develop = false;
    DevelopSettings develop_settings;
    std::uint8_t *developed = nullptr;
    int output_number = 0;
    int first = 0, last = 0;
};

// Checks the operands, probes the first frame, allocates the buffers and
// opens the session (every refusal worded); false when the run cannot start.
bool start_run(Run &run, const Options &options);

// Frees whatever start_run took, after any write in progress.
void release_run(Run &run);

// "-": standard input or output.
bool is_dash(const char *arg);
