/*
 * Reads binary PNM frames into buffers the caller owns and writes RGB frames as PPM, for named
 * files and for open streams. Both kinds of input go through one header parser, which must leave
 * the stream exactly at the first sample because the sample readers start wherever it stands.
 * Named files are checked against the wanted size, channels and maxval before any sample is
 * stored. On a stream the caller reads a header first, then reads or skips exactly that frame's
 * samples, or the next header is looked for in the wrong place. The named writers wrap the stream
 * writers in an OutputFile.
 */
#include "imageio/pnm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/output_file.h"

int skip_comment_lines(char line[PNM_LINE_SIZE], std::FILE *stream)
{
    do {
        if (!std::fgets(line, PNM_LINE_SIZE, stream))
            return -1;
    } while (line[0] == '#');
    return 0;
}

// The four outputs are set together at the end, so a failed parse leaves the caller's values as
// they were.
int read_pnm_header(std::FILE *in, int *width, int *height, int *maxval, int *channels)
{
    char line[PNM_LINE_SIZE];
    if (skip_comment_lines(line, in) != 0)
        return -10;

    int ch;
    // The channel count is settled now because the multi-line layout reuses `line` for the
    // numbers. P7 is taken as four channels with the same plain numeric header as the others.
    if (std::strncmp(line, "P5", 2) == 0)
        ch = 1;
    else if (std::strncmp(line, "P6", 2) == 0)
        ch = 3;
    else if (std::strncmp(line, "P7", 2) == 0)
        ch = 4;
    else
        return -1;

    // No range is checked here: zero, negative or huge numbers parse, and refusing them is left to
    // the callers.
    int w, h, m;
    // "P6\n" has 3 characters and selects the multi-line layout; "P6 640 480 255\n" is longer and
    // carries its numbers itself. A space after a lone magic makes 4 characters, so that header is
    // refused.
    if (std::strlen(line) < 4) {
        // Multi-line layout: magic alone, then "width height", then maxval.
        if (skip_comment_lines(line, in) != 0)
            return -10;
        if (std::sscanf(line, "%d %d", &w, &h) < 2)
            return -1;
        if (skip_comment_lines(line, in) != 0)
            return -10;
        if (std::sscanf(line, "%d", &m) < 1)
            return -1;
    } else {
        // One-line layout: all three numbers after the two magic characters.
        if (std::sscanf(line + 2, "%d %d %d", &w, &h, &m) < 3)
            return -1;
    }
    *width = w;
    *height = h;
    *maxval = m;
    *channels = ch;
    // The last line read ended with the maxval, and no comment is looked for after it: a first
    // sample byte of 35 is '#' and would be swallowed as text.
    return 0;
}

namespace {

// Opens a frame and reads its header into `st`: the stream at the first
// sample when the file has `maxval` and the size and channel count `st`
// wants; otherwise null, with what was wrong in `st`.
std::FILE *open_frame(const char *name, PnmStatus &st, int maxval)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        st.error = PnmError::open;
        return nullptr;
    }
    // `st.error` has to come in as none, since only failures set it and the test below takes none
    // as success. A wrong maxval is reported ahead of a wrong size.
    if (read_pnm_header(f, &st.width, &st.height, &st.maxval, &st.channels) != 0)
        st.error = PnmError::header;
    else if (st.maxval != maxval)
        st.error = PnmError::maxval;
    else if (st.width != st.want_width || st.height != st.want_height || st.channels != st.want_channels)
        // The buffer was sized from the first frame; a file of another size
        // or kind would be stored past it or into the wrong channel.
        st.error = PnmError::size;
    if (st.error == PnmError::none)
        return f;
    std::fclose(f);
    return nullptr;
}

// A size of zero or below holds no samples (and must not wrap into a huge
// count).
std::size_t sample_count(int width, int height, int channels)
{
    // Each factor is widened before multiplying: 40000 x 40000 x 3 is 4,800,000,000, which does
    // not fit an int.
    return width > 0 && height > 0 && channels > 0
               ? (std::size_t)width * (std::size_t)height * (std::size_t)channels
               : 0;
}

}  // namespace

