// PNG reading (grayscale and RGB of 8 or 16 bits) and RGB writing of 8 or 16
// bits through libpng.  Nothing here prints: libpng's warnings are dropped and
// its errors come back as a status for the caller to word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/write_error.h"

// True when `name` can be opened and its first 8 bytes are the PNG signature,
// whatever the name says.
bool is_png_file(const char *name);

// True when `name` is a PNG cut inside its signature: it holds 1 to 7 bytes,
// and they are the signature's first ones.
bool is_cut_png_signature(const char *name);

// The bytes of compressed image data (IDAT chunks) that `name` holds, up to
// IEND or the file's end, counting only bytes present in the file; -1 when
// it cannot be opened or is not a PNG.  Chunks are walked, not read.
long long png_image_data_bytes(const char *name);

// What reading a PNG found.
enum class PngError {
    none,
    open,       // the file cannot be opened
    not_png,    // it does not start with the PNG signature
    truncated,  // the file ends (or cannot be read further) before libpng has all it needs
    corrupt,    // libpng refused it: a bad chunk, CRC, compressed stream or IHDR
    kind,       // a kind the function does not read (see png_kind_name)
    size,       // another width, height, channel count or maxval than wanted
};

// Colour types as IHDR codes them.
enum class PngColour { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgb_alpha = 6 };

struct PngStatus {
    PngError error;
    // From IHDR once libpng has accepted it, also when a later chunk is at
    // fault; all zero otherwise.  The declared size lets a caller refuse an
    // enormous image before allocating anything for it.
    int width, height;
    // 1 for grayscale, 3 for RGB, of a depth the function reads (8 bits; 8
    // or 16 for probe_png16 and read_png16); 0 for any other kind.
    int channels;
    int bit_depth;
    PngColour colour;
    bool interlaced;                             // Adam7
    int want_width, want_height, want_channels;  // what the caller asked for
    // The largest sample the file implies, once its header is read, for a
    // kind with channels: 255 for 8 bits; for 16 bits 2^b - 1 with an sBIT
    // chunk of b significant bits, 65535 without one.  0 otherwise.
    int maxval = 0;
    int want_maxval = 0;  // what read_png16 was asked for
};

// A short phrase for a kind of image, such as "16-bit RGB", "8-bit palette
// colour" or "8-bit RGB with alpha", to follow "holds a(n) ... image".
const char *png_kind_name(int bit_depth, PngColour colour);

// Reads the chunks before the image data of `name`: size, kind, interlace.
// 8-bit grayscale and RGB are the readable kinds (maxval 255); any other is
// refused as `kind`.  Declared sizes up to 2^31 - 1 each way are reported as
// they are; limiting them is the caller's job.
PngStatus probe_png(const char *name);

// The same for runs of any depth: grayscale and RGB of 8 or 16 bits are
// readable kinds, with the maxval they imply (see PngStatus); which depth a
// run takes is the caller's choice.
//
// sBIT is read in 16-bit files only (an 8-bit file is taken at 255 whatever
// it says).  RGB with unequal significant bits takes the largest, so that no
// channel loses a level.  An sBIT libpng finds malformed (a count of 0 or
// above 16, a wrong length, a second one, one after PLTE) makes the file
// corrupt; one with a damaged CRC is skipped, like any damaged ancillary
// chunk, and the file taken at 65535; one after the image data comes too late
// and is not looked at.
PngStatus probe_png16(const char *name);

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

// The same into 16-bit samples for a run of `maxval`, of the kinds
// probe_png16 takes: a file whose implied maxval is another is refused as
// another size, before anything is stored, so 8-bit files are read only when
// `maxval` is 255.  16-bit samples are shifted down to their significant
// bits, so none exceeds the maxval.  Damage and cuts leave what read_png
// leaves, as 16-bit samples.
PngStatus read_png16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                     int maxval);

// Writes an 8-bit RGB PNG, not interlaced, of interleaved R, G, B rows
// `stride` bytes apart, compressed for speed rather than size.  create when
// the file cannot be opened; write when writing fails or libpng refuses the
// frame (a size of zero).  Whole or absent, as write_ppm.
WriteError write_png(const char *name, const std::uint8_t *rgb, std::size_t stride, int width,
                     int height);

// Writes 16-bit samples of maxval M (1 .. 65535; another is a write error
// and creates nothing), rows `stride` bytes apart, scaled to the file's full
// range, rounded to nearest: above 255 a 16-bit RGB PNG of v * 65535 / M,
// with an sBIT chunk of b bits when M is 2^b - 1 (a reader that shifts the
// samples down by 16 - b gets v back exactly); below 255 an 8-bit one of
// v * 255 / M; at 255 what write_png writes.  A sample above M is written as
// M.  Compressed as write_png; whole or absent, as write_ppm.
WriteError write_png16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width,
                       int height, int maxval);
