// The options: one table (name, letter, argument, help lines, what it sets)
// from which getopt_long's arrays, the dispatch and the option part of
// --help are all made, and the operands around them.  Adding an option is
// one row of OPTIONS below.
#include "driver/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <getopt.h>
#include <strings.h>

#include "driver/messages.h"
#include "driver/names.h"

namespace {

#define CORVANE_STRING(x) #x
#define CORVANE_TEXT(x) CORVANE_STRING(x)

// Reads decimal digits only, up to `limit`.
bool parse_count(const char *value, long long limit, long long *number)
{
    long long n = 0;
    const char *p = value;
    while (*p >= '0' && *p <= '9' && n <= limit)
        n = n * 10 + (*p++ - '0');
    if (p == value || *p != '\0' || n > limit)
        return false;
    *number = n;
    return true;
}

// What an option sets.  `given` is the option as written ("-j" or
// "--threads"); false when the value is refused (worded).
using Take = bool (*)(Options &options, const char *value, const char *given);

bool take_threads(Options &o, const char *value, const char *given)
{
    long long n = 0;
    if (!parse_count(value, MAX_THREADS, &n)) {
        say_bad_thread_count(given, value);
        return false;
    }
    o.threads = (int)n;
    return true;
}

bool take_layout(Options &o, const char *value, const char *)
{
    if (!parse_layout(value, &o.layout)) {
        say_bad_layout(value);
        return false;
    }
    o.layout_text = value;
    return true;
}

bool take_max_samples(Options &o, const char *value, const char *)
{
    long long n = 0;
    if (!parse_count(value, INT_MAX, &n) || n < 9) {
        say_bad_max_samples(value);
        return false;
    }
    o.max_samples = n;
    return true;
}

bool take_max_value(Options &o, const char *value, const char *)
{
    long long n = 0;
    if (!parse_count(value, 65535, &n) || n < 1) {
        say_bad_max_value(value);
        return false;
    }
    o.max_value = (int)n;
    o.max_value_given = std::string("--max-value ") + value;
    return true;
}

bool take_bits(Options &o, const char *value, const char *)
{
    long long n = 0;
    if (!parse_count(value, 16, &n) || n < 1) {
        say_bad_bits(value);
        return false;
    }
    o.max_value = (1 << n) - 1;
    o.max_value_given = "--bits " + std::to_string(n) + " (maxval " + std::to_string(o.max_value) + ")";
    return true;
}

bool take_no_refine(Options &o, const char *, const char *)
{
    o.refine = CORVANE_REFINE_OFF;
    return true;
}

bool take_report(Options &o, const char *value, const char *)
{
    o.report_file = value;
    return true;
}

bool take_refine(Options &o, const char *value, const char *)
{
    static const struct {
        const char *name;
        int mode;
    } modes[] = {{"off", CORVANE_REFINE_OFF}, {"full", CORVANE_REFINE_FULL}, {"auto", CORVANE_REFINE_AUTO}};
    for (const auto &m : modes)
        if (std::strcmp(value, m.name) == 0) {
            o.refine = m.mode;
            return true;
        }
    say_bad_refine(value);
    return false;
}

bool take_develop(Options &o, const char *, const char *)
{
    o.develop = true;
    return true;
}

bool take_depth_out(Options &o, const char *value, const char *)
{
    if (std::strcmp(value, "8") != 0 && std::strcmp(value, "16") != 0) {
        say_bad_depth_out(value);
        return false;
    }
    o.depth_out = value[0] == '8' ? 8 : 16;
    return true;
}

bool take_kernels(Options &o, const char *value, const char *)
{
    static const struct {
        const char *name;
        int kernels;
    } names[] = {{"plain", CORVANE_KERNELS_PLAIN},
                 {"portable", CORVANE_KERNELS_PORTABLE},
                 {"sse2", CORVANE_KERNELS_SSE2},  // what the portable path runs on x86-64
                 {"avx2", CORVANE_KERNELS_AVX2}};
    for (const auto &n : names) {
        if (std::strcmp(value, n.name) != 0)
            continue;
        if (!corvane_kernels_available(n.kernels)) {
            say_kernels_unavailable(value);
            return false;
        }
        o.kernels = n.kernels;
        return true;
    }
    say_bad_kernels(value);
    return false;
}

// --help and --version end the parse: they are told apart from the rest by
// these two functions, which never run.
bool take_help(Options &, const char *, const char *) { return true; }
bool take_version(Options &, const char *, const char *) { return true; }

struct OptionRow {
    const char *name;      // the long name, without "--"
    char letter;           // the short name; 0: none
    const char *argument;  // its argument's name in --help; null: it takes none
    const char *help;      // lines of --help, separated by '\n'
    Take take;
};

// In the order --help lists them.
const OptionRow OPTIONS[] = {
    {"threads", 'j', "N", "threads in all: 1 (the default) to " CORVANE_TEXT(CORVANE_MAX_THREADS)
                          ", or 0 for every core", take_threads},
    {"layout", 0, "NAME", "Bayer layout of the frames' top-left 2 x 2 block: GRBG\n"
                          "(the default), RGGB, BGGR or GBRG, in any case", take_layout},
    {"max-samples", 0, "N", "refuse a first frame of more than N samples (default\n"
                            "268435456, about 16k x 16k)", take_max_samples},
    {"max-value", 0, "M", "the frames' largest sample when it is below their files'\n"
                          "maxval (12-bit samples in 16-bit files: 4095); the run and\n"
                          "its output frames take maxval M", take_max_value},
    {"bits", 0, "B", "the same as --max-value 2^B - 1 (1 to 16)", take_bits},
    {"refine", 0, "MODE", "full (the default): every interpolated sample refined\n"
                          "from the neighbouring frames; off: the spatial estimate\n"
                          "alone; auto: refined only where the neighbours bring\n"
                          "samples the frame lacks (never worse on a still burst)", take_refine},
    {"no-refine", 0, nullptr, "the same as --refine off", take_no_refine},
    {"develop", 0, nullptr, "for camera raw frames: output frames to look at, with the\n"
                            "file's white balance, its colour matrix to sRGB and the\n"
                            "sRGB curve, 8 bits a sample (the PSNR stays on the\n"
                            "linear frames)", take_develop},
    {"depth-out", 0, "16", "developed frames of 16 bits a sample (8: the default)", take_depth_out},
    {"kernels", 0, "NAME", "search path: plain, portable (sse2 on x86-64) or avx2\n"
                           "(default: the fastest this processor has); every path\n"
                           "writes the same bytes", take_kernels},
    {"report", 0, "FILE", "writes the run to FILE as JSON Lines while it goes: a line\n"
                          "for each output frame once written, then a summary; FILE\n"
                          "may not be standard output", take_report},
    {nullptr, 0, nullptr, "ends the options (for a pattern that begins with -)", nullptr},
    {"help", 'h', nullptr, "prints this text and exits", take_help},
    {"version", 0, nullptr, "prints the version and exits", take_version},
};
constexpr int OPTION_COUNT = sizeof OPTIONS / sizeof OPTIONS[0];
// getopt_long's code for a row without a letter.
constexpr int FIRST_LONG_CODE = 256;

int code_of(int row)
{
    return OPTIONS[row].letter ? OPTIONS[row].letter : FIRST_LONG_CODE + row;
}

int row_of(int code)
{
    for (int row = 0; row < OPTION_COUNT; row++)
        if (OPTIONS[row].name && code_of(row) == code)
            return row;
    return -1;
}

// The option part of --help, its descriptions from column 22.
std::string option_help()
{
    constexpr std::size_t COLUMN = 22;
    std::string text;
    for (const OptionRow &row : OPTIONS) {
        std::string head = "  ";
        const std::string argument = row.argument ? std::string(" ") + row.argument : "";
        if (row.letter)
            head += std::string("-") + row.letter + argument + ", ";
        head += row.name ? std::string("--") + row.name + argument : std::string("--");
        head.append(head.size() + 2 <= COLUMN ? COLUMN - head.size() : 2, ' ');
        for (const char *line = row.help; *line;) {
            const char *end = std::strchr(line, '\n');
            const std::size_t n = end ? (std::size_t)(end - line) : std::strlen(line);
            text += head + std::string(line, n) + "\n";
            head.assign(COLUMN, ' ');
            line += n + (end ? 1 : 0);
        }
    }
    return text;
}

// getopt_long's short-option string and long-option table.  The string
// begins with '-' so that operands come back in order, as code 1, wherever
// they stand (and whatever POSIXLY_CORRECT says: a script's meaning does not
// change with the environment), and then ':' so that a missing argument is
// told from an unknown option, both worded here.
std::string short_options()
{
    std::string text = "-:";
    for (const OptionRow &row : OPTIONS)
        if (row.letter)
            text += std::string(1, row.letter) + (row.argument ? ":" : "");
    return text;
}

std::vector<option> long_options()
{
    std::vector<option> table;
    for (int row = 0; row < OPTION_COUNT; row++)
        if (OPTIONS[row].name)
            table.push_back({OPTIONS[row].name, OPTIONS[row].argument ? required_argument : no_argument, nullptr,
                             code_of(row)});
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The long options that begin with what `word` ("--lay" or "--lay=x") names.
std::vector<std::string> long_matches(const char *word)
{
    const char *name = word + 2;
    const std::size_t n = std::strcspn(name, "=");
    std::vector<std::string> found;
    for (const OptionRow &row : OPTIONS)
        if (row.name && std::strncmp(row.name, name, n) == 0)
            found.push_back(std::string("--") + row.name);
    return found;
}

// A word getopt_long stopped at: unknown, ambiguous, without its argument
// or with one it does not take.
void say_refused_word(int code, int optopt_code, const char *word)
{
    const bool long_form = std::strncmp(word, "--", 2) == 0;
    const int row = row_of(optopt_code);
    if (code == ':')
        say_option_needs_argument(long_form ? (std::string("--") + OPTIONS[row].name).c_str() : nullptr,
                                  (char)optopt_code);
    else if (long_form && row >= 0)
        say_option_takes_no_argument((std::string("--") + OPTIONS[row].name).c_str());
    else if (long_form && long_matches(word).size() > 1)
        say_option_ambiguous(word, long_matches(word));
    else if (long_form)
        say_unrecognized_option(word);
    else
        say_invalid_option((char)optopt_code);
    say_try_help();
}

// A word of '-' and a digit is a (negative) frame number, never an option,
// and no optstring mode of getopt_long stops it from reading "-3" as the
// option 3: such words are handed to it without their sign (so that they
// come back as operands, or as an option's value) and given it back here.
std::vector<char *> hide_numbers(int argc, char **argv)
{
    std::vector<char *> words(argv, argv + argc);
    for (int i = 1; i < argc; i++)
        if (argv[i][0] == '-' && std::isdigit((unsigned char)argv[i][1]))
            words[i] = argv[i] + 1;
    words.push_back(nullptr);
    return words;
}

const char *unhide(int argc, char **argv, const char *word)
{
    for (int i = 1; i < argc; i++)
        if (word == argv[i] + 1 && argv[i][0] == '-' && std::isdigit((unsigned char)argv[i][1]))
            return argv[i];
    return word;
}

// The operands after the options: four or five qualify a run.
ParseOutcome take_operands(Options *options)
{
    const std::vector<const char *> &operands = options->operands;
    if (operands.size() < 4) {
        say_usage();
        say_try_help();
        return ParseOutcome::fail;
    }
    if (operands.size() >= 5) {
        const char *truth = operands[4];
        if (ends_in_ppm(truth) || ends_in_png(truth) || ends_in_tiff(truth))
            options->truth_pattern = truth;
        else if (std::strcmp(truth, "-") != 0)
            say_not_truth_pattern(truth);
    }
    return ParseOutcome::run;
}

}  // namespace

bool parse_layout(const char *value, int *layout)
{
    static const struct {
        const char *name;
        int layout;
    } names[] = {{"GRBG", CORVANE_GRBG}, {"RGGB", CORVANE_RGGB}, {"BGGR", CORVANE_BGGR}, {"GBRG", CORVANE_GBRG}};
    for (const auto &n : names) {
        if (strcasecmp(value, n.name) == 0) {
            *layout = n.layout;
            return true;
        }
    }
    return false;
}

ParseOutcome parse_command_line(int argc, char **argv, Options *options)
{
    std::vector<char *> words = hide_numbers(argc, argv);
    const std::string short_text = short_options();
    const std::vector<option> long_table = long_options();
    opterr = 0;
    optind = 0;  // a fresh scan, also when called again in one process
    for (;;) {
        // The word the next option comes from: getopt_long moves optind past
        // a word only when it is done with it.
        const int at = optind == 0 ? 1 : optind;
        const int code = getopt_long(argc, words.data(), short_text.c_str(), long_table.data(), nullptr);
        if (code == -1)
            break;
        if (code == 1) {
            options->operands.push_back(unhide(argc, argv, optarg));
            continue;
        }
        if (code == '?' || code == ':') {
            say_refused_word(code, optopt, unhide(argc, argv, words[at]));
            return ParseOutcome::fail;
        }
        const int row = row_of(code);
        if (OPTIONS[row].take == take_help) {
            say_help(option_help().c_str());
            return ParseOutcome::done;
        }
        if (OPTIONS[row].take == take_version) {
            say_version();
            return ParseOutcome::done;
        }
        const char *given = std::strncmp(words[at], "--", 2) == 0 ? "--" : "-";
        const std::string name = given + std::string(given[1] ? OPTIONS[row].name : std::string(1, OPTIONS[row].letter));
        const char *value = optarg ? unhide(argc, argv, optarg) : nullptr;
        if (!OPTIONS[row].take(*options, value, name.c_str()))
            return ParseOutcome::fail;
    }
    // After "--": operands only.
    for (int i = optind; i < argc; i++)
        options->operands.push_back(argv[i]);
    return take_operands(options);
}
