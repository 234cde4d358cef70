/*
 * Recognises TIFF data by its first four bytes, then probes it or decodes it into the caller's
 * 8-bit or 16-bit samples, from a named file or from memory. Without libtiff the same entry points
 * merely tell apart a file that cannot be opened, one that is no TIFF and one this build cannot
 * read. With it, open_and_probe fills a TiffStatus from a Reader, read_from compares that with
 * what the caller wants, and strips or tiles go through store. No pixels are decoded before those
 * checks pass, and close_reader ends failed paths as well as successful ones.
 */
#include "imageio/tiff.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The first two bytes give the byte order and the next two the version in that order: 42 ('*') for
// classic TIFF, 43 ('+') for BigTIFF. The patterns contain zero bytes, hence memcmp and not a
// string comparison.
bool looks_like_tiff(const unsigned char *bytes, std::size_t size)
{
    if (size < 4)
        return false;
    return std::memcmp(bytes, "II*\0", 4) == 0 || std::memcmp(bytes, "MM\0*", 4) == 0 ||
           std::memcmp(bytes, "II+\0", 4) == 0 || std::memcmp(bytes, "MM\0+", 4) == 0;
}

bool is_tiff_file(const char *name)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return false;
    unsigned char bytes[4];
    // A file under four bytes gives a short count, which looks_like_tiff refuses before it looks
    // at the unfilled bytes.
    const std::size_t n = std::fread(bytes, 1, sizeof bytes, f);
    std::fclose(f);
    return looks_like_tiff(bytes, n);
}

#ifndef CORVANE_HAVE_TIFF

bool tiff_support_built()
{
    return false;
}

namespace {

// A failed open outranks the rest, and not_built is kept for data that does start like a TIFF, so
// other formats get not_tiff in this build too.
TiffStatus without_libtiff(bool opened, bool tiff)
{
    TiffStatus st;
    st.error = !opened ? TiffError::open : tiff ? TiffError::not_built : TiffError::not_tiff;
    return st;
}

TiffStatus without_libtiff(const char *name)
{
    // is_tiff_file also answers false for a file it cannot open, so the open is tried here first
    // to tell the two cases apart.
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return without_libtiff(false, false);
    std::fclose(f);
    return without_libtiff(true, is_tiff_file(name));
}

}  // namespace

TiffStatus probe_tiff(const char *name)
{
    return without_libtiff(name);
}

TiffStatus read_tiff(const char *name, std::uint8_t *, int, int, int)
{
    return without_libtiff(name);
}

TiffStatus read_tiff16(const char *name, std::uint16_t *, int, int, int, int)
{
    return without_libtiff(name);
}

TiffStatus probe_tiff_buffer(const void *data, std::size_t size)
{
    return without_libtiff(true, looks_like_tiff(static_cast<const unsigned char *>(data), size));
}

TiffStatus read_tiff16_buffer(const void *data, std::size_t size, std::uint16_t *, int, int, int, int)
{
    return probe_tiff_buffer(data, size);
}

#else

#include <climits>
#include <vector>

#include "imageio/tiff_client.h"

bool tiff_support_built()
{
    return true;
}

namespace {

// The TIFF directories looked through for camera raw tags, at most.
constexpr int DIRECTORIES_MAX = 32;
// Counted over the whole chain of directories together, not for each one.
constexpr int SUB_DIRECTORIES_MAX = 16;

// The most decoded bytes one byte of a strip can give under each accepted
// compression (LZW: a 12-bit code names up to 3839 bytes), so that a probe
// can tell a declared size no file of this length could hold.
long long expansion_max(int compression)
{
    // PackBits turns 2 bytes into at most 128, hence 64; 3839 bytes from 12 bits is about 2559.3 a
    // byte, rounded up to 2560. The 0 for other schemes also tells take_kind that a compression is
    // not accepted.
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        return 1032;
    case COMPRESSION_LZW:
        return 2560;
    default:
        return 0;
    }
}

