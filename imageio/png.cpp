#include "imageio/png.h"

#include "imageio/output_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>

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

struct Stream {
    std::FILE *file;
    bool ended;  // a read came short: the file ended or failed
};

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

int channels_of(int bit_depth, PngColour colour)
{
    if (bit_depth != 8)
        return 0;
    return colour == PngColour::gray ? 1 : colour == PngColour::rgb ? 3 : 0;
}

// An open file, its signature read, and libpng's state for it.
struct Reader {
    Stream stream;
    png_structp png;
    png_infop info;
};

// What IHDR said, once libpng has accepted it; `st` is left alone before.
// libpng stores the IHDR fields before it checks them, and works out the row
// size only once they pass: a row size is the sign of an accepted header.
// Plain accessors only: they never raise a libpng error, so this needs no
// setjmp.
void take_header(const Reader *r, PngStatus *st)
{
    if (png_get_rowbytes(r->png, r->info) == 0)
        return;
    st->width = (int)png_get_image_width(r->png, r->info);
    st->height = (int)png_get_image_height(r->png, r->info);
    st->bit_depth = png_get_bit_depth(r->png, r->info);
    st->colour = (PngColour)png_get_color_type(r->png, r->info);
    st->interlaced = png_get_interlace_type(r->png, r->info) != PNG_INTERLACE_NONE;
    st->channels = channels_of(st->bit_depth, st->colour);
}

// Reads the chunks before the first IDAT.  False on a libpng error (the file
// ended or is damaged).
bool read_header(Reader *r)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    png_set_read_fn(r->png, &r->stream, read_bytes);
    png_set_sig_bytes(r->png, 8);
    png_set_user_limits(r->png, SIZE_MAX_EACH_WAY, SIZE_MAX_EACH_WAY);
    png_set_chunk_malloc_max(r->png, CHUNK_BYTES_MAX);
    // Samples are taken as stored: no ancillary chunk matters, so none is
    // decoded (PLTE, tRNS and the image chunks always are).
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Faults libpng could step over are refused too: among them is a failed
    // check of the compressed image data found after the last row, which
    // would hand back damaged samples as good.  (A damaged ancillary chunk is
    // skipped, as libpng does by default.)
    png_set_benign_errors(r->png, 0);
    png_read_info(r->png, r->info);
    return true;
}

// Reads every pass of every row into `samples`, then the rest of the file to
// IEND.  False on a libpng error.
bool read_rows(Reader *r, std::uint8_t *samples, std::size_t row_bytes, int height)
{
    if (setjmp(png_jmpbuf(r->png)))
        return false;
    const int passes = png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);
    // No transformation is asked for, so rows are as wide as the caller's;
    // checked all the same, since a wider row would be stored past the buffer.
    if (png_get_rowbytes(r->png, r->info) != row_bytes)
        png_error(r->png, "row size");
    for (int pass = 0; pass < passes; pass++)
        for (int y = 0; y < height; y++)
            png_read_row(r->png, samples + (std::size_t)y * row_bytes, nullptr);
    png_read_end(r->png, nullptr);
    return true;
}

// Opens `name`, checks the signature and reads the header.  With
// st->error none the reader is ready for read_rows; otherwise it is closed.
void open_and_probe(const char *name, Reader *r, PngStatus *st)
{
    r->stream = Stream{std::fopen(name, "rb"), false};
    r->png = nullptr;
    r->info = nullptr;
    if (!r->stream.file) {
        st->error = PngError::open;
        return;
    }
    st->error = check_signature(r->stream.file);
    if (st->error == PngError::none) {
        r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (r->png)
            r->info = png_create_info_struct(r->png);
        if (!r->info) {
            st->error = PngError::corrupt;  // out of memory for libpng's own state
        } else {
            // A fault after IHDR still leaves what it declared in the status.
            bool read = read_header(r);
            take_header(r, st);
            if (!read)
                st->error = r->stream.ended ? PngError::truncated : PngError::corrupt;
            else if (st->channels == 0)
                st->error = PngError::kind;
        }
    }
}

void close_reader(Reader *r)
{
    if (r->png)
        png_destroy_read_struct(&r->png, r->info ? &r->info : nullptr, nullptr);
    if (r->stream.file)
        std::fclose(r->stream.file);
}

// Writes the whole PNG.  False on a libpng error, a failed write among them.
bool write_rows(png_structp png, png_infop info, Stream *stream, const std::uint8_t *rgb, std::size_t stride,
                int width, int height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, stream, write_bytes, flush_nothing);
    png_set_user_limits(png, SIZE_MAX_EACH_WAY, SIZE_MAX_EACH_WAY);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, COMPRESSION_LEVEL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, ROW_FILTERS);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, rgb + (std::size_t)y * stride);
    png_write_end(png, nullptr);
    return true;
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
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, 0, 0, 0};
    Reader r;
    open_and_probe(name, &r, &st);
    close_reader(&r);
    return st;
}

PngStatus read_png(const char *name, std::uint8_t *samples, int channels, int width, int height)
{
    PngStatus st{PngError::none, 0, 0, 0, 0, PngColour::gray, false, width, height, channels};
    Reader r;
    open_and_probe(name, &r, &st);
    if (st.error == PngError::none) {
        if (st.width != width || st.height != height || st.channels != channels)
            // The buffer was sized for another frame.
            st.error = PngError::size;
        else if (!read_rows(&r, samples, (std::size_t)width * (std::size_t)channels, height))
            st.error = r.stream.ended ? PngError::truncated : PngError::corrupt;
    }
    close_reader(&r);
    return st;
}

WriteError write_png(const char *name, const std::uint8_t *rgb, std::size_t stride, int width, int height)
{
    OutputFile out;
    if (!open_output(name, &out))
        return WriteError::create;
    Stream stream{out.stream, false};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Negative sizes would wrap into huge ones; libpng refuses zero.
    bool ok = info && width >= 0 && height >= 0 && write_rows(png, info, &stream, rgb, stride, width, height);
    if (png)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    return close_output(&out, ok) ? WriteError::none : WriteError::write;
}
