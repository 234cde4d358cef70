/*
 * Turns the status a frame reader or writer hands back into one English sentence, chosen by its
 * error code and filled in with the file's name and the numbers the status carries. An empty
 * string means there is nothing to refuse, so python/files.cpp can test the text itself after
 * reading samples. Mismatches of size or maxval go through shared helpers, which keeps the wording
 * alike for PNM, PNG and TIFF. Nothing is kept between calls: each result is built from the
 * arguments alone.
 */
#include "imageio/wording.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Formats in two passes, one to measure and one to write, so a long file name is never cut off.
// Names must come in as %s arguments, never inside the pattern, or a percent sign in a name would
// be read as a conversion.
std::string format(const char *pattern, ...)
{
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
    // first vsnprintf.
    va_list args, again;
    va_start(args, pattern);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pattern, args);
    va_end(args);
    // vsnprintf's count leaves out the final zero, hence the extra element: "Cannot open file: a."
    // measures 20 and gets 21. When n is 0 or negative (a formatting error) the single zero makes
    // the result an empty string.
    std::vector<char> text(n > 0 ? (std::size_t)n + 1 : 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), pattern, again);
    va_end(again);
    return text.data();
}

std::string other_size(const char *name, int width, int height, int channels, int want_width, int want_height,
                       int want_channels)
{
    return format("File %s is %d x %d with %d channel(s); this run needs %d x %d with %d.", name, width, height,
                  channels, want_width, want_height, want_channels);
}

std::string other_maxval(const char *name, int maxval, int want_maxval)
{
    return format("File %s has maxval %d; this run needs %d.", name, maxval, want_maxval);
}

// "black 64", or "black 60/61/62/63" when the sites of the 2 x 2 block differ.
std::string black_text(const RawFrame &f)
{
    std::string text = "black " + std::to_string(f.black[0]);
    // Compares sites 1 to 3 with sites 0 to 2, that is each with the one before it, which holds
    // throughout only if all four are equal. Levels 60, 60, 60, 61 fail at the last pair and are
    // all listed.
    if (!std::equal(f.black + 1, f.black + 4, f.black))
        for (int k = 1; k < 4; k++)
            text += "/" + std::to_string(f.black[k]);
    return text;
}

}  // namespace

std::string pnm_refusal(const char *name, const PnmStatus &s)
{
    switch (s.error) {
    case PnmError::none:
    case PnmError::end:
        return "";
    case PnmError::open:
        return format("Cannot open file: %s.", name);
    case PnmError::header:
        return format("PGM file %s header error.", name);
    case PnmError::maxval:
        // An 8-bit run, or a maxval no frame can have, words it as it always has.
        if (s.want_maxval == 0 || !pnm_maxval_valid(s.maxval))
            return "Format error.";
        return other_maxval(name, s.maxval, s.want_maxval);
    case PnmError::sample:
        return format("File %s holds a sample above its maxval %d.", name, s.maxval);
    case PnmError::size:
        return other_size(name, s.width, s.height, s.channels, s.want_width, s.want_height, s.want_channels);
    case PnmError::truncated:
        return format("Reading %s error.", name);
    }
    // Reached only by a value that has no case above. Without a default label, compilers can warn
    // when a new enumerator is not handled here.
    return "";
}

std::string png_refusal(const char *name, const PngStatus &s)
{
    switch (s.error) {
    case PngError::none:
        return "";
    case PngError::open:
        return format("Cannot open file: %s.", name);
    case PngError::not_png:
    case PngError::corrupt:
        return format("PNG file %s is damaged.", name);
    case PngError::truncated:
        return format("Reading %s error.", name);
    case PngError::kind: {
        // "an 8-bit ...", "an unknown kind of ...", "a 16-bit ..."
        const char *kind = png_kind_name(s.bit_depth, s.colour);
        const char *article = kind[0] == '8' || kind[0] == 'u' ? "an" : "a";
        return format("PNG file %s holds %s %s image; a CFA frame is grayscale, a true frame RGB, of 8 or 16 bits.",
                      name, article, kind);
    }
    case PngError::size:
        // Maxval is blamed only when it is the sole difference. Two 640 x 480 gray images with
        // maxval 1023 and 4095 get the maxval sentence; if the widths differ as well, the size
        // sentence is given and maxval goes unmentioned. A want_maxval of 0 skips this test.
        if (s.want_maxval != 0 && s.maxval != s.want_maxval && s.width == s.want_width &&
            s.height == s.want_height && s.channels == s.want_channels)
            return other_maxval(name, s.maxval, s.want_maxval);
        return other_size(name, s.width, s.height, s.channels, s.want_width, s.want_height, s.want_channels);
    }
    return "";
}

