#include "quality/psnr.h"

#include <cmath>

namespace {

double channel_psnr(const Plane *t, const Plane *o, int width, int height)
{
    // The sum is rounded to single precision after every addition, in this
    // order; past 2^24 these roundings change the printed value.
    float sum = 0.0f;
    int count = 0;
    for (int r = 5; r <= height - 6; r++) {
        for (int c = 5; c <= width - 6; c++) {
            int d = (int)t[r * width + c] - (int)o[r * width + c];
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
    ChannelPsnr p;
    p.red = channel_psnr(truth.red, output.red, width, height);
    p.green = channel_psnr(truth.green, output.green, width, height);
    p.blue = channel_psnr(truth.blue, output.blue, width, height);
    return p;
}
