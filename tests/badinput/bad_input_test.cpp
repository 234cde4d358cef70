// Broken and hostile input run through the built tool: for each case the
// messages word for word, the exit status, the output frames left behind, and
// nothing on standard error (where a sanitizer or a crash would report).
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "imageio/raw.h"
#include "imageio/tiff.h"
#include "imageio/wording.h"
#include "tests/common/png_bytes.h"
#include "tests/common/test_support.h"
#include "tests/common/tiff_writer.h"

namespace {

// Builds small image files in memory, runs the tool on them in a scratch folder and compares its
// report, exit status and output files with what is expected. Most cases are BadInput rows from
// bad_inputs(), which one loop writes out, runs through run_in() and checks with message_lines()
// and written_frames(). The later tests cover what a row cannot express: the ends of the int
// range, a device as output, repeated runs, and frame sizes run with different thread counts.
// Samples come from a seeded generator, so a failing case fails again with the same bytes. The
// expected messages spell out 24 x 16, so a change of W or H has to be carried into those strings.
constexpr int W = 24, H = 16;  // an output frame (1164 bytes) exceeds `ulimit -f 1`

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for address_sanitizer stands in an #if of its own because a compiler without
// __has_feature cannot parse the call, even behind a defined() that is false. GCC takes the branch
// above, Clang this one.
#define CORVANE_ASAN 1
#endif
#endif

// A tool that took a hostile frame size at its word would allocate far more
// than the machine has; the cap turns that into a failed allocation.
// AddressSanitizer reserves its shadow memory up front and cannot run under
// `ulimit -v`, so there the cap is its own allocation limit.
#ifdef CORVANE_ASAN
const char MEMORY_CAP[] = "";
// allocator_may_return_null makes an oversized request come back as a null pointer or bad_alloc
// instead of ending the process, so the tool's own handling is what gets tested. The limit is 1024
// MiB for a single allocation, not for the whole process.
const char ASAN_CAP[] = "allocator_may_return_null=1:max_allocation_size_mb=1024";
#else
// The shell counts `ulimit -v` in KiB, so 2097152 is 2 GiB of address space for the whole process.
// The closing semicolon matters, because further shell commands are appended directly behind it.
const char MEMORY_CAP[] = "ulimit -v 2097152;";
const char ASAN_CAP[] = "";
#endif

// The words of `args`: separated by spaces, each may be 'single-quoted'.
std::vector<std::string> shell_words(const std::string &args)
{
    // Quotes toggle a state and are dropped, so 'a b' is one word and a'b c'd gives "ab cd". There
    // are no escapes and no double quotes, and a quote left open runs to the end of the string.
    std::vector<std::string> words;
    std::string word;
    // `any` records that a word has begun even if it is still empty: '' therefore yields an empty
    // argument, while a run of several spaces yields nothing.
    bool quoted = false, any = false;
    for (char ch : args) {
        if (ch == '\'') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(ch);
            any = true;
        }
    }
    // The last word has no space behind it to trigger the push, so it is added here.
    if (any)
        words.push_back(word);
    return words;
}

// Runs the tool in `dir` on `args` (shell words) after `prefix` (shell
// commands), under the memory cap, with standard error caught.
ToolRun run_in(const std::string &dir, const std::string &args, const std::string &prefix = "")
{
    RunOptions options;
    // The cap comes first, so helper commands in the prefix run under it as well. A prefix has to
    // consist of complete commands ending in a semicolon, as FROM_STREAM does.
    options.shell_prefix = std::string(MEMORY_CAP) + prefix;
    options.errors = RunOptions::Errors::capture;
    // Only an AddressSanitizer build has a non-empty ASAN_CAP. In other builds the environment is
    // left alone and the limit comes from MEMORY_CAP.
    if (ASAN_CAP[0]) {
        const char *inherited = std::getenv("ASAN_OPTIONS");
        // Options already set by the caller are kept and joined with a colon. The cap goes last
        // because a later setting of the same option overrides an earlier one.
        options.env = {{"ASAN_OPTIONS", (inherited && *inherited ? std::string(inherited) + ":" : "") + ASAN_CAP}};
    }
    return run_tool(dir, shell_words(args), options);
}

// Deterministic samples, different for every frame.
std::string samples(size_t count, unsigned seed)
{
    std::string s(count, '\0');
    // Unsigned arithmetic wraps, which is defined behaviour, and the multiplier is odd, so two
    // different seeds cannot start from the same state.
    unsigned x = seed * 2654435761u + 1u;
    for (char &ch : s) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, since the low bits of a generator with a power-of-two
        // modulus repeat after very few steps.
        ch = (char)(x >> 16);
    }
    return s;
}

// Writes the header exactly as asked, however absurd, and neither the magic nor maxval is checked
// against `channels`. In effect `channels` is the number of bytes per pixel: the 16-bit cases pass
// P5 with 2, which gives 24 * 16 * 2 = 768 sample bytes.
std::string pnm(const std::string &magic, long long width, long long height, int channels, unsigned seed,
                const std::string &maxval = "255")
{
    std::string header = magic + "\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + maxval + "\n";
    // Sizes that are zero, negative or of 1048576 pixels and more get a header with no samples
    // behind it, so a declared 65536 x 65536 costs only a few bytes. The parameters are long long
    // because 2147483647 * 2147483647, about 4.6e18, still fits there and would overflow an int.
    long long bytes = width > 0 && height > 0 && width * height < (1 << 20) ? width * height * channels : 0;
    return header + samples((size_t)bytes, seed);
}

// 13 header bytes and 384 samples, 397 bytes in all. Rows that cut a frame with substr() count
// from this layout; substr(3), for example, drops "P5" and its line feed.
std::string cfa(unsigned seed) { return pnm("P5", W, H, 1, seed); }
// The offset of 100 keeps a true frame from starting with the same bytes as the CFA frame of the
// same number.
std::string truth(unsigned seed) { return pnm("P6", W, H, 3, seed + 100); }

// A file to be placed in the case's folder. The name is relative to that folder, and the bytes may
// contain zeros.
struct File {
    std::string name;
    std::string bytes;
};

// cfa_1.pgm .. cfa_4.pgm and true_1.ppm .. true_4.ppm, with `changes` put in
// their place (or added) and the `removed` names left out.
std::vector<File> sequence(std::vector<File> changes = {}, std::vector<std::string> removed = {})
{
    std::vector<File> files;
    for (int n = 1; n <= 4; n++) {
        files.push_back({"cfa_" + std::to_string(n) + ".pgm", cfa(n)});
        files.push_back({"true_" + std::to_string(n) + ".ppm", truth(n)});
    }
    // A change whose name is already present replaces the bytes in place; an unknown name is
    // appended, which is how frames 5 and 7 join the longer run further down. Removal comes
    // afterwards, so a name given in both lists ends up missing.
    for (const File &c : changes) {
        auto at = std::find_if(files.begin(), files.end(), [&](const File &f) { return f.name == c.name; });
        if (at != files.end())
            at->bytes = c.bytes;
        else
            files.push_back(c);
    }
    for (const std::string &r : removed)
        files.erase(std::remove_if(files.begin(), files.end(), [&](const File &f) { return f.name == r; }),
                    files.end());
    return files;
}

// What a run says of a file that begins like a raw file LibRaw cannot open,
// in a build with LibRaw and in one without.
std::string raw_refusal(const std::string &name)
{
    return raw_support_built() ? "Camera raw file " + name + " cannot be read: Input/output error."
                               : "File " + name + " looks like a camera raw file, but this corvane was built "
                                                  "without raw support (LibRaw).";
}

// The bytes libtiff writes for a case: a CFA frame of the run's size
// (frame `seed`'s ramp) unless the case says otherwise.
std::string tiff_bytes(TiffFile f, unsigned seed = 1)
{
    if (f.samples.empty())
        f.samples = ramp((std::size_t)f.width * f.height * f.spp, f.bits >= 16 ? 65535 : (1u << f.bits) - 1, 37 + seed);
    const std::string dir = make_scratch_dir();
    const std::string name = dir + "/frame.tif";
    const std::string bytes = write_tiff_file(name, f) ? read_file(name) : "";
    remove_scratch_dir(dir);
    return bytes;
}

