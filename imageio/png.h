// PNG reading (8-bit grayscale and 8-bit RGB) and 8-bit RGB writing through
// libpng.  Nothing here prints: libpng's warnings are dropped and its errors
// come back as a status for the caller to word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/pnm.h"  // WriteError

// True when `name` can be opened and its first 8 bytes are the PNG signature,
// whatever the name says.
bool is_png_file(const char *name);

// What reading a PNG found.
enum class PngError {
    none,
    open,       // the file cannot be opened
    not_png,    // it does not start with the PNG signature
    truncated,  // the file ends (or cannot be read further) before libpng has all it needs
    corrupt,    // libpng refused it: a bad chunk, CRC, compressed stream or IHDR
    kind,       // a kind other than 8-bit grayscale or 8-bit RGB (see png_kind_name)
    size,       // another width, height or channel count than wanted
};

// Colour types as IHDR codes them.
enum class PngColour { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgb_alpha = 6 };

struct PngStatus {
    PngError error;
    // From IHDR once libpng has accepted it, also when a later chunk is at
    // fault; all zero otherwise.  The declared size lets a caller refuse an
    // enormous image before allocating anything for it.
    int width, height;
    int channels;  // 1 for 8-bit grayscale, 3 for 8-bit RGB, 0 for any other kind
    int bit_depth;
    PngColour colour;
    bool interlaced;                             // Adam7
    int want_width, want_height, want_channels;  // what the caller asked for
};

// A short phrase for a kind of image, such as "16-bit RGB", "8-bit palette
// colour" or "8-bit RGB with alpha", to follow "holds a(n) ... image".
const char *png_kind_name(int bit_depth, PngColour colour);

// Reads the chunks before the image data of `name`: size, kind, interlace.
// Declared sizes up to 2^31 - 1 each way are reported as they are; limiting
// them is the caller's job.
PngStatus probe_png(const char *name);

// Reads an 8-bit grayscale (`channels` 1) or RGB (`channels` 3) PNG of width x
// height pixels into `samples`, interleaved, rows packed; interlaced files are
// read whole.  Another kind, size or channel count is refused before anything
// is stored.  The file is read to its IEND chunk, so a damaged CRC or a cut
// anywhere is reported even after the last row; what libpng would only warn
// about in the image data (a failed zlib check, data past the last row) is
// corrupt too.  Ancillary chunks are skipped unread, damaged ones included.
// A file that ends early or is damaged leaves the pixels decoded before the
// fault was found stored (whole rows; for an interlaced file the pixels of
// the passes read so far; damaged data may have decoded to other values
// first) and elsewhere what `samples` held.  Nothing outside the width x
// height x channels bytes is ever written.
PngStatus read_png(const char *name, std::uint8_t *samples, int channels, int width, int height);

// Writes an 8-bit RGB PNG, not interlaced, of interleaved R, G, B rows
// `stride` bytes apart, compressed for speed rather than size.  create when
// the file cannot be opened; write when writing fails or libpng refuses the
// frame (a size of zero).  Whole or absent, as write_ppm.
WriteError write_png(const char *name, const std::uint8_t *rgb, std::size_t stride, int width,
                     int height);