const char *compression_name(int compression)
{
    switch (compression) {
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        return "CCITT (fax)";
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG:
        return "JPEG";
    case COMPRESSION_JP2000:
        return "JPEG 2000";
    case COMPRESSION_LZMA:
        return "LZMA";
    case COMPRESSION_ZSTD:
        return "Zstandard";
    case COMPRESSION_WEBP:
        return "WebP";
    default:
        return nullptr;
    }
}

// A file open through libtiff, with what it reported.
struct Reader {
    // libtiff holds pointers to source and messages once the file is open, so a Reader must not
    // move between open_tiff_source and close_reader.
    TiffSource source;
    TiffMessages messages;
    TIFF *tif = nullptr;
};

// libtiff goes first, while its descriptor is still valid; its own close callback leaves that
// descriptor to this function. Both fields are reset, so a second call does nothing. Bytes in
// memory stay the caller's.
void close_reader(Reader *r)
{
    if (r->tif)
        TIFFClose(r->tif);
    r->tif = nullptr;
    if (r->source.fd >= 0)
        ::close(r->source.fd);
    r->source.fd = -1;
}

// The fallback serves when libtiff reported nothing, as when one of the checks here failed on its
// own.
void say_damaged(TiffStatus *st, const Reader *r, const char *fallback)
{
    st->error = TiffError::corrupt;
    std::snprintf(st->detail, sizeof st->detail, "is damaged: %s",
                  r->messages.any ? r->messages.first : fallback);
}

// Whether the current directory marks a camera raw file.
bool raw_directory(TIFF *tif)
{
    std::uint16_t photometric = 0;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
        (photometric == PHOTOMETRIC_CFA || photometric == 34892 /* LinearRaw */))
        return true;
    // Any one of these signs is enough. The pointers that libtiff hands back are its own and are
    // not kept.
    std::uint8_t *version = nullptr;
    if (TIFFGetField(tif, TIFFTAG_DNGVERSION, &version))
        return true;
    std::uint16_t *dim = nullptr;
    if (TIFFGetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, &dim))
        return true;
    std::uint16_t count = 0;
    std::uint8_t *pattern = nullptr;
    return TIFFGetField(tif, TIFFTAG_CFAPATTERN, &count, &pattern) != 0;
}

// Looks through the chain of directories and their SubIFDs for the tags of
// a camera raw file; damage past the first directory only ends the search.
// Leaves the first directory current; false when it cannot be read again.
bool find_raw_tags(TIFF *tif, bool *raw)
{
    // Offsets are copied out because libtiff frees its array on moving to the next directory.
    std::vector<toff_t> subs;
    *raw = false;
    for (int d = 0; d < DIRECTORIES_MAX && !*raw; d++) {
        *raw = raw_directory(tif);
        std::uint16_t count = 0;
        toff_t *offsets = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SUBIFD, &count, &offsets) && offsets)
            for (std::uint16_t k = 0; k < count && subs.size() < SUB_DIRECTORIES_MAX; k++)
                subs.push_back(offsets[k]);
        // The result is 0 at the ordinary end of the chain as well as on damage, so both stop the
        // walk alike.
        if (!TIFFReadDirectory(tif))
            break;
    }
    // SubIFDs wait until the chain is done, since visiting one moves libtiff off it. One that
    // cannot be read is passed over.
    for (std::size_t k = 0; k < subs.size() && !*raw; k++)
        if (TIFFSetSubDirectory(tif, subs[k]))
            *raw = raw_directory(tif);
    // take_kind and the sample readers work on the current directory, so the first one has to be
    // back before they run.
    return TIFFSetDirectory(tif, 0) != 0;
}