PnmStatus read_pnm(const char *name, std::uint8_t *samples, int channels, int width, int height)
{
    PnmStatus st{PnmError::none, 0, 0, 0, width, height, channels};
    std::FILE *f = open_frame(name, st, 255);
    if (!f)
        return st;
    // One byte per sample holds here because open_frame accepted maxval 255 only.
    const std::size_t count = sample_count(width, height, channels);
    if (count > 0 && std::fread(samples, 1, count, f) != count)
        st.error = PnmError::truncated;
    std::fclose(f);
    return st;
}

PnmStatus probe_pnm(const char *name)
{
    PnmStatus st{PnmError::none, 0, 0, 0, 0, 0, 0};
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        st.error = PnmError::open;
        return st;
    }
    int maxval;
    if (read_pnm_header(f, &st.width, &st.height, &maxval, &st.channels) != 0)
        st.error = PnmError::header;
    else
        st.maxval = maxval;
    std::fclose(f);
    return st;
}

namespace {

// Samples of 1 or 2 bytes (most significant first) into 16 bits; whether one
// exceeds `maxval`.
bool widen_samples(const std::uint8_t *bytes, std::size_t count, int maxval, std::uint16_t *samples)
{
    bool above = false;
    if (maxval > 255) {
        for (std::size_t i = 0; i < count; i++) {
            // The bytes 0x12 0x34 give 0x1234, or 4660, whatever the byte order of the machine.
            samples[i] = (std::uint16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            // The flag accumulates without leaving the loop, so the whole chunk is stored even
            // when a sample is too large.
            above |= samples[i] > maxval;
        }
    } else {
        for (std::size_t i = 0; i < count; i++) {
            samples[i] = bytes[i];
            above |= samples[i] > maxval;
        }
    }
    return above;
}

}  // namespace

PnmStatus read_pnm16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                     int maxval)
{
    PnmStatus st{PnmError::none, 0, 0, 0, width, height, channels};
    st.want_maxval = maxval;
    std::FILE *f = open_frame(name, st, maxval);
    if (!f)
        return st;
    const std::size_t count = sample_count(width, height, channels);
    // Checked whole before anything is stored (a sample above the
    // maxval refuses the frame), then read again into place: a chunk of
    // memory instead of a copy of the frame.
    const long samples_at = std::ftell(f);
    const std::size_t size = pnm_sample_bytes(maxval);
    std::uint8_t bytes[8192];
    // Sized for one-byte samples, where a chunk holds 8192 of them; two-byte samples fill only
    // 4096 entries.
    std::uint16_t wide[8192];
    std::size_t whole = 0;
    bool above = false;
    for (std::size_t left = count; left > 0 && !above;) {
        const std::size_t n = left < sizeof bytes / size ? left : sizeof bytes / size;
        // Dividing by the sample size drops the odd byte of a sample cut in half.
        const std::size_t got = std::fread(bytes, 1, n * size, f) / size;
        above = widen_samples(bytes, got, maxval, wide);
        whole += got;
        left -= got;
        if (got < n)
            break;
    }
    // A sample above the maxval takes precedence over a cut. Going back needs a seekable file, so
    // a named pipe ends as truncated with nothing stored; a successful seek also clears the
    // end-of-file state the first pass may have set.
    if (above) {
        st.error = PnmError::sample;
    } else if (samples_at < 0 || std::fseek(f, samples_at, SEEK_SET) != 0) {
        st.error = PnmError::truncated;
    } else {
        // Only the `whole` samples the first pass found are read again, so a cut file still
        // delivers its leading part.
        for (std::size_t done = 0; done < whole;) {
            const std::size_t n = whole - done < sizeof bytes / size ? whole - done : sizeof bytes / size;
            const std::size_t got = std::fread(bytes, 1, n * size, f) / size;
            widen_samples(bytes, got, maxval, samples + done);
            done += got;
            if (got < n)
                break;
        }
        if (whole != count)
            st.error = PnmError::truncated;
    }
    std::fclose(f);
    return st;
}

PnmStatus read_pnm_stream_header(std::FILE *in)
{
    PnmStatus st{PnmError::none, 0, 0, 0, 0, 0, 0};
    // One byte is peeked at and put back, which tells a stream with no further frame from one cut
    // inside a header. Even a stray newline after the last frame counts as the start of a header.
    int next = std::getc(in);
    if (next == EOF) {
        st.error = PnmError::end;
        return st;
    }
    std::ungetc(next, in);
    if (read_pnm_header(in, &st.width, &st.height, &st.maxval, &st.channels) != 0)
        st.error = PnmError::header;
    else if (!pnm_maxval_valid(st.maxval))
        st.error = PnmError::maxval;
    return st;
}

