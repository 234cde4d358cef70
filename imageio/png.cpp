#include "imageio/png.h"

#include "imageio/output_file.h"
#include "imageio/sample_scale.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

// libpng reports errors by longjmp.  Every function below that calls setjmp
// holds only plain C objects, modifies no local after it and reads none after
// the jump, and is called through the libpng frames alone: no destructor is
// ever skipped.

namespace {

constexpr png_byte SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Declared sizes are bounded by the caller (it knows how much it may
// allocate), so libpng may report any size IHDR can hold.
constexpr png_uint_32 SIZE_MAX_EACH_WAY = PNG_UINT_31_MAX;

// The largest chunk other than IDAT (libpng refuses a longer one: corrupt).
// Ancillary chunks are skipped unread, so this bounds only what a hostile
// length field could make libpng buffer.
constexpr png_alloc_size_t CHUNK_BYTES_MAX = 8u << 20;

// zlib level 1 with the Up filter on every row.  On 640 x 480 frames (the
// tool's output and a synthetic scene) it took 15-17 ms of CPU and gave
// 0.45-0.58 MB, against 26 ms and 0.83-0.85 MB without a filter, 18-20 ms
// and 0.51-0.62 MB with Sub, 18-20 ms with Paeth; the run-length strategy
// saved 1-3 ms for 0.03-0.15 MB more.  Higher levels cost time for little.
constexpr int COMPRESSION_LEVEL = 1;
constexpr int ROW_FILTERS = PNG_FILTER_UP;
// 16-bit frames keep them.  A synthetic 640 x 480 scene at 12 bits took
// 55 ms and 1.27 MB as 16-bit RGB, against 17 ms and 0.55 MB for its 8-bit
// twin: zlib has twice the bytes and the low ones hardly compress; scaling
// the samples took 2 ms of it.

// The chunk that says how many bits of a 16-bit sample are significant.
constexpr png_byte SBIT_NAME[5] = {'s', 'B', 'I', 'T', '\0'};

// After its last rows a whole file holds no more than the end of its
// compressed stream (its check value, an empty block or two); a hostile one
// can hold gigabytes more of compressed zeros, which libpng would inflate to
// the end before refusing them.  From the last two rows of the last pass on
// (libpng finishes the stream while reading the last one), image data beyond
// what those rows can take (counted as three rows: an encoder that always
// codes with fixed Huffman codes expands noise by up to 9/8), one read-ahead
// and this margin refuses the file as damaged at once.
constexpr std::uint64_t IMAGE_DATA_AFTER_ROWS_MAX = 16 << 10;

// Where the bytes libpng reads fall among the chunks (length, type, data,
// CRC), whatever pieces it reads them in, so that image data read after the
// last row can be counted.
struct ChunkWalk {
    int part = 0;                // 0: length and type, 1: data, 2: CRC
    std::uint32_t at = 0;        // bytes of the part read so far
    std::uint32_t length = 0;    // of the chunk's data
    bool image_data = false;     // the chunk is IDAT
    png_byte header[8] = {};
    bool last_rows = false;      // the last two rows are being read
    std::uint64_t after = 0;     // IDAT bytes read since
    std::uint64_t allowed = 0;   // ... and how many may be
};

struct Stream {
    std::FILE *file;
    bool ended;  // a read came short: the file ended or failed
    ChunkWalk walk;
};

// Follows `length` bytes just read through the chunk structure.
void walk_chunks(ChunkWalk *w, const png_byte *data, std::size_t length)
{
    while (length > 0) {
        if (w->part == 0) {
            const std::size_t n = std::min<std::size_t>(length, 8 - w->at);
            std::memcpy(w->header + w->at, data, n);
            w->at += (std::uint32_t)n, data += n, length -= n;
            if (w->at == 8) {
                w->length = png_get_uint_32(w->header);
                w->image_data = std::memcmp(w->header + 4, "IDAT", 4) == 0;
                w->part = w->length > 0 ? 1 : 2;
                w->at = 0;
            }
        } else if (w->part == 1) {
            const std::size_t n = std::min<std::size_t>(length, w->length - w->at);
            if (w->image_data && w->last_rows)
                w->after += n;
            w->at += (std::uint32_t)n, data += n, length -= n;
            if (w->at == w->length)
                w->part = 2, w->at = 0;
        } else {
            const std::size_t n = std::min<std::size_t>(length, 4 - w->at);
            w->at += (std::uint32_t)n, data += n, length -= n;
            if (w->at == 4)
                w->part = 0, w->at = 0;
        }
    }
}

void on_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep data, std::size_t length)
{
    Stream *s = (Stream *)png_get_io_ptr(png);
    if (std::fread(data, 1, length, s->file) != length) {
        s->ended = true;
        png_error(png, "file ends");
    }
    walk_chunks(&s->walk, data, length);
    if (s->walk.last_rows && s->walk.after > s->walk.allowed)
        png_error(png, "image data after the last row");
}

void write_bytes(png_structp png, png_bytep data, std::size_t length)
{
    Stream *s = (Stream *)png_get_io_ptr(png);
    if (std::fwrite(data, 1, length, s->file) != length)
        png_error(png, "write fails");
}

void flush_nothing(png_structp) {}

// The signature, read before libpng is involved so that another kind of file
// is named as such.
PngError check_signature(std::FILE *f)
{
    png_byte bytes[8];
    std::size_t got = std::fread(bytes, 1, sizeof bytes, f);
    if (got > 0 && std::memcmp(bytes, SIGNATURE, got) != 0)
        return PngError::not_png;
    if (got == sizeof bytes)
        return PngError::none;
    // A file cut inside the signature is a PNG that ends early.
    return got == 0 && !std::ferror(f) ? PngError::not_png : PngError::truncated;
}

const char *const KIND_NAMES[][5] = {
    // gray, rgb, palette, gray + alpha, rgb + alpha
    {"1-bit grayscale", nullptr, "1-bit palette colour", nullptr, nullptr},
    {"2-bit grayscale", nullptr, "2-bit palette colour", nullptr, nullptr},
    {"4-bit grayscale", nullptr, "4-bit palette colour", nullptr, nullptr},
    {"8-bit grayscale", "8-bit RGB", "8-bit palette colour", "8-bit grayscale with alpha", "8-bit RGB with alpha"},
    {"16-bit grayscale", "16-bit RGB", nullptr, "16-bit grayscale with alpha", "16-bit RGB with alpha"},
};

// The channels of a kind the reader takes: 8 bits, or 8 and 16 when `wide`.
int channels_of(int bit_depth, PngColour colour, bool wide)
{
    if (bit_depth != 8 && !(wide && bit_depth == 16))
        return 0;
    return colour == PngColour::gray ? 1 : colour == PngColour::rgb ? 3 : 0;
}

// An open file, its signature read, and libpng's state for it.
struct Reader {
    Stream stream;
    png_structp png;
    png_infop info;
};

// The significant bits of a 16-bit file's samples: those of its sBIT chunk
// if libpng kept one, else all 16.  RGB channels declared with different
// counts take the largest: a narrower channel then reads with spare low bits
// rather than a wider one losing its lowest.
int significant_bits(const Reader *r, PngColour colour)
{
    png_color_8p sig = nullptr;
    if (!png_get_sBIT(r->png, r->info, &sig) || !sig)
        return 16;
    int bits = sig->gray;
    if (colour == PngColour::rgb)
        bits = std::max(sig->red, std::max(sig->green, sig->blue));
    // libpng keeps only counts of 1 .. 16; anything else is not trusted.
    return bits >= 1 && bits <= 16 ? bits : 16;
}

// What IHDR said, once libpng has accepted it; `st` is left alone before.
// libpng stores the IHDR fields before it checks them, and works out the row
// size only once they pass: a row size is the sign of an accepted header.
// Plain accessors only: they never raise a libpng error, so this needs no
// setjmp.
void take_header(const Reader *r, PngStatus *st, bool wide)
{
    if (png_get_rowbytes(r->png, r->info) == 0)
        return;
    st->width = (int)png_get_image_width(r->png, r->info);
    st->height = (int)png_get_image_height(r->png, r->info);
    st->bit_depth = png_get_bit_depth(r->png, r->info);
    st->colour = (PngColour)png_get_color_type(r->png, r->info);
    st->interlaced = png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE;
    st->channels = channels_of(st->bit_depth, st->colour, wide);
    st->maxval = st->channels == 0 ? 0 : st->bit_depth == 8 ? 255 : (1 << significant_bits(r, st->colour)) - 1;
}

// Reads the chunks before the first IDAT, sBIT among them when `with_sbit`.
// False on a libpng error (the file ended or is damaged).
bool read_header(Reader *r, bool with_sbit)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    png_set_read_fn(r->png, &r->stream, read_bytes);
    png_set_sig_bytes(r->png, 8);
    png_set_user_limits(r->png, SIZE_MAX_EACH_WAY, SIZE_MAX_EACH_WAY);
    png_set_chunk_malloc_max(r->png, CHUNK_BYTES_MAX);
    // Samples are taken as stored: no other ancillary chunk matters, so none
    // is decoded (PLTE, tRNS and the image chunks always are).
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    if (with_sbit)
        png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_AS_DEFAULT, SBIT_NAME, 1);
    // Faults libpng could step over are refused too: among them is a failed
    // check of the compressed image data found after the last row, which
    // would hand back damaged samples as good.  (A damaged ancillary chunk is
    // skipped, as libpng does by default.)
    png_set_benign_errors(r->png, 0);
    png_read_info(r->png, r->info);
    return true;
}

