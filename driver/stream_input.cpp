// Frame input from standard input: PGM frames one after another, each with
// its own header; the first grows its buffer as its samples arrive, later
// ones of another size are passed over, and a header no frame can have ends
// the input.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/frame_input.h"
#include "driver/messages.h"

namespace {

// Whether a stream frame's header declares a frame the tool could take as
// its first: at least 3 x 3, samples an int can count, a maxval of 1 .. 65535.
bool frame_header_possible(const PnmStatus &st)
{
    return st.width >= 3 && st.height >= 3 && (long long)st.width * st.height <= (long long)INT_MAX &&
           pnm_maxval_valid(st.maxval);
}

// A frame refused for a sample above the file's maxval, or above the run's
// narrower one.
void say_sample_above(const FrameShape &shape, bool above_file)
{
    if (!above_file) {
        say_sample_above_max_value(STANDARD_INPUT, shape.maxval);
        return;
    }
    PnmStatus st{PnmError::sample, shape.width, shape.height, 1, shape.width, shape.height, 1};
    st.maxval = st.want_maxval = shape.file_maxval;
    say_read_error(STANDARD_INPUT, st);
}

void say_cut(const FrameShape &shape)
{
    PnmStatus st{PnmError::truncated, shape.width, shape.height, 1, shape.width, shape.height, 1};
    say_read_error(STANDARD_INPUT, st);
}

// The next header: false when the frames end here (cleanly, or at a header
// no frame can have); `*skip` when the frame is passed over.
bool read_next_header(FrameInput &in, bool *skip, bool *worded)
{
    const FrameShape &shape = in.shape;
    PnmStatus st = read_pnm_stream_header(stdin);
    st.want_width = shape.width, st.want_height = shape.height, st.want_channels = 1;
    *skip = false;
    if (st.error == PnmError::end)
        return false;
    const bool header_read = st.error == PnmError::none || st.error == PnmError::maxval;
    if (header_read && !frame_header_possible(st)) {
        // Passing over its samples would eat the frames after it, or
        // every byte that is left: the input ends here.
        say_stream_header_impossible(st.width, st.height, st.channels, st.maxval);
        *worded = true;
        in.stream_refused = true;
        return false;
    }
    if (header_read && (long long)st.width * st.height > in.max_samples) {
        // A frame this run could not take as its first is no frame of it
        // either, and passing over it could eat the rest of the stream.
        say_stream_header_too_large(st.width, st.height, in.max_samples);
        *worded = true;
        in.stream_refused = true;
        return false;
    }
    const bool other_size = st.width != shape.width || st.height != shape.height || st.channels != 1;
    if (st.error == PnmError::none && (other_size || st.maxval != shape.file_maxval)) {
        // A frame of another size or maxval is passed over, like such a
        // file: the previous frame's samples stand in for it.  An 8-bit
        // run words another maxval as it always has.
        st.error = other_size ? PnmError::size : PnmError::maxval;
        st.want_maxval = shape.file_maxval == 255 ? 0 : shape.file_maxval;
        say_read_error(STANDARD_INPUT, st);
        *worded = true;
        *skip = true;
        return skip_pnm_stream_samples(stdin, (std::size_t)st.width * (std::size_t)st.height *
                                                  (std::size_t)st.channels * pnm_sample_bytes(st.maxval));
    }
    if (st.error != PnmError::none) {
        // Nothing after a broken header can be found again.
        say_read_error(STANDARD_INPUT, st);
        *worded = true;
        return false;
    }
    return true;
}

}  // namespace

bool read_first_from_stream(FrameInput &in)
{
    const FrameShape &shape = in.shape;
    const std::size_t bytes = shape.samples() * shape.sample_bytes;
    std::size_t held = 0, capacity = 0;
    bool whole = true, above = false;
    while (whole && held < bytes) {
        if (held == capacity) {
            capacity = std::min(bytes, std::max<std::size_t>(capacity * 2, std::size_t(1) << 20));
            void *grown = std::realloc(in.cfa, capacity);
            if (!grown) {
                std::free(in.cfa);
                in.cfa = nullptr;
                return false;
            }
            in.cfa = (std::uint8_t *)grown;
        }
        if (!shape.wide) {
            whole = read_pnm_stream_samples(stdin, in.cfa + held, capacity - held);
        } else {
            bool a = false;
            whole = read_pnm_stream_samples16(stdin, (std::uint16_t *)(in.cfa + held), (capacity - held) / 2,
                                              shape.file_maxval, &a);
            above |= a;
        }
        held = capacity;
    }
    const bool above_narrowed =
        !above && shape.narrowed() && any_sample_above((const std::uint16_t *)in.cfa, shape.samples(), shape.maxval);
    if (above || above_narrowed) {
        // Refused like a broken file: zeros stand in, as for any first frame.
        std::memset(in.cfa, 0, bytes);
        say_sample_above(shape, above);
    }
    if (!whole) {
        say_cut(shape);
        in.stream_cut = true;
    }
    return whole;
}

bool read_stream_frame(FrameInput &in, bool first_from_stream, bool *worded)
{
    const FrameShape &shape = in.shape;
    const std::size_t count = shape.samples();
    *worded = false;
    if (!first_from_stream) {
        bool skip = false;
        const bool more = read_next_header(in, &skip, worded);
        if (!more || skip)
            return more;
    }
    if (first_from_stream)
        return true;  // read before the buffers were allocated
    if (shape.wide) {
        bool above = false;
        std::uint16_t *samples = (std::uint16_t *)in.scratch;
        const bool whole = read_pnm_stream_samples16(stdin, samples, count, shape.file_maxval, &above);
        const bool above_narrowed = !above && shape.narrowed() && any_sample_above(samples, count, shape.maxval);
        if (above || above_narrowed) {
            // Refused like a broken file: the previous frame stands in.
            say_sample_above(shape, above);
            *worded = true;
        } else {
            std::memcpy(in.cfa, samples, count * 2);
        }
        if (!whole) {
            say_cut(shape);
            *worded = true;
            in.stream_cut = true;
        }
        return true;
    }
    if (!read_pnm_stream_samples(stdin, in.cfa, count)) {
        say_cut(shape);
        *worded = true;
        in.stream_cut = true;
    }
    return true;
}
