// The run of a command line: frames in, through a library session, out.
#pragma once

#include "driver/options.h"

// Runs the command line `options` describes; returns the exit status.
// `*frames_output_lost` is set when standard output, carrying the frames,
// failed (already reported).
int run_command(const Options &options, bool *frames_output_lost);
// The errno of a failed flush of standard output at the run's end (before
// its report file's summary), or 0: the words of that loss need it.
int standard_output_flush_error();
