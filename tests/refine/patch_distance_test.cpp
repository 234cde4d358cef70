#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "refine/fusion.h"
#include "refine/search.h"

namespace {

// Every sample distinct (row * 16 + column), so any wrongly mirrored index
// shows up as a non-zero difference.
std::vector<Plane> numbered_plane(int width, int height)
{
    std::vector<Plane> plane((size_t)width * height);
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            plane[(size_t)r * width + c] = (Plane)(r * 16 + c);
    return plane;
}

std::vector<Plane> random_plane(int width, int height, std::uint32_t seed)
{
    std::vector<Plane> plane((size_t)width * height);
    for (Plane &p : plane) {
        seed = seed * 1664525u + 1013904223u;
        p = (Plane)(seed >> 24);
    }
    return plane;
}

}  // namespace

TEST(PatchDistance, SamePlaneAndCentreGivesZero)
{
    struct Case { int width, height, row, col; };
    const Case cases[] = {
        {7, 7, 0, 0}, {7, 7, 3, 3}, {7, 7, 6, 6}, {9, 13, 12, 0}, {9, 13, 0, 8},
        {9, 13, -2, -2}, {9, 13, 14, 10}, {6, 6, 5, 0},
    };
    for (const Case &k : cases) {
        std::vector<Plane> a = random_plane(k.width, k.height, 7);
        EXPECT_EQ(
            patch_distance(a.data(), k.row, k.col, a.data(), k.row, k.col, k.width, k.height, 7),
            0.0f)
            << k.width << "x" << k.height << " centre (" << k.row << ", " << k.col << ")";
    }
}

// The patch around a border centre must read exactly the listed rows and
// columns of plane A: plane B holds those samples, in that order, in its
// top-left 7 x 7 block, so the distance to B's centre (3, 3) is 0 only when
// every one of the 49 mirrored indices is right.
TEST(PatchDistance, BorderPatchReadsMirroredRowsAndColumns)
{
    const int width = 10, height = 9;
    struct Case { int row, col; int rows[7]; int cols[7]; };
    const Case cases[] = {
        {0, 3, {3, 2, 1, 0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6}},
        {8, 3, {5, 6, 7, 8, 7, 6, 5}, {0, 1, 2, 3, 4, 5, 6}},
        {3, 0, {0, 1, 2, 3, 4, 5, 6}, {3, 2, 1, 0, 1, 2, 3}},
        {3, 9, {0, 1, 2, 3, 4, 5, 6}, {6, 7, 8, 9, 8, 7, 6}},
        {0, 0, {3, 2, 1, 0, 1, 2, 3}, {3, 2, 1, 0, 1, 2, 3}},
        {8, 9, {5, 6, 7, 8, 7, 6, 5}, {6, 7, 8, 9, 8, 7, 6}},
        // Centres two outside the plane, as the neighbour fusions pass them.
        {-2, -2, {5, 4, 3, 2, 1, 0, 1}, {5, 4, 3, 2, 1, 0, 1}},
        {10, 11, {7, 8, 7, 6, 5, 4, 3}, {8, 9, 8, 7, 6, 5, 4}},
        {1, 10, {2, 1, 0, 1, 2, 3, 4}, {7, 8, 9, 8, 7, 6, 5}},
    };
    std::vector<Plane> a = numbered_plane(width, height);
    for (const Case &k : cases) {
        std::vector<Plane> b((size_t)width * height, 255);
        for (int p = 0; p < 7; p++)
            for (int q = 0; q < 7; q++)
                b[(size_t)p * width + q] = a[(size_t)k.rows[p] * width + k.cols[q]];
        EXPECT_EQ(patch_distance(a.data(), k.row, k.col, b.data(), 3, 3, width, height, 7), 0.0f)
            << "centre (" << k.row << ", " << k.col << ") as patch A";
        EXPECT_EQ(patch_distance(b.data(), 3, 3, a.data(), k.row, k.col, width, height, 7), 0.0f)
            << "centre (" << k.row << ", " << k.col << ") as patch B";
        EXPECT_EQ(patch_distance_mirrored(a.data(), k.row, k.col, b.data(), 3, 3, width, height, 7),
                  0.0f)
            << "mirrored path, centre (" << k.row << ", " << k.col << ")";
    }
}

TEST(PatchDistance, VerticalRampAgainstItself)
{
    // Sample = row index.  Row 0's patch reads rows 3 2 1 0 1 2 3 against rows
    // 0 .. 6: 17 per column, 119 in all.
    struct Case { int width, height, row_a, col_a, row_b, col_b; float want; };
    const Case cases[] = {
        {7, 7, 0, 3, 3, 3, 2.4285714626312256f},
        {7, 7, 3, 3, 0, 3, 2.4285714626312256f},
        {8, 12, 0, 3, 3, 3, 2.4285714626312256f},
        {8, 12, 0, 0, 3, 7, 2.4285714626312256f},
        // Whole-patch shift by one row: 49 differences of 1.
        {8, 12, 4, 4, 5, 4, 1.0f},
        {8, 12, 3, 4, 3, 4, 0.0f},
    };
    for (const Case &k : cases) {
        std::vector<Plane> ramp((size_t)k.width * k.height);
        for (int r = 0; r < k.height; r++)
            for (int c = 0; c < k.width; c++)
                ramp[(size_t)r * k.width + c] = (Plane)r;
        EXPECT_EQ(patch_distance(ramp.data(), k.row_a, k.col_a, ramp.data(), k.row_b, k.col_b,
                                 k.width, k.height, 7),
                  k.want)
            << k.width << "x" << k.height << " (" << k.row_a << ", " << k.col_a << ") vs ("
            << k.row_b << ", " << k.col_b << ")";
    }
}

