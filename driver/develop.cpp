#include "driver/develop.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The sRGB transfer curve of a linear value in 0 .. 1.
double srgb_curve(double v)
{
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

int curve_code(double v, int out_maxval)
{
    return (int)std::floor(srgb_curve(v) * (double)out_maxval + 0.5);
}

// The balanced, matrixed, clipped value of channel i.
double srgb_linear(const DevelopSettings &s, const double balanced[3], int i)
{
    double v = s.camera_to_srgb[i][0] * balanced[0];
    v += s.camera_to_srgb[i][1] * balanced[1];
    v += s.camera_to_srgb[i][2] * balanced[2];
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

void balance(const DevelopSettings &s, const int linear[3], double balanced[3])
{
    for (int k = 0; k < 3; k++)
        balanced[k] = (double)linear[k] / (double)s.maxval * s.white_balance[k];
}

// For 8-bit codes, the curve is looked up instead of computed: entry k - 1
// is the smallest value whose code is at least k, found by bisection on the
// curve itself, so the code of v (the number of entries up to v) is the one
// curve_code gives.
std::vector<double> code_thresholds(int out_maxval)
{
    std::vector<double> thresholds;
    for (int k = 1; k <= out_maxval; k++) {
        double lo = 0.0, hi = 1.0;  // curve_code(lo) < k <= curve_code(hi)
        for (;;) {
            const double mid = lo + (hi - lo) / 2.0;
            if (mid <= lo || mid >= hi)
                break;
            (curve_code(mid, out_maxval) >= k ? hi : lo) = mid;
        }
        thresholds.push_back(hi);
    }
    return thresholds;
}

}  // namespace

void develop_pixel(const DevelopSettings &s, const int linear[3], int out[3])
{
    double balanced[3];
    balance(s, linear, balanced);
    for (int i = 0; i < 3; i++)
        out[i] = curve_code(srgb_linear(s, balanced, i), s.out_maxval);
}

void develop_frame(const DevelopSettings &s, const void *linear, bool wide_in, std::size_t in_row_bytes, int width,
                   int height, void *out, std::size_t out_row_bytes)
{
    const bool wide_out = s.out_maxval > 255;
    const std::vector<double> thresholds = wide_out ? std::vector<double>() : code_thresholds(s.out_maxval);
    for (int r = 0; r < height; r++) {
        const unsigned char *in_row = static_cast<const unsigned char *>(linear) + (std::size_t)r * in_row_bytes;
        unsigned char *out_row = static_cast<unsigned char *>(out) + (std::size_t)r * out_row_bytes;
        for (int c = 0; c < width; c++) {
            int v[3], d[3];
            for (int k = 0; k < 3; k++)
                v[k] = wide_in ? reinterpret_cast<const std::uint16_t *>(in_row)[3 * c + k] : in_row[3 * c + k];
            if (wide_out) {
                develop_pixel(s, v, d);
            } else {
                double balanced[3];
                balance(s, v, balanced);
                for (int i = 0; i < 3; i++)
                    d[i] = (int)(std::upper_bound(thresholds.begin(), thresholds.end(), srgb_linear(s, balanced, i)) -
                                 thresholds.begin());
            }
            for (int k = 0; k < 3; k++) {
                if (wide_out)
                    reinterpret_cast<std::uint16_t *>(out_row)[3 * c + k] = (std::uint16_t)d[k];
                else
                    out_row[3 * c + k] = (unsigned char)d[k];
            }
        }
    }
}