// The maxval that corvane's own ImageDescription note gives, or 0.
int noted_maxval(TIFF *tif, int bits)
{
    const char *text = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) || !text)
        return 0;
    const char *note = std::strstr(text, "; samples of maxval ");
    if (!note)
        return 0;
    // %n is not counted in sscanf's result and is set only once the closing "bits" has matched;
    // otherwise end stays 0 and note[0], a semicolon, fails the test for the end of the text. ";
    // samples of maxval 1023 scaled to 16 bits" in a 16-bit file gives 1023; the same note in an
    // 8-bit file, or with text after it, gives 0.
    int maxval = 0, noted_bits = 0, end = 0;
    if (std::sscanf(note, "; samples of maxval %d scaled to %d bits%n", &maxval, &noted_bits, &end) != 2 ||
        note[end] != '\0' || noted_bits != bits)
        return 0;
    const int full = bits == 16 ? 65535 : 255;
    // A maxval equal to the full range needs no scaling back and counts as no note.
    return maxval >= 1 && maxval < full ? maxval : 0;
}

// The kind of the current directory: channels and maxval when readable,
// else `kind` with the phrase that names it.
void take_kind(TIFF *tif, TiffStatus *st)
{
    std::uint16_t spp = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG,
                  photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Read without libtiff's defaults: a file lacking this tag keeps the initial value and is
    // taken as black-is-zero.
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    st->bits = bits;
    st->compression = compression;
    st->tiled = TIFFIsTiled(tif) != 0;
    char *d = st->detail;
    const std::size_t n = sizeof st->detail;
    const char *sign = format == SAMPLEFORMAT_INT ? "signed integer" : format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                                                                                                     : "complex";
    // The refusal stands unless the last branch clears it. The first test to fail supplies the
    // phrase, and later ones build on those before: past the depth test, for instance, bits is 8
    // or 16.
    st->error = TiffError::kind;
    if (photometric == PHOTOMETRIC_PALETTE)
        std::snprintf(d, n, "holds a palette colour image");
    else if (photometric == PHOTOMETRIC_MINISWHITE)
        std::snprintf(d, n, "holds a white-is-zero grayscale image");
    else if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB)
        std::snprintf(d, n, "holds an image of photometric interpretation %d (not grayscale or RGB)", photometric);
    else if (format != SAMPLEFORMAT_UINT)
        std::snprintf(d, n, "holds %d-bit %s samples", bits, sign);
    else if (bits != 8 && bits != 16)
        std::snprintf(d, n, "holds a %d-bit %s image", bits, photometric == PHOTOMETRIC_RGB ? "RGB" : "grayscale");
    else if (photometric == PHOTOMETRIC_MINISBLACK && spp != 1)
        std::snprintf(d, n, "holds a grayscale image of %d samples a pixel (with alpha or extra samples)", spp);
    else if (photometric == PHOTOMETRIC_RGB && spp != 3)
        std::snprintf(d, n, "holds an RGB image of %d samples a pixel (with alpha or extra samples)", spp);
    else if (spp > 1 && planar != PLANARCONFIG_CONTIG)
        std::snprintf(d, n, "holds an RGB image in separate planes");
    else if (expansion_max(compression) == 0 || !TIFFIsCODECConfigured(compression)) {
        // A scheme that expansion_max accepts lands here too when this libtiff was built without
        // its codec; Deflate then has no name in compression_name and is shown by its number.
        const char *name = compression_name(compression);
        if (name)
            std::snprintf(d, n, "is compressed with %s", name);
        else
            std::snprintf(d, n, "is compressed with scheme %d", compression);
    } else {
        st->error = TiffError::none;
        st->channels = spp;
        // A 16-bit file noted at 1023 thus reports maxval 1023, and one without a note 65535.
        const int noted = noted_maxval(tif, bits);
        st->maxval = noted ? noted : bits == 8 ? 255 : 65535;
    }
}

