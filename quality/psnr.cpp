#include "quality/psnr.h"

#include <cmath>

namespace {

// One channel: sample (r, c) at r * row + c * step of each buffer.
double channel_psnr(const std::uint8_t *t, std::size_t t_row, const std::uint8_t *o,
                    std::size_t o_row, std::size_t step, int width, int height)
{
    // The sum is rounded to single precision after every addition, in this
    // order; past 2^24 these roundings change the printed value.
    float sum = 0.0f;
    int count = 0;
    for (int r = 5; r <= height - 6; r++) {
        const std::uint8_t *tr = t + (std::size_t)r * t_row, *orow = o + (std::size_t)r * o_row;
        for (int c = 5; c <= width - 6; c++) {
            int d = (int)tr[(std::size_t)c * step] - (int)orow[(std::size_t)c * step];
            sum = (float)((double)sum + (double)(d * d));
            count++;
        }
    }
    // count 0 gives 0/0: a run-time NaN, as the report prints it.
    float mse = (float)((double)sum / (double)count);
    float ratio = (float)(65025.0 / (double)mse);
    float level = (float)std::log10((double)ratio);
    return (double)level * 10.0;
}

}  // namespace

ChannelPsnr compute_psnr(RgbPlanes truth, RgbPlanes output, int width, int height)
{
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
    p.green = channel_psnr(truth + 1, truth_stride, output + 1, output_stride, 3, width, height);
    p.blue = channel_psnr(truth + 2, truth_stride, output + 2, output_stride, 3, width, height);
    return p;
}
