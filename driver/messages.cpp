/*
 * Turns refusals, progress and results into lines of text on one of two streams. Reports and
 * refusals about frames go to the stream held in `report`, which set_report_stream changes, so it
 * has to be chosen before the first message. Some sentences are formatted here; others are built
 * by the functions of imageio/wording.h and pass through say_words. The messages about the command
 * line's form and about a lost report go straight to standard error, whatever `report` holds.
 * These functions only print: stopping the run or going on is the caller's decision, and say_psnr
 * alone passes back whether its print succeeded.
 */
#include "driver/messages.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corvane.h"
#include "driver/names.h"
#include "driver/options.h"
#include "imageio/wording.h"

namespace {

// Shared by the whole process and read at each print without a lock, so a change affects later
// messages only.
std::FILE *report = stdout;

// A refusal in the words of imageio/wording.h, on a line of its own (after
// a blank line for a file that ends early); nothing for "".
void say_words(const std::string &words, bool blank_line_before = false)
{
    // An empty string prints nothing at all, not even the blank line. The words go through %s, so
    // a '%' in a file name is printed as it stands and is not read as a conversion.
    if (!words.empty())
        std::fprintf(report, "%s%s\n", blank_line_before ? "\n" : "", words.c_str());
}

}  // namespace

void set_report_stream(std::FILE *stream)
{
    // Only the pointer changes: the former stream is neither flushed nor closed, and the new one
    // must stay open as long as messages are printed.
    report = stream;
}

std::FILE *report_stream()
{
    return report;
}

void say_bad_thread_count(const char *option, const char *value)
{
    // `option` is the spelling the user typed, "-j" or "--threads", as parse_command_line rebuilds
    // it.
    std::fprintf(report, "Option %s takes a number of threads, 1 to %d or 0 for every core, not \"%s\".\n",
                option, MAX_THREADS, value);
}

void say_bad_kernels(const char *value)
{
    std::fprintf(report, "Option --kernels takes plain, portable, sse2 or avx2, not \"%s\".\n", value);
}

void say_bad_layout(const char *value)
{
    std::fprintf(report, "Option --layout takes GRBG, RGGB, BGGR or GBRG, not \"%s\".\n", value);
}

// For a name take_kernels knows but whose kernels this processor cannot run; an unknown name gets
// say_bad_kernels instead.
void say_kernels_unavailable(const char *name)
{
    std::fprintf(report, "The %s kernels are not available on this processor.\n", name);
}

void say_bad_max_samples(const char *value)
{
    // The bounds repeat those of take_max_samples and must change with them; 9 samples are a 3 x 3
    // frame, the smallest size say_frame_below_minimum lets pass.
    std::fprintf(report, "Option --max-samples takes a number of samples per frame, 9 to %d, not \"%s\".\n",
                 INT_MAX, value);
}

void say_bad_refine(const char *value)
{
    std::fprintf(report, "Option --refine takes off, full or auto, not \"%s\".\n", value);
}

void say_bad_depth_out(const char *value)
{
    // take_depth_out compares the text itself, so "08" is refused with this line too.
    std::fprintf(report, "Option --depth-out takes 8 or 16, not \"%s\".\n", value);
}

void say_depth_out_without_develop()
{
    std::fprintf(report, "Option --depth-out sets the depth of developed frames: it needs --develop.\n");
}

void say_bad_max_value(const char *value)
{
    std::fprintf(report, "Option --max-value takes a maxval, 1 to 65535, not \"%s\".\n", value);
}

void say_bad_bits(const char *value)
{
    // The range matches take_bits: 16 bits give maxval 65535, the upper bound of --max-value.
    std::fprintf(report, "Option --bits takes a number of bits, 1 to 16, not \"%s\".\n", value);
}

void say_max_value_above_file(const char *name, int maxval, const char *given)
{
    // `given` is a whole phrase, option and value together, as take_max_value and take_bits store
    // it: "--bits 12 (maxval 4095)" makes the line end "; --bits 12 (maxval 4095) cannot be above
    // it."
    std::fprintf(report, "File %s has maxval %d; %s cannot be above it.\n", name, maxval, given);
}

void say_sample_above_max_value(const char *name, int max_value)
{
    std::fprintf(report, "File %s holds a sample above the maxval %d that --max-value or --bits sets.\n", name,
                 max_value);
}

void say_truth_from_stream()
{
    std::fprintf(report, "True frames cannot come from standard input (-): name them with a file pattern.\n");
}

void say_output_is_input(const char *name)
{
    std::fprintf(report, "Output file %s is an input frame of this run; it was not overwritten.\n", name);
}

