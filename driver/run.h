// The whole run: command line, buffers, frame loop, drain and report.
#pragma once

// Returns the process exit status: 0 after a complete run, 1 after the usage
// text, a refused argument or file, or an output frame that could not be
// written.
int run_corvane(int argc, char **argv);
