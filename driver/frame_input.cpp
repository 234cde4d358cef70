// Frame input from files: telling PNM, PNG, TIFF and camera raw files apart
// by their first bytes (and a TIFF from a camera raw file built on TIFF by
// its tags), reading CFA and true frames of either sample type, the
// first frame's probe and the size guard.
#include "driver/frame_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "driver/messages.h"
#include "imageio/file_start.h"
#include "imageio/png.h"
#include "imageio/tiff.h"

const char STANDARD_INPUT[] = "standard input";

namespace {

// A file cut inside the PNG signature is a PNG that ends early, not a PGM
// with a broken header.
bool reads_as_png(const char *name)
{
    return is_png_file(name) || is_cut_png_signature(name);
}

// The readers by sample type: 8-bit samples are read at maxval 255.
PnmStatus read_pnm_as(const char *name, std::uint8_t *s, int channels, int width, int height, int)
{
    return read_pnm(name, s, channels, width, height);
}

PnmStatus read_pnm_as(const char *name, std::uint16_t *s, int channels, int width, int height, int maxval)
{
    return read_pnm16(name, s, channels, width, height, maxval);
}

PngStatus read_png_as(const char *name, std::uint8_t *s, int channels, int width, int height, int)
{
    return read_png(name, s, channels, width, height);
}

PngStatus read_png_as(const char *name, std::uint16_t *s, int channels, int width, int height, int maxval)
{
    return read_png16(name, s, channels, width, height, maxval);
}

TiffStatus read_tiff_as(const char *name, std::uint8_t *s, int channels, int width, int height, int)
{
    return read_tiff(name, s, channels, width, height);
}

TiffStatus read_tiff_as(const char *name, std::uint16_t *s, int channels, int width, int height, int maxval)
{
    return read_tiff16(name, s, channels, width, height, maxval);
}

// One frame file into `samples`, PNG, TIFF or PNM by its first bytes;
// returns whether a message was printed.  A camera raw file built on TIFF
// goes to the PNM reader, which refuses it as it always has.
template <typename T>
bool read_samples(const char *name, T *samples, int channels, int width, int height, int maxval)
{
    if (is_tiff_file(name)) {
        const TiffStatus st = read_tiff_as(name, samples, channels, width, height, maxval);
        if (st.error != TiffError::camera_raw) {
            say_tiff_error(name, st);
            return st.error != TiffError::none;
        }
    }
    if (reads_as_png(name)) {
        const PngStatus st = read_png_as(name, samples, channels, width, height, maxval);
        say_png_error(name, st);
        return st.error != PngError::none;
    }
    const PnmStatus st = read_pnm_as(name, samples, channels, width, height, maxval);
    say_read_error(name, st);
    return st.error != PnmError::none;
}

bool read_any(const char *name, std::uint8_t *samples, int channels, const FrameShape &shape)
{
    if (shape.wide)
        return read_samples(name, (std::uint16_t *)samples, channels, shape.width, shape.height,
                            shape.file_maxval);
    return read_samples(name, samples, channels, shape.width, shape.height, shape.file_maxval);
}

// Under --max-value a frame lands in `scratch`, which first takes what
// `samples` holds (so that a cut file leaves what it leaves), and is taken
// only when no sample exceeds the run's maxval.
std::uint8_t *begin_landing(std::uint8_t *samples, std::uint8_t *scratch, int channels, const FrameShape &shape)
{
    if (!shape.narrowed())
        return samples;
    std::memcpy(scratch, samples, shape.samples() * (std::size_t)channels * 2);
    return scratch;
}

// Returns whether a message was printed.
bool end_landing(const char *name, std::uint8_t *samples, const std::uint8_t *scratch, int channels,
                 const FrameShape &shape)
{
    if (!shape.narrowed())
        return false;
    const std::size_t count = shape.samples() * (std::size_t)channels;
    if (any_sample_above((const std::uint16_t *)scratch, count, shape.maxval)) {
        say_sample_above_max_value(name, shape.maxval);
        return true;
    }
    std::memcpy(samples, scratch, count * 2);
    return false;
}

// A raw frame's samples, at the run's sample size.
void store_raw(const FrameShape &shape, std::uint8_t *samples, const RawFrame &raw)
{
    const std::size_t count = shape.samples();
    if (shape.wide) {
        std::memcpy(samples, raw.samples.data(), count * 2);
        return;
    }
    for (std::size_t i = 0; i < count; i++)
        samples[i] = (std::uint8_t)raw.samples[i];
}

// A TIFF that LibRaw cannot read either is refused in the TIFF reader's
// words once libtiff has read its first directory (so it is an image of a
// kind we can name), unless its tags make it a camera raw file.  A header
// libtiff cannot follow, or a build without libtiff, keeps LibRaw's words.
bool tiff_refused_first(const TiffStatus &tiff)
{
    const bool directory_read = tiff.width > 0 || tiff.height > 0 || tiff.bits > 0;
    return directory_read && tiff.error != TiffError::none && tiff.error != TiffError::camera_raw &&
           tiff.error != TiffError::not_built;
}

// Reads the CFA frame file in.name into `samples`: a raw file through
// LibRaw (it must have the first frame's size, layout and levels), anything
// else through the PNM and PNG readers.  A refused frame leaves `samples` as
// it was.  Returns whether a message was printed.
bool read_cfa_into(FrameInput &in, std::uint8_t *samples)
{
    const char *name = in.name;
    if (in.raw_first_pending) {
        // Read once already, by the probe.
        in.raw_first_pending = false;
        store_raw(in.shape, samples, in.raw_first);
        in.raw_first.samples = std::vector<std::uint16_t>();
        return false;
    }
    FileStart start = file_start(name);
    TiffStatus tiff;
    if (start == FileStart::tiff) {
        tiff = probe_tiff(name);
        start = tiff.error == TiffError::none ? FileStart::pnm : FileStart::other;  // a frame, or LibRaw's
    }
    if (start == FileStart::other) {
        RawFrame raw = read_raw_file(name, in.max_samples);
        if (raw.error != RawError::not_raw) {
            if (raw.error != RawError::none && tiff_refused_first(tiff))
                say_tiff_error(name, tiff);
            else if (raw.error != RawError::none)
                say_raw_error(name, raw, in.max_samples);
            else if (!in.raw_input)
                say_raw_in_other_run(name);
            else if (!raw_same_kind(raw, in.raw_first))
                say_raw_mismatch(name, raw, in.raw_first);
            else {
                store_raw(in.shape, samples, raw);
                return false;
            }
            return true;
        }
    } else if (in.raw_input && start != FileStart::unknown) {
        say_not_raw_in_raw_run(name);
        return true;
    }
    return read_any(name, samples, 1, in.shape);
}

// The first frame as a camera raw file: its header, or a refusal (worded,
// in the TIFF reader's words for a TIFF that is no camera raw file).
PnmStatus probe_raw(FrameInput &in, RawFrame raw, const TiffStatus &tiff)
{
    PnmStatus st{PnmError::none, raw.width, raw.height, 1, 0, 0, 0};
    if (raw.error != RawError::none) {
        // Worded here; the caller sees a header error it does not word again.
        if (tiff_refused_first(tiff))
            say_tiff_error(in.name, tiff);
        else
            say_raw_error(in.name, raw, in.max_samples);
        st.error = PnmError::header;
        in.raw_refused = true;
        return st;
    }
    st.maxval = raw.maxval;
    in.raw_input = true;
    in.raw_first = std::move(raw);
    in.raw_first_pending = true;
    return st;
}

PnmStatus probe_png_first(FrameInput &in)
{
    // A PNG's refusals are worded here; the caller sees a header error it
    // does not word again.
    PngStatus png = probe_png16(in.name);
    PnmStatus st{PnmError::none, png.width, png.height, png.channels, 0, 0, 0};
    st.maxval = png.maxval;
    // 16 bits of which 8 are significant: a run at 255 through 16-bit buffers.
    in.png_wide = png.bit_depth == 16;
    if (png.error == PngError::none && png.channels == 0) {
        png.error = PngError::kind;
        png.want_channels = 1;
    }
    if (png.error != PngError::none) {
        say_png_error(in.name, png);
        st.error = PnmError::header;
        st.channels = 1;
        in.png_refused = true;
    }
    return st;
}

// The first frame as a grayscale or RGB TIFF that the reader takes.
PnmStatus probe_tiff_first(FrameInput &in, const TiffStatus &tiff)
{
    in.tiff_input = true;
    // 16 bits of which 8 are significant: a run at 255 through 16-bit buffers.
    in.png_wide = tiff.bits == 16;
    PnmStatus st{PnmError::none, tiff.width, tiff.height, tiff.channels, 0, 0, 0};
    st.maxval = tiff.maxval;
    return st;
}

}  // namespace

