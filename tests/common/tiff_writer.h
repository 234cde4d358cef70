// TIFF files written through libtiff for the tests and the TIFF fuzz
// corpus: the tags and samples of a case, one plane, in strips or tiles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>

// A TIFF as libtiff writes it for a case: its tags and samples (the low
// byte of each for 8 bits), one plane, in strips or tiles.
struct TiffFile {
    int width = 5, height = 4, spp = 1, bits = 8;
    int photometric = PHOTOMETRIC_MINISBLACK;
    int format = SAMPLEFORMAT_UINT;
    int planar = PLANARCONFIG_CONTIG;
    int compression = COMPRESSION_NONE;
    int predictor = 0;
    int rows_per_strip = 0;  // 0: the whole image
    int tile = 0;            // tiles of tile x tile pixels; 0: strips
    bool big_endian = false;
    std::string description;
    std::vector<std::uint16_t> samples;  // width * height * spp
};

inline std::vector<std::uint16_t> ramp(std::size_t count, unsigned top, unsigned step = 37)
{
    std::vector<std::uint16_t> v(count);
    for (std::size_t i = 0; i < count; i++)
        v[i] = (std::uint16_t)((i * step + i / 7) % (top + 1));
    return v;
}

// The samples of the pixels x0 .. x0 + w, y0 .. y0 + h (zero outside the
// image), packed at the file's depth.
inline std::vector<std::uint8_t> packed(const TiffFile &f, int x0, int y0, int w, int h)
{
    std::vector<std::uint8_t> out;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            for (int c = 0; c < f.spp; c++) {
                std::uint16_t v = 0;
                if (x < f.width && y < f.height)
                    v = f.samples[((std::size_t)y * f.width + x) * f.spp + c];
                if (f.bits == 8) {
                    out.push_back((std::uint8_t)v);
                } else {
                    std::uint8_t b[2];
                    std::memcpy(b, &v, 2);
                    out.insert(out.end(), b, b + 2);
                }
            }
    return out;
}

inline bool write_tiff_file(const std::string &name, const TiffFile &f)
{
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(name.c_str(), f.big_endian ? "wb" : "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (std::uint32_t)f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (std::uint32_t)f.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression);
    if (f.predictor)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
    if (!f.description.empty())
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, f.description.c_str());
    if (f.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> map((std::size_t)1 << f.bits, 0);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (f.spp == 2 || f.spp == 4) {
        const std::uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    bool ok = true;
    if (f.planar == PLANARCONFIG_SEPARATE) {
        // Planes of zeros: the reader refuses the kind before any sample.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (std::uint32_t)f.height);
        std::vector<std::uint8_t> plane((std::size_t)f.width * f.height * (f.bits / 8));
        for (int c = 0; c < f.spp; c++)
            ok = ok && TIFFWriteEncodedStrip(tif, (std::uint32_t)c, plane.data(), (tmsize_t)plane.size()) >= 0;
    } else if (f.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, (std::uint32_t)f.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, (std::uint32_t)f.tile);
        for (int y = 0; y < f.height; y += f.tile)
            for (int x = 0; x < f.width; x += f.tile) {
                std::vector<std::uint8_t> t = packed(f, x, y, f.tile, f.tile);
                ok = ok && TIFFWriteTile(tif, t.data(), (std::uint32_t)x, (std::uint32_t)y, 0, 0) >= 0;
            }
    } else {
        const int rows = f.rows_per_strip ? f.rows_per_strip : f.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (std::uint32_t)rows);
        for (int y = 0, s = 0; y < f.height; y += rows, s++) {
            std::vector<std::uint8_t> strip = packed(f, 0, y, f.width, std::min(rows, f.height - y));
            ok = ok && TIFFWriteEncodedStrip(tif, (std::uint32_t)s, strip.data(), (tmsize_t)strip.size()) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}
