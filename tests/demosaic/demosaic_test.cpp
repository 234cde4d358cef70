#include <gtest/gtest.h>

#include <vector>

#include "demosaic/demosaic.h"

namespace {

using Samples = std::vector<Plane>;

struct Frame {
    Samples red, green, blue;
};

Frame blank_frame(int width, int height, Plane fill)
{
    size_t size = (size_t)width * height;
    return Frame{Samples(size, fill), Samples(size, fill), Samples(size, fill)};
}

RgbPlanes planes_of(Frame &f)
{
    return RgbPlanes{f.red.data(), f.green.data(), f.blue.data()};
}

// A 6 x 6 GRBG mosaic worked by hand: the green plane after the green
// interpolation, and the red and blue planes after the red and blue one.
const Samples worked_mosaic = {
    100, 120, 104, 124, 108, 128,
    60,  102, 64,  106, 68,  110,
    112, 140, 116, 150, 120, 160,
    70,  114, 74,  118, 78,  122,
    124, 130, 128, 135, 132, 140,
    80,  126, 84,  130, 88,  134,
};
const Samples worked_green = {
    100, 99,  104, 105, 108, 108,
    101, 102, 105, 106, 110, 110,
    112, 113, 116, 118, 120, 126,
    114, 114, 118, 118, 123, 122,
    124, 123, 128, 129, 132, 132,
    125, 126, 129, 130, 134, 134,
};
const Samples worked_red = {
    122, 120, 126, 124, 130, 128,
    125, 126, 129, 131, 136, 136,
    135, 140, 141, 150, 148, 160,
    131, 131, 136, 137, 143, 142,
    133, 130, 137, 135, 142, 140,
    132, 132, 135, 136, 141, 141,
};
const Samples worked_blue = {
    59, 58, 62, 63, 66, 66,
    60, 60, 64, 64, 68, 67,
    69, 70, 73, 75, 76, 82,
    70, 70, 74, 73, 78, 77,
    79, 78, 83, 84, 86, 86,
    80, 81, 84, 84, 88, 88,
};

}  // namespace

// Site (0, 1) gives 99, not 100, and site (2, 3) gives 118: both only with the
// weight rounded to single precision before the blend.  Site (0, 5) checks the
// mirroring at a corner.
TEST(InterpolateGreen, WorkedExample)
{
    Frame f = blank_frame(6, 6, 0);
    interpolate_green(planes_of(f), 6, worked_mosaic.data(), 6);
    EXPECT_EQ(f.green, worked_green);
    EXPECT_EQ(f.red, worked_mosaic);
    EXPECT_EQ(f.blue, worked_mosaic);
}

TEST(InterpolateRedBlue, WorkedExample)
{
    Frame f = blank_frame(6, 6, 0);
    interpolate_green(planes_of(f), 6, worked_mosaic.data(), 6);
    interpolate_red_blue(planes_of(f), 6, 6);
    EXPECT_EQ(f.red, worked_red);
    EXPECT_EQ(f.blue, worked_blue);
    EXPECT_EQ(f.green, worked_green);

    // What the planes held at the interpolated sites is never read: a second
    // call gives the same planes.
    interpolate_red_blue(planes_of(f), 6, 6);
    EXPECT_EQ(f.red, worked_red);
    EXPECT_EQ(f.blue, worked_blue);
}

// In a 3 x 3 frame the own-colour neighbours two columns away at column 1 (and
// two rows away at row 1) mirror onto the site itself: that second difference
// is 0.  Clamping the indices to the edge instead would read green sites.
TEST(InterpolateGreen, ThreeByThreeFrameMirrorsOntoTheSite)
{
    const Samples mosaic = {
        100, 200, 110,
        50,  120, 70,
        130, 100, 140,
    };
    const Samples want = {
        100, 108, 110,
        113, 120, 127,
        130, 132, 140,
    };
    Frame f = blank_frame(3, 3, 0);
    interpolate_green(planes_of(f), 3, mosaic.data(), 3);
    EXPECT_EQ(f.green, want);
}