bool read_pnm_stream_samples16(std::FILE *in, std::uint16_t *samples, std::size_t count, int maxval,
                               bool *above)
{
    const std::size_t size = pnm_sample_bytes(maxval);
    std::uint8_t bytes[4096];
    *above = false;
    // A pipe cannot be rewound, so unlike read_pnm16 this stores in a single pass and reports
    // `above` afterwards.
    while (count > 0) {
        const std::size_t n = count < sizeof bytes / size ? count : sizeof bytes / size;
        const std::size_t got = std::fread(bytes, 1, n * size, in) / size;
        *above |= widen_samples(bytes, got, maxval, samples);
        samples += got;
        count -= got;
        if (got < n)
            return false;
    }
    return true;
}

// `count` is both samples and bytes, so this suits a maxval up to 255; above that the frame has
// twice as many bytes and the rest would be taken for the next header.
bool read_pnm_stream_samples(std::FILE *in, std::uint8_t *samples, std::size_t count)
{
    return std::fread(samples, 1, count, in) == count;
}

bool skip_pnm_stream_samples(std::FILE *in, std::size_t count)
{
    char buffer[4096];
    // Reads and discards, as a pipe cannot seek. `count` is in bytes: a 2 x 2 RGB frame at maxval
    // 65535 takes 2 * 2 * 3 * 2 = 24.
    while (count > 0) {
        const std::size_t n = count < sizeof buffer ? count : sizeof buffer;
        if (std::fread(buffer, 1, n, in) != n)
            return false;
        count -= n;
    }
    return true;
}

bool write_ppm_stream(std::FILE *out, const std::uint8_t *rgb, std::size_t stride, int width,
                      int height)
{
    bool ok = std::fprintf(out, "P6\n %d %d\n%d\n", width, height, 255) > 0;
    // Padding between rows is left out: with width 2 and stride 8, bytes 0-5 and then 8-13 are
    // written.
    const std::size_t row = (std::size_t)width * 3;
    for (int r = 0; ok && r < height; r++)
        ok = std::fwrite(rgb + (std::size_t)r * stride, 1, row, out) == row;
    return ok && !std::ferror(out);
}

bool write_ppm16_stream(std::FILE *out, const std::uint16_t *rgb, std::size_t stride, int width,
                        int height, int maxval)
{
    bool ok = std::fprintf(out, "P6\n %d %d\n%d\n", width, height, maxval) > 0;
    // `row` counts samples, not bytes; the buffer holds one encoded row and is reused for each.
    const std::size_t size = pnm_sample_bytes(maxval), row = (std::size_t)width * 3;
    std::vector<std::uint8_t> bytes(row * size);
    for (int r = 0; ok && r < height; r++) {
        // `stride` is in bytes, so the step is taken on a byte pointer; it must keep rows aligned
        // for 16-bit access.
        const std::uint16_t *in = (const std::uint16_t *)((const std::uint8_t *)rgb + (std::size_t)r * stride);
        for (std::size_t i = 0; i < row; i++) {
            if (size == 2) {
                bytes[2 * i] = (std::uint8_t)(in[i] >> 8);
                bytes[2 * i + 1] = (std::uint8_t)in[i];
            } else {
                // Samples are not compared with the maxval, so the caller must keep them within
                // it: 300 would be written as 44.
                bytes[i] = (std::uint8_t)in[i];
            }
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    return ok && !std::ferror(out);
}

WriteError write_ppm16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width,
                       int height, int maxval)
{
    OutputFile out;
    if (!open_output(name, &out))
        return WriteError::create;
    const bool ok = write_ppm16_stream(out.stream, rgb, stride, width, height, maxval);
    // The output is closed after a failed write too, with `ok` telling close_output which case it
    // is; its result decides what is returned.
    return close_output(&out, ok) ? WriteError::none : WriteError::write;
}

WriteError write_ppm(const char *name, const std::uint8_t *rgb, std::size_t stride, int width,
                     int height)
{
    OutputFile out;
    if (!open_output(name, &out))
        return WriteError::create;
    const bool ok = write_ppm_stream(out.stream, rgb, stride, width, height);
    return close_output(&out, ok) ? WriteError::none : WriteError::write;
}