// The decoded bytes the first directory's samples take, against what a file
// of this length can hold; tiles larger than the image (rounded up to the
// 16 pixels tiles come in) are damage, since each is decoded whole.
void check_sizes(TIFF *tif, const Reader *r, TiffStatus *st)
{
    const unsigned long long pixels = (unsigned long long)st->width * (unsigned long long)st->height;
    const unsigned long long bytes_per_pixel = (unsigned long long)st->channels * (st->bits / 8);
    const unsigned long long held = (unsigned long long)st->file_bytes * expansion_max(st->compression);
    // Dividing the right side avoids an overflow in pixels times bytes; take_kind has made sure
    // the divisor is not 0. An uncompressed 8-bit RGB file of 1000 bytes can hold 333 pixels, so
    // 20 by 20 is refused while 18 by 18 passes.
    if (pixels > held / bytes_per_pixel) {
        st->error = TiffError::too_large;
        return;
    }
    if (st->tiled) {
        std::uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        // For a width of 100 the limit is 112. Refusing zero here is also what lets read_tiles
        // divide by the tile sizes.
        if (tw == 0 || tl == 0 || tw > ((std::uint32_t)st->width + 15) / 16 * 16 ||
            tl > ((std::uint32_t)st->height + 15) / 16 * 16)
            say_damaged(st, r, "its tiles are larger than its image");
    }
}