// Sites where only the weight rounded to single precision gives the right
// byte: with the double-precision quotient the blend lands just below the
// rounding point.  The neighbourhood is that of the red site (2, 3) of a 6 x 6
// mosaic whose other samples are 0.
TEST(InterpolateGreen, WeightIsRoundedToSinglePrecision)
{
    struct Case {
        Plane left, right, up, down;              // green neighbours
        Plane own, own_left, own_right, own_up, own_down;  // red, two away
        Plane want;
    };
    const Case cases[] = {
        // GH = GV = 61.5: the exact blend is 61.5 whatever the weight, +0.5 is 62.
        {4, 79, 36, 54, 100, 60, 60, 67, 67, 62},
        // GH = 22.75, GV = 217.5, DH = 53, DV = 95.
        {21, 41, 251, 212, 100, 116, 117, 128, 128, 93},
    };
    for (const Case &c : cases) {
        Samples mosaic(36, 0);
        auto at = [&](int r, int col) -> Plane & { return mosaic[r * 6 + col]; };
        at(2, 2) = c.left;
        at(2, 4) = c.right;
        at(1, 3) = c.up;
        at(3, 3) = c.down;
        at(2, 3) = c.own;
        at(2, 1) = c.own_left;
        at(2, 5) = c.own_right;
        at(0, 3) = c.own_up;
        at(4, 3) = c.own_down;
        Frame f = blank_frame(6, 6, 0);
        interpolate_green(planes_of(f), 6, mosaic.data(), 6);
        EXPECT_EQ((int)f.green[2 * 6 + 3], (int)c.want) << "greens " << (int)c.left << " " << (int)c.right << " "
                                                        << (int)c.up << " " << (int)c.down;
    }
}

TEST(Demosaic, FlatMosaicStaysFlat)
{
    struct Case { int width, height; Plane value; };
    const Case cases[] = {{3, 3, 0}, {3, 3, 255}, {4, 5, 1}, {7, 6, 128}, {6, 7, 254}, {9, 3, 77}};
    for (const Case &c : cases) {
        Samples mosaic((size_t)c.width * c.height, c.value);
        Frame f = blank_frame(c.width, c.height, 13);
        interpolate_green(planes_of(f), c.width, mosaic.data(), c.height);
        EXPECT_EQ(f.green, mosaic) << c.width << " x " << c.height << " of " << (int)c.value;
        interpolate_red_blue(planes_of(f), c.width, c.height);
        EXPECT_EQ(f.red, mosaic) << c.width << " x " << c.height << " of " << (int)c.value;
        EXPECT_EQ(f.green, mosaic) << c.width << " x " << c.height << " of " << (int)c.value;
        EXPECT_EQ(f.blue, mosaic) << c.width << " x " << c.height << " of " << (int)c.value;
    }
}

// Blends below 0 and from 254.5 up must clamp, not wrap around in a byte.
TEST(InterpolateGreen, ClampsToZeroAnd255)
{
    // Red site (2, 3) of a 6 x 6 mosaic; every other red site holds `others`,
    // every green and blue site `greens`.  Both estimates equal
    // greens + (2 * own - 2 * others) / 4.
    struct Case { Plane own, others, greens; Plane want; };
    const Case cases[] = {
        {0, 255, 0, 0},        // -127.5 in both directions
        {255, 0, 255, 255},    // 382.5
        {201, 100, 205, 255},  // 255.5
        {100, 101, 255, 255},  // 254.5: halves go upward
        {100, 102, 255, 254},  // 254
    };
    for (const Case &c : cases) {
        Samples mosaic(36, c.greens);
        for (int r = 0; r < 6; r += 2)
            for (int col = 1; col < 6; col += 2)
                mosaic[r * 6 + col] = c.others;
        mosaic[2 * 6 + 3] = c.own;
        Frame f = blank_frame(6, 6, 0);
        interpolate_green(planes_of(f), 6, mosaic.data(), 6);
        EXPECT_EQ((int)f.green[2 * 6 + 3], (int)c.want)
            << "own " << (int)c.own << ", others " << (int)c.others << ", greens " << (int)c.greens;
    }
}

TEST(InterpolateRedBlue, ClampsToZeroAnd255)
{
    // A 4 x 4 frame: green `at_red` on the red sites and `elsewhere` on all
    // other sites, red `red` on the red sites.  Red at a blue site is then
    // elsewhere - (at_red - red); blue is not looked at.
    struct Case { Plane at_red, elsewhere, red; Plane want; };
    const Case cases[] = {
        {200, 250, 250, 255},  // 300
        {250, 10, 0, 0},       // -240
        {100, 100, 150, 150},
        {250, 250, 255, 255},  // 255 exactly
    };
    for (const Case &c : cases) {
        Frame f = blank_frame(4, 4, c.elsewhere);
        for (int r = 0; r < 4; r += 2)
            for (int col = 1; col < 4; col += 2) {
                f.green[r * 4 + col] = c.at_red;
                f.red[r * 4 + col] = c.red;
            }
        interpolate_red_blue(planes_of(f), 4, 4);
        for (int r = 1; r < 4; r += 2)
            for (int col = 0; col < 4; col += 2)
                EXPECT_EQ((int)f.red[r * 4 + col], (int)c.want)
                    << "site (" << r << ", " << col << "), green at red " << (int)c.at_red << ", elsewhere "
                    << (int)c.elsewhere << ", red " << (int)c.red;
    }
}
