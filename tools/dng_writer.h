// Minimal DNG files written through libtiff, for make_dng_sequence, the tests
// and the raw fuzz corpus: one strip of 16-bit samples, a CFA (or linear RGB)
// image, the level and colour tags a case asks for.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>

struct DngImage {
    // The whole sensor area, margins included.
    int width = 0, height = 0;
    // ActiveArea margins (top, left, bottom, right); all 0 leaves the tag out.
    int top = 0, left = 0, bottom = 0, right = 0;
    // CFA colours row by row (0 red, 1 green, 2 blue) of a pattern of
    // cfa_rows x cfa_cols, such as {1, 0, 2, 1} for GRBG.
    int cfa_rows = 2, cfa_cols = 2;
    std::vector<std::uint8_t> cfa = {1, 0, 2, 1};
    // 1 for a CFA image; 3 for linear RGB (PhotometricInterpretation 34892).
    int samples_per_pixel = 1;
    // width x height x samples_per_pixel samples, rows top to bottom.
    std::vector<std::uint16_t> samples;
    // BlackLevel: one value, or 4 with a 2 x 2 BlackLevelRepeatDim; empty
    // leaves it out.  Whole negative values make it a signed tag (SRATIONAL).
    std::vector<float> black;
    int white = 0;  // WhiteLevel; 0 leaves it out
    // AsShotNeutral and ColorMatrix1 (XYZ to camera, row by row); empty leaves them out.
    std::vector<float> neutral;
    std::vector<float> matrix;
};

// The CFA colours of a 2 x 2 layout name ("GRBG", "RGGB", "BGGR", "GBRG").
inline std::vector<std::uint8_t> dng_cfa_of(const std::string &layout)
{
    std::vector<std::uint8_t> cfa;
    for (char ch : layout)
        cfa.push_back(ch == 'R' ? 0 : ch == 'G' ? 1 : 2);
    return cfa;
}

// libtiff writes BlackLevel as RATIONAL only, which cannot be negative: the
// tag of the file written is turned into SRATIONAL with the signed values,
// as a damaged or careless writer leaves it.  False when it is not found.
inline bool sign_black_level(const std::string &name, const std::vector<float> &black)
{
    std::string f;
    {
        std::ifstream in(name, std::ios::binary);
        f.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const bool big = f.compare(0, 2, "MM") == 0;
    auto get = [&](std::size_t at, int bytes) {
        std::uint32_t v = 0;
        for (int k = 0; k < bytes; k++)
            v |= (std::uint32_t)(unsigned char)f[at + (big ? bytes - 1 - k : k)] << (8 * k);
        return v;
    };
    auto put = [&](std::size_t at, int bytes, std::uint32_t v) {
        for (int k = 0; k < bytes; k++)
            f[at + (big ? bytes - 1 - k : k)] = (char)(v >> (8 * k));
    };
    if (f.size() < 8)
        return false;
    const std::size_t ifd = get(4, 4);
    if (ifd + 2 > f.size())
        return false;
    const unsigned entries = get(ifd, 2);
    for (unsigned i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= f.size(); i++) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (get(e, 2) != TIFFTAG_BLACKLEVEL || get(e + 2, 2) != TIFF_RATIONAL || get(e + 4, 4) != black.size())
            continue;
        const std::size_t values = get(e + 8, 4);
        if (values + 8 * black.size() > f.size())
            return false;
        put(e + 2, 2, TIFF_SRATIONAL);
        for (std::size_t k = 0; k < black.size(); k++) {
            put(values + 8 * k, 4, (std::uint32_t)(std::int32_t)black[k]);
            put(values + 8 * k + 4, 4, 1);
        }
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(f.data(), (std::streamsize)f.size());
        return (bool)out;
    }
    return false;
}

// Writes `image` as a DNG file; false when libtiff refuses it.
inline bool write_dng(const std::string &name, const DngImage &image)
{
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(name.c_str(), "w");
    if (!tif)
        return false;
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, (std::uint32_t)image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, (std::uint32_t)image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples_per_pixel);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (std::uint32_t)image.height);
    TIFFSetField(tif, TIFFTAG_MAKE, "Corvane");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Sensor");
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Corvane Test Sensor");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    if (image.samples_per_pixel == 1) {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // CFA
        const std::uint16_t dim[2] = {(std::uint16_t)image.cfa_rows, (std::uint16_t)image.cfa_cols};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, (std::uint16_t)image.cfa.size(), image.cfa.data());
    } else {
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // LinearRaw
    }
    if (image.black.size() == 4) {
        const std::uint16_t dim[2] = {2, 2};
        TIFFSetField(tif, TIFFTAG_BLACKLEVELREPEATDIM, dim);
    }
    bool negative_black = false;
    std::vector<float> black_written;
    for (float b : image.black) {
        negative_black = negative_black || b < 0;
        black_written.push_back(std::fabs(b));
    }
    if (!image.black.empty())
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, (std::uint16_t)black_written.size(), black_written.data());
    if (image.white > 0) {
        const std::uint32_t white = (std::uint32_t)image.white;
        TIFFSetField(tif, TIFFTAG_WHITELEVEL, (std::uint16_t)1, &white);
    }
    if (image.top || image.left || image.bottom || image.right) {
        const std::uint32_t area[4] = {(std::uint32_t)image.top, (std::uint32_t)image.left,
                                       (std::uint32_t)(image.height - image.bottom),
                                       (std::uint32_t)(image.width - image.right)};
        TIFFSetField(tif, TIFFTAG_ACTIVEAREA, area);
    }
    if (!image.neutral.empty())
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, (std::uint16_t)image.neutral.size(), image.neutral.data());
    if (!image.matrix.empty()) {
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, (std::uint16_t)image.matrix.size(), image.matrix.data());
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    }
    const std::size_t row = (std::size_t)image.width * image.samples_per_pixel;
    bool ok = image.samples.size() == row * (std::size_t)image.height;
    for (int r = 0; ok && r < image.height; r++) {
        std::vector<std::uint16_t> line(image.samples.begin() + (std::ptrdiff_t)(row * r),
                                        image.samples.begin() + (std::ptrdiff_t)(row * (r + 1)));
        ok = TIFFWriteScanline(tif, line.data(), (std::uint32_t)r, 0) == 1;
    }
    TIFFClose(tif);
    ok = ok && (!negative_black || sign_black_level(name, image.black));
    if (!ok)
        std::remove(name.c_str());
    return ok;
}