// How rows become 16-bit samples in host order: 8-bit samples are widened,
// 16-bit ones shifted down to their significant bits.
struct Widening {
    int shift;
    int channels;
};

// libpng hands each row over, in its own buffer (sized for the 16-bit
// result), once decoded and before an interlaced pass spreads it out.
void widen_row(png_structp png, png_row_infop row, png_bytep data)
{
    const Widening *w = (const Widening *)png_get_user_transform_ptr(png);
    const std::size_t count = (std::size_t)row->width * row->channels;
    if (row->bit_depth == 8) {
        // From the end: sample i moves to bytes 2i and 2i + 1, never over a
        // sample still to move.
        for (std::size_t i = count; i-- > 0;) {
            const std::uint16_t v = data[i];
            std::memcpy(data + 2 * i, &v, 2);
        }
    } else {
        for (std::size_t i = 0; i < count; i++) {
            const std::uint16_t v = (std::uint16_t)((data[2 * i] << 8 | data[2 * i + 1]) >> w->shift);
            std::memcpy(data + 2 * i, &v, 2);
        }
    }
}

// Reads every pass of every row into `samples` (`row_bytes` apart, widened
// to 16 bits when `widening` is given), then the rest of the file to IEND.
// False on a libpng error.
bool read_rows(Reader *r, std::uint8_t *samples, std::size_t row_bytes, int height, Widening *widening)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    if (widening) {
        png_set_read_user_transform_fn(r->png, widen_row);
        png_set_user_transform_info(r->png, widening, 16, widening->channels);
    }
    const int passes = png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    // Rows are as wide as the caller's, as libpng works them out after the
    // widening; checked all the same, since a wider row would be stored past
    // the buffer.
    if (png_get_rowbytes(r->png, r->info) != row_bytes)
        png_error(r->png, "row size");
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < height; y++) {
            if (pass == passes - 1 && y == std::max(height - 2, 0)) {
                r->stream.walk.last_rows = true;
                r->stream.walk.allowed = 3 * ((std::uint64_t)row_bytes + 1) + IMAGE_DATA_AFTER_ROWS_MAX;
            }
            png_read_row(r->png, samples + (std::size_t)y * row_bytes, nullptr);
        }
    png_read_end(r->png, nullptr);
    return true;
}

