// Arbitrary bytes as a stream of PGM frames on standard input, read the way
// the command line reads one: the first header sizes the run; each later
// header is read, a frame of another size passed over, a broken header ends
// the stream, and a frame cut short is used as read.  Buffers have their
// exact size, so AddressSanitizer sees any store past them.  Every header
// must agree with read_pnm_header on the same bytes, and every read and skip
// must move the stream by exactly its count or leave it at the end, storing
// just the bytes that were there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "imageio/pnm.h"

namespace {

// Keeps a run small: larger first frames are refused by the command line's
// size checks, not read.
constexpr long long MAX_SAMPLES = 1 << 16;
constexpr std::uint8_t FILL = 0xA5;

long position(std::FILE *in)
{
    long at = std::ftell(in);
    check(at >= 0);
    return at;
}

// The header at byte `at`, as read_pnm_header reads it from the bytes alone.
struct Header {
    int result, width, height, maxval, channels;
    long end;
};

Header header_at(const std::uint8_t *data, std::size_t size, long at)
{
    Header h{-10, 0, 0, 0, 0, at};
    if ((std::size_t)at >= size)
        return h;
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data + at), size - (std::size_t)at, "rb");
    check(in != nullptr);
    h.result = read_pnm_header(in, &h.width, &h.height, &h.maxval, &h.channels);
    h.end = at + position(in);
    std::fclose(in);
    return h;
}

// The header of the next frame, checked against header_at.
PnmStatus next_header(std::FILE *in, const std::uint8_t *data, std::size_t size)
{
    const long at = position(in);
    PnmStatus st = read_pnm_stream_header(in);
    if ((std::size_t)at == size) {
        check(st.error == PnmError::end);
        return st;
    }
    const Header h = header_at(data, size, at);
    if (h.result != 0) {
        check(st.error == PnmError::header);
        return st;
    }
    check(st.width == h.width && st.height == h.height && st.channels == h.channels);
    check(st.channels == 1 || st.channels == 3 || st.channels == 4);
    check(st.error == (pnm_maxval_valid(h.maxval) ? PnmError::none : PnmError::maxval));
    check(st.maxval == h.maxval);
    check(position(in) == h.end);
    return st;
}

// Reads `count` samples: all of them and the stream `count` further on, or
// what was left and the stream at its end, the rest of the buffer as it was.
bool read_samples(std::FILE *in, const std::uint8_t *data, std::size_t size, std::uint8_t *samples,
                  std::size_t count)
{
    const long at = position(in);
    std::memset(samples, FILL, count);
    const bool whole = read_pnm_stream_samples(in, samples, count);
    const std::size_t left = size - (std::size_t)at;
    check(whole == (left >= count));
    const std::size_t got = whole ? count : left;
    check(position(in) == at + (long)got);
    check(std::memcmp(samples, data + at, got) == 0);
    for (std::size_t k = got; k < count; k++)
        check(samples[k] == FILL);
    return whole;
}

bool skip_samples(std::FILE *in, std::size_t size, std::size_t count)
{
    const long at = position(in);
    const bool whole = skip_pnm_stream_samples(in, count);
    const std::size_t left = size - (std::size_t)at;
    check(whole == (left >= count));
    check(position(in) == (whole ? at + (long)count : (long)size));
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer; an empty stream ends before its first header
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    check(in != nullptr);

    PnmStatus first = next_header(in, data, size);
    const long long samples =
        first.error == PnmError::none ? (long long)first.width * (long long)first.height : 0;
    // 16-bit streams are fuzz_pnm16's.
    if (first.error != PnmError::none || first.channels != 1 || first.width < 3 || first.height < 3 ||
        samples > MAX_SAMPLES || first.maxval != 255) {
        std::fclose(in);
        return 0;
    }
    const int width = first.width, height = first.height;
    const std::size_t count = (std::size_t)samples;
    std::uint8_t *cfa = (std::uint8_t *)std::malloc(count);
    check(cfa != nullptr);

    bool more = read_samples(in, data, size, cfa, count);
    while (more) {
        PnmStatus st = next_header(in, data, size);
        if (st.error != PnmError::none)
            break;  // the end, or nothing after a broken header can be found again
        if (st.width != width || st.height != height || st.channels != 1 || st.maxval != 255) {
            // Passed over; a header that sizes nothing cannot be.
            if (st.width <= 0 || st.height <= 0)
                break;
            more = skip_samples(in, size, (std::size_t)st.width * (std::size_t)st.height * (std::size_t)st.channels *
                                              pnm_sample_bytes(st.maxval));
            continue;
        }
        more = read_samples(in, data, size, cfa, count);
    }
    std::free(cfa);
    std::fclose(in);
    return 0;
}
