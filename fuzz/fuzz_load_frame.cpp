// probe_pnm, read_pnm and write_ppm on an arbitrary file.  Sample buffers are
// allocated at their exact size, so AddressSanitizer sees any store past
// them.  Each input is read as the command line reads it (sized from its own
// header, when small, with one and with three channels, and with the
// header's own count) and into a buffer of a fixed size.  The header is read
// on its own from the same bytes, and every status must agree with it: the
// error the first failed check names, the sizes the header gives, the
// buffer untouched when a file is refused, the file's samples where it is
// read (in front of the old contents when it ends early).  A three-channel
// read that succeeds must survive write_ppm from padded rows and a second
// read unchanged.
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
constexpr std::uint8_t FILL = 0xA5;

// Writes the frame from rows padded with other bytes and reads it back.
void round_trip(const std::uint8_t *rgb, int width, int height)
{
    const std::size_t row = (std::size_t)width * 3, stride = row + 5;
    std::vector<std::uint8_t> padded(stride * (std::size_t)height, 0x5A);
    for (int r = 0; r < height; r++)
        std::memcpy(&padded[(std::size_t)r * stride], rgb + (std::size_t)r * row, row);
    check(write_ppm(output.path, padded.data(), stride, width, height) == WriteError::none);
    const std::size_t count = row * (std::size_t)height;
    std::uint8_t *back = filled_buffer(count, FILL);
    PnmStatus st = read_pnm(output.path, back, 3, width, height);
    check(st.error == PnmError::none && st.width == width && st.height == height &&
          st.channels == 3);
    check(std::memcmp(back, rgb, count) == 0);
    std::free(back);
}

void read_into(const Header &h, const std::uint8_t *data, std::size_t size, int channels,
               int width, int height)
{
    const std::size_t count = (std::size_t)width * (std::size_t)height * (std::size_t)channels;
    std::uint8_t *samples = filled_buffer(count, FILL);
    PnmStatus st = read_pnm(input.path, samples, channels, width, height);
    check(st.want_width == width && st.want_height == height && st.want_channels == channels);

    PnmError want;
    if (!h.ok)
        want = PnmError::header;
    else if (h.maxval != 255)
        want = PnmError::maxval;
    else if (h.width != width || h.height != height || h.channels != channels)
        want = PnmError::size;
    else if (size - h.samples_at < count)
        want = PnmError::truncated;
    else
        want = PnmError::none;
    check(st.error == want);
    if (h.ok)
        check(st.width == h.width && st.height == h.height && st.channels == h.channels);

    if (want == PnmError::none) {
        check(std::memcmp(samples, data + h.samples_at, count) == 0);
        if (channels == 3)
            round_trip(samples, width, height);
    } else if (want == PnmError::truncated) {
        const std::size_t got = size - h.samples_at;
        check(std::memcmp(samples, data + h.samples_at, got) == 0);
        check(all_fill(samples + got, count - got, FILL));
    } else {
        check(all_fill(samples, count, FILL));  // refused before anything is stored
    }
    std::free(samples);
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

    PnmStatus probe = probe_pnm(input.path);
    check(probe.want_width == 0 && probe.want_height == 0 && probe.want_channels == 0);
    if (h.ok) {
        check(probe.error == PnmError::none);
        check(probe.channels == 1 || probe.channels == 3 || probe.channels == 4);
        check(probe.width == h.width && probe.height == h.height && probe.channels == h.channels);
    } else {
        check(probe.error == PnmError::header);
        check(probe.width == 0 && probe.height == 0 && probe.channels == 0);
    }

    if (h.ok && h.width > 0 && h.height > 0 && (long long)h.width * h.height <= MAX_PIXELS) {
        read_into(h, data, size, 1, h.width, h.height);
        read_into(h, data, size, 3, h.width, h.height);
        if (h.channels != 1 && h.channels != 3)
            read_into(h, data, size, h.channels, h.width, h.height);
    }
    read_into(h, data, size, 1, 5, 3);
    read_into(h, data, size, 3, 5, 3);
    return 0;
}
