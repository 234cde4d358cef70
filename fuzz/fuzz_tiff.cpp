// probe_tiff, read_tiff16 and write_tiff16 on an arbitrary file.  Sample
// buffers are allocated at their exact size, so AddressSanitizer sees any
// store past them.  The statuses must agree with each other: the probe from
// memory is the probe from a file, the read's refusal comes from the same
// kind of fault, another size is refused with the buffer untouched, and a
// frame that is read survives write_tiff16 and a second read unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/memfile.h"
#include "imageio/tiff.h"

namespace {

MemFile input, output;

constexpr long long MAX_PIXELS = 1 << 16;
constexpr std::uint16_t FILL = 0xA5A5;

bool same_header(const TiffStatus &a, const TiffStatus &b)
{
    return a.error == b.error && a.width == b.width && a.height == b.height && a.channels == b.channels &&
           a.bits == b.bits && a.maxval == b.maxval && a.tiled == b.tiled && a.file_bytes == b.file_bytes &&
           std::strcmp(a.detail, b.detail) == 0;
}

// The frame that was read, as RGB (grayscale spread over three channels),
// through the writer and the reader again.
void round_trip(const std::uint16_t *samples, const TiffStatus &st, std::uint8_t how)
{
    const std::size_t pixels = (std::size_t)st.width * (std::size_t)st.height;
    const std::size_t stride = (std::size_t)st.width * 3 + 2;  // padded rows
    std::vector<std::uint16_t> rgb(stride * (std::size_t)st.height, 0x5A5A), want;
    for (int y = 0; y < st.height; y++)
        for (int x = 0; x < st.width; x++)
            for (int c = 0; c < 3; c++) {
                const std::size_t p = (std::size_t)y * st.width + x;
                const std::uint16_t v = samples[p * st.channels + (st.channels == 3 ? c : 0)];
                rgb[(std::size_t)y * stride + (std::size_t)x * 3 + c] = v;
                want.push_back(v);
            }
    TiffWriteOptions options;
    options.compression = (TiffCompression)(how % 3);
    options.colour = how & 4 ? TiffColour::srgb : TiffColour::linear_camera_rgb;
    check(write_tiff16(output.path, rgb.data(), stride * 2, st.width, st.height, st.maxval, options) ==
          WriteError::none);
    std::uint16_t *back = filled_buffer(pixels * 3, FILL);
    TiffStatus again = read_tiff16(output.path, back, 3, st.width, st.height, st.maxval);
    check(again.error == TiffError::none && again.maxval == st.maxval);
    for (std::size_t i = 0; i < want.size(); i++)
        check(back[i] == want[i]);
    std::free(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool ready = false;
    if (!ready) {
        input = make_mem_file("fuzz_tiff_in");
        output = make_mem_file("fuzz_tiff_out");
        ready = true;
    }
    const TiffStatus probe = probe_tiff_buffer(data, size);
    set_mem_file(input, data, size);
    check(same_header(probe, probe_tiff(input.path)));
    if (probe.error != TiffError::none)
        return 0;
    check(probe.channels == 1 || probe.channels == 3);
    check(probe.bits == 8 || probe.bits == 16);
    check(probe.maxval >= 1 && probe.maxval <= (probe.bits == 8 ? 255 : 65535));
    check(probe.width >= 0 && probe.height >= 0);
    const long long pixels = (long long)probe.width * probe.height;
    if (pixels > MAX_PIXELS)
        return 0;
    const std::size_t count = (std::size_t)pixels * (std::size_t)probe.channels;

    // Another size is refused before anything is stored.
    std::uint16_t *other = filled_buffer(count + 3, FILL);
    TiffStatus wrong = read_tiff16_buffer(data, size, other, probe.channels, probe.width + 1, probe.height, probe.maxval);
    check(wrong.error == TiffError::size && all_fill(other, count + 3, FILL));
    std::free(other);

    std::uint16_t *samples = filled_buffer(count, FILL);
    TiffStatus st = read_tiff16_buffer(data, size, samples, probe.channels, probe.width, probe.height, probe.maxval);
    check(st.error == TiffError::none || st.error == TiffError::corrupt || st.error == TiffError::truncated);
    check(st.width == probe.width && st.height == probe.height && st.maxval == probe.maxval);
    if (st.error == TiffError::none) {
        for (std::size_t i = 0; i < count; i++)
            check(samples[i] <= probe.maxval);
        // The file reader gives the same samples.
        std::uint16_t *same = filled_buffer(count, FILL);
        check(read_tiff16(input.path, same, probe.channels, probe.width, probe.height, probe.maxval).error ==
              TiffError::none);
        check(count == 0 || std::memcmp(same, samples, count * 2) == 0);
        std::free(same);
        if (pixels > 0)
            round_trip(samples, st, size > 0 ? data[size - 1] : 0);
    }
    std::free(samples);
    return 0;
}