bool any_sample_above(const std::uint16_t *samples, std::size_t count, int maxval)
{
    for (std::size_t i = 0; i < count; i++)
        if (samples[i] > maxval)
            return true;
    return false;
}

bool read_frame_file(const char *name, std::uint8_t *samples, std::uint8_t *scratch, int channels,
                     const FrameShape &shape)
{
    std::uint8_t *landing = begin_landing(samples, scratch, channels, shape);
    const bool worded = read_any(name, landing, channels, shape);
    return end_landing(name, samples, scratch, channels, shape) || worded;
}

bool read_cfa(FrameInput &in, long long n, bool first_from_stream, bool *worded)
{
    if (in.from_stream)
        return read_stream_frame(in, first_from_stream, worded);
    format_frame_name(in.name, in.pattern, (int)n);
    std::uint8_t *landing = begin_landing(in.cfa, in.scratch, 1, in.shape);
    const bool said = read_cfa_into(in, landing);
    *worded = end_landing(in.name, in.cfa, in.scratch, 1, in.shape) || said;
    return true;
}

PnmStatus probe_first(FrameInput &in, int first)
{
    if (in.from_stream) {
        std::snprintf(in.name, sizeof in.name, "%s", STANDARD_INPUT);
        return read_pnm_stream_header(stdin);
    }
    format_frame_name(in.name, in.pattern, first);
    in.png_input = reads_as_png(in.name);
    const FileStart start = in.png_input ? FileStart::png : file_start(in.name);
    TiffStatus tiff;
    if (start == FileStart::tiff) {
        tiff = probe_tiff(in.name);
        if (tiff.error == TiffError::none)
            return probe_tiff_first(in, tiff);
    }
    if (start == FileStart::other || start == FileStart::tiff) {
        RawFrame raw = read_raw_file(in.name, in.max_samples);
        if (raw.error != RawError::not_raw)
            return probe_raw(in, std::move(raw), tiff);
        if (tiff_refused_first(tiff)) {
            say_tiff_error(in.name, tiff);
            in.tiff_refused = true;
            return PnmStatus{PnmError::header, 0, 0, 1, 0, 0, 0};
        }
    }
    return in.png_input ? probe_png_first(in) : probe_pnm(in.name);
}