std::string raw_refusal(const char *name, const RawFrame &f, long long max_samples)
{
    switch (f.error) {
    case RawError::none:
    case RawError::not_raw:
        return "";
    case RawError::not_built:
        return format("File %s looks like a camera raw file, but this corvane was built without raw support (LibRaw).",
                      name);
    case RawError::unreadable:
        return format("Camera raw file %s cannot be read: %s.", name, f.why);
    case RawError::not_bayer:
        return format("Camera raw file %s holds no Bayer mosaic: %s.", name, f.why);
    case RawError::levels:
        // The sentence has room for one black level, so the smallest of the four sites is quoted:
        // 60/61/62/63 gives 60.
        return format("Camera raw file %s has white level %d, not above its black level %d.", name, f.white,
                      *std::min_element(f.black, f.black + 4));
    case RawError::black_range: {
        // Quotes the first site out of range: for 64, -3, 70000, 64 that is -3. If none is found,
        // bad points past the array and must not be read, so the first site stands in.
        const int *bad = std::find_if(f.black, f.black + 4, [](int b) { return b < 0 || b > 65535; });
        return format("Camera raw file %s has black level %d, outside 0 to 65535.", name,
                      bad != f.black + 4 ? *bad : f.black[0]);
    }
    case RawError::too_large:
        // The limit comes from the caller, since it is the max_samples the file was read with.
        return too_many_samples(name, f.width, f.height, max_samples);
    case RawError::timed_out:
        return format("Camera raw file %s cannot be read: LibRaw did not finish it within %g seconds.", name,
                      f.time_limit);
    }
    return "";
}

// The frames should differ in size, layout, black or white; otherwise both lists stay empty and
// the sentence names nothing.
std::string raw_mismatch(const char *name, const RawFrame &f, const RawFrame &want)
{
    // Only what differs, in the order size, layout, levels.
    std::string has, needs;
    // Extends both lists together so their entries pair up, with a comma before all but the first.
    // Sizes 640 x 480 and 800 x 600 with whites 1023 and 4095 give "640 x 480, white 1023" against
    // "800 x 600, white 4095".
    auto add = [&](const std::string &a, const std::string &b) {
        has += (has.empty() ? "" : ", ") + a;
        needs += (needs.empty() ? "" : ", ") + b;
    };
    if (f.width != want.width || f.height != want.height)
        add(std::to_string(f.width) + " x " + std::to_string(f.height),
            std::to_string(want.width) + " x " + std::to_string(want.height));
    if (std::strcmp(f.layout, want.layout) != 0)
        add(std::string("layout ") + f.layout, std::string("layout ") + want.layout);
    if (!std::equal(f.black, f.black + 4, want.black))
        add(black_text(f), black_text(want));
    if (f.white != want.white)
        add("white " + std::to_string(f.white), "white " + std::to_string(want.white));
    return format("Camera raw file %s has %s; this run needs %s.", name, has.c_str(), needs.c_str());
}

std::string raw_in_other_run(const char *name)
{
    return format("File %s is a camera raw file; the first frame of this run is not.", name);
}

std::string not_raw_in_raw_run(const char *name)
{
    return format("File %s is not a camera raw file; the first frame of this run is.", name);
}

std::string tiff_refusal(const char *name, const TiffStatus &s)
{
    switch (s.error) {
    case TiffError::none:
    case TiffError::camera_raw:
        return "";
    case TiffError::open:
        return format("Cannot open file: %s.", name);
    case TiffError::not_tiff:
        return format("File %s is not a TIFF file.", name);
    case TiffError::not_built:
        return format("File %s is a TIFF file, but this corvane was built without TIFF support (libtiff).", name);
    case TiffError::corrupt:
    case TiffError::truncated:
        // The detail follows the file name directly, so it has to read as the rest of the
        // sentence, starting with a verb.
        return format("TIFF file %s %s.", name, s.detail);
    case TiffError::kind:
        return format("TIFF file %s %s; corvane reads grayscale and RGB TIFF of 8 or 16 bits, uncompressed or LZW, "
                      "Deflate or PackBits.", name, s.detail);
    case TiffError::too_large:
        return size_exceeds_file(name, s.width, s.height, s.file_bytes);
    case TiffError::size: {
        // An 8-bit read wants maxval 255.
        const int want_maxval = s.want_maxval != 0 ? s.want_maxval : 255;
        // Same choice as in png_refusal, but with no test for 0, which has already become 255
        // here.
        if (s.maxval != want_maxval && s.width == s.want_width && s.height == s.want_height &&
            s.channels == s.want_channels)
            return other_maxval(name, s.maxval, want_maxval);
        return other_size(name, s.width, s.height, s.channels, s.want_width, s.want_height, s.want_channels);
    }
    case TiffError::sample:
        return format("File %s holds a sample above maxval %d.", name, s.want_maxval);
    }
    return "";
}

std::string cfa_not_gray(const char *name, int channels)
{
    return format("File %s holds %d channels; a CFA frame has one (a grayscale PGM).", name, channels);
}

std::string too_many_samples(const char *name, int width, int height, long long limit)
{
    // The limit is a long long and needs %lld; format's variable arguments are not converted to
    // fit the pattern.
    return format("File %s declares %d x %d samples, more than the limit of %lld per frame; --max-samples N raises it.",
                  name, width, height, limit);
}

// The byte count is the size of the file itself, not of its decoded samples.
std::string size_exceeds_file(const char *name, int width, int height, long long bytes)
{
    return format("File %s declares %d x %d samples but holds only %lld bytes: it is not a whole frame.", name, width,
                  height, bytes);
}

std::string write_refusal(const char *name, WriteError error)
{
    if (error == WriteError::create)
        return format("Cannot create file: %s.", name);
    if (error == WriteError::write)
        return format("Cannot write file: %s.", name);
    return "";
}