void say_output_is_other_input(const char *name, int number, const char *input_name, int input_number, bool truth)
{
    // `number` belongs to the output frame and `input_number` to the input it collides with; the
    // two can differ when the patterns number their files differently.
    std::fprintf(report, "Output file %s (frame %d) would overwrite input file %s (%s frame %d); nothing was written.\n",
                 name, number, input_name, truth ? "true" : "CFA", input_number);
}

void say_cfa_not_gray(const char *name, int channels)
{
    say_words(cfa_not_gray(name, channels));
}

void say_too_many_samples(const char *name, int width, int height, long long limit)
{
    say_words(too_many_samples(name, width, height, limit));
}

void say_size_exceeds_file(const char *name, int width, int height, long long bytes)
{
    say_words(size_exceeds_file(name, width, height, bytes));
}

void say_size_exceeds_image_data(const char *name, int width, int height, long long bytes)
{
    std::fprintf(report,
                 "PNG file %s declares %d x %d samples but holds only %lld bytes of image data: it is not a "
                 "whole frame.\n",
                 name, width, height, bytes);
}

void say_stdin_is_directory()
{
    std::fprintf(report, "Standard input is a directory, not a stream of PGM frames.\n");
}

void say_stream_header_impossible(int width, int height, int channels, int maxval)
{
    // Frames in a stream follow one another, so the place of the next one is known only from this
    // header's size; that is why the message announces the end of reading and not a skipped frame.
    std::fprintf(report,
                 "A frame header on standard input declares %d x %d with %d channel(s) and maxval %d, "
                 "which no frame can have; the frames after it cannot be found, so reading stops there.\n",
                 width, height, channels, maxval);
}

void say_stream_header_too_large(int width, int height, long long max_samples)
{
    std::fprintf(report,
                 "A frame header on standard input declares %d x %d, more than the %lld samples a frame of this run "
                 "may have (--max-samples); the frames after it cannot be found, so reading stops there.\n",
                 width, height, max_samples);
}

void say_start(const char *pattern)
{
    std::fprintf(report, "Start processing CFA files: %s.\n\n", pattern);
}

void say_too_few_frames()
{
    std::fprintf(report, "Please input at least %d frames!\n", 4);
}

void say_frame_number_out_of_range(const char *text)
{
    std::fprintf(report, "Frame number %s is outside the range of int.\n", text);
}

void say_pattern_unusable(const char *pattern, const char *why)
{
    std::fprintf(report, "File-name pattern %s cannot be used: %s.\n", pattern, why);
}

void say_pattern_too_long(const char *pattern)
{
    // One byte of the buffer is kept for the terminating null, so the limit printed is 199 for a
    // buffer of 200.
    std::fprintf(report, "File-name pattern %s gives names longer than %d characters.\n", pattern,
                NAME_BUFFER_SIZE - 1);
}

void say_read_error(const char *name, const PnmStatus &s)
{
    // A truncated file gets a blank line before its refusal; other errors do not. say_png_error
    // keeps the same rule, while say_tiff_error never asks for the blank line.
    say_words(pnm_refusal(name, s), s.error == PnmError::truncated);
}

void say_png_error(const char *name, const PngStatus &s)
{
    say_words(png_refusal(name, s), s.error == PngError::truncated);
}

void say_tiff_error(const char *name, const TiffStatus &s)
{
    say_words(tiff_refusal(name, s));
}

void say_tiff_output_not_built(const char *pattern)
{
    std::fprintf(report, "Output pattern %s names TIFF files, but this corvane was built without TIFF support "
                         "(libtiff); nothing was written.\n", pattern);
}

void say_report_is_stdout(const char *name)
{
    std::fprintf(report, "Report file %s is standard output, which carries the report or the frames: name "
                         "another file.\n", name);
}

void say_report_is_frame(const char *name, const char *kind, int number)
{
    // `kind` is put into the sentence unchanged, so it must be one of the words the header lists.
    std::fprintf(report, "Report file %s is %s frame %d of this run; nothing was written.\n", name, kind, number);
}

void say_frame_below_minimum(int width, int height, const char *name)
{
    std::fprintf(report, "Frame size %d x %d of %s is below 3 x 3.\n", width, height, name);
}

void say_frame_too_large(int width, int height, const char *name)
{
    std::fprintf(report, "Frame size %d x %d of %s is too large.\n", width, height, name);
}

void say_cannot_allocate(int width, int height)
{
    std::fprintf(report, "Cannot allocate the buffers for %d x %d frames.\n", width, height);
}

void say_cannot_start_threads(int threads)
{
    std::fprintf(report, "Cannot start %d threads.\n", threads);
}

