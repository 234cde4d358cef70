// TIFF reading (grayscale mosaics and RGB frames of 8 or 16 bits) and RGB
// writing of 8 or 16 bits through libtiff.  Nothing here prints: libtiff's
// warnings and errors are collected per file, and a refusal comes back as a
// status for the caller to word.  A TIFF that is a camera raw file (DNG and
// the other raw formats built on TIFF) is told apart, for LibRaw to read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/write_error.h"

// Whether this build reads and writes TIFF files (libtiff was found).
bool tiff_support_built();

// Whether the first bytes begin a TIFF file (either byte order, classic or
// BigTIFF).  Camera raw files built on TIFF begin the same way.
bool looks_like_tiff(const unsigned char *bytes, std::size_t size);
// The same for the first bytes of a file; false when it cannot be read.
bool is_tiff_file(const char *name);

// What reading a TIFF found.
enum class TiffError {
    none,
    open,        // the file cannot be opened
    not_tiff,    // it does not begin like a TIFF file
    not_built,   // it begins like one, but this build has no libtiff
    camera_raw,  // a camera raw file (DNG or CFA tags, a CFA or linear raw image, CR2): LibRaw's
    corrupt,     // libtiff refused its directory or a strip or tile (`detail` holds libtiff's words)
    truncated,   // a strip or tile lies past the end of the file
    kind,        // a kind the reader does not take (`detail` names it)
    too_large,   // it declares more samples than its bytes can hold, however compressed
    size,        // another width, height, channel count or maxval than wanted
    sample,      // a sample above the maxval it is read at (see read_tiff16)
};

struct TiffStatus {
    TiffError error = TiffError::none;
    // From the first directory once libtiff has read it, also when a strip
    // is at fault; all zero otherwise.
    int width = 0, height = 0;
    // 1 for grayscale, 3 for RGB, of a kind the reader takes; 0 otherwise.
    int channels = 0;
    int bits = 0;               // BitsPerSample
    int compression = 0;        // the Compression tag (1 none, 5 LZW, 8 Deflate, ...)
    bool tiled = false;
    // The largest sample the file implies: 255 for 8 bits, 65535 for 16, or
    // the maxval that corvane's own ImageDescription note gives (see
    // write_tiff16).  0 for a kind the reader does not take.
    int maxval = 0;
    long long file_bytes = 0;   // the file's size, once opened
    int want_width = 0, want_height = 0, want_channels = 0, want_maxval = 0;  // what the caller asked for
    // For corrupt, kind and truncated: a phrase to follow "TIFF file NAME ",
    // such as "holds a palette colour image" or "is damaged: <libtiff's words>".
    char detail[200] = "";
};

// Reads the first directory of `name` (and looks through the others for
// camera raw tags): size, kind, maxval.  Grayscale (one sample a pixel,
// black is zero) and RGB (three, interleaved) of 8 or 16 unsigned bits,
// uncompressed or LZW, Deflate or PackBits, in strips or tiles, are the
// readable kinds; any other is refused as `kind`.  A file whose declared
// samples need more bytes than it has (by the best ratio its compression
// can reach) is refused as `too_large`, so that a caller may allocate the
// frame a probe accepts.  Sizes beyond 2^31 - 1 either way are `corrupt`.
TiffStatus probe_tiff(const char *name);

// Reads an 8-bit grayscale (`channels` 1) or RGB (`channels` 3) TIFF of
// width x height pixels into `samples`, interleaved, rows packed, as a PGM
// or PPM of the same samples would give them.  Another kind, size or channel
// count is refused before anything is stored.  A damaged or missing strip or
// tile stops the read: what was decoded before it stays stored (a damaged
// one may have stored other values first) and elsewhere what `samples` held.
// Nothing outside the width x height x channels samples is ever written.
TiffStatus read_tiff(const char *name, std::uint8_t *samples, int channels, int width, int height);

// The same into 16-bit samples for a run of `maxval`: at the maxval the file
// implies, its samples (8-bit ones widened; those of a 16-bit file with
// corvane's note scaled back to that maxval, exactly the samples written).
// A 16-bit file without the note read at a smaller maxval holds its samples
// as they are, and any above `maxval` is `sample` (the samples are stored as
// read).  Any other maxval is refused as another size, before anything is
// stored.
TiffStatus read_tiff16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                       int maxval);

// From bytes in memory, for the fuzz target: the probe and the 16-bit read.
TiffStatus probe_tiff_buffer(const void *data, std::size_t size);
TiffStatus read_tiff16_buffer(const void *data, std::size_t size, std::uint16_t *samples, int channels,
                              int width, int height, int maxval);

enum class TiffCompression { none, deflate, lzw };
// What the samples are, for ImageDescription.
enum class TiffColour { linear_camera_rgb, srgb };

struct TiffWriteOptions {
    TiffCompression compression = TiffCompression::deflate;
    TiffColour colour = TiffColour::linear_camera_rgb;
};

// Writes an 8-bit RGB TIFF of interleaved R, G, B rows `stride` bytes apart,
// in strips, Deflate at level 1 (or LZW) with horizontal differencing, or
// uncompressed.  ImageDescription says "linear camera RGB" or "sRGB".
// create when the file cannot be opened; write when writing fails (a pipe,
// which cannot seek, among them) or libtiff refuses the frame (a size of
// zero).  Whole or absent, as write_ppm.
WriteError write_tiff(const char *name, const std::uint8_t *rgb, std::size_t stride, int width, int height,
                      const TiffWriteOptions &options);

// Writes 16-bit samples of maxval M (1 .. 65535; another is a write error
// and creates nothing) as write_png16 scales them, rounded to nearest:
// above 255 a 16-bit TIFF of v * 65535 / M, below 255 an 8-bit one of
// v * 255 / M, at 255 what write_tiff writes; a sample above M is written as
// M.  For M other than 255 and 65535, ImageDescription ends in
// "; samples of maxval M scaled to 16 bits" (or 8), which read_tiff16 takes
// to give v back exactly.
WriteError write_tiff16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width, int height,
                        int maxval, const TiffWriteOptions &options);