// libpng's state for a new read of r->stream; false when out of memory.
bool start_reader(Reader *r)
{
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (r->png)
        r->info = png_create_info_struct(r->png);
    return r->info != nullptr;
}

void stop_reader(Reader *r)
{
    if (r->png)
        png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, nullptr);
    r->png = nullptr;
    r->info = nullptr;
}

// Opens `name`, checks the signature and reads the header, taking 16-bit
// kinds too when `wide`.  With st->error none the reader is ready for
// read_rows; otherwise it is closed.
void open_and_probe(const char *name, Reader *r, PngStatus *st, bool wide)
{
    r->stream = Stream{std::fopen(name, "rb"), false, ChunkWalk{}};
    r->png = nullptr;
    r->info = nullptr;
    if (!r->stream.file) {
        st->error = PngError::open;
        return;
    }
    st->error = check_signature(r->stream.file);
    if (st->error != PngError::none)
        return;
    if (!start_reader(r)) {
        st->error = PngError::corrupt;  // out of memory for libpng's own state
        return;
    }
    // A fault after IHDR still leaves what it declared in the status.
    bool read = read_header(r, false);
    take_header(r, st, wide);
    // Only a 16-bit file's sBIT matters, so only such a file has its header
    // read again with it: an 8-bit file is read exactly as the 8-bit reader
    // reads it, whatever its sBIT holds.
    if (read && st->bit_depth == 16 && st->channels != 0) {
        stop_reader(r);
        r->stream.ended = false;
        r->stream.walk = ChunkWalk{};
        std::clearerr(r->stream.file);
        if (std::fseek(r->stream.file, sizeof SIGNATURE, SEEK_SET) != 0) {
            r->stream.ended = true;  // a stream that cannot go back cannot be read further
            read = false;
        } else if (!start_reader(r)) {
            read = false;
        } else {
            read = read_header(r, true);
            take_header(r, st, wide);
        }
    }
    if (!read) {
        st->error = r->stream.ended ? PngError::truncated : PngError::corrupt;
        st->maxval = 0;  // sBIT may not have been reached
    } else if (st->channels == 0) {
        st->error = PngError::kind;
    }
}

