// corvane._corvane's files: frames read and written through the command
// line's readers and writers (imageio/), refused in its words.
#include "python/files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "imageio/file_start.h"
#include "imageio/png.h"
#include "imageio/pnm.h"
#include "imageio/raw.h"
#include "imageio/tiff.h"
#include "imageio/wording.h"

namespace py = pybind11;

namespace {

// A refusal, raised as ValueError once the interpreter lock is held again.
struct Refusal {
    std::string text;
};

// A frame as read: its samples (16 bits whatever the depth) and what the
// file says.
struct Frame {
    std::string format;  // "pgm", "ppm", "png", "tiff" or "raw"
    int width = 0, height = 0, channels = 0, maxval = 0;
    // Read through the 16-bit readers, as the command line reads a run: any
    // maxval but 255, and 16-bit PNGs at 255.
    bool wide = false;
    bool raw = false;
    RawFrame raw_header;  // for raw files: layout and levels (samples moved out)
    std::vector<std::uint16_t> samples;
};

// A first frame that declares far more than its file can hold is refused
// before anything is allocated for it, as the command line refuses it: the
// limit of samples, then (for PNM and PNG) the file's size.
void check_believable(const char *name, const Frame &f, long long max_samples, bool png)
{
    if ((long long)f.width * f.height > max_samples)
        throw Refusal{too_many_samples(name, f.width, f.height, max_samples)};
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const long long samples = (long long)f.width * f.height * f.channels * (f.maxval > 255 ? 2 : 1);
    // Deflate packs at most about 1032 bytes into one.
    const long long held = png ? (long long)st.st_size * 1100 : (long long)st.st_size;
    if (held * 2 < samples && samples - held > (1LL << 20))
        throw Refusal{size_exceeds_file(name, f.width, f.height, (long long)st.st_size)};
}

// A raw file through LibRaw; false when it is none (the other readers' then).
bool load_raw(const char *name, long long max_samples, const Frame *first, Frame *f)
{
    RawFrame raw = read_raw_file(name, max_samples);
    if (raw.error == RawError::not_raw)
        return false;
    if (raw.error != RawError::none)
        throw Refusal{raw_refusal(name, raw, max_samples)};
    if (first && !first->raw)
        throw Refusal{raw_in_other_run(name)};
    if (first && !raw_same_kind(raw, first->raw_header))
        throw Refusal{raw_mismatch(name, raw, first->raw_header)};
    f->format = "raw";
    f->raw = true;
    f->width = raw.width;
    f->height = raw.height;
    f->channels = 1;
    f->maxval = raw.maxval;
    f->samples = std::move(raw.samples);
    raw.samples = std::vector<std::uint16_t>();
    f->raw_header = raw;
    return true;
}

Frame header(const char *format, int width, int height, int channels, int maxval)
{
    Frame f;
    f.format = format;
    f.width = width;
    f.height = height;
    f.channels = channels;
    f.maxval = maxval;
    return f;
}

// The header of a PNM, PNG or TIFF frame into `f`.
void probe(const char *name, FileStart start, Frame *f)
{
    if (start == FileStart::png) {
        PngStatus st = probe_png16(name);
        if (st.error == PngError::none && st.channels == 0)
            st.error = PngError::kind;
        if (st.error != PngError::none)
            throw Refusal{png_refusal(name, st)};
        *f = header("png", st.width, st.height, st.channels, st.maxval);
        f->wide = st.maxval != 255 || st.bit_depth == 16;
    } else if (start == FileStart::tiff) {
        TiffStatus st = probe_tiff(name);
        if (st.error != TiffError::none)
            throw Refusal{tiff_refusal(name, st)};
        *f = header("tiff", st.width, st.height, st.channels, st.maxval);
        f->wide = st.maxval != 255 || st.bits == 16;
    } else {
        PnmStatus st = probe_pnm(name);
        if (st.error != PnmError::none)
            throw Refusal{pnm_refusal(name, st)};
        if (!pnm_maxval_valid(st.maxval))
            throw Refusal{"Format error."};
        if (st.channels != 1 && st.channels != 3)
            throw Refusal{cfa_not_gray(name, st.channels)};
        *f = header(st.channels == 1 ? "pgm" : "ppm", st.width, st.height, st.channels, st.maxval);
        f->wide = st.maxval != 255;
    }
}

// The samples of a PNM, PNG or TIFF frame of f's size and maxval into
// `into`, through the readers a run of the command line uses.
void read_samples(const char *name, FileStart start, const Frame &f, std::uint16_t *into)
{
    std::string refusal;
    if (f.wide) {
        if (start == FileStart::png)
            refusal = png_refusal(name, read_png16(name, into, f.channels, f.width, f.height, f.maxval));
        else if (start == FileStart::tiff)
            refusal = tiff_refusal(name, read_tiff16(name, into, f.channels, f.width, f.height, f.maxval));
        else
            refusal = pnm_refusal(name, read_pnm16(name, into, f.channels, f.width, f.height, f.maxval));
    } else {
        std::vector<std::uint8_t> bytes((std::size_t)f.width * f.height * f.channels);
        if (start == FileStart::png)
            refusal = png_refusal(name, read_png(name, bytes.data(), f.channels, f.width, f.height));
        else if (start == FileStart::tiff)
            refusal = tiff_refusal(name, read_tiff(name, bytes.data(), f.channels, f.width, f.height));
        else
            refusal = pnm_refusal(name, read_pnm(name, bytes.data(), f.channels, f.width, f.height));
        std::copy(bytes.begin(), bytes.end(), into);
    }
    if (!refusal.empty())
        throw Refusal{refusal};
}

// Reads frame `name`: the first of a sequence (`first` null, samples into
// f->samples) or a later one, which must be of the first's kind (samples
// into `into`).
void load(const char *name, long long max_samples, const Frame *first, std::uint16_t *into, Frame *f)
{
    FileStart start = file_start(name);
    if (start == FileStart::tiff) {
        // Camera raw files built on TIFF go to LibRaw, as does any TIFF in a
        // build without libtiff.
        const TiffError e = probe_tiff(name).error;
        if (e == TiffError::camera_raw || e == TiffError::not_built) {
            if (load_raw(name, max_samples, first, f)) {
                if (into)
                    std::copy(f->samples.begin(), f->samples.end(), into);
                return;
            }
            if (e == TiffError::camera_raw)
                start = FileStart::other;  // LibRaw does not take it: the PGM reader words it
        }
    } else if (start == FileStart::other && load_raw(name, max_samples, first, f)) {
        if (into)
            std::copy(f->samples.begin(), f->samples.end(), into);
        return;
    }
    if (first && first->raw && start != FileStart::unknown)
        throw Refusal{not_raw_in_raw_run(name)};
    if (start == FileStart::other)
        start = FileStart::pnm;
    if (first) {
        // The reader refuses another size, channel count or maxval in its words.
        Frame want = header(first->format.c_str(), first->width, first->height, first->channels, first->maxval);
        want.wide = first->wide;
        read_samples(name, start, want, into);
        *f = want;
        return;
    }
    probe(name, start, f);
    if (start != FileStart::tiff)  // the TIFF probe bounds the size by the file itself
        check_believable(name, *f, max_samples, start == FileStart::png);
    f->samples.assign((std::size_t)f->width * f->height * f->channels, 0);
    read_samples(name, start, *f, f->samples.data());
}

py::dict info_of(const Frame &f)
{
    py::dict info;
    info["format"] = f.format;
    info["width"] = f.width;
    info["height"] = f.height;
    info["channels"] = f.channels;
    info["max_value"] = f.maxval;
    if (f.raw) {
        info["layout"] = std::string(f.raw_header.layout);
        info["black"] = py::make_tuple(f.raw_header.black[0], f.raw_header.black[1], f.raw_header.black[2],
                                       f.raw_header.black[3]);
        info["white"] = f.raw_header.white;
    } else {
        info["layout"] = py::none();
        info["black"] = py::none();
        info["white"] = py::none();
    }
    return info;
}

// Samples as the array the caller gets: uint8 up to maxval 255, else uint16.
py::array as_array(const std::uint16_t *samples, std::size_t frames, const Frame &f)
{
    std::vector<py::ssize_t> shape;
    if (frames > 0)
        shape.push_back((py::ssize_t)frames);
    shape.push_back(f.height);
    shape.push_back(f.width);
    if (f.channels == 3)
        shape.push_back(3);
    const std::size_t count = (frames > 0 ? frames : 1) * (std::size_t)f.width * f.height * f.channels;
    if (f.maxval > 255) {
        py::array_t<std::uint16_t> out(shape);
        std::copy(samples, samples + count, out.mutable_data());
        return out;
    }
    py::array_t<std::uint8_t> out(shape);
    std::uint8_t *p = out.mutable_data();
    for (std::size_t i = 0; i < count; i++)
        p[i] = (std::uint8_t)samples[i];
    return out;
}

void check_limit(long long max_samples)
{
    if (max_samples < 9 || max_samples > INT_MAX)
        throw py::value_error("max_samples takes 9 to " + std::to_string(INT_MAX) + ", not " +
                              std::to_string(max_samples));
}

py::tuple read_frame(const std::string &name, long long max_samples)
{
    check_limit(max_samples);
    Frame f;
    std::string refusal;
    {
        py::gil_scoped_release unlocked;
        try {
            load(name.c_str(), max_samples, nullptr, nullptr, &f);
        } catch (const Refusal &r) {
            refusal = r.text;
        }
    }
    if (!refusal.empty())
        throw py::value_error(refusal);
    return py::make_tuple(as_array(f.samples.data(), 0, f), info_of(f));
}

py::tuple read_frames(const std::vector<std::string> &names, long long max_samples)
{
    check_limit(max_samples);
    if (names.empty())
        throw py::value_error("no frames to read");
    Frame first;
    std::vector<std::uint16_t> stack;
    std::string refusal;
    {
        py::gil_scoped_release unlocked;
        try {
            load(names[0].c_str(), max_samples, nullptr, nullptr, &first);
            const std::size_t each = first.samples.size();
            stack.resize(each * names.size());
            std::copy(first.samples.begin(), first.samples.end(), stack.begin());
            first.samples = std::vector<std::uint16_t>();
            for (std::size_t k = 1; k < names.size(); k++) {
                Frame later;
                load(names[k].c_str(), max_samples, &first, stack.data() + k * each, &later);
            }
        } catch (const Refusal &r) {
            refusal = r.text;
        } catch (const std::bad_alloc &) {
            refusal = "cannot allocate " + std::to_string(names.size()) + " frames of " +
                      std::to_string(first.width) + " x " + std::to_string(first.height);
        }
    }
    if (!refusal.empty())
        throw py::value_error(refusal);
    return py::make_tuple(as_array(stack.data(), names.size(), first), info_of(first));
}

bool ends_with(const std::string &name, const char *suffix)
{
    const std::size_t n = std::strlen(suffix);
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

// Writes an (H, W, 3) frame of 8-bit samples at 255 or 16-bit ones at
// `maxval`, by the name's ending: .png, .tif or .tiff (any case), else PPM.
void write_frame(const std::string &name, const py::array &rgb, int maxval, bool srgb, const std::string &compression)
{
    TiffWriteOptions options;
    options.colour = srgb ? TiffColour::srgb : TiffColour::linear_camera_rgb;
    if (compression == "none")
        options.compression = TiffCompression::none;
    else if (compression == "lzw")
        options.compression = TiffCompression::lzw;
    else if (compression != "deflate")
        throw py::value_error("compression takes \"deflate\", \"lzw\" or \"none\", not \"" + compression + "\"");
    const bool tiff = ends_with(name, ".tif") || ends_with(name, ".tiff"), png = ends_with(name, ".png");
    if (tiff && !tiff_support_built())
        throw py::value_error("File " + name + " would be a TIFF file, but this corvane was built without TIFF "
                              "support (libtiff).");
    // corvane.write() hands over a C-contiguous (H, W, 3) array of native samples.
    if (rgb.ndim() != 3 || rgb.shape(2) != 3 || (rgb.itemsize() != 1 && rgb.itemsize() != 2) ||
        !(rgb.flags() & py::array::c_style) || rgb.shape(0) > INT_MAX || rgb.shape(1) > INT_MAX)
        throw py::value_error("_write() takes a C-contiguous (H, W, 3) array of uint8 or uint16 samples");
    const int width = (int)rgb.shape(1), height = (int)rgb.shape(0);
    const std::size_t stride = (std::size_t)rgb.strides(0);
    const bool eight = rgb.itemsize() == 1;
    WriteError e;
    {
        py::gil_scoped_release unlocked;
        if (eight) {
            const std::uint8_t *p = static_cast<const std::uint8_t *>(rgb.data());
            e = tiff  ? write_tiff(name.c_str(), p, stride, width, height, options)
                : png ? write_png(name.c_str(), p, stride, width, height)
                      : write_ppm(name.c_str(), p, stride, width, height);
        } else {
            const std::uint16_t *p = static_cast<const std::uint16_t *>(rgb.data());
            e = tiff  ? write_tiff16(name.c_str(), p, stride, width, height, maxval, options)
                : png ? write_png16(name.c_str(), p, stride, width, height, maxval)
                      : write_ppm16(name.c_str(), p, stride, width, height, maxval);
        }
    }
    if (e != WriteError::none)
        throw py::value_error(write_refusal(name.c_str(), e));
}

}  // namespace

void bind_files(py::module_ &m)
{
    m.def("_read", &read_frame, py::arg("path"), py::arg("max_samples"));
    m.def("_read_sequence", &read_frames, py::arg("paths"), py::arg("max_samples"));
    m.def("_write", &write_frame, py::arg("path"), py::arg("rgb"), py::arg("max_value"), py::arg("srgb"),
          py::arg("compression"));
    m.def("tiff_support_built", &tiff_support_built, "Whether this build reads and writes TIFF files.");
    m.def("raw_support_built", &raw_support_built, "Whether this build reads camera raw files (LibRaw).");
}
