// The command line's options and operands, parsed once into one struct
// (driver/options.cpp holds the table of options: adding one is a row there).
#pragma once

#include <string>
#include <vector>

#include "corvane.h"

#define CORVANE_MAX_THREADS 1024
constexpr int MAX_THREADS = CORVANE_MAX_THREADS;

struct Options {
    int threads = 1;
    int kernels = CORVANE_KERNELS_AUTO;
    int layout = CORVANE_GRBG;
    const char *layout_text = nullptr;  // as given; null: not given
    long long max_samples = 1LL << 28;
    // Standard output was closed when the tool started (it then writes to
    // /dev/null): not an option, but what the run's end must know.
    bool standard_output_closed = false;
    int refine = CORVANE_REFINE_FULL;  // CORVANE_REFINE_OFF, _FULL or _AUTO
    bool develop = false;
    int depth_out = 0;        // 8 or 16 as given; 0: not given
    int max_value = 0;        // the samples' largest value, from --max-value or --bits; 0: the files' maxval
    std::string max_value_given;  // how it was given ("--bits 12"), for messages
    // The operands in order: CFA pattern, first and last frame number, output
    // pattern, and optionally the true-frame pattern (null: none, or one that
    // does not qualify).
    std::vector<const char *> operands;
    const char *truth_pattern = nullptr;
    const char *report_file = nullptr;  // --report FILE; null: none
};

enum class ParseOutcome {
    run,   // `options` describes a run
    done,  // --help or --version was printed: exit 0
    fail,  // refused (worded): exit 1
};

// Reads every option and operand of argv; prints what a refusal, --help or
// --version has to say.  Nothing is read or written before this returns.
ParseOutcome parse_command_line(int argc, char **argv, Options *options);

// Reads a Bayer layout's name (any case) into a CORVANE_ layout.
bool parse_layout(const char *value, int *layout);