void close_reader(Reader *r)
{
    stop_reader(r);
    if (r->stream.file)
        std::fclose(r->stream.file);
}

// What is written: rows of 8-bit samples as they are (`wide` null), or of
// 16-bit samples of `maxval` scaled into `row` first.
struct Frame {
    const std::uint8_t *rgb;
    const std::uint16_t *wide;
    std::size_t stride;  // bytes
    int width, height;
    int bit_depth;        // of the file
    int maxval;           // of `wide`
    int sbit;             // significant bits to declare; 0: none
    std::uint8_t *row;    // width * 3 samples of bit_depth
};

// Row y of `wide` scaled to the file's full range, rounded to nearest.
void scale_row(const Frame *f, int y)
{
    const std::uint16_t *in = (const std::uint16_t *)((const std::uint8_t *)f->wide + (std::size_t)y * f->stride);
    const std::uint32_t m = (std::uint32_t)f->maxval, full = f->bit_depth == 16 ? 65535 : 255;
    const std::size_t count = (std::size_t)f->width * 3;
    for (std::size_t i = 0; i < count; i++) {
        const std::uint32_t s = full_range_sample(in[i], m, full);
        if (f->bit_depth == 16) {
            f->row[2 * i] = (std::uint8_t)(s >> 8);
            f->row[2 * i + 1] = (std::uint8_t)s;
        } else {
            f->row[i] = (std::uint8_t)s;
        }
    }
}

// Writes the whole PNG.  False on a libpng error, a failed write among them.
bool write_rows(png_structp png, png_infop info, Stream *stream, const Frame *f)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, stream, write_bytes, flush_nothing);
    png_set_user_limits(png, SIZE_MAX_EACH_WAY, SIZE_MAX_EACH_WAY);
    png_set_IHDR(png, info, (png_uint_32)f->width, (png_uint_32)f->height, f->bit_depth, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (f->sbit) {
        png_color_8 sig{};
        sig.red = sig.green = sig.blue = (png_byte)f->sbit;
        png_set_sBIT(png, info, &sig);
    }
    png_set_compression_level(png, COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, ROW_FILTERS);
    png_write_info(png, info);
    for (int y = 0; y < f->height; y++) {
        if (f->wide) {
            scale_row(f, y);
            png_write_row(png, f->row);
        } else {
            png_write_row(png, f->rgb + (std::size_t)y * f->stride);
        }
    }
    png_write_end(png, nullptr);
    return true;
}

WriteError write_frame(const char *name, const Frame *f)
{
    OutputFile out;
    if (!open_output(name, &out))
        return WriteError::create;
    Stream stream{out.stream, false, ChunkWalk{}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Negative sizes would wrap into huge ones; libpng refuses zero.
    bool ok = info && f->width >= 0 && f->height >= 0 && write_rows(png, info, &stream, f);
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    return close_output(&out, ok) ? WriteError::none : WriteError::write;
}

// b when maxval is 2^b - 1, else 0.
int bits_of_maxval(int maxval)
{
    return std::has_single_bit((unsigned)maxval + 1) ? std::countr_zero((unsigned)maxval + 1) : 0;
}

}  // namespace

bool is_png_file(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return false;
    png_byte bytes[8];
    bool png = std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes && std::memcmp(bytes, SIGNATURE, 8) == 0;
    std::fclose(f);
    return png;
}

bool is_cut_png_signature(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return false;
    png_byte bytes[8];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return got > 0 && got < sizeof bytes && std::memcmp(bytes, SIGNATURE, got) == 0;
}

