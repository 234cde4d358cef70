/*
 * Checks compute_psnr against tabulated values, both as printed text with three decimals and,
 * where a case gives one, as an exact double. A case describes only the difference wanted at each
 * sample; frames_with_difference turns that into two sets of planes, and truth_planes and
 * output_planes pass views of them to compute_psnr. The cases centre on the 5-sample border that
 * is left out of the comparison, on single-precision rounding and on frames too small to compare
 * anything. A second test feeds pseudo-random planes in both orders and expects identical results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "quality/psnr.h"

namespace {

// Owns the samples of both frames, one vector per channel. The RgbPlanes made from it hold
// pointers into these vectors, so the pair must outlive them and its vectors must not be resized
// while they are in use.
struct FramePair {
    std::vector<Plane> truth[3], output[3];
};

// truth - output at (r, c) of channel k is diff(r, c, k).
FramePair frames_with_difference(int width, int height, const std::function<int(int, int, int)> &diff)
{
    FramePair f;
    for (int k = 0; k < 3; k++) {
        // The cast widens the product to size_t before multiplying. Both planes start at 0, and
        // the loop writes each sample of both.
        f.truth[k].resize((size_t)width * height);
        f.output[k].resize((size_t)width * height);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                int d = diff(r, c, k);
                // One side takes the size of the difference and the other stays 0, so no negative
                // number is cast to Plane: a difference of -4 gives truth 0 and output 4.
                f.truth[k][r * width + c] = (Plane)(d > 0 ? d : 0);
                f.output[k][r * width + c] = (Plane)(d < 0 ? -d : 0);
            }
    }
    return f;
}

RgbPlanes truth_planes(FramePair &f)
{
    return RgbPlanes{f.truth[0].data(), f.truth[1].data(), f.truth[2].data()};
}

RgbPlanes output_planes(FramePair &f)
{
    return RgbPlanes{f.output[0].data(), f.output[1].data(), f.output[2].data()};
}

// The width of 3 adds no padding to the texts expected here, as "inf" already fills it and "-nan"
// is longer.
std::string printed(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%3.3f", value);
    return text;
}

// True for the outer five rows and columns on each side. In a 20 x 16 frame rows 5 to 10 and
// columns 5 to 14 are inside, which leaves 60 samples.
bool in_border(int r, int c, int width, int height)
{
    return r < 5 || c < 5 || r > height - 6 || c > width - 6;
}

// Marks a channel whose exact value is not compared. It cannot be mistaken for an expected value,
// since those in the table are 0 or more, infinite or NaN.
const double not_checked = -1.0;

}  // namespace

TEST(ComputePsnr, Cases)
{
    struct Case {
        const char *label;
        int width, height;
        std::function<int(int, int, int)> diff;
        const char *want[3];   // as the report prints it
        double exact[3];       // the value itself, where it is known exactly
    };
    const Case cases[] = {
        {"differences in the 5-sample border only", 20, 16,
         [](int r, int c, int) { return in_border(r, c, 20, 16) ? 200 : 0; },
         {"inf", "inf", "inf"}, {INFINITY, INFINITY, INFINITY}},
        // 11 x 11 compares only (5, 5); every other sample differs by 77.
        {"11 x 11: one compared sample", 11, 11,
         [](int r, int c, int k) {
             // With one compared sample the result is 20 * log10(255 / |d|): 1 gives 48.131, 255
             // gives 0 and 10 gives 28.131. The negative entry shows that the sign does not
             // matter.
             const int at_centre[3] = {1, -255, 10};
             return r == 5 && c == 5 ? at_centre[k] : 77;
         },
         {"48.131", "0.000", "28.131"}, {48.13080310821533, 0.0, not_checked}},
        {"11 x 11: 255 in every channel", 11, 11,
         [](int r, int c, int k) { return r == 5 && c == 5 ? (k == 1 ? -255 : 255) : 0; },
         {"0.000", "0.000", "0.000"}, {0.0, 0.0, 0.0}},
        // Values whose last bits depend on the ratio, and on the mean and the
        // logarithm, being rounded to single precision.
        {"11 x 11: difference 19", 11, 11, [](int r, int c, int) { return r == 5 && c == 5 ? 19 : 0; },
         {"22.556", "22.556", "22.556"}, {22.55573034286499, 22.55573034286499, 22.55573034286499}},
        {"13 x 11: three compared samples summing to 25", 13, 11,
         [](int r, int c, int) {
             // Only row 5, columns 5 to 7 lie inside the border of a 13 x 11 frame. The 50
             // elsewhere would lower the result if a border sample were counted.
             if (r != 5 || c < 5 || c > 7)
                 return 50;
             // The squares are 9, 16 and 0, so the mean is 25 / 3 and the result 10 * log10(65025
             // * 3 / 25) = 38.923.
             return c == 5 ? 3 : (c == 6 ? -4 : 0);
         },
         {"38.923", "38.923", "38.923"}, {38.92261743545532, 38.92261743545532, 38.92261743545532}},
        {"every difference 1 or -1", 40, 30, [](int r, int c, int k) { return (r + c + k) % 2 ? 1 : -1; },
         {"48.131", "48.131", "48.131"}, {48.13080310821533, 48.13080310821533, 48.13080310821533}},
        // 1024 x 1024 compared samples: the single-precision sum passes 2^24
        // with differences of 5 (exact arithmetic would give 34.151), not with 3.
        {"1024 x 1024 compared, difference 5", 1034, 1034,
         [](int r, int c, int) { return in_border(r, c, 1034, 1034) ? 0 : ((r + c) % 2 ? 5 : -5); },
         {"34.214", "34.214", "34.214"}, {not_checked, not_checked, not_checked}},
        {"1024 x 1024 compared, difference 3", 1034, 1034,
         [](int r, int c, int) { return in_border(r, c, 1034, 1034) ? 9 : 3; },
         {"38.588", "38.588", "38.588"}, {not_checked, not_checked, not_checked}},
        // Nothing is compared: 0 / 0 at run time, which prints with its sign.
        {"width 10", 10, 30, [](int, int, int) { return 3; }, {"-nan", "-nan", "-nan"}, {NAN, NAN, NAN}},
        {"height 10", 30, 10, [](int, int, int) { return 3; }, {"-nan", "-nan", "-nan"}, {NAN, NAN, NAN}},
        {"10 x 10", 10, 10, [](int, int, int) { return 0; }, {"-nan", "-nan", "-nan"}, {NAN, NAN, NAN}},
        {"1 x 1", 1, 1, [](int, int, int) { return 0; }, {"-nan", "-nan", "-nan"}, {NAN, NAN, NAN}},
        {"11 x 10", 11, 10, [](int, int, int) { return 1; }, {"-nan", "-nan", "-nan"}, {NAN, NAN, NAN}},
    };
    for (const Case &c : cases) {
        FramePair f = frames_with_difference(c.width, c.height, c.diff);
        ChannelPsnr p = compute_psnr(truth_planes(f), output_planes(f), c.width, c.height);
        const double got[3] = {p.red, p.green, p.blue};
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(printed(got[k]), c.want[k]) << c.label << ", channel " << k;
            // NaN is unequal to itself, so EXPECT_EQ could not succeed on it. This test has to
            // come before the comparison with not_checked, which a NaN would also pass.
            if (std::isnan(c.exact[k])) {
                EXPECT_TRUE(std::isnan(got[k])) << c.label << ", channel " << k;
            } else if (c.exact[k] != not_checked) {
                // Exact equality is intended: a tolerance would hide a change in where the
                // calculation rounds to single precision.
                EXPECT_EQ(got[k], c.exact[k]) << c.label << ", channel " << k;
            }
        }
    }
}

TEST(ComputePsnr, SwappingTruthAndOutputGivesTheSameValues)
{
    const int width = 37, height = 23;
    FramePair f;
    // The fixed seed makes each run use the same planes. The generator relies on unsigned
    // arithmetic wrapping round, and the samples are taken from bit 16 upwards because the low
    // bits of such a generator repeat after short periods.
    unsigned state = 12345;
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < width * height; i++) {
            state = state * 1103515245u + 12345u;
            f.truth[k].push_back((Plane)(state >> 16));
            state = state * 1103515245u + 12345u;
            f.output[k].push_back((Plane)(state >> 16));
        }
    ChannelPsnr forward = compute_psnr(truth_planes(f), output_planes(f), width, height);
    ChannelPsnr backward = compute_psnr(output_planes(f), truth_planes(f), width, height);
    EXPECT_EQ(forward.red, backward.red);
    EXPECT_EQ(forward.green, backward.green);
    EXPECT_EQ(forward.blue, backward.blue);
    // Two infinities would compare equal above, so this makes sure that the swap was tested on
    // ordinary values.
    EXPECT_TRUE(std::isfinite(forward.red) && std::isfinite(forward.green) && std::isfinite(forward.blue));
}
