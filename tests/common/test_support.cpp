// The test helpers but for running programs (run_tool.cpp).
#include "test_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

// Gives tests scratch folders, whole-file access, captured output, and helpers that build or parse
// the texts and images they compare. The capture functions swap the process's own descriptors 1
// and 2 for a temporary file during the call, so captures may nest as capture_printed does but
// must not overlap between threads. All PNM reading goes through parse_pnm_at, which parse_pnm
// calls once and parse_pnm_stream repeats from where the last image ended. make_sequence starts
// its program through run_tool.
std::string make_scratch_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane_test_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return "";
    return buffer.data();
}

void remove_scratch_dir(const std::string &dir)
{
    // The error_code overload reports a failed removal there instead of throwing. An empty name is
    // what make_scratch_dir returns on failure, and is skipped.
    std::error_code ignored;
    if (!dir.empty())
        std::filesystem::remove_all(dir, ignored);
}

void write_file(const std::string &name, const std::string &bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string &name)
{
    // symlink_status does not follow links, so a dangling symbolic link counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(name));
}

std::string capture_stdout(const std::function<void()> &call)
{
    // Text already buffered belongs to the real output and must leave before the switch; likewise
    // the flush after the call has to come before the old descriptor returns. Swapping the
    // descriptor, not the FILE, also catches direct writes and child processes.
    std::fflush(stdout);
    std::FILE *sink = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    call();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string text;
    // The redirected output shared its file position with the sink, which therefore stands at the
    // end of the text.
    std::rewind(sink);
    for (int ch; (ch = std::fgetc(sink)) != EOF;)
        text.push_back((char)ch);
    std::fclose(sink);
    return text;
}

std::string capture_printed(const std::function<void()> &call)
{
    std::fflush(stderr);
    std::FILE *sink = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(sink), 2);
    // Standard output is collected in a file of its own, so the result holds all of it first and
    // then all of standard error, not the order of printing.
    std::string text = capture_stdout(call);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(sink);
    for (int ch; (ch = std::fgetc(sink)) != EOF;)
        text.push_back((char)ch);
    std::fclose(sink);
    return text;
}

std::string mask_time(const std::string &output)
{
    // Needs exactly six decimals and the line's full wording; output that differs is returned
    // unmasked, so a comparison still notices a changed format.
    static const std::regex time_line("\nTime used: -?[0-9]+\\.[0-9]{6} seconds\\.\n$");
    return std::regex_replace(output, time_line, "\nTime used: X seconds.\n");
}

std::string pgm_bytes(int width, int height, const std::vector<unsigned char> &samples)
{
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append(samples.begin(), samples.end());
    return bytes;
}

std::string frame_file(const std::string &stem, int n, const std::string &ext)
{
    char name[64];
    // Pads to at least three digits: stem "cfa", 7 and "pgm" give "cfa_007.pgm". Names longer than
    // 63 characters are cut.
    std::snprintf(name, sizeof name, "%s_%03d.%s", stem.c_str(), n, ext.c_str());
    return name;
}

std::string start_line(const std::string &pattern)
{
    return "Start processing CFA files: " + pattern + ".\n\n";
}

bool make_sequence(const std::string &dir, int width, int height, int frames, int seed)
{
    RunOptions options;
    options.binary = CORVANE_MAKE_SEQUENCE;
    ToolRun r = run_tool(".", {dir, std::to_string(width), std::to_string(height), std::to_string(frames),
                               std::to_string(seed)},
                         options);
    return r.status == 0;
}

// Each early return gives an image of width 0 and leaves `*start_at` untouched. For "P5\n2
// 2\n255\n" and four samples from offset 0, the header scan stops at byte 10, the samples are
// bytes 11 to 14, and `*start_at` becomes 15.
PnmImage parse_pnm_at(const std::string &bytes, size_t *start_at)
{
    PnmImage image;
    const size_t begin = *start_at;
    if (bytes.size() < begin + 2 || bytes[begin] != 'P' || (bytes[begin + 1] != '5' && bytes[begin + 1] != '6'))
        return image;
    size_t at = begin + 2;
    long fields[3] = {0, 0, 0};
    for (long &field : fields) {
        while (at < bytes.size() && std::isspace((unsigned char)bytes[at]))
            at++;
        const size_t start = at;
        // At most nine digits are taken, so a field stays below 1000000000 and fits both long and
        // int.
        while (at < bytes.size() && std::isdigit((unsigned char)bytes[at]) && at - start < 9)
            field = field * 10 + (bytes[at++] - '0');
        if (at == start)
            return image;
    }
    // Exactly one white space byte is skipped after the maxval, because the first sample may
    // itself have the value of a space or newline.
    if (at >= bytes.size() || !std::isspace((unsigned char)bytes[at]) || fields[2] != 255)
        return image;
    const int channels = bytes[begin + 1] == '5' ? 1 : 3;
    const size_t count = (size_t)fields[0] * (size_t)fields[1] * (size_t)channels;
    // Subtracting is sound because `at` is known to be below the size here.
    if (bytes.size() - (at + 1) < count)
        return image;
    image.width = (int)fields[0];
    image.height = (int)fields[1];
    image.channels = channels;
    image.samples = bytes.substr(at + 1, count);
    *start_at = at + 1 + count;
    return image;
}

PnmImage parse_pnm(const std::string &bytes)
{
    size_t at = 0;
    return parse_pnm_at(bytes, &at);
}

std::vector<PnmImage> parse_pnm_stream(const std::string &bytes, size_t *rest)
{
    std::vector<PnmImage> images;
    size_t at = 0;
    while (at < bytes.size()) {
        PnmImage image = parse_pnm_at(bytes, &at);
        // A failed parse has not moved `at`, so the incomplete image's bytes are counted in
        // `rest`.
        if (image.width == 0)
            break;
        images.push_back(std::move(image));
    }
    if (rest)
        *rest = bytes.size() - at;
    return images;
}

// Within single quotes only the quote itself is special, so each one closes the quoting, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'. Empty text gives '', still one word.
std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}
