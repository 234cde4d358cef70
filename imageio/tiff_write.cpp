#include "imageio/tiff.h"

#ifndef CORVANE_HAVE_TIFF

WriteError write_tiff(const char *, const std::uint8_t *, std::size_t, int, int, const TiffWriteOptions &)
{
    return WriteError::write;
}

WriteError write_tiff16(const char *, const std::uint16_t *, std::size_t, int, int, int, const TiffWriteOptions &)
{
    return WriteError::write;
}

#else

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/output_file.h"
#include "imageio/sample_scale.h"
#include "imageio/tiff_client.h"

namespace {

// Strips of at least this many bytes: Deflate and LZW restart at each one.
constexpr std::size_t STRIP_BYTES_MIN = 256 << 10;
// zlib level 1: what the PNG writer takes too, for the same reason (time
// over size).
constexpr int DEFLATE_LEVEL = 1;

// What is written: rows of 8-bit samples as they are (`wide` null), or of
// 16-bit samples of `maxval` scaled first.
struct Frame {
    const std::uint8_t *rgb;
    const std::uint16_t *wide;
    std::size_t stride;  // bytes
    int width, height;
    int bits;            // of the file
    int maxval;          // of `wide`
};

// Row y as the file holds it: 8-bit samples copied, 16-bit ones scaled to
// the file's full range as the PNG writer scales them, in host order.
void fill_row(const Frame *f, int y, std::uint8_t *row)
{
    const std::size_t count = (std::size_t)f->width * 3;
    if (!f->wide) {
        std::memcpy(row, f->rgb + (std::size_t)y * f->stride, count);
        return;
    }
    const std::uint16_t *in = (const std::uint16_t *)((const std::uint8_t *)f->wide + (std::size_t)y * f->stride);
    const std::uint32_t m = (std::uint32_t)f->maxval, full = f->bits == 16 ? 65535 : 255;
    for (std::size_t i = 0; i < count; i++) {
        const std::uint32_t s = full_range_sample(in[i], m, full);
        if (f->bits == 16) {
            const std::uint16_t s16 = (std::uint16_t)s;
            std::memcpy(row + 2 * i, &s16, 2);
        } else {
            row[i] = (std::uint8_t)s;
        }
    }
}

std::string description(const Frame *f, TiffColour colour)
{
    std::string text = colour == TiffColour::srgb ? "sRGB" : "linear camera RGB";
    const int full = f->bits == 16 ? 65535 : 255;
    if (f->wide && f->maxval != full)
        text += "; samples of maxval " + std::to_string(f->maxval) + " scaled to " + std::to_string(f->bits) + " bits";
    return text;
}

bool set_fields(TIFF *tif, const Frame *f, const TiffWriteOptions &options, const std::string &text)
{
    const std::size_t row_bytes = (std::size_t)f->width * 3 * (std::size_t)(f->bits / 8);
    std::size_t rows = (STRIP_BYTES_MIN + row_bytes - 1) / row_bytes;
    if (rows > (std::size_t)f->height)
        rows = (std::size_t)f->height;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (std::uint32_t)f->width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (std::uint32_t)f->height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f->bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (std::uint32_t)rows) &&
              TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, text.c_str());
    switch (options.compression) {
    case TiffCompression::none:
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        break;
    case TiffCompression::deflate:
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
             TIFFSetField(tif, TIFFTAG_ZIPQUALITY, DEFLATE_LEVEL) &&
             TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    case TiffCompression::lzw:
        ok = ok && TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
             TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    }
    return ok;
}

// Writes the whole TIFF onto `stream`; false on any failure, libtiff's
// included.
bool write_all(std::FILE *stream, const Frame *f, const TiffWriteOptions &options)
{
    TiffMessages messages;
    TIFF *tif = open_tiff_stream(stream, &messages);
    if (!tif)
        return false;
    const std::size_t row_bytes = (std::size_t)f->width * 3 * (std::size_t)(f->bits / 8);
    // libtiff's predictor differences rows in place: they are always copies.
    std::vector<std::uint8_t> row(row_bytes);
    bool ok = set_fields(tif, f, options, description(f, options.colour));
    for (int y = 0; ok && y < f->height; y++) {
        fill_row(f, y, row.data());
        ok = TIFFWriteScanline(tif, row.data(), (std::uint32_t)y, 0) == 1;
    }
    ok = ok && TIFFFlush(tif) == 1;
    TIFFClose(tif);
    return ok && !messages.any;
}

WriteError write_frame(const char *name, const Frame *f, const TiffWriteOptions &options)
{
    OutputFile out;
    if (!open_output(name, &out))
        return WriteError::create;
    // libtiff writes no image of zero pixels; negative sizes would wrap.
    const bool ok = f->width > 0 && f->height > 0 && write_all(out.stream, f, options);
    return close_output(&out, ok) ? WriteError::none : WriteError::write;
}

}  // namespace

WriteError write_tiff(const char *name, const std::uint8_t *rgb, std::size_t stride, int width, int height,
                      const TiffWriteOptions &options)
{
    const Frame f{rgb, nullptr, stride, width, height, 8, 255};
    return write_frame(name, &f, options);
}

WriteError write_tiff16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width, int height,
                        int maxval, const TiffWriteOptions &options)
{
    if (maxval < 1 || maxval > 65535)
        return WriteError::write;
    const Frame f{nullptr, rgb, stride, width, height, maxval > 255 ? 16 : 8, maxval};
    return write_frame(name, &f, options);
}

#endif