// Opens r->source and reads its first directory into `st`.  With st->error
// none the reader is at the first directory, ready for read_samples.
void open_and_probe(Reader *r, TiffStatus *st)
{
    unsigned char head[16] = {};
    std::size_t got;
    if (r->source.fd >= 0) {
        // pread leaves the descriptor's position alone. A failed read counts as no bytes and ends
        // as not_tiff.
        const ssize_t n = pread(r->source.fd, head, sizeof head, 0);
        got = n > 0 ? (std::size_t)n : 0;
        struct stat info;
        st->file_bytes = fstat(r->source.fd, &info) == 0 ? (long long)info.st_size : 0;
    } else {
        got = r->source.size < sizeof head ? r->source.size : sizeof head;
        std::memcpy(head, r->source.data, got);
        st->file_bytes = (long long)r->source.size;
    }
    // Tested before libtiff sees the data, so that other formats are told apart from damaged
    // TIFFs.
    if (!looks_like_tiff(head, got)) {
        st->error = TiffError::not_tiff;
        return;
    }
    // CR2: a TIFF whose header goes on with "CR".
    if (got >= 10 && head[0] == 'I' && head[8] == 'C' && head[9] == 'R') {
        st->error = TiffError::camera_raw;
        return;
    }
    // From here libtiff points into *r. The early returns below leave the TIFF open for the
    // caller's close_reader.
    r->tif = open_tiff_source(&r->source, &r->messages);
    if (!r->tif) {
        say_damaged(st, r, "libtiff cannot read its first directory");
        return;
    }
    bool raw = false;
    if (!find_raw_tags(r->tif, &raw)) {
        say_damaged(st, r, "libtiff cannot read its first directory again");
        return;
    }
    // Settled before take_kind, which would otherwise refuse a sensor mosaic for its photometric
    // interpretation, or accept a raw file's plain first directory as the picture.
    if (raw) {
        st->error = TiffError::camera_raw;
        return;
    }
    // A missing tag leaves 0. The status holds ints, so larger values are refused before the
    // casts.
    std::uint32_t width = 0, height = 0;
    TIFFGetField(r->tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(r->tif, TIFFTAG_IMAGELENGTH, &height);
    if (width > INT_MAX || height > INT_MAX) {
        say_damaged(st, r, "its size is beyond 2147483647 pixels either way");
        return;
    }
    st->width = (int)width;
    st->height = (int)height;
    take_kind(r->tif, st);
    if (st->error == TiffError::none)
        check_sizes(r->tif, r, st);
    // What libtiff said while the directories were looked through is not the
    // reading's concern.
    r->messages = TiffMessages();
}

// How the file's samples become the caller's.
struct Target {
    // One of the two pointers is set, and store picks the output type by it. A 16-bit file always
    // comes with `wide`, because read_from refuses it for 8-bit reads.
    std::uint8_t *bytes;     // 8-bit samples, or
    std::uint16_t *wide;     // 16-bit ones
    int channels, width, height;
    int file_bits;
    int maxval;              // the run's
    int noted;               // the maxval of corvane's note, 0 when none
    bool as_stored;          // a 16-bit file read at a smaller maxval: checked, not scaled
    bool above = false;      // a sample above the maxval was found
};

// Samples of the file, `count` of them from `in`, into the target at sample
// index `at`: copied, widened, scaled back from corvane's note or checked.
void store(Target *t, const std::uint8_t *in, std::size_t count, std::size_t at)
{
    if (t->file_bits == 8) {
        if (t->bytes && !t->noted) {
            std::memcpy(t->bytes + at, in, count);
            return;
        }
        for (std::size_t i = 0; i < count; i++) {
            // Adding 127 rounds to nearest: with a note of 100, a sample of 255 gives 100 and one
            // of 128 gives 12927 / 255 = 50.
            const unsigned v = t->noted ? ((unsigned)in[i] * (unsigned)t->noted + 127) / 255 : in[i];
            if (t->bytes)
                t->bytes[at + i] = (std::uint8_t)v;
            else
                t->wide[at + i] = (std::uint16_t)v;
        }
        return;
    }
    const std::uint16_t *samples = reinterpret_cast<const std::uint16_t *>(in);
    for (std::size_t i = 0; i < count; i++) {
        std::uint16_t s;
        std::memcpy(&s, samples + i, 2);  // libtiff gives host order
        // The largest case, 65535 * 65534 + 32767, still fits 32 bits. With a note of 1023, a
        // sample of 65535 gives 1023 and one of 32768 gives 512.
        if (t->noted)
            s = (std::uint16_t)(((std::uint32_t)s * (std::uint32_t)t->noted + 32767) / 65535);
        else if (t->as_stored && s > t->maxval)
            t->above = true;
        // A sample above the maxval is stored all the same; the read runs on and read_from reports
        // it at the end.
        t->wide[at + i] = s;
    }
}

// Whether strip or tile `index` lies inside the file; `truncated` otherwise.
// (An uncompressed one of too few bytes libtiff repairs from the image size.)
bool inside_file(TIFF *tif, std::uint32_t index, TiffStatus *st, const char *what, std::uint32_t count)
{
    const std::uint64_t offset = TIFFGetStrileOffset(tif, index), length = TIFFGetStrileByteCount(tif, index);
    // The length is compared with what remains after the offset, since offset + length could wrap.
    // In a file of 1000 bytes, offset 900 with length 200 exceeds the remaining 100.
    if (offset <= (std::uint64_t)st->file_bytes && length <= (std::uint64_t)st->file_bytes - offset)
        return true;
    st->error = TiffError::truncated;
    std::snprintf(st->detail, sizeof st->detail, "ends inside %s %u of %u", what, index + 1, count);
    return false;
}

bool read_strips(Reader *r, Target *t, TiffStatus *st)
{
    TIFF *tif = r->tif;
    std::uint32_t rows_per_strip = (std::uint32_t)t->height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    // One strip of the whole height stands in for a zero or larger value. read_from has already
    // returned for a height of 0, so the division below has a divisor of at least 1.
    if (rows_per_strip == 0 || rows_per_strip > (std::uint32_t)t->height)
        rows_per_strip = (std::uint32_t)t->height;
    // Rounded up: 1000 rows at 300 a strip make 4 strips, the last of 100 rows.
    const std::uint32_t strips = ((std::uint32_t)t->height + rows_per_strip - 1) / rows_per_strip;
    if (TIFFNumberOfStrips(tif) < strips) {
        say_damaged(st, r, "it has fewer strips than its rows need");
        return false;
    }
    const std::size_t row_samples = (std::size_t)t->width * (std::size_t)t->channels;
    const std::size_t row_bytes = row_samples * (std::size_t)(t->file_bits / 8);
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t s = 0; s < strips; s++) {
        const std::uint32_t first = s * rows_per_strip;
        const std::uint32_t rows = rows_per_strip < (std::uint32_t)t->height - first ? rows_per_strip
                                                                                   : (std::uint32_t)t->height - first;
        const std::size_t bytes = row_bytes * rows;
        if (!inside_file(tif, s, st, "strip", strips))
            return false;
        // No later strip is larger than the first, so the buffer is allocated once and reused.
        if (buffer.size() < bytes)
            buffer.resize(bytes);
        // Anything but the full count is damage; a short strip would otherwise leave stale bytes
        // of the buffer in the image.
        if (TIFFReadEncodedStrip(tif, s, buffer.data(), (tmsize_t)bytes) != (tmsize_t)bytes) {
            say_damaged(st, r, "a strip is short or cannot be decoded");
            return false;
        }
        // Rows already stored stay in the caller's buffer when a later strip fails.
        store(t, buffer.data(), row_samples * rows, (std::size_t)first * row_samples);
    }
    return true;
}

