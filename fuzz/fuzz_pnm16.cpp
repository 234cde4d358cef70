// read_pnm16, write_ppm16 and the 16-bit stream reader on an arbitrary file.
// Sample buffers are allocated at their exact size, so AddressSanitizer sees
// any store past them.  The file is read at its own maxval (sized from its
// own header, when small, with one and with three channels) and at fixed
// maxvals and sizes; every status must agree with the header read on its own
// from the same bytes: the error the first failed check names, the sizes and
// maxval the header gives, nothing stored when a frame is refused, the
// file's samples (never above the maxval) where it is read, in front of the
// old contents when it ends early.  A three-channel read that succeeds must
// survive write_ppm16 from padded rows and a second read unchanged.  The same
// bytes read as a stream of frames must give, frame after frame, the samples
// the bytes hold and say whether one exceeds its frame's maxval.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memfile.h"
#include "imageio/pnm.h"

namespace {

MemFile input, output;

constexpr long long MAX_PIXELS = 1 << 16;
constexpr int MAX_STREAM_FRAMES = 8;
constexpr std::uint16_t FILL = 0xA5A5;

// Up to `count` samples of `maxval` from `bytes` (two bytes each, most
// significant first, above 255): as many whole ones as there are.
std::vector<std::uint16_t> samples_in(const std::uint8_t *bytes, std::size_t available, std::size_t count,
                                      int maxval)
{
    const std::size_t size = maxval > 255 ? 2 : 1;
    std::vector<std::uint16_t> v;
    for (std::size_t i = 0; i < count && (i + 1) * size <= available; i++)
        v.push_back(size == 2 ? (std::uint16_t)(bytes[2 * i] << 8 | bytes[2 * i + 1]) : bytes[i]);
    return v;
}

bool any_above(const std::vector<std::uint16_t> &v, int maxval)
{
    for (std::uint16_t s : v)
        if (s > maxval)
            return true;
    return false;
}

bool same(const std::uint16_t *p, const std::vector<std::uint16_t> &v, std::size_t count)
{
    for (std::size_t k = 0; k < count; k++)
        if (p[k] != v[k])
            return false;
    return true;
}

// Writes the frame from rows padded with other samples and reads it back.
void round_trip(const std::uint16_t *rgb, int width, int height, int maxval)
{
    const std::size_t row = (std::size_t)width * 3, stride = row + 3;
    std::vector<std::uint16_t> padded(stride * (std::size_t)height, 0x5A5A);
    for (int r = 0; r < height; r++)
        std::memcpy(&padded[(std::size_t)r * stride], rgb + (std::size_t)r * row, row * sizeof *rgb);
    check(write_ppm16(output.path, padded.data(), stride * sizeof *rgb, width, height, maxval) == WriteError::none);
    const std::size_t count = row * (std::size_t)height;
    std::uint16_t *back = filled_buffer(count, FILL);
    PnmStatus st = read_pnm16(output.path, back, 3, width, height, maxval);
    check(st.error == PnmError::none && st.width == width && st.height == height && st.channels == 3 &&
          st.maxval == maxval);
    check(std::memcmp(back, rgb, count * sizeof *rgb) == 0);
    std::free(back);
}

void read_into(const Header &h, const std::uint8_t *data, std::size_t size, int channels, int width, int height,
               int maxval)
{
    const std::size_t count = (std::size_t)width * (std::size_t)height * (std::size_t)channels;
    std::uint16_t *samples = filled_buffer(count, FILL);
    PnmStatus st = read_pnm16(input.path, samples, channels, width, height, maxval);
    check(st.want_width == width && st.want_height == height && st.want_channels == channels &&
          st.want_maxval == maxval);

    std::vector<std::uint16_t> in_file;
    PnmError want;
    if (!h.ok) {
        want = PnmError::header;
    } else if (h.maxval != maxval) {
        want = PnmError::maxval;
    } else if (h.width != width || h.height != height || h.channels != channels) {
        want = PnmError::size;
    } else {
        in_file = samples_in(data + h.samples_at, size - h.samples_at, count, maxval);
        want = any_above(in_file, maxval) ? PnmError::sample
               : in_file.size() < count   ? PnmError::truncated
                                          : PnmError::none;
    }
    check(st.error == want);
    if (h.ok)
        check(st.width == h.width && st.height == h.height && st.channels == h.channels && st.maxval == h.maxval);

    if (want == PnmError::none || want == PnmError::truncated) {
        const std::size_t got = in_file.size();
        check(same(samples, in_file, got));
        check(all_fill(samples + got, count - got, FILL));
        for (std::size_t k = 0; k < got; k++)
            check(samples[k] <= maxval);
        if (want == PnmError::none && channels == 3)
            round_trip(samples, width, height, maxval);
    } else {
        check(all_fill(samples, count, FILL));  // refused before anything is stored
    }
    std::free(samples);
}

// The bytes as frames one after another on a stream.
void read_stream(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return;
    std::FILE *in = fmemopen(const_cast<std::uint8_t *>(data), size, "rb");
    check(in != nullptr);
    for (int frame = 0; frame < MAX_STREAM_FRAMES; frame++) {
        const long before = std::ftell(in);
        PnmStatus st = read_pnm_stream_header(in);
        if (st.error == PnmError::end) {
            check((std::size_t)before == size);
            break;
        }
        if (st.error == PnmError::maxval)
            check(!pnm_maxval_valid(st.maxval));
        if (st.error != PnmError::none)
            break;
        check(pnm_maxval_valid(st.maxval));
        if (st.width <= 0 || st.height <= 0 || (long long)st.width * st.height > MAX_PIXELS)
            break;
        const long at = std::ftell(in);
        check(at >= 0 && (std::size_t)at <= size);
        const std::size_t count = (std::size_t)st.width * (std::size_t)st.height * (std::size_t)st.channels;
        const std::vector<std::uint16_t> in_file = samples_in(data + at, size - (std::size_t)at, count, st.maxval);

        std::uint16_t *samples = filled_buffer(count, FILL);
        bool above = false;
        const bool whole = read_pnm_stream_samples16(in, samples, count, st.maxval, &above);
        check(whole == (in_file.size() == count));
        check(above == any_above(in_file, st.maxval));
        check(same(samples, in_file, in_file.size()));
        check(all_fill(samples + in_file.size(), count - in_file.size(), FILL));
        std::free(samples);
        if (!whole)
            break;
        check((std::size_t)std::ftell(in) == (std::size_t)at + count * pnm_sample_bytes(st.maxval));
    }
    std::fclose(in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input = make_mem_file("input");
    output = make_mem_file("output");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    set_mem_file(input, data, size);
    const Header h = parse_header(data, size);

    if (h.ok && pnm_maxval_valid(h.maxval)) {
        if (h.width > 0 && h.height > 0 && (long long)h.width * h.height <= MAX_PIXELS) {
            read_into(h, data, size, 1, h.width, h.height, h.maxval);
            read_into(h, data, size, 3, h.width, h.height, h.maxval);
            if (h.channels != 1 && h.channels != 3)
                read_into(h, data, size, h.channels, h.width, h.height, h.maxval);
        }
        read_into(h, data, size, 1, 5, 3, h.maxval);
    }
    for (int maxval : {255, 4095, 65535})
        read_into(h, data, size, 3, 5, 3, maxval);
    read_stream(data, size);
    return 0;
}
