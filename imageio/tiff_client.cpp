/*
 * Connects libtiff to a descriptor, to bytes in memory or to a stdio stream through callbacks, and
 * gathers what libtiff reports into the caller's TiffMessages. The handle passed back is the
 * TiffSource when reading and the FILE when writing, so it and the messages must outlive the TIFF.
 * Closing the TIFF leaves the descriptor or stream open for its owner to close afterwards.
 */
#include "imageio/tiff_client.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Returning 1 keeps libtiff from calling its process-wide handlers, which
// print to standard error.
int collect_error(TIFF *, void *user, const char *, const char *format, va_list args)
{
    TiffMessages *m = static_cast<TiffMessages *>(user);
    // Later errors are dropped, and a message longer than 159 characters is cut to fit with its
    // terminator.
    if (!m->any) {
        std::vsnprintf(m->first, sizeof m->first, format, args);
        m->any = true;
    }
    return 1;
}

int drop_warning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// No single allocation of libtiff's own (directory arrays, codec state, a
// strip's compressed bytes) beyond this: the frame itself is the caller's.
constexpr tmsize_t LIBTIFF_ALLOCATION_MAX = 256 << 20;

// A negative descriptor selects the memory source. Both branches advance the position and may
// return fewer bytes than asked, which is how libtiff learns that the data ends early.
tmsize_t source_read(thandle_t handle, void *buffer, tmsize_t size)
{
    TiffSource *s = static_cast<TiffSource *>(handle);
    if (size < 0)
        return -1;
    if (s->fd < 0) {
        // A position at or past the end leaves 0, so the subtraction cannot wrap. With size 100
        // and at 90, a request for 20 copies 10.
        const std::size_t left = s->at < s->size ? s->size - s->at : 0;
        const std::size_t n = (std::size_t)size < left ? (std::size_t)size : left;
        std::memcpy(buffer, s->data + s->at, n);
        s->at += n;
        return (tmsize_t)n;
    }
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(s->fd, static_cast<char *>(buffer) + done, (std::size_t)(size - done));
        // An interrupted read is tried again; end of file or another error ends the loop with the
        // count so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

tmsize_t no_write(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t source_seek(thandle_t handle, toff_t offset, int whence)
{
    TiffSource *s = static_cast<TiffSource *>(handle);
    if (s->fd >= 0) {
        const off_t at = lseek(s->fd, (off_t)offset, whence);
        return at < 0 ? (toff_t)-1 : (toff_t)at;
    }
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (toff_t)s->at : (toff_t)s->size;
    // toff_t is unsigned, so a negative offset arrives as a huge value and the sum wraps to the
    // right place: from 100, an offset of -20 gives 80.
    const toff_t to = base + offset;
    // Beyond the bytes there are is allowed, as for a file; reads there get nothing.
    s->at = (std::size_t)to;
    return to;
}

// TIFFClose calls this; 0 reports success while the handle stays open.
int keep_open(thandle_t)
{
    return 0;
}

toff_t source_size(thandle_t handle)
{
    TiffSource *s = static_cast<TiffSource *>(handle);
    if (s->fd < 0)
        return (toff_t)s->size;
    struct stat st;
    return fstat(s->fd, &st) == 0 ? (toff_t)st.st_size : 0;
}

int no_map(thandle_t, void **, toff_t *)
{
    return 0;
}

void no_unmap(thandle_t, void *, toff_t) {}

tmsize_t stream_read(thandle_t handle, void *buffer, tmsize_t size)
{
    return size < 0 ? -1 : (tmsize_t)std::fread(buffer, 1, (std::size_t)size, static_cast<std::FILE *>(handle));
}

tmsize_t stream_write(thandle_t handle, void *buffer, tmsize_t size)
{
    return size < 0 ? -1 : (tmsize_t)std::fwrite(buffer, 1, (std::size_t)size, static_cast<std::FILE *>(handle));
}

toff_t stream_seek(thandle_t handle, toff_t offset, int whence)
{
    std::FILE *f = static_cast<std::FILE *>(handle);
    if (fseeko(f, (off_t)offset, whence) != 0)
        return (toff_t)-1;
    // fseeko gives just success or failure, so the new position that libtiff expects comes from
    // ftello.
    const off_t at = ftello(f);
    return at < 0 ? (toff_t)-1 : (toff_t)at;
}

toff_t stream_size(thandle_t handle)
{
    std::FILE *f = static_cast<std::FILE *>(handle);
    struct stat st;
    // Flushing first puts bytes still in the stdio buffer into the file, so that fstat counts
    // them.
    return std::fflush(f) == 0 && fstat(fileno(f), &st) == 0 ? (toff_t)st.st_size : 0;
}

TIFFOpenOptions *make_options(TiffMessages *messages)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, LIBTIFF_ALLOCATION_MAX);
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_error, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, messages);
    return options;
}

}  // namespace

TIFF *open_tiff_source(TiffSource *source, TiffMessages *messages)
{
    TIFFOpenOptions *options = make_options(messages);
    if (!options)
        return nullptr;
    // "m": read through the procedures above even where mapping is offered.
    TIFF *tif = TIFFClientOpenExt("input", "rm", source, source_read, no_write, source_seek, keep_open,
                                  source_size, no_map, no_unmap, options);
    // libtiff has copied the settings by now, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(options);
    return tif;
}

TIFF *open_tiff_stream(std::FILE *stream, TiffMessages *messages)
{
    TIFFOpenOptions *options = make_options(messages);
    if (!options)
        return nullptr;
    TIFF *tif = TIFFClientOpenExt("output", "wm", stream, stream_read, stream_write, stream_seek, keep_open,
                                  stream_size, no_map, no_unmap, options);
    TIFFOpenOptionsFree(options);
    return tif;
}