bool read_tiles(Reader *r, Target *t, TiffStatus *st)
{
    TIFF *tif = r->tif;
    std::uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    // Partial tiles at the right and bottom edges count as whole ones: a width of 100 with tiles
    // of 64 gives 2 across.
    const std::uint32_t across = ((std::uint32_t)t->width + tw - 1) / tw, down = ((std::uint32_t)t->height + tl - 1) / tl;
    const std::uint32_t tiles = across * down;
    const std::size_t sample_bytes = (std::size_t)(t->file_bits / 8);
    const std::size_t tile_row = (std::size_t)tw * (std::size_t)t->channels;
    const std::size_t tile_bytes = tile_row * tl * sample_bytes;
    // The buffer is sized from the figures above, so libtiff's own tile size has to agree with
    // them before it decodes into it.
    if (TIFFNumberOfTiles(tif) < tiles || TIFFTileSize64(tif) != tile_bytes) {
        say_damaged(st, r, "its tiles do not cover its image");
        return false;
    }
    std::vector<std::uint8_t> buffer(tile_bytes);
    for (std::uint32_t y = 0; y < (std::uint32_t)t->height; y += tl)
        for (std::uint32_t x = 0; x < (std::uint32_t)t->width; x += tw) {
            const std::uint32_t index = TIFFComputeTile(tif, x, y, 0, 0);
            if (index >= TIFFNumberOfTiles(tif)) {
                say_damaged(st, r, "its tiles do not cover its image");
                return false;
            }
            if (!inside_file(tif, index, st, "tile", tiles))
                return false;
            if (TIFFReadEncodedTile(tif, index, buffer.data(), (tmsize_t)tile_bytes) != (tmsize_t)tile_bytes) {
                say_damaged(st, r, "a tile is short or cannot be decoded");
                return false;
            }
            // A tile is decoded whole, but what lies past the image's edge is padding and is not
            // copied. At x 64 of a width of 100, 36 columns are taken.
            const std::uint32_t columns = tw < (std::uint32_t)t->width - x ? tw : (std::uint32_t)t->width - x;
            const std::uint32_t rows = tl < (std::uint32_t)t->height - y ? tl : (std::uint32_t)t->height - y;
            // The source steps by full tile rows and the target by image rows, so the rows go one
            // at a time.
            for (std::uint32_t k = 0; k < rows; k++)
                store(t, buffer.data() + (std::size_t)k * tile_row * sample_bytes, (std::size_t)columns * t->channels,
                      ((std::size_t)(y + k) * (std::size_t)t->width + x) * (std::size_t)t->channels);
        }
    return true;
}