TiffFile tiff_frame(int bits = 8, int spp = 1)
{
    TiffFile f;
    f.width = W, f.height = H, f.bits = bits, f.spp = spp;
    f.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return f;
}

// What the tool says of TIFF bytes that libtiff refuses, in libtiff's own
// words (which differ between its versions): the reader's status, worded.
std::string tiff_words(const std::string &name, const std::string &bytes, int channels = 1)
{
    std::vector<std::uint16_t> frame((std::size_t)W * H * channels);
    TiffStatus st = probe_tiff_buffer(bytes.data(), bytes.size());
    if (st.error == TiffError::none)
        st = read_tiff16_buffer(bytes.data(), bytes.size(), frame.data(), channels, W, H, st.maxval);
    return tiff_refusal(name.c_str(), st);
}

// An 8-bit Deflate TIFF whose compressed strip is broken halfway.
std::string damaged_deflate_tiff()
{
    TiffFile f = tiff_frame();
    f.compression = COMPRESSION_ADOBE_DEFLATE;
    std::string bytes = tiff_bytes(f);
    // The strip follows the 8-byte header; its zlib stream starts there.
    for (std::size_t i = 8 + 20; i < 8 + 40 && i < bytes.size(); i++)
        bytes[i] = (char)0xa5;
    return bytes;
}

// Sets the value of a tag held in its directory entry (a SHORT or LONG of
// count 1) in a little-endian classic TIFF's first directory.
std::string patch_tag(std::string bytes, int tag, std::uint32_t value)
{
    auto u16 = [&](std::size_t at) { return (unsigned)(unsigned char)bytes[at] | (unsigned)(unsigned char)bytes[at + 1] << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t ifd = u32(4);
    for (unsigned k = 0; k < u16(ifd); k++) {
        const std::size_t entry = ifd + 2 + 12 * k;
        if ((int)u16(entry) != tag)
            continue;
        const int size = u16(entry + 2) == 3 ? 2 : 4;  // SHORT or LONG
        for (int i = 0; i < size; i++)
            bytes[entry + 8 + i] = (char)(value >> (8 * i));
    }
    return bytes;
}

// An uncompressed TIFF of a few hundred bytes that declares 15000 x 15000.
std::string tiff_bomb()
{
    std::string bytes = tiff_bytes(tiff_frame());
    bytes = patch_tag(bytes, TIFFTAG_IMAGEWIDTH, 15000);
    return patch_tag(patch_tag(bytes, TIFFTAG_IMAGELENGTH, 15000), TIFFTAG_ROWSPERSTRIP, 15000);
}

// A TIFF whose one strip is said to lie far past the end of the file.
std::string strip_past_end_tiff()
{
    return patch_tag(tiff_bytes(tiff_frame()), TIFFTAG_STRIPOFFSETS, 0x7fff0000);
}

const std::string TIFF_KIND = "; corvane reads grayscale and RGB TIFF of 8 or 16 bits, uncompressed or LZW, Deflate or "
                              "PackBits.";

// The quotes are taken off by shell_words(), not by a shell, and keep each pattern together as one
// argument. RUN_TRUE is built from RUN during static initialisation, which follows the order of
// definition, so RUN has to stay above it.
const std::string RUN = "'cfa_%d.pgm' 1 4 'out_%d.ppm'";
const std::string RUN_TRUE = RUN + " 'true_%d.ppm'";

struct BadInput {
    const char *what;
    std::vector<File> files;
    std::string args;
    std::vector<std::string> messages;  // every line that is not progress, in order
    int status;
    std::vector<int> written;  // numbers of the out_N.ppm files left behind
    std::string prefix = "";   // shell commands run before the tool
    bool on_stderr = false;    // the report goes to standard error (frames to standard output)
    std::string errors = "";   // standard error, when the report is not there
};

// The lines of standard output that are not the start line, a frame line, the
// means or the time line.  A message printed right after a PSNR line (which
// ends without a line feed) is split off it.
std::vector<std::string> message_lines(const std::string &output)
{
    // regex_match needs the whole line to fit, so a progress line with anything unexpected
    // attached to it is kept and shows up as a message.
    static const std::regex progress("Start processing CFA files: .*\\.|The -?[0-9]+ th frame finished\\."
                                     "|The means: .*|Time used: .* seconds\\.");
    // PSNR_B is matched more strictly than the other two values, with exactly three decimals or
    // nan or inf, because a message may follow it directly. From "... PSNR_B = 30.204.Cannot open
    // file: true_3.ppm." the second group is "Cannot open file: true_3.ppm."; the loose character
    // class would swallow lower-case letters of the message.
    static const std::regex psnr(" The -?[0-9]+ th frame: PSNR_R = [-a-z0-9.]+, PSNR_G = [-a-z0-9.]+, "
                                 "PSNR_B = (-?[0-9]+\\.[0-9]{3}|-?nan|-?inf)\\.?(.*)");
    std::vector<std::string> lines;
    size_t start = 0;
    // The comparison is <= so that a last line without a line feed is still taken. After a final
    // line feed, or for empty output, one empty line results, and it is dropped below.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        // The match results point into `line`. The suffix is first copied to a temporary string
        // and then assigned, after which `m` no longer refers to valid text and must not be read
        // again.
        if (std::regex_match(line, m, psnr))
            line = m[2];
        // Blank lines are dropped too, so a stray empty line in the report does not fail a case.
        // Other text is kept to the letter, including the trailing space of the usage line.
        if (!line.empty() && !std::regex_match(line, progress))
            lines.push_back(line);
    }
    return lines;
}

// Looks only at the top level of `dir` and only at names that match out_N.ppm in full. Frames
// written under another pattern do not appear here and have to be checked by name.
std::vector<int> written_frames(const std::string &dir)
{
    static const std::regex out_name("out_(-?[0-9]+)\\.ppm");
    std::vector<int> numbers;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        std::smatch m;
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, m, out_name))
            numbers.push_back(std::stoi(m[1]));
    }
    // Directory order is unspecified, while the expected lists are in ascending order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// These two are the reasons inside a longer message. The rows add the pattern in front and the
// full stop behind.
const std::string MISSING_PATTERN = "only %d or %i with flags, width and precision is allowed";
const std::string TOO_MANY = "it holds more than one conversion";

// `characters` includes the # but not the line feed, so comment(254) is 255 bytes long. It must be
// at least 1, since 0 would wrap around in the subtraction.
std::string comment(size_t characters) { return "#" + std::string(characters - 1, 'c') + "\n"; }

// PNG files made by hand, so that any chunk can be damaged: IHDR of the given
// kind, a PLTE for palette images, the packed rows (each behind filter byte 0)
// in one IDAT, IEND.
std::string png(unsigned width, unsigned height, int bit_depth, int colour, unsigned seed)
{
    // PNG colour types: 2 is RGB, 4 is gray with alpha, 6 is RGB with alpha; 0 (gray) and 3
    // (palette) store one value per pixel.
    const int channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    // Rows are packed in bits and rounded up to whole bytes. At 24 pixels a 4-bit gray row takes
    // (96 + 7) / 8 = 12 bytes, and a 16-bit one takes 48.
    const size_t row = ((size_t)width * channels * bit_depth + 7) / 8;
    std::string raw;
    // Stops adding rows once 1 MiB is reached, so a large declared height does not produce a large
    // file. Each row has its own seed, and seed * 1000 keeps images of fewer than 1000 rows from
    // sharing rows.
    for (unsigned r = 0; r < height && raw.size() < (1u << 20); r++)
        raw += '\0' + samples(row, seed * 1000 + r);
    // compressBound() gives the largest size compress() can need. packed_size goes in as the room
    // available and comes back as the bytes used, to which the string is then cut.
    std::string packed(compressBound((uLong)raw.size()), '\0');
    uLongf packed_size = (uLongf)packed.size();
    compress((Bytef *)packed.data(), &packed_size, (const Bytef *)raw.data(), (uLong)raw.size());
    packed.resize(packed_size);
    // The three zeros are the compression, filter and interlace methods. They are built with a
    // count because a string literal of zeros would be taken as empty.
    std::string ihdr = big_endian(width) + big_endian(height) + (char)bit_depth + (char)colour + std::string(3, '\0');
    std::string file = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr);
    if (colour == 3)
        file += png_chunk("PLTE", samples(3 * 256, seed));
    return file + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

