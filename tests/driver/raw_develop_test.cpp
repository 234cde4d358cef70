// The develop step of --develop on pixels worked out by hand: normalise by
// the maxval, white balance, matrix, clip to 0 .. 1, sRGB curve, round.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "driver/develop.h"

namespace {

DevelopSettings settings(int out_maxval)
{
    DevelopSettings s;
    s.maxval = 1000;
    s.white_balance[0] = 2, s.white_balance[1] = 1, s.white_balance[2] = 1.5;
    const double m[3][3] = {{1.5, -0.5, 0}, {-0.25, 1.5, -0.25}, {0, -0.5, 1.5}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++)
            s.camera_to_srgb[i][k] = m[i][k];
    s.out_maxval = out_maxval;
    return s;
}

TEST(Develop, PixelsWorkedOutByHand)
{
    // (100, 400, 200) / 1000, balanced: (0.2, 0.4, 0.3); through the matrix:
    // (0.1, 0.475, 0.25); sRGB: 0.349190, 0.718644, 0.537099, which are
    // 89.04, 183.25, 136.96 of 255 and 22884.18, 47096.37, 35198.77 of 65535.
    // (900, 100, 0) balances to (1.8, 0.1, 0): (2.65, -0.3, -0.05), clipped
    // to (1, 0, 0).  (1, 0, 0) gives (0.003, -0.0005, 0): the curve's linear
    // part, 12.92 * 0.003 * 255 = 9.88.
    const struct {
        int in[3];
        int out8[3];
        int out16[3];
    } cases[] = {
        {{100, 400, 200}, {89, 183, 137}, {22884, 47096, 35199}},
        {{900, 100, 0}, {255, 0, 0}, {65535, 0, 0}},
        {{1, 0, 0}, {10, 0, 0}, {2540, 0, 0}},
    };
    for (const auto &c : cases) {
        int out[3];
        develop_pixel(settings(255), c.in, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.out8, c.out8 + 3));
        develop_pixel(settings(65535), c.in, out);
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.out16, c.out16 + 3));
    }
}

TEST(Develop, FramesOfEitherSampleSizeInAndOut)
{
    // Two pixels, rows of 3 samples with padding between them.
    const std::uint16_t wide[] = {100, 400, 200, 77, 900, 100, 0, 77};
    const std::uint8_t narrow[] = {100, 200, 50, 7, 0, 0, 0, 7};
    std::uint8_t out8[8] = {};
    std::uint16_t out16[8] = {};
    develop_frame(settings(255), wide, true, 8, 1, 2, out8, 4);
    EXPECT_EQ(std::vector<int>(out8, out8 + 7), (std::vector<int>{89, 183, 137, 0, 255, 0, 0}));
    develop_frame(settings(65535), wide, true, 8, 1, 2, out16, 8);
    EXPECT_EQ(std::vector<int>(out16, out16 + 7), (std::vector<int>{22884, 47096, 35199, 0, 65535, 0, 0}));
    DevelopSettings s = settings(255);
    s.maxval = 255;
    int by_pixel[3];
    const int first[3] = {100, 200, 50};
    develop_pixel(s, first, by_pixel);
    develop_frame(s, narrow, false, 4, 1, 2, out8, 4);
    EXPECT_EQ(std::vector<int>(out8, out8 + 3), std::vector<int>(by_pixel, by_pixel + 3));
    EXPECT_EQ(std::vector<int>(out8 + 4, out8 + 7), (std::vector<int>{0, 0, 0}));
}

// Frames of 8-bit output look the curve up; every level of a 12-bit range,
// in each channel and with negative matrix terms, gives develop_pixel's code.
TEST(Develop, LookedUpCodesAreTheComputedOnes)
{
    DevelopSettings s = settings(255);
    s.maxval = 4095;
    std::vector<std::uint16_t> in;
    for (int v = 0; v <= 4095; v++)
        for (int k = 0; k < 3; k++)
            in.push_back((std::uint16_t)(k == 0 ? v : k == 1 ? 4095 - v : (v * 7) % 4096));
    std::vector<std::uint8_t> out(in.size());
    develop_frame(s, in.data(), true, in.size() * 2, 4096, 1, out.data(), out.size());
    int wrong = 0;
    for (int p = 0; p < 4096; p++) {
        const int linear[3] = {in[3 * p], in[3 * p + 1], in[3 * p + 2]};
        int expected[3];
        develop_pixel(s, linear, expected);
        for (int k = 0; k < 3; k++)
            wrong += out[3 * p + k] != expected[k];
    }
    EXPECT_EQ(wrong, 0);
    // Grey ramps at unit balance and matrix hit every code.
    DevelopSettings grey;
    grey.maxval = 65535;
    std::vector<std::uint16_t> ramp;
    for (int v = 0; v <= 65535; v++)
        for (int k = 0; k < 3; k++)
            ramp.push_back((std::uint16_t)v);
    std::vector<std::uint8_t> codes(ramp.size());
    develop_frame(grey, ramp.data(), true, ramp.size() * 2, 65536, 1, codes.data(), codes.size());
    wrong = 0;
    for (int v = 0; v <= 65535; v++) {
        const int linear[3] = {v, v, v};
        int expected[3];
        develop_pixel(grey, linear, expected);
        wrong += codes[3 * v] != expected[0];
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
