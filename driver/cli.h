// The command line: options, file names, frame files, messages, progress line
// and report, around a library session.
#pragma once

// Returns the process exit status: 0 after a complete run (or --help,
// --version), 1 after the usage text, a refused argument or file, an output
// frame that could not be written, or a report that could not be written.
int run_corvane(int argc, char **argv);