bool size_believable(const FrameInput &in)
{
    const FrameShape &shape = in.shape;
    const long long samples = (long long)shape.width * shape.height * (long long)shape.sample_bytes;
    if ((long long)shape.width * shape.height > in.max_samples) {
        say_too_many_samples(in.name, shape.width, shape.height, in.max_samples);
        return false;
    }
    struct stat st;
    // A raw frame has been unpacked whole already; a TIFF's probe has
    // weighed its size against its bytes.
    if (in.from_stream || in.raw_input || in.tiff_input || stat(in.name, &st) != 0 || !S_ISREG(st.st_mode))
        return true;
    // A cut file is still read as far as it goes; one that holds less than
    // half of what it declares, and misses over a million samples, is not a
    // frame.
    // Deflate packs at most about 1032 bytes into one, which bounds what a
    // PNG's compressed image data can hold; its other chunks hold no samples.
    const long long image_data =
        in.png_input ? std::max(png_image_data_bytes(in.name), 0LL) : (long long)st.st_size;
    const long long held = in.png_input ? image_data * 1100 : image_data;
    if (held * 2 < samples && samples - held > (1LL << 20)) {
        if (in.png_input)
            say_size_exceeds_image_data(in.name, shape.width, shape.height, image_data);
        else
            say_size_exceeds_file(in.name, shape.width, shape.height, (long long)st.st_size);
        return false;
    }
    return true;
}
