// is_png_file, probe_png, read_png and write_png on an arbitrary file.  Each
// input is tried as it is and, when that changes it, with every whole
// chunk's CRC made right, so that mutations get past the CRC checks into
// libpng's chunk and image decoding.  Sample buffers are allocated at their
// exact size, so AddressSanitizer sees any store past them.  The statuses
// must agree with each other: the probe's refusal is the reader's, a size or
// channel count other than the file's is refused with the buffer untouched,
// and a frame that is read survives write_png from padded rows and a second
// read unchanged.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memfile.h"
#include "imageio/png.h"

namespace {

MemFile input, output;

constexpr long long MAX_PIXELS = 1 << 16;
constexpr std::uint8_t FILL = 0xA5;
const std::uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t big_endian_at(const std::uint8_t *p)
{
    return (std::uint32_t)p[0] << 24 | (std::uint32_t)p[1] << 16 | (std::uint32_t)p[2] << 8 | p[3];
}

// The input with the CRC of every chunk that lies wholly inside it made
// right; false when nothing had to change.
bool with_crcs_fixed(const std::uint8_t *data, std::size_t size, std::vector<std::uint8_t> &fixed)
{
    fixed.assign(data, data + size);
    bool changed = false;
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::uint32_t length = big_endian_at(&fixed[at]);
        if (length > size - at - 12)
            break;
        const std::uint32_t crc = (std::uint32_t)crc32(0, &fixed[at + 4], (uInt)length + 4);
        std::uint8_t *field = &fixed[at + 8 + length];
        if (big_endian_at(field) != crc) {
            for (int k = 0; k < 4; k++)
                field[k] = (std::uint8_t)(crc >> (24 - 8 * k));
            changed = true;
        }
        at += 12 + (std::size_t)length;
    }
    return changed;
}

// A frame that was read comes back unchanged through write_png (as RGB:
// grayscale is spread over the three channels) and read_png.
void round_trip(const std::uint8_t *samples, int channels, int width, int height)
{
    const std::size_t row = (std::size_t)width * 3, stride = row + 5;
    std::vector<std::uint8_t> padded(stride * (std::size_t)height, 0x5A), want;
    for (int r = 0; r < height; r++)
        for (std::size_t i = 0; i < row; i++) {
            std::uint8_t v = samples[((std::size_t)r * width + i / 3) * channels + (channels == 3 ? i % 3 : 0)];
            padded[(std::size_t)r * stride + i] = v;
            want.push_back(v);
        }
    check(write_png(output.path, padded.data(), stride, width, height) == WriteError::none);
    check(is_png_file(output.path));
    std::uint8_t *back = filled_buffer(want.size(), FILL);
    PngStatus st = read_png(output.path, back, 3, width, height);
    check(st.error == PngError::none && st.width == width && st.height == height && st.channels == 3 &&
          st.bit_depth == 8 && st.colour == PngColour::rgb && !st.interlaced);
    check(std::memcmp(back, want.data(), want.size()) == 0);
    std::free(back);
}

bool same_header(const PngStatus &a, const PngStatus &b)
{
    return a.width == b.width && a.height == b.height && a.channels == b.channels && a.bit_depth == b.bit_depth &&
           a.colour == b.colour && a.interlaced == b.interlaced;
}

// Reads into a buffer of channels x width x height and checks the status
// against the probe's.
void read_into(const PngStatus &probe, int channels, int width, int height)
{
    const std::size_t count = (std::size_t)width * (std::size_t)height * (std::size_t)channels;
    std::uint8_t *samples = filled_buffer(count, FILL);
    PngStatus st = read_png(input.path, samples, channels, width, height);
    check(st.want_width == width && st.want_height == height && st.want_channels == channels);
    check(same_header(st, probe));

    if (probe.error != PngError::none) {
        check(st.error == probe.error);
        check(all_fill(samples, count, FILL));
    } else if (probe.width != width || probe.height != height || probe.channels != channels) {
        check(st.error == PngError::size);
        check(all_fill(samples, count, FILL));
    } else {
        // Only the image data and what follows it are left to fail.
        check(st.error == PngError::none || st.error == PngError::truncated || st.error == PngError::corrupt);
        if (st.error == PngError::none) {
            // The same file read twice gives the same samples.
            std::uint8_t *again = filled_buffer(count, FILL);
            check(read_png(input.path, again, channels, width, height).error == PngError::none);
            check(std::memcmp(samples, again, count) == 0);
            std::free(again);
            round_trip(samples, channels, width, height);
        }
    }
    std::free(samples);
}

void try_file(const std::uint8_t *data, std::size_t size)
{
    set_mem_file(input, data, size);
    const bool signature = size >= 8 && std::memcmp(data, SIGNATURE, 8) == 0;
    check(is_png_file(input.path) == signature);

    PngStatus probe = probe_png(input.path);
    check(probe.want_width == 0 && probe.want_height == 0 && probe.want_channels == 0);
    check(probe.width >= 0 && probe.height >= 0);
    check(probe.channels == (probe.bit_depth == 8 && probe.colour == PngColour::gray  ? 1
                             : probe.bit_depth == 8 && probe.colour == PngColour::rgb ? 3
                                                                                      : 0));
    switch (probe.error) {
    case PngError::none:
        check(signature && probe.bit_depth == 8 && (probe.channels == 1 || probe.channels == 3));
        check(probe.colour == (probe.channels == 1 ? PngColour::gray : PngColour::rgb));
        check(probe.width > 0 && probe.height > 0);
        break;
    case PngError::kind:
        check(signature && probe.channels == 0 && probe.width > 0 && probe.height > 0);
        check(std::strcmp(png_kind_name(probe.bit_depth, probe.colour), "unknown kind of") != 0);
        break;
    case PngError::not_png:
        check(!signature);
        break;
    case PngError::truncated:
    case PngError::corrupt:
        // Either IHDR was accepted, and is reported, or nothing is.
        if (probe.bit_depth == 0)
            check(probe.width == 0 && probe.height == 0 && probe.channels == 0);
        else
            check(probe.width > 0 && probe.height > 0 &&
                  std::strcmp(png_kind_name(probe.bit_depth, probe.colour), "unknown kind of") != 0);
        break;
    default:
        std::abort();  // the memory file always opens; a size is the reader's to refuse
    }

    if (probe.error == PngError::none && (long long)probe.width * probe.height <= MAX_PIXELS) {
        read_into(probe, probe.channels, probe.width, probe.height);
        read_into(probe, 4 - probe.channels, probe.width, probe.height);  // the other kind
    }
    read_into(probe, 1, 5, 3);
    read_into(probe, 3, 5, 3);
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
    try_file(data, size);
    std::vector<std::uint8_t> fixed;
    if (size >= 8 && with_crcs_fixed(data, size, fixed))
        try_file(fixed.data(), fixed.size());
    return 0;
}