TEST(PatchDistance, OneUnitDifferenceIsOneFortyNinth)
{
    const int width = 9, height = 9;
    std::vector<Plane> a(81, 100), b(81, 100);
    b[4 * width + 4] = 101;
    const float one = (float)(1.0 / 49.0);
    EXPECT_EQ(patch_distance(a.data(), 4, 4, b.data(), 4, 4, width, height, 7), one);
    // The difference counts the same whichever plane holds the larger sample.
    b[4 * width + 4] = 99;
    EXPECT_EQ(patch_distance(a.data(), 4, 4, b.data(), 4, 4, width, height, 7), one);
    b[4 * width + 4] = 0;
    a[4 * width + 4] = 255;
    EXPECT_EQ(patch_distance(a.data(), 4, 4, b.data(), 4, 4, width, height, 7),
              (float)(255.0 / 49.0));
}

// Patches wholly inside take the contiguous-row path; every pair of centres,
// inside or up to two outside, must give what the fully mirrored sum gives.
TEST(PatchDistance, FastPathAgreesWithMirroredEverywhere)
{
    struct Case { int width, height; };
    const Case cases[] = {{6, 6}, {7, 7}, {9, 13}, {13, 9}, {11, 8}};
    for (const Case &k : cases) {
        std::vector<Plane> a = random_plane(k.width, k.height, 11u + k.width);
        std::vector<Plane> b = random_plane(k.width, k.height, 23u + k.height);
        int mismatches = 0;
        for (int ra = -2; ra < k.height + 2; ra++)
            for (int ca = -2; ca < k.width + 2; ca++)
                for (int rb = -2; rb < k.height + 2; rb++)
                    for (int cb = -2; cb < k.width + 2; cb++) {
                        float fast = patch_distance(a.data(), ra, ca, b.data(), rb, cb, k.width,
                                                    k.height, 7);
                        float slow = patch_distance_mirrored(a.data(), ra, ca, b.data(), rb, cb,
                                                             k.width, k.height, 7);
                        if (fast != slow && mismatches++ < 5)
                            ADD_FAILURE() << k.width << "x" << k.height << " (" << ra << ", " << ca
                                          << ") vs (" << rb << ", " << cb << "): " << fast
                                          << " != " << slow;
                    }
        EXPECT_EQ(mismatches, 0) << k.width << "x" << k.height;
    }
}

TEST(FuseMatches, WeightedAverageCases)
{
    struct Case {
        const char *what;
        std::vector<std::uint8_t> values;
        std::vector<float> distances;
        int count;
        std::uint8_t current;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"count 0 keeps the current value", {200}, {0.0f}, 0, 77, 77},
        {"every distance above 10 keeps the current value",
         {0, 255, 0, 255, 0, 255, 0, 255, 0, 255},
         {10.000001f, 11, 12, 20, 50, 100, 200, 255, 10.5f, 1000000.0f}, 10, 33, 33},
        {"distance 10 takes part, 10.000001 does not", {10, 20}, {10.0f, 10.000001f}, 2, 0, 5},
        {"one exact match among nine far ones",
         {100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0.0f, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f, 10.5f}, 10, 50, 75},
        {"two exact matches", {60, 80}, {0.0f, 0.0f}, 2, 40, 60},
        {"all 255 stays 255", {255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
         {0.0f, 0.1f, 1, 2, 3, 4, 5, 6, 9, 10}, 10, 255, 255},
        // A distance of 1.8 weighs e^-1, and the current value weighs as much
        // as the best match, not 1.
        {"current weighs as the only match", {100}, {1.8f}, 1, 0, 50},
        {"distance 1.8 weighs e^-1", {0, 255}, {0.0f, 1.8f}, 2, 0, 40},
        {"best weight is the largest, not the first", {0, 255}, {10.0f, 0.0f}, 2, 0, 127},
        {"entry order does not matter (a)", {200, 0}, {1.8f, 5.4f}, 2, 100, 140},
        {"entry order does not matter (b)", {0, 200}, {5.4f, 1.8f}, 2, 100, 140},
        {"entries beyond count are not read", {60, 80, 0}, {0.0f, 0.0f, 0.0f}, 2, 40, 60},
        // q = 0.49999997: q + 0.5 rounds to 1 in single precision (0 if kept
        // in double).
        {"the added half is rounded to single precision", {1, 1, 0},
         {0.0f, 1.4713813066482544f, 1.4713799953460693f}, 3, 0, 1},
        // Each of these gives another byte if its one value is kept in double.
        {"x = -d / 1.8 is rounded", {56}, {8.670431137084961f}, 1, 53, 54},
        {"the weighted value sum is rounded", {43}, {3.9207305908203125f}, 1, 16, 29},
        {"the numerator is rounded", {202}, {3.169795274734497f}, 1, 47, 125},
        {"the weight sum is rounded", {123, 241, 196, 141, 89, 84, 89},
         {0.0f, 0.0f, 4.820223808288574f, 0.0f, 7.868555545806885f, 0.0f, 0.0f}, 7, 174, 142},
        {"the denominator is rounded", {95, 65, 101, 111, 187, 224, 104, 38},
         {1.6935909986495972f, 8.477773666381836f, 0.0f, 0.0f, 0.0f, 6.948127746582031f,
          8.445172309875488f, 2.953202962875366f},
         8, 223, 146},
    };
    for (const Case &k : cases)
        EXPECT_EQ((int)fuse_matches(k.values.data(), k.count, k.current, k.distances.data()),
                  (int)k.want)
            << k.what;
}