void say_write_error(const char *name, WriteError error)
{
    say_words(write_refusal(name, error));
}

void say_raw_error(const char *name, const RawFrame &f, long long max_samples)
{
    say_words(raw_refusal(name, f, max_samples));
}

void say_raw_mismatch(const char *name, const RawFrame &f, const RawFrame &want)
{
    say_words(raw_mismatch(name, f, want));
}

void say_raw_in_other_run(const char *name)
{
    say_words(raw_in_other_run(name));
}

void say_not_raw_in_raw_run(const char *name)
{
    say_words(not_raw_in_raw_run(name));
}

void say_layout_disagrees(const char *name, const char *file_layout, const char *option_layout)
{
    std::fprintf(report, "File %s has Bayer layout %s; --layout %s disagrees with it.\n", name, file_layout,
                 option_layout);
}

void say_develop_needs_raw(const char *name)
{
    std::fprintf(report, "Option --develop needs camera raw frames, with their white balance and colour "
                         "matrix; %s is not one.\n", name);
}

int say_psnr(bool loop_form, int number, const double p[3])
{
    // Both forms start with a newline and end without one, so the next text on the stream
    // continues this line unless it brings its own newline. The two formats differ in the full
    // stop only and must keep taking the same arguments: number, then red, green, blue. A value of
    // 38.12345 prints as 38.123, and an infinite PSNR as "inf".
    return std::fprintf(report, loop_form ? "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f."
                                 : "\n The %d th frame: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f",
                       number, p[0], p[1], p[2]);
}

void say_finished(int number)
{
    std::fprintf(report, "The %d th frame finished.\n", number);
}

void say_means(double red, double green, double blue)
{
    // The first newline ends a PSNR line left open by say_psnr; the second leaves a blank line
    // before the means.
    std::fprintf(report, "\n\nThe means: PSNR_R = %3.3f, PSNR_G = %3.3f, PSNR_B = %3.3f\n", red, green, blue);
}

void say_time(double seconds)
{
    // %f gives six decimals, so 1.5 prints as 1.500000.
    std::fprintf(report, "\n\nTime used: %f seconds.\n", seconds);
}

// The words of getopt_long's own messages, printed here so that they stay
// ours; on standard error, as a refused command line is no report.
void say_unrecognized_option(const char *word)
{
    std::fprintf(stderr, "corvane: unrecognized option '%s'\n", word);
}

void say_invalid_option(char letter)
{
    std::fprintf(stderr, "corvane: invalid option -- '%c'\n", letter);
}

void say_option_ambiguous(const char *word, const std::vector<std::string> &matches)
{
    std::string list;
    // Each match brings its own leading space, which is why the format below has none after
    // "possibilities:".
    for (const std::string &m : matches)
        list += " '" + m + "'";
    // Cuts the word at '=' so that a value is not quoted as part of the name: "--re=x" gives n = 4
    // and prints '--re', followed by '--refine' '--report'. Without '=', n is the whole length.
    const std::size_t n = std::strcspn(word, "=");
    // The precision of %.*s is read as an int, so the size_t has to be cast.
    std::fprintf(stderr, "corvane: option '%.*s' is ambiguous; possibilities:%s\n", (int)n, word, list.c_str());
}

void say_option_needs_argument(const char *long_name, char letter)
{
    // `long_name` already carries its "--". When it is set, `letter` is ignored, as a long option
    // without a short name has a code that fits no letter.
    if (long_name)
        std::fprintf(stderr, "corvane: option '%s' requires an argument\n", long_name);
    else
        std::fprintf(stderr, "corvane: option requires an argument -- '%c'\n", letter);
}

void say_option_takes_no_argument(const char *long_name)
{
    // The name comes from the table of options, in full and without the value: "--dev=1" is
    // reported as '--develop'.
    std::fprintf(stderr, "corvane: option '%s' doesn't allow an argument\n", long_name);
}

void say_try_help()
{
    std::fprintf(stderr, "Try 'corvane --help' for more information.\n");
}

void say_not_truth_pattern(const char *pattern)
{
    // A warning, not a refusal: take_operands leaves the truth pattern unset and still lets the
    // run start. An operand of "-" is passed over there without this line.
    std::fprintf(stderr,
                 "corvane: '%s' is no true-frame pattern (it must end in ppm, .png, .tif or .tiff); no PSNR is measured.\n",
                 pattern);
}

void say_report_lost(int error)
{
    // Zero is kept away from strerror, which would describe it as a success in the middle of an
    // error message.
    if (error != 0)
        std::fprintf(stderr, "corvane: write error on standard output: %s\n", std::strerror(error));
    else
        std::fprintf(stderr, "corvane: write error on standard output\n");
}