long long png_image_data_bytes(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return -1;
    png_byte bytes[8];
    long long held = -1;
    if (std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes && std::memcmp(bytes, SIGNATURE, 8) == 0 &&
        std::fseek(f, 0, SEEK_END) == 0) {
        const long long size = std::ftell(f);
        long long at = 8;
        held = 0;
        while (at + 8 <= size && std::fseek(f, at, SEEK_SET) == 0 && std::fread(bytes, 1, 8, f) == 8) {
            const long long length = png_get_uint_32(bytes);
            if (std::memcmp(bytes + 4, "IDAT", 4) == 0)
                held += std::min(length, size - (at + 8));
            if (std::memcmp(bytes + 4, "IEND", 4) == 0)
                break;
            at += 12 + length;
        }
    }
    std::fclose(f);
    return held;
}

const char *png_kind_name(int bit_depth, PngColour colour)
{
    int row = bit_depth == 1 ? 0 : bit_depth == 2 ? 1 : bit_depth == 4 ? 2 : bit_depth == 8 ? 3 : bit_depth == 16 ? 4 : -1;
    int column = colour == PngColour::gray         ? 0
                 : colour == PngColour::rgb        ? 1
                 : colour == PngColour::palette    ? 2
                 : colour == PngColour::gray_alpha ? 3
                 : colour == PngColour::rgb_alpha  ? 4
                                                   : -1;
    const char *name = row >= 0 && column >= 0 ? KIND_NAMES[row][column] : nullptr;
    return name ? name : "unknown kind of";
}

PngStatus probe_png(const char *name)
{
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, 0, 0, 0, 0, 0};
    Reader r;
    open_and_probe(name, &r, &st, false);
    close_reader(&r);
    return st;
}

PngStatus probe_png16(const char *name)
{
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, 0, 0, 0, 0, 0};
    Reader r;
    open_and_probe(name, &r, &st, true);
    close_reader(&r);
    return st;
}

PngStatus read_png(const char *name, std::uint8_t *samples, int channels, int width, int height)
{
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, width, height, channels, 0, 0};
    Reader r;
    open_and_probe(name, &r, &st, false);
    if (st.error == PngError::none) {
        if (st.width != width || st.height != height || st.channels != channels)
            // The buffer was sized for another frame.
            st.error = PngError::size;
        else if (!read_rows(&r, samples, (std::size_t)width * (std::size_t)channels, height, nullptr))
            st.error = r.stream.ended ? PngError::truncated : PngError::corrupt;
    }
    close_reader(&r);
    return st;
}

PngStatus read_png16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                     int maxval)
{
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, width, height, channels, 0, maxval};
    Reader r;
    open_and_probe(name, &r, &st, true);
    if (st.error == PngError::none) {
        // The samples of another maxval would mean other levels: such a file
        // is refused as one of another size.
        if (st.width != width || st.height != height || st.channels != channels || st.maxval != maxval) {
            st.error = PngError::size;
        } else {
            Widening widening{st.bit_depth == 16 ? 16 - (int)std::bit_width((unsigned)maxval) : 0, channels};
            if (!read_rows(&r, (std::uint8_t *)samples, (std::size_t)width * (std::size_t)channels * 2, height,
                           &widening))
                st.error = r.stream.ended ? PngError::truncated : PngError::corrupt;
        }
    }
    close_reader(&r);
    return st;
}

WriteError write_png(const char *name, const std::uint8_t *rgb, std::size_t stride, int width, int height)
{
    const Frame f{rgb, nullptr, stride, width, height, 8, 255, 0, nullptr};
    return write_frame(name, &f);
}

WriteError write_png16(const char *name, const std::uint16_t *rgb, std::size_t stride, int width,
                       int height, int maxval)
{
    if (maxval < 1 || maxval > 65535)
        return WriteError::write;
    const int bit_depth = maxval > 255 ? 16 : 8;
    // Declared only where it is exact: the scaled samples shifted down by
    // 16 - b are the samples written.  An 8-bit file is read at 255 anyway.
    const int sbit = bit_depth == 16 ? bits_of_maxval(maxval) : 0;
    std::vector<std::uint8_t> row(width > 0 ? (std::size_t)width * 3 * (bit_depth / 8) : 0);
    const Frame f{nullptr, rgb, stride, width, height, bit_depth, maxval, sbit, row.data()};
    return write_frame(name, &f);
}