// Probes, checks what the caller wants, and reads.  `wide` for 16-bit
// samples at `maxval`; else 8-bit ones at 255.
TiffStatus read_from(Reader *r, void *samples, bool wide, int channels, int width, int height, int maxval)
{
    // The caller's buffer must hold width * height * channels samples, which cannot be checked
    // here; the file's dimensions have to equal those before anything is written.
    TiffStatus st;
    // The wishes go in first, so that a refusal carries them beside what the file holds; a
    // want_maxval of 0 marks an 8-bit read.
    st.want_width = width;
    st.want_height = height;
    st.want_channels = channels;
    st.want_maxval = wide ? maxval : 0;
    open_and_probe(r, &st);
    if (st.error != TiffError::none)
        return st;
    Target t{nullptr, nullptr, channels, width, height, st.bits, maxval, 0, false};
    // take_kind gives less than the full range just when it found a note.
    const bool noted = st.maxval != (st.bits == 8 ? 255 : 65535);
    t.noted = noted ? st.maxval : 0;
    // An 8-bit read takes the files whose samples are 8-bit ones at 255; a
    // 16-bit read those at its maxval, and 16-bit files of full range at a
    // smaller one, as stored.
    const bool depth_fits = wide ? (st.maxval == maxval || (st.bits == 16 && !noted && maxval < 65535))
                                 : st.maxval == 255 && st.bits == 8;
    // For a 16-bit read at maxval 1023, a file noted at 1023 is scaled back and a 16-bit one
    // without a note is taken as stored, while one noted at 4095 is refused.
    if (st.width != width || st.height != height || st.channels != channels || !depth_fits) {
        st.error = TiffError::size;
        return st;
    }
    // Past the checks, a differing maxval can only mean a 16-bit file of full range.
    t.as_stored = wide && st.maxval != maxval;
    if (wide)
        t.wide = static_cast<std::uint16_t *>(samples);
    else
        t.bytes = static_cast<std::uint8_t *>(samples);
    // An empty image succeeds with the samples untouched; the strip arithmetic needs at least one
    // row.
    if (width == 0 || height == 0)
        return st;
    if (st.tiled ? read_tiles(r, &t, &st) : read_strips(r, &t, &st)) {
        if (t.above)
            st.error = TiffError::sample;
    }
    return st;
}

Reader file_reader(const char *name, TiffStatus *st)
{
    Reader r;
    r.source.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    // The descriptor is then -1, which elsewhere means a memory source, so callers test st->error
    // before they use the Reader.
    if (r.source.fd < 0)
        st->error = TiffError::open;
    // libtiff has no pointers into the Reader yet, so it can still be returned by value.
    return r;
}

Reader buffer_reader(const void *data, std::size_t size)
{
    // The bytes are not copied; they have to stay valid until close_reader.
    Reader r;
    r.source.data = static_cast<const unsigned char *>(data);
    r.source.size = size;
    return r;
}

}  // namespace

TiffStatus probe_tiff(const char *name)
{
    TiffStatus st;
    Reader r = file_reader(name, &st);
    if (st.error == TiffError::none)
        open_and_probe(&r, &st);
    // Runs after a failed open too, where it finds nothing to close.
    close_reader(&r);
    return st;
}

TiffStatus read_tiff(const char *name, std::uint8_t *samples, int channels, int width, int height)
{
    TiffStatus st;
    Reader r = file_reader(name, &st);
    // read_from starts a status of its own, which replaces this one whole.
    if (st.error == TiffError::none)
        st = read_from(&r, samples, false, channels, width, height, 255);
    close_reader(&r);
    return st;
}

TiffStatus read_tiff16(const char *name, std::uint16_t *samples, int channels, int width, int height,
                       int maxval)
{
    TiffStatus st;
    Reader r = file_reader(name, &st);
    if (st.error == TiffError::none)
        st = read_from(&r, samples, true, channels, width, height, maxval);
    close_reader(&r);
    return st;
}

TiffStatus probe_tiff_buffer(const void *data, std::size_t size)
{
    TiffStatus st;
    Reader r = buffer_reader(data, size);
    // With the descriptor left at -1, the probe and libtiff's callbacks take their bytes from
    // memory.
    open_and_probe(&r, &st);
    close_reader(&r);
    return st;
}

TiffStatus read_tiff16_buffer(const void *data, std::size_t size, std::uint16_t *samples, int channels,
                              int width, int height, int maxval)
{
    Reader r = buffer_reader(data, size);
    // A memory source has no open step that could fail, so the status comes straight from
    // read_from.
    TiffStatus st = read_from(&r, samples, true, channels, width, height, maxval);
    close_reader(&r);
    return st;
}

#endif