std::string gray_png(unsigned seed) { return png(W, H, 8, 0, seed); }

// A PNG with one bit of a chunk's data flipped (IHDR's width, or IDAT's
// compressed rows): its CRC no longer matches.
std::string bad_crc_png(unsigned seed, bool in_ihdr = false)
{
    std::string file = gray_png(seed);
    // The signature takes 8 bytes, and a chunk starts with 4 bytes of length and 4 of type. Offset
    // 8 + 8 + 3 = 19 is the low byte of the width, turning 24 into 25. The whole IHDR chunk is 25
    // bytes, so 8 + 25 + 8 + 2 = 43 is the first byte after the two-byte zlib header in IDAT. This
    // relies on a gray image, which has no PLTE in between.
    file[in_ihdr ? 8 + 8 + 3 : 8 + 25 + 8 + 2] ^= 1;
    return file;
}

// A declared 30000 x 30000 image whose IDAT inflates to one blank row: a
// hundred bytes that would ask for gigabytes.
std::string png_bomb()
{
    // One filter byte and 30000 one-byte samples, which is a single complete row of the 30000
    // declared.
    const std::string row(30001, '\0');
    std::string packed(compressBound((uLong)row.size()), '\0');
    uLongf packed_size = (uLongf)packed.size();
    compress((Bytef *)packed.data(), &packed_size, (const Bytef *)row.data(), (uLong)row.size());
    packed.resize(packed_size);
    const std::string side{(char)0, (char)0, (char)0x75, (char)0x30};  // 30000
    // Bit depth 8, followed by zeros for colour type (gray), compression, filter and interlace.
    const std::string ihdr = side + side + (char)8 + std::string(4, '\0');
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// A declared 4096 x 4096 image whose IDAT inflates to one blank row, behind
// 8000 bytes of text: a file large enough for the frame it declares, were
// its bytes compressed rows.
std::string padded_png_bomb()
{
    const std::string row(4097, '\0');
    std::string packed(compressBound((uLong)row.size()), '\0');
    uLongf packed_size = (uLongf)packed.size();
    compress((Bytef *)packed.data(), &packed_size, (const Bytef *)row.data(), (uLong)row.size());
    packed.resize(packed_size);
    const std::string side{(char)0, (char)0, (char)0x10, (char)0};  // 4096
    const std::string ihdr = side + side + (char)8 + std::string(4, '\0');
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("tEXt", "Comment" + std::string(1, '\0') +
           std::string(8000, 'x')) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// A whole 24 x 16 grayscale PNG whose compressed stream goes on past its
// rows with `zeros` more blank bytes, and ends (with the file) inside them:
// a reader that inflates the rest only finds the cut at the very end.
std::string png_with_tail_of_zeros(unsigned seed, size_t zeros)
{
    std::string raw;
    for (int r = 0; r < H; r++)
        raw += '\0' + samples(W, seed * 1000 + r);
    z_stream z{};
    deflateInit(&z, 9);
    std::string packed;
    auto pack = [&](const std::string &in, int flush) {
        z.next_in = (Bytef *)in.data();
        z.avail_in = (uInt)in.size();
        do {
            char out[65536];
            z.next_out = (Bytef *)out;
            z.avail_out = sizeof out;
            deflate(&z, flush);
            packed.append(out, sizeof out - z.avail_out);
        } while (z.avail_out == 0);
    };
    pack(raw, Z_NO_FLUSH);
    const std::string blank(1 << 20, '\0');
    for (size_t left = zeros; left > 0; left -= std::min(left, blank.size()))
        pack(blank.substr(0, std::min(left, blank.size())), Z_NO_FLUSH);
    pack("", Z_FINISH);
    deflateEnd(&z);
    std::string ihdr = big_endian(W) + big_endian(H) + (char)8 + std::string(4, '\0');
    const std::string whole = "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed);
    return whole.substr(0, whole.size() - 100);
}

// cfa_1.png .. cfa_4.png, with `changes` put in their place.
std::vector<File> png_sequence(std::vector<File> changes = {})
{
    std::vector<File> files;
    for (int n = 1; n <= 4; n++)
        files.push_back({"cfa_" + std::to_string(n) + ".png", gray_png(n)});
    // Unlike sequence(), a change whose name is not one of the four is silently ignored, so a
    // misspelt name would test the undamaged files.
    for (const File &c : changes)
        for (File &f : files)
            if (f.name == c.name)
                f.bytes = c.bytes;
    return files;
}

const std::string PNG_RUN = "'cfa_%d.png' 1 4 'out_%d.ppm'";
// The end of the refusal of an unsupported PNG kind. It carries the full stop, so nothing can be
// added after it.
const std::string KIND = "; a CFA frame is grayscale, a true frame RGB, of 8 or 16 bits.";

// CFA frames first..last, one after another, as stream.pgm, with `tail`
// after them; the tool reads it on standard input.
std::vector<File> stream(int first, int last, const std::string &tail = "")
{
    // Frames follow each other with no separator, so the reader finds the next header only by
    // consuming exactly the samples of the frame before it. A tail can therefore be a cut header,
    // a cut frame or further whole frames.
    std::string bytes;
    for (int n = first; n <= last; n++)
        bytes += cfa(n);
    return {{"stream.pgm", bytes + tail}};
}

// Redirects the shell's own standard input, which the tool then inherits.
const std::string FROM_STREAM = "exec < stream.pgm;";
// Asks for nine frames, more than the stream of any row holds, so it is the end of the data that
// stops the run.
const std::string STREAM_RUN = "- 1 9 'out_%d.ppm'";

// Six files that declare 20000 x 20000 samples in 319 bytes each.
std::vector<File> hostile_headers()
{
    std::vector<File> files;
    for (int n = 1; n <= 6; n++) {
        std::string bytes = "P5\n20000 20000\n255\n";
        // The header is 19 bytes, so 300 sample bytes follow. Counting from 319 keeps the file
        // size equal to the one named in the expected message.
        bytes += samples(319 - bytes.size(), n);
        files.push_back({"cfa_" + std::to_string(n) + ".pgm", bytes});
    }
    return files;
}

// Frames of 256 x 192: four of them fill a pipe many times over.
std::vector<File> big_frames()
{
    // At three bytes per pixel an output frame carries 147456 bytes of samples, more than the
    // 65536 a Linux pipe holds by default. Four frames of 24 x 16 could fit in the pipe before its
    // reader goes away, and then no write would fail.
    std::vector<File> files;
    for (int n = 1; n <= 4; n++)
        files.push_back({"big_" + std::to_string(n) + ".pgm", pnm("P5", 256, 192, 1, n)});
    return files;
}

// What a run says of a later stream frame whose header no frame can have.
std::string impossible_header(const std::string &size, int channels, int maxval)
{
    return "A frame header on standard input declares " + size + " with " + std::to_string(channels) +
           " channel(s) and maxval " + std::to_string(maxval) +
           ", which no frame can have; the frames after it cannot be found, so reading stops there.";
}

std::vector<BadInput> bad_inputs()
{
    const std::string big = std::to_string(2147483647);
    const std::string long_pattern = std::string(300, 'a') + "_%d.ppm";
    return {
        {"usage", {}, "'cfa_%d.pgm' 1 4", {"Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  "
                                           "Last_frame_number  Output_RGB_images(ppm)  [True_RGB_images(ppm)] "},
         1, {}, "", false, "Try 'corvane --help' for more information.\n"},
        {"-j without a number", {}, "-j", {}, 1, {}, "", false, "corvane: option requires an argument -- 'j'\nTry 'corvane --help' for more information.\n"},
        {"-j x", sequence(), "-j x " + RUN,
         {"Option -j takes a number of threads, 1 to 1024 or 0 for every core, not \"x\"."}, 1, {}},
        {"thread count beyond int", sequence(), "-j 99999999999999999999 " + RUN,
         {"Option -j takes a number of threads, 1 to 1024 or 0 for every core, not \"99999999999999999999\"."}, 1, {}},
        {"negative thread count", sequence(), "--threads=-3 " + RUN,
         {"Option --threads takes a number of threads, 1 to 1024 or 0 for every core, not \"-3\"."}, 1, {}},
        {"fewer than four frames", sequence(), "'cfa_%d.pgm' 5 7 'out_%d.ppm'", {"Please input at least 4 frames!"}, 1, {}},
        {"missing first file", sequence({}, {"cfa_1.pgm"}), RUN, {"Cannot open file: cfa_1.pgm."}, 1, {}},
        {"missing later file", sequence({}, {"cfa_3.pgm"}), RUN, {"Cannot open file: cfa_3.pgm."}, 0, {1, 2, 3, 4}},
        {"missing true file", sequence({}, {"true_2.ppm"}), RUN_TRUE, {"Cannot open file: true_2.ppm."}, 0, {1, 2, 3, 4}},
        {"empty first file", sequence({{"cfa_1.pgm", ""}}), RUN, {"PGM file cfa_1.pgm header error."}, 1, {}},
        {"empty later file", sequence({{"cfa_2.pgm", ""}}), RUN, {"PGM file cfa_2.pgm header error."}, 0, {1, 2, 3, 4}},
        {"wrong magic first", sequence({{"cfa_1.pgm", pnm("P2", W, H, 1, 1)}}), RUN,
         {"PGM file cfa_1.pgm header error."}, 1, {}},
        {"wrong magic later", sequence({{"cfa_4.pgm", pnm("p5", W, H, 1, 4)}}), RUN,
         {"PGM file cfa_4.pgm header error."}, 0, {1, 2, 3, 4}},
        {"P6 file as the first CFA frame", sequence({{"cfa_1.pgm", pnm("P6", W, H, 3, 1)}}), RUN,
         {"File cfa_1.pgm holds 3 channels; a CFA frame has one (a grayscale PGM)."}, 1, {}},
        {"P7 file as the first CFA frame", sequence({{"cfa_1.pgm", pnm("P7", W, H, 4, 1)}}), RUN,
         {"File cfa_1.pgm holds 4 channels; a CFA frame has one (a grayscale PGM)."}, 1, {}},
        {"P7 file as a later CFA frame", sequence({{"cfa_3.pgm", pnm("P7", W, H, 4, 3)}}), RUN,
         {"File cfa_3.pgm is 24 x 16 with 4 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"PGM file as a true frame", sequence({{"true_2.ppm", pnm("P5", W, H, 1, 2)}}), RUN_TRUE,
         {"File true_2.ppm is 24 x 16 with 1 channel(s); this run needs 24 x 16 with 3."}, 0, {1, 2, 3, 4}},
        {"P7 file as a true frame", sequence({{"true_1.ppm", pnm("P7", W, H, 4, 1)}}), RUN_TRUE,
         {"File true_1.ppm is 24 x 16 with 4 channel(s); this run needs 24 x 16 with 3."}, 0, {1, 2, 3, 4}},
        // A first frame of maxval 65535 starts a 16-bit run (tested with the
        // depths); one of a maxval no frame can have leaves the 8-bit run.
        {"maxval 70000 first", sequence({{"cfa_1.pgm", pnm("P5", W, H, 2, 1, "70000")}}), RUN, {"Format error."}, 0,
         {1, 2, 3, 4}},
        {"maxval 65535 later", sequence({{"cfa_2.pgm", pnm("P5", W, H, 2, 2, "65535")}}), RUN, {"Format error."}, 0,
         {1, 2, 3, 4}},
        {"header with no samples", sequence({{"cfa_2.pgm", "P5\n24 16\n255\n"}}), RUN, {"Reading cfa_2.pgm error."},
         0, {1, 2, 3, 4}},
        // The reader takes a last line cut off by the end of the file as the
        // maxval line; then there are no samples.
        {"header without its last line feed", sequence({{"cfa_2.pgm", "P5\n24 16\n255"}}), RUN,
         {"Reading cfa_2.pgm error."}, 0, {1, 2, 3, 4}},
        {"file one byte short", sequence({{"cfa_3.pgm", cfa(3).substr(0, cfa(3).size() - 1)}}), RUN,
         {"Reading cfa_3.pgm error."}, 0, {1, 2, 3, 4}},
        {"true file one byte short", sequence({{"true_4.ppm", truth(4).substr(0, truth(4).size() - 1)}}), RUN_TRUE,
         {"Reading true_4.ppm error."}, 0, {1, 2, 3, 4}},
        {"width 0", sequence({{"cfa_1.pgm", pnm("P5", 0, H, 1, 1)}}), RUN,
         {"Frame size 0 x 16 of cfa_1.pgm is below 3 x 3."}, 1, {}},
        {"height 0", sequence({{"cfa_1.pgm", pnm("P5", W, 0, 1, 1)}}), RUN,
         {"Frame size 24 x 0 of cfa_1.pgm is below 3 x 3."}, 1, {}},
        {"negative width", sequence({{"cfa_1.pgm", pnm("P5", -24, H, 1, 1)}}), RUN,
         {"Frame size -24 x 16 of cfa_1.pgm is below 3 x 3."}, 1, {}},
        {"negative height", sequence({{"cfa_1.pgm", pnm("P5", W, -1, 1, 1)}}), RUN,
         {"Frame size 24 x -1 of cfa_1.pgm is below 3 x 3."}, 1, {}},
        {"2 x 2 frame", sequence({{"cfa_1.pgm", pnm("P5", 2, 2, 1, 1)}}), RUN,
         {"Frame size 2 x 2 of cfa_1.pgm is below 3 x 3."}, 1, {}},
        {"width 2147483647", sequence({{"cfa_1.pgm", pnm("P5", 2147483647, 3, 1, 1)}}), RUN,
         {"Frame size " + big + " x 3 of cfa_1.pgm is too large."}, 1, {}},
        {"height 2147483647", sequence({{"cfa_1.pgm", pnm("P5", 3, 2147483647, 1, 1)}}), RUN,
         {"Frame size 3 x " + big + " of cfa_1.pgm is too large."}, 1, {}},
        {"both 2147483647", sequence({{"cfa_1.pgm", pnm("P5", 2147483647, 2147483647, 1, 1)}}), RUN,
         {"Frame size " + big + " x " + big + " of cfa_1.pgm is too large."}, 1, {}},
        {"65536 x 65536 (more samples than an int counts)", sequence({{"cfa_1.pgm", pnm("P5", 65536, 65536, 1, 1)}}),
         RUN, {"Frame size 65536 x 65536 of cfa_1.pgm is too large."}, 1, {}},
        {"later frame wider", sequence({{"cfa_2.pgm", pnm("P5", W + 2, H, 1, 2)}}), RUN,
         {"File cfa_2.pgm is 26 x 16 with 1 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"later frame smaller", sequence({{"cfa_3.pgm", pnm("P5", W, H - 2, 1, 3)}}), RUN,
         {"File cfa_3.pgm is 24 x 14 with 1 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"later frame 2147483647 wide", sequence({{"cfa_2.pgm", pnm("P5", 2147483647, H, 1, 2)}}), RUN,
         {"File cfa_2.pgm is " + big + " x 16 with 1 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"later frame with zero width", sequence({{"cfa_4.pgm", pnm("P5", 0, H, 1, 4)}}), RUN,
         {"File cfa_4.pgm is 0 x 16 with 1 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"true frame of another size", sequence({{"true_3.ppm", pnm("P6", W, H + 1, 3, 3)}}), RUN_TRUE,
         {"File true_3.ppm is 24 x 17 with 3 channel(s); this run needs 24 x 16 with 3."}, 0, {1, 2, 3, 4}},
        {"blank header line first", sequence({{"cfa_1.pgm", "P5\n\n" + cfa(1).substr(3)}}), RUN,
         {"PGM file cfa_1.pgm header error."}, 1, {}},
        {"blank header line later", sequence({{"cfa_2.pgm", "\n" + cfa(2)}}), RUN,
         {"PGM file cfa_2.pgm header error."}, 0, {1, 2, 3, 4}},
        // A comment line of 254 characters and its line feed fit one read; a
        // longer one continues as a header line of its own.
        {"254-character comment", sequence({{"cfa_1.pgm", comment(254) + cfa(1)}}), RUN, {}, 0, {1, 2, 3, 4}},
        {"300-character comment", sequence({{"cfa_1.pgm", comment(300) + cfa(1)}}), RUN,
         {"PGM file cfa_1.pgm header error."}, 1, {}},
        {"300-character comment later", sequence({{"cfa_2.pgm", "P5\n" + comment(300) + cfa(2).substr(3)}}), RUN,
         {"PGM file cfa_2.pgm header error."}, 0, {1, 2, 3, 4}},
        {"%s in the CFA pattern", sequence(), "'cfa_%s.pgm' 1 4 'out_%d.ppm'",
         {"File-name pattern cfa_%s.pgm cannot be used: " + MISSING_PATTERN + "."}, 1, {}},
        {"%n in the output pattern", sequence(), "'cfa_%d.pgm' 1 4 'out_%n.ppm'",
         {"File-name pattern out_%n.ppm cannot be used: " + MISSING_PATTERN + "."}, 1, {}},
        {"%n in the true-frame pattern", sequence(), RUN + " 'true_%n.ppm'",
         {"File-name pattern true_%n.ppm cannot be used: " + MISSING_PATTERN + "."}, 1, {}},
        {"two conversions", sequence(), "'cfa_%d_%d.pgm' 1 4 'out_%d.ppm'",
         {"File-name pattern cfa_%d_%d.pgm cannot be used: " + TOO_MANY + "."}, 1, {}},
        {"%ld", sequence(), "'cfa_%d.pgm' 1 4 'out_%ld.ppm'",
         {"File-name pattern out_%ld.ppm cannot be used: " + MISSING_PATTERN + "."}, 1, {}},
        {"300-character name", sequence(), "'cfa_%d.pgm' 1 4 '" + long_pattern + "'",
         {"File-name pattern " + long_pattern + " gives names longer than 199 characters."}, 1, {}},
        {"field width 300", sequence(), "'cfa_%d.pgm' 1 4 'out_%300d.ppm'",
         {"File-name pattern out_%300d.ppm gives names longer than 199 characters."}, 1, {}},
        {"first frame number beyond int", sequence(), "'cfa_%d.pgm' 2147483648 2147483651 'out_%d.ppm'",
         {"Frame number 2147483648 is outside the range of int."}, 1, {}},
        {"last frame number beyond int", sequence(), "'cfa_%d.pgm' 1 99999999999999999999 'out_%d.ppm'",
         {"Frame number 99999999999999999999 is outside the range of int."}, 1, {}},
        {"frame number below int", sequence(), "'cfa_%d.pgm' -2147483649 4 'out_%d.ppm'",
         {"Frame number -2147483649 is outside the range of int."}, 1, {}},
        {"output folder that does not exist", sequence(), "'cfa_%d.pgm' 1 4 'no_folder/out_%d.ppm'",
         {"Cannot create file: no_folder/out_1.ppm.", "Cannot create file: no_folder/out_2.ppm.",
          "Cannot create file: no_folder/out_3.ppm.", "Cannot create file: no_folder/out_4.ppm."},
         1, {}},
        {"file-size limit cuts every output short", sequence(), RUN,
         {"Cannot write file: out_1.ppm.", "Cannot write file: out_2.ppm.", "Cannot write file: out_3.ppm.",
          "Cannot write file: out_4.ppm."},
         1, {}, "trap '' XFSZ; ulimit -f 1;"},
        {"first file one byte short", sequence({{"cfa_1.pgm", cfa(1).substr(0, cfa(1).size() - 1)}}), RUN,
         {"Reading cfa_1.pgm error."}, 0, {1, 2, 3, 4}},

        // Frame sizes no file of this size can hold.
        {"six 319-byte files declaring 20000 x 20000", hostile_headers(), "'cfa_%d.pgm' 1 6 'out_%d.ppm'",
         {"File cfa_1.pgm declares 20000 x 20000 samples, more than the limit of 268435456 per frame; "
          "--max-samples N raises it."},
         1, {}},
        {"the same with the limit raised", hostile_headers(), "--max-samples 400000000 'cfa_%d.pgm' 1 6 'out_%d.ppm'",
         {"File cfa_1.pgm declares 20000 x 20000 samples but holds only 319 bytes: it is not a whole frame."}, 1, {}},
        {"PNG declaring 30000 x 30000 with a tiny IDAT", png_sequence({{"cfa_1.png", png_bomb()}}), PNG_RUN,
         {"File cfa_1.png declares 30000 x 30000 samples, more than the limit of 268435456 per frame; "
          "--max-samples N raises it."},
         1, {}},
        {"the same PNG with the limit raised", png_sequence({{"cfa_1.png", png_bomb()}}),
         "--max-samples=2147483647 " + PNG_RUN,
         {"PNG file cfa_1.png declares 30000 x 30000 samples but holds only " +
          std::to_string(idat_bytes(png_bomb())) + " bytes of image data: it is not a whole frame."},
         1, {}},
        // Other chunks hold no samples, however long.
        {"PNG declaring 4096 x 4096 behind 8000 bytes of text", png_sequence({{"cfa_1.png", padded_png_bomb()}}),
         PNG_RUN,
         {"PNG file cfa_1.png declares 4096 x 4096 samples but holds only " +
          std::to_string(idat_bytes(padded_png_bomb())) + " bytes of image data: it is not a whole frame."},
         1, {}},
        {"--max-samples below 9", sequence(), "--max-samples 8 " + RUN,
         {"Option --max-samples takes a number of samples per frame, 9 to 2147483647, not \"8\"."}, 1, {}},

        // Files that begin like a camera raw file (TIFF byte orders) but hold
        // nothing LibRaw can open, first and later.
        {"TIFF header with garbage first", sequence({{"cfa_1.pgm", std::string("II*\0\x08\0\0\0garbage", 15)}}), RUN,
         {raw_refusal("cfa_1.pgm")}, 1, {}},
        {"big-endian TIFF header later", sequence({{"cfa_3.pgm", std::string("MM\0*\0\0\0\x08", 8)}}), RUN,
         {raw_refusal("cfa_3.pgm")}, 0, {1, 2, 3, 4}},

        // PNG frames.
        {"PNG sequence", png_sequence(), PNG_RUN, {}, 0, {1, 2, 3, 4}},
        {"first PNG with a bad CRC in IHDR", png_sequence({{"cfa_1.png", bad_crc_png(1, true)}}), PNG_RUN,
         {"PNG file cfa_1.png is damaged."}, 1, {}},
        // The size is known before the image data is reached: like a first
        // PGM whose samples are broken, the frame is zeros.
        {"first PNG with a bad CRC in IDAT", png_sequence({{"cfa_1.png", bad_crc_png(1)}}), PNG_RUN,
         {"PNG file cfa_1.png is damaged."}, 0, {1, 2, 3, 4}},
        {"later PNG with a bad CRC", png_sequence({{"cfa_3.png", bad_crc_png(3)}}), PNG_RUN,
         {"PNG file cfa_3.png is damaged."}, 0, {1, 2, 3, 4}},
        {"PNG cut after its signature", png_sequence({{"cfa_2.png", gray_png(2).substr(0, 8)}}), PNG_RUN,
         {"Reading cfa_2.png error."}, 0, {1, 2, 3, 4}},
        {"first PNG cut inside its signature", png_sequence({{"cfa_1.png", gray_png(1).substr(0, 5)}}), PNG_RUN,
         {"Reading cfa_1.png error."}, 1, {}},
        {"PNG cut inside its signature later", png_sequence({{"cfa_3.png", gray_png(3).substr(0, 1)}}), PNG_RUN,
         {"Reading cfa_3.png error."}, 0, {1, 2, 3, 4}},
        // Refused as soon as the rows are done, long before the cut.
        {"PNG whose image data goes on for 256 MB of zeros", png_sequence({{"cfa_2.png",
          png_with_tail_of_zeros(2, 256u << 20)}}), PNG_RUN, {"PNG file cfa_2.png is damaged."}, 0, {1, 2, 3, 4}},
        {"palette PNG first", png_sequence({{"cfa_1.png", png(W, H, 8, 3, 1)}}), PNG_RUN,
         {"PNG file cfa_1.png holds an 8-bit palette colour image" + KIND}, 1, {}},
        {"4-bit PNG first", png_sequence({{"cfa_1.png", png(W, H, 4, 0, 1)}}), PNG_RUN,
         {"PNG file cfa_1.png holds a 4-bit grayscale image" + KIND}, 1, {}},
        {"16-bit PNG later", png_sequence({{"cfa_4.png", png(W, H, 16, 0, 4)}}), PNG_RUN,
         {"PNG file cfa_4.png holds a 16-bit grayscale image" + KIND}, 0, {1, 2, 3, 4}},
        {"RGB PNG as a later CFA frame", png_sequence({{"cfa_2.png", png(W, H, 8, 2, 2)}}), PNG_RUN,
         {"File cfa_2.png is 24 x 16 with 3 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},

        // CFA frames on standard input.
        {"empty stream", {{"stream.pgm", ""}}, STREAM_RUN, {"Please input at least 4 frames!"}, 1, {}, FROM_STREAM},
        {"stream of two frames", stream(1, 2), STREAM_RUN, {"Please input at least 4 frames!"}, 1, {}, FROM_STREAM},
        {"stream of two frames to standard output", stream(1, 2), "- 1 9 -", {"Please input at least 4 frames!"}, 1,
         {}, FROM_STREAM, true},
        {"stream cut inside the first header", {{"stream.pgm", "P5\n24"}}, STREAM_RUN,
         {"PGM file standard input header error."}, 1, {}, FROM_STREAM},
        {"stream cut inside a later header", stream(1, 4, "P5\n24 1"), STREAM_RUN,
         {"PGM file standard input header error."}, 0, {1, 2, 3, 4}, FROM_STREAM},
        {"stream cut inside a frame", stream(1, 4, cfa(5).substr(0, 50)), STREAM_RUN,
         {"Reading standard input error."}, 0, {1, 2, 3, 4, 5}, FROM_STREAM},
        {"stream of a PPM first", {{"stream.pgm", truth(1) + cfa(2) + cfa(3) + cfa(4)}}, STREAM_RUN,
         {"File standard input holds 3 channels; a CFA frame has one (a grayscale PGM)."}, 1, {}, FROM_STREAM},
        {"stream with maxval 70000 first", {{"stream.pgm", pnm("P5", W, H, 2, 1, "70000")}}, STREAM_RUN,
         {"Format error."}, 1, {}, FROM_STREAM},
        {"stream of one 16-bit frame", {{"stream.pgm", pnm("P5", W, H, 2, 1, "65535")}}, STREAM_RUN,
         {"Please input at least 4 frames!"}, 1, {}, FROM_STREAM},
        // Passed over like a frame of another size: the previous one stands in.
        {"stream with maxval 65535 later", stream(1, 4, pnm("P5", W, H, 2, 5, "65535") + cfa(6)), STREAM_RUN,
         {"Format error."}, 0, {1, 2, 3, 4, 5, 6}, FROM_STREAM},
        // A header no frame can have ends the input: passing over what it
        // declares would eat the frames after it.
        {"stream with a later frame 2147483647 wide", stream(1, 4, pnm("P5", 2147483647, H, 1, 5) + cfa(6)),
         STREAM_RUN, {impossible_header(big + " x 16", 1, 255)}, 1, {1, 2, 3, 4}, FROM_STREAM},
        {"stream with an impossible header before the fourth frame", stream(1, 3, "P5\n-10 -10\n255\n" + cfa(4)),
         STREAM_RUN, {impossible_header("-10 x -10", 1, 255), "Please input at least 4 frames!"}, 1, {},
         FROM_STREAM},
        // Samples are read as they come: a header alone costs no memory.
        {"stream of a 16384 x 16384 header alone", {{"stream.pgm", "P5\n16384 16384\n65535\n"}}, "- 1 99 -",
         {"Reading standard input error.", "Please input at least 4 frames!"}, 1, {}, FROM_STREAM, true},
        {"stream of a 16384 x 16384 frame cut short", {{"stream.pgm", "P5\n16384 16384\n255\n" + samples(5000, 1)}},
         STREAM_RUN, {"Reading standard input error.", "Please input at least 4 frames!"}, 1, {}, FROM_STREAM},
        {"standard input is a directory", {}, "- 1 99 -", {"Standard input is a directory, not a stream of PGM frames."},
         1, {}, "mkdir somedir; exec < somedir;", true},
        {"stream with a later frame passed over", stream(1, 2, pnm("P5", W + 2, H, 1, 3) + cfa(4) + cfa(5)),
         STREAM_RUN, {"File standard input is 26 x 16 with 1 channel(s); this run needs 24 x 16 with 1."}, 0,
         {1, 2, 3, 4, 5}, FROM_STREAM},

        // Frames on standard output.
        {"broken output pipe", big_frames(), "'big_%d.pgm' 1 4 -",
         {"corvane: write error on standard output: Broken pipe"}, 1, {},
         "mkfifo pipe; head -c 100 pipe > /dev/null & exec > pipe;", true},
        {"true frames from standard input", sequence(), RUN + " -",
         {"True frames cannot come from standard input (-): name them with a file pattern."}, 1, {}},
    };
}

// TIFF frames (in a build with libtiff): CFA frames are told by their first
// bytes, whatever their names.
std::vector<BadInput> tiff_bad_inputs()
{
    return {
        {"TIFF sequence", sequence({{"cfa_1.pgm", tiff_bytes(tiff_frame(), 1)}, {"cfa_2.pgm", tiff_bytes(tiff_frame(), 2)},
                                    {"cfa_3.pgm", tiff_bytes(tiff_frame(), 3)}, {"cfa_4.pgm", tiff_bytes(tiff_frame(), 4)},
                                    {"true_2.ppm", tiff_bytes(tiff_frame(8, 3), 2)}}),
         RUN_TRUE, {}, 0, {1, 2, 3, 4}},
        {"palette TIFF first", sequence({{"cfa_1.pgm", tiff_bytes([] { TiffFile f = tiff_frame(); f.photometric = PHOTOMETRIC_PALETTE; return f; }())}}),
         RUN, {"TIFF file cfa_1.pgm holds a palette colour image" + TIFF_KIND}, 1, {}},
        {"32-bit TIFF later", sequence({{"cfa_3.pgm", tiff_bytes(tiff_frame(32))}}), RUN,
         {"TIFF file cfa_3.pgm holds a 32-bit grayscale image" + TIFF_KIND}, 0, {1, 2, 3, 4}},
        {"4-bit TIFF first", sequence({{"cfa_1.pgm", tiff_bytes(tiff_frame(4))}}), RUN,
         {"TIFF file cfa_1.pgm holds a 4-bit grayscale image" + TIFF_KIND}, 1, {}},
        {"floating-point TIFF first", sequence({{"cfa_1.pgm", tiff_bytes([] { TiffFile f = tiff_frame(32); f.format = SAMPLEFORMAT_IEEEFP; return f; }())}}),
         RUN, {"TIFF file cfa_1.pgm holds 32-bit floating-point samples" + TIFF_KIND}, 1, {}},
        {"signed TIFF later", sequence({{"cfa_2.pgm", tiff_bytes([] { TiffFile f = tiff_frame(16); f.format = SAMPLEFORMAT_INT; return f; }())}}),
         RUN, {"TIFF file cfa_2.pgm holds 16-bit signed integer samples" + TIFF_KIND}, 0, {1, 2, 3, 4}},
        {"RGB TIFF in separate planes as a true frame", sequence({{"true_3.ppm", tiff_bytes([] { TiffFile f = tiff_frame(8, 3); f.planar = PLANARCONFIG_SEPARATE; return f; }())}}),
         RUN_TRUE, {"TIFF file true_3.ppm holds an RGB image in separate planes" + TIFF_KIND}, 0, {1, 2, 3, 4}},
        {"RGB TIFF as the first CFA frame", sequence({{"cfa_1.pgm", tiff_bytes(tiff_frame(8, 3))}}), RUN,
         {"File cfa_1.pgm holds 3 channels; a CFA frame has one (a grayscale PGM)."}, 1, {}},
        {"grayscale TIFF as a true frame", sequence({{"true_2.ppm", tiff_bytes(tiff_frame())}}), RUN_TRUE,
         {"File true_2.ppm is 24 x 16 with 1 channel(s); this run needs 24 x 16 with 3."}, 0, {1, 2, 3, 4}},
        {"TIFF of another size later", sequence({{"cfa_3.pgm", tiff_bytes([] { TiffFile f = tiff_frame(); f.width = W + 2; return f; }())}}),
         RUN, {"File cfa_3.pgm is 26 x 16 with 1 channel(s); this run needs 24 x 16 with 1."}, 0, {1, 2, 3, 4}},
        {"16-bit TIFF in a run at 255", sequence({{"cfa_2.pgm", tiff_bytes(tiff_frame(16))}}), RUN,
         {"File cfa_2.pgm has maxval 65535; this run needs 255."}, 0, {1, 2, 3, 4}},
        {"TIFF with a damaged Deflate strip later", sequence({{"cfa_2.pgm", damaged_deflate_tiff()}}), RUN,
         {tiff_words("cfa_2.pgm", damaged_deflate_tiff())}, 0, {1, 2, 3, 4}},
        {"TIFF whose strip lies past its end, first", sequence({{"cfa_1.pgm", strip_past_end_tiff()}}), RUN,
         {tiff_words("cfa_1.pgm", strip_past_end_tiff())}, 0, {1, 2, 3, 4}},
        {"TIFF whose strip lies past its end, later", sequence({{"cfa_4.pgm", strip_past_end_tiff()}}), RUN,
         {tiff_words("cfa_4.pgm", strip_past_end_tiff())}, 0, {1, 2, 3, 4}},
        {"TIFF of a few hundred bytes declaring 15000 x 15000", sequence({{"cfa_1.pgm", tiff_bomb()}}), RUN,
         {"File cfa_1.pgm declares 15000 x 15000 samples but holds only " + std::to_string(tiff_bomb().size()) +
          " bytes: it is not a whole frame."}, 1, {}},
    };
}

// Puts every line in brackets on its own line, so that a trailing space or a missing message can
// be seen in the failure text.
std::string describe(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines)
        s += "\n  [" + l + "]";
    return s;
}

// Adds nothing to ScratchTest; it gives these tests one suite name and access to `dir` and path().
class BadInputTable : public ScratchTest {};

TEST_F(BadInputTable, EachCaseIsReportedAndNothingCrashes)
{
    std::vector<BadInput> cases = bad_inputs();
    if (tiff_support_built())
        for (BadInput &c : tiff_bad_inputs())
            cases.push_back(std::move(c));
    for (const BadInput &c : cases) {
        SCOPED_TRACE(c.what);
        std::string work = path("case");
        std::filesystem::create_directory(work);
        for (const File &f : c.files)
            write_file(work + "/" + f.name, f.bytes);

        ToolRun o = run_in(work, c.args, c.prefix);
        EXPECT_EQ(o.signal, 0);
        // The stream that carries no report carries nothing.
        EXPECT_EQ(c.on_stderr ? o.output : o.errors, c.on_stderr ? "" : c.errors);
        const std::string &report = c.on_stderr ? o.errors : o.output;
        EXPECT_EQ(o.status, c.status) << report;
        std::vector<std::string> messages = message_lines(report);
        EXPECT_EQ(messages, c.messages) << "got:" << describe(messages) << "\nwant:" << describe(c.messages);
        EXPECT_EQ(written_frames(work), c.written);
        // A frame left behind is whole.
        for (int n : c.written)
            EXPECT_EQ(std::filesystem::file_size(work + "/out_" + std::to_string(n) + ".ppm"),
                      (std::uintmax_t)(std::string("P6\n 24 16\n255\n").size() + 3 * W * H))
                << "frame " << n;
        std::filesystem::remove_all(work);
    }
}

// The accepting side of the length check whose refusals are the rows "300-character name" and
// "field width 300". The names begin with b, which written_frames() does not look for, so each
// file is checked by name. The 192 in that check is the 199 - 7 of the pattern, and the two have
// to change together.
TEST_F(BadInputTable, NamesOf199CharactersAreWritten)
{
    // 199 characters with the frame number: "b...b_N.ppm".
    const std::string pattern = std::string(199 - 7, 'b') + "_%d.ppm";
    for (const File &f : sequence())
        write_file(path(f.name), f.bytes);
    ToolRun o = run_in(dir, "'cfa_%d.pgm' 1 4 '" + pattern + "'");
    EXPECT_EQ(o.status, 0);
    for (int n = 1; n <= 4; n++)
        EXPECT_TRUE(file_exists(path(std::string(192, 'b') + "_" + std::to_string(n) + ".ppm"))) << n;
}

// The last frame number is the largest int, so a loop that counts in int and steps once past its
// end, or code that computes a following frame number, would overflow here. True frames are
// included so that the measuring pass meets the same numbers.
TEST_F(BadInputTable, FrameNumbersUpToIntMaxAreNamedAndWritten)
{
    // k goes no further than 3, so 2147483644 + k ends at 2147483647 and does not overflow in the
    // test itself.
    for (int k = 0; k < 4; k++) {
        write_file(path("cfa_" + std::to_string(2147483644 + k) + ".pgm"), cfa(k + 1));
        write_file(path("true_" + std::to_string(2147483644 + k) + ".ppm"), truth(k + 1));
    }
    ToolRun o = run_in(dir, "'cfa_%d.pgm' 2147483644 2147483647 'out_%d.ppm' 'true_%d.ppm'");
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(message_lines(o.output), std::vector<std::string>{});
    EXPECT_EQ(written_frames(dir), (std::vector<int>{2147483644, 2147483645, 2147483646, 2147483647}));
    // The PSNR line of the last frame shows that it was measured too, not just written.
    // message_lines() drops that line, so the raw output is searched.
    EXPECT_NE(o.output.find(" The 2147483647 th frame: PSNR_R = "), std::string::npos) << o.output;
}

// The frame numbers are arguments that begin with a dash, so this also checks that they are not
// taken for options. The lowest number is the smallest int, whose name needs a sign and ten
// digits.
TEST_F(BadInputTable, NegativeFrameNumbersAreNamedWithTheirSign)
{
    // The sum is done in long long because 2147483648, before the sign is applied, does not fit in
    // an int.
    for (int k = 0; k < 4; k++)
        write_file(path("cfa_" + std::to_string(-2147483648LL + k) + ".pgm"), cfa(k + 1));
    ToolRun o = run_in(dir, "'cfa_%d.pgm' -2147483648 -2147483645 'out_%d.ppm'");
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.status, 0) << o.output;
    // The smallest int is written as -2147483647 - 1 so that the whole expression stays of type
    // int.
    EXPECT_EQ(written_frames(dir), (std::vector<int>{-2147483647 - 1, -2147483647, -2147483646, -2147483645}));
}

// Every write to /dev/full fails as if the disk were full. The file-size row expects a failed
// output file to be gone afterwards; here the output is a device node, which must stay.
TEST_F(BadInputTable, FullDeviceIsReportedAndNeverRemoved)
{
    struct stat before;
    // The device is specific to some systems. Without a character device of that name the test is
    // skipped, since the tool would otherwise try to create an ordinary file there.
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode))
        GTEST_SKIP() << "no /dev/full here";
    for (const File &f : sequence())
        write_file(path(f.name), f.bytes);
    ToolRun o = run_in(dir, "'cfa_%d.pgm' 1 4 /dev/full");
    EXPECT_EQ(o.errors, "");
    EXPECT_EQ(o.status, 1);
    // The pattern has no conversion, so all four frames go to the same name and the same message
    // comes four times.
    EXPECT_EQ(message_lines(o.output),
              std::vector<std::string>(4, "Cannot write file: /dev/full."));
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The same device number as before, so the node was not replaced by a different device.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// Broken frames of every kind in one run, measured: two runs give the same
// output files and the same report, the time aside.
TEST_F(BadInputTable, TwoRunsOverTheSameInputsGiveTheSameBytes)
{
    // Seven frames are run. Numbers 5 and 7 are added here, and frame 6 has neither a CFA nor a
    // true file, which is where its two "Cannot open file" messages come from. cfa_2 is cut inside
    // its samples, and cfa_7 has a maxval this 8-bit run does not take.
    std::vector<File> files = sequence({{"cfa_2.pgm", cfa(2).substr(0, 100)},
                                        {"cfa_3.pgm", pnm("P5", W + 2, H, 1, 3)},
                                        {"true_2.ppm", pnm("P5", W, H, 1, 2)},
                                        {"cfa_5.pgm", cfa(5)},
                                        {"true_5.ppm", truth(5)},
                                        {"cfa_7.pgm", pnm("P5", W, H, 2, 7, "65535")},
                                        {"true_7.ppm", truth(7)}},
                                       {"true_4.ppm"});
    std::vector<std::string> outputs[2];
    std::string reports[2];
    for (int run = 0; run < 2; run++) {
        // Each run gets its own folder, so the second cannot pick up or overwrite output of the
        // first. Names inside the folder are relative, which keeps the folder out of the reports
        // being compared.
        std::string work = path("run" + std::to_string(run));
        std::filesystem::create_directory(work);
        for (const File &f : files)
            write_file(work + "/" + f.name, f.bytes);
        ToolRun o = run_in(work, "'cfa_%d.pgm' 1 7 'out_%d.ppm' 'true_%d.ppm'");
        EXPECT_EQ(o.errors, "");
        EXPECT_EQ(o.status, 0) << o.output;
        reports[run] = mask_time(o.output);
        for (int n = 1; n <= 7; n++)
            outputs[run].push_back(read_file(work + "/out_" + std::to_string(n) + ".ppm"));
    }
    // The order is part of the check. CFA frames are read ahead of the measuring: cfa_6 is
    // reported before true_2, and the format error of cfa_7 before true_4.
    EXPECT_EQ(message_lines(reports[0]),
              (std::vector<std::string>{"Reading cfa_2.pgm error.",
                                        "File cfa_3.pgm is 26 x 16 with 1 channel(s); this run needs 24 x 16 with 1.",
                                        "Cannot open file: cfa_6.pgm.",
                                        "File true_2.ppm is 24 x 16 with 1 channel(s); this run needs 24 x 16 with 3.",
                                        "Format error.",
                                        "Cannot open file: true_4.ppm.", "Cannot open file: true_6.ppm."}));
    EXPECT_EQ(reports[0], reports[1]);
    for (int n = 0; n < 7; n++) {
        // Comparing sizes first matters because two files that are both empty or cut short in the
        // same way would count as equal below.
        EXPECT_EQ(outputs[0][n].size(), std::string("P6\n 24 16\n255\n").size() + 3 * W * H) << n + 1;
        // Compared inside EXPECT_TRUE so that a difference prints the frame number and not two
        // blocks of binary data.
        EXPECT_TRUE(outputs[0][n] == outputs[1][n]) << "frame " << n + 1;
    }
}

// Whole runs, refinement included, on the smallest frames and on odd sizes,
// long enough for the window to fill and slide, with one thread and with
// three: under the sanitizers these catch any access past a plane's edge.
TEST_F(BadInputTable, SmallAndOddFrameSizesRunClean)
{
    // `frames` is the number of frames in the sequence, and the tool needs at least 4.
    struct Size { int width, height, frames; };
    // Starts at 3 x 3 with 4 frames, the smallest size and the shortest run the tool accepts. The
    // other sizes mix odd and even sides, wide and tall.
    const Size sizes[] = {{3, 3, 4}, {4, 3, 5}, {3, 8, 10}, {5, 5, 6}, {6, 6, 10}, {7, 7, 10},
                          {8, 6, 11}, {9, 11, 10}, {13, 7, 10}, {12, 12, 12}, {17, 10, 10}};
    for (const Size &z : sizes) {
        std::string what = std::to_string(z.width) + " x " + std::to_string(z.height) + ", " +
                           std::to_string(z.frames) + " frames";
        SCOPED_TRACE(what);
        std::string work = path("size");
        std::filesystem::create_directory(work);
        // ASSERT leaves the whole test at once, since without input every check below would fail
        // for the wrong reason.
        ASSERT_TRUE(make_sequence(work, z.width, z.height, z.frames));
        std::vector<int> all;
        for (int n = 1; n <= z.frames; n++)
            all.push_back(n);
        std::string header = "P6\n " + std::to_string(z.width) + " " + std::to_string(z.height) + "\n255\n";
        std::vector<std::string> frames[2];
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " thread(s)");
            // Input names have three digits (cfa_001.pgm) and output names none, so
            // written_frames() sees plain numbers.
            ToolRun o = run_in(work, "-j " + std::to_string(threads) + " 'cfa_%03d.pgm' 1 " +
                                         std::to_string(z.frames) + " 'out_%d.ppm' 'true_%03d.ppm'");
            EXPECT_EQ(o.signal, 0);
            EXPECT_EQ(o.errors, "");
            EXPECT_EQ(o.status, 0) << o.output;
            EXPECT_EQ(message_lines(o.output), std::vector<std::string>{});
            EXPECT_EQ(written_frames(work), all);
            for (int n : all) {
                std::string name = work + "/out_" + std::to_string(n) + ".ppm";
                // The index is 0 for the run with one thread and 1 for the run with three.
                frames[threads > 1].push_back(read_file(name));
                // The header depends on the size: for 3 x 3 it is 12 bytes, and with 27 bytes of
                // samples the file has 39.
                EXPECT_EQ(frames[threads > 1].back().size(), header.size() + 3 * (size_t)z.width * z.height)
                    << "frame " << n;
                // The second run writes to the same folder. Deleting the frames here means that
                // whatever it finds at the end was written by itself and is not left over from the
                // first run.
                std::remove(name.c_str());
            }
        }
        // The output must not depend on how the work is divided among threads, so the frames have
        // to agree byte for byte.
        EXPECT_TRUE(frames[0] == frames[1]) << "one and three threads differ";
        // The next size uses the same folder name, and frames left over from a longer sequence
        // would otherwise mix with a shorter one.
        std::filesystem::remove_all(work);
    }
}

}  // namespace
