// Every message the command line prints, in one place (the README's message
// table).  Messages go to standard output, as scripts that read the report
// expect; only the progress line, a report that cannot be written and a
// command line refused before anything is read use standard error.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/png.h"
#include "imageio/pnm.h"
#include "imageio/raw.h"
#include "imageio/tiff.h"

// Where the messages go: standard output, or standard error when standard
// output carries the frames.
void set_report_stream(std::FILE *stream);
std::FILE *report_stream();

void say_usage();
// The option lines come from the table of options.
void say_help(const char *option_lines);
void say_version();
void say_bad_thread_count(const char *option, const char *value);
void say_bad_kernels(const char *value);
void say_bad_layout(const char *value);
void say_kernels_unavailable(const char *name);
void say_bad_max_samples(const char *value);
void say_bad_refine(const char *value);
void say_bad_depth_out(const char *value);
void say_bad_max_value(const char *value);
void say_bad_bits(const char *value);
// A --max-value (or --bits, as `given` says) above the first frame's maxval.
void say_max_value_above_file(const char *name, int maxval, const char *given);
void say_sample_above_max_value(const char *name, int max_value);
void say_depth_out_without_develop();
void say_truth_from_stream();
void say_output_is_input(const char *name);
void say_output_is_other_input(const char *name, int number, const char *input_name, int input_number, bool truth);
void say_cfa_not_gray(const char *name, int channels);
void say_too_many_samples(const char *name, int width, int height, long long limit);
void say_size_exceeds_file(const char *name, int width, int height, long long bytes);
void say_size_exceeds_image_data(const char *name, int width, int height, long long bytes);
void say_stdin_is_directory();
// A later frame on standard input whose header no frame can have.
void say_stream_header_impossible(int width, int height, int channels, int maxval);
void say_stream_header_too_large(int width, int height, long long max_samples);

void say_start(const char *pattern);
void say_too_few_frames();
void say_frame_number_out_of_range(const char *text);
void say_pattern_unusable(const char *pattern, const char *why);
void say_pattern_too_long(const char *pattern);

// The reader's refusals, by what it found.
void say_read_error(const char *name, const PnmStatus &status);
void say_png_error(const char *name, const PngStatus &status);
void say_tiff_error(const char *name, const TiffStatus &status);
// An output pattern of TIFF files in a build without libtiff.
void say_tiff_output_not_built(const char *pattern);
void say_frame_below_minimum(int width, int height, const char *name);
void say_frame_too_large(int width, int height, const char *name);
void say_cannot_allocate(int width, int height);
void say_cannot_start_threads(int threads);
void say_write_error(const char *name, WriteError error);

// Camera raw files.
void say_raw_error(const char *name, const RawFrame &frame, long long max_samples);
void say_raw_mismatch(const char *name, const RawFrame &frame, const RawFrame &wanted);
void say_raw_in_other_run(const char *name);
void say_not_raw_in_raw_run(const char *name);
void say_layout_disagrees(const char *name, const char *file_layout, const char *option_layout);
void say_develop_needs_raw(const char *name);

// A PSNR line, in its loop form (final full stop) or drain form; returns the
// characters printed, or a negative number.
int say_psnr(bool loop_form, int number, const double psnr[3]);
void say_finished(int number);
void say_means(double red, double green, double blue);
void say_time(double seconds);

// On standard error: the report could not be written (errno value `error`,
// 0 when unknown).
void say_report_lost(int error);

// --report FILE.
void say_report_is_stdout(const char *name);
// `kind` "CFA", "true" or "output".
void say_report_is_frame(const char *name, const char *kind, int number);

// On standard error: a command line refused before anything is read, in
// the words of getopt_long's own messages, and the line that follows them.
void say_unrecognized_option(const char *word);
void say_invalid_option(char letter);
void say_option_ambiguous(const char *word, const std::vector<std::string> &matches);
// `long_name` null: the short option `letter` was given.
void say_option_needs_argument(const char *long_name, char letter);
void say_option_takes_no_argument(const char *long_name);
void say_try_help();
// A fifth operand that names no true frames, and is ignored.
void say_not_truth_pattern(const char *pattern);
