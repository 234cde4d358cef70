/*
 * Measures how close an output frame is to its true frame, separately for red, green and blue. The
 * public functions only turn a frame layout into a start pointer, a row length and a step between
 * samples, so planar and interleaved frames run through the same loops. Each channel's squared
 * differences are summed, averaged over the samples counted and turned into decibels. 8-bit
 * frames, and 16-bit frames with a maximum of 255, take the single-precision sum; other maxima
 * take an exact integer sum.
 */
#include "quality/psnr.h"

#include <cmath>

namespace {

// One channel: sample (r, c) at r * row + c * step of each buffer.
template <typename T>
double channel_psnr(const T *t, std::size_t t_row, const T *o, std::size_t o_row,
                    std::size_t step, int width, int height)
{
    // The sum is rounded to single precision after every addition, in this
    // order; past 2^24 these roundings change the printed value.
    float sum = 0.0f;
    int count = 0;
    // Both ends are inclusive: a height of 11 visits row 5 alone, and a 1920 x 1080 frame counts
    // 1910 * 1070 = 2043700 samples.
    for (int r = 5; r <= height - 6; r++) {
        const T *tr = t + (std::size_t)r * t_row, *orow = o + (std::size_t)r * o_row;
        for (int c = 5; c <= width - 6; c++) {
            int d = (int)tr[(std::size_t)c * step] - (int)orow[(std::size_t)c * step];
            // 16-bit samples above 255 would overflow d * d in int.
            if constexpr (sizeof(T) == 1)
                sum = (float)((double)sum + (double)(d * d));
            else
                sum = (float)((double)sum + (double)d * (double)d);
            count++;
        }
    }
    // count 0 gives 0/0: a run-time NaN, as the report prints it.
    float mse = (float)((double)sum / (double)count);
    // 65025 is 255 squared, so this function suits only samples with a peak of 255. A mean squared
    // error of 65.025 gives a ratio of about 1000, hence 30 dB; identical frames divide by zero
    // and end as positive infinity.
    float ratio = (float)(65025.0 / (double)mse);
    float level = (float)std::log10((double)ratio);
    return (double)level * 10.0;
}

// Any maxval but 255: the exact sum of squares (at most 2^32 per sample) and
// the rest in double.
double channel_psnr_exact(const std::uint16_t *t, std::size_t t_row, const std::uint16_t *o,
                          std::size_t o_row, std::size_t step, int width, int height,
                          int max_value)
{
    // The largest square, 65535 * 65535, is just below 2^32, so 64 bits hold the sum of 2^32
    // samples without wrapping.
    std::uint64_t sum = 0;
    long long count = 0;
    for (int r = 5; r <= height - 6; r++) {
        const std::uint16_t *tr = t + (std::size_t)r * t_row, *orow = o + (std::size_t)r * o_row;
        for (int c = 5; c <= width - 6; c++) {
            const long long d =
                (long long)tr[(std::size_t)c * step] - (long long)orow[(std::size_t)c * step];
            sum += (std::uint64_t)(d * d);
            count++;
        }
    }
    // count 0 gives 0/0: NaN, as at 8 bits.
    const double mse = (double)sum / (double)count;
    // With max_value 1023 and a mean squared error of 1 this is 10 log10(1046529), about 60.2 dB.
    // An error of 0 gives infinity here too.
    return 10.0 * std::log10((double)max_value * (double)max_value / mse);
}

double channel_psnr16(const std::uint16_t *t, std::size_t t_row, const std::uint16_t *o,
                      std::size_t o_row, std::size_t step, int width, int height, int max_value)
{
    // Sending 255 to the single-precision sum makes 8-bit content held in 16-bit samples score
    // exactly as it does in 8-bit buffers.
    if (max_value == 255)
        return channel_psnr(t, t_row, o, o_row, step, width, height);
    return channel_psnr_exact(t, t_row, o, o_row, step, width, height, max_value);
}

}  // namespace

ChannelPsnr compute_psnr(RgbPlanes truth, RgbPlanes output, int width, int height)
{
    // Planes have no padding: each row starts width samples after the one before.
    const std::size_t w = (std::size_t)width;
    ChannelPsnr p;
    p.red = channel_psnr(truth.red, w, output.red, w, 1, width, height);
    p.green = channel_psnr(truth.green, w, output.green, w, 1, width, height);
    p.blue = channel_psnr(truth.blue, w, output.blue, w, 1, width, height);
    return p;
}

ChannelPsnr compute_psnr_interleaved(const std::uint8_t *truth, std::size_t truth_stride,
                                     const std::uint8_t *output, std::size_t output_stride,
                                     int width, int height)
{
    ChannelPsnr p;
    p.red = channel_psnr(truth, truth_stride, output, output_stride, 3, width, height);
    // The offset picks the colour and the step of 3 stays on it: with a stride of 5760, green at
    // row 5, column 5 is byte 5 * 5760 + 15 + 1 = 28816.
    p.green = channel_psnr(truth + 1, truth_stride, output + 1, output_stride, 3, width, height);
    p.blue = channel_psnr(truth + 2, truth_stride, output + 2, output_stride, 3, width, height);
    return p;
}

ChannelPsnr compute_psnr(RgbPlanes16 truth, RgbPlanes16 output, int width, int height,
                         int max_value)
{
    const std::size_t w = (std::size_t)width;
    ChannelPsnr p;
    p.red = channel_psnr16(truth.red, w, output.red, w, 1, width, height, max_value);
    p.green = channel_psnr16(truth.green, w, output.green, w, 1, width, height, max_value);
    p.blue = channel_psnr16(truth.blue, w, output.blue, w, 1, width, height, max_value);
    return p;
}

ChannelPsnr compute_psnr_interleaved(const std::uint16_t *truth, std::size_t truth_stride,
                                     const std::uint16_t *output, std::size_t output_stride,
                                     int width, int height, int max_value)
{
    ChannelPsnr p;
    // The stride is added to 16-bit pointers, so it counts samples; a byte stride must be halved
    // first.
    p.red = channel_psnr16(truth, truth_stride, output, output_stride, 3, width, height, max_value);
    p.green = channel_psnr16(truth + 1, truth_stride, output + 1, output_stride, 3, width, height,
                             max_value);
    p.blue = channel_psnr16(truth + 2, truth_stride, output + 2, output_stride, 3, width, height,
                            max_value);
    return p;
}
