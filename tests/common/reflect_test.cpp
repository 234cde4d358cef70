/*
 * Pins how reflect_index folds indices back at both ends and where clamp_to_byte cuts off.
 */
#include <gtest/gtest.h>

#include "common/plane.h"

TEST(ReflectIndex, MirrorsOnceAboutTheEdgeSample)
{
    struct Case { int k, n, want; };
    // Past the end, 2(n-1)-k applies: 6 of 5 gives 2, while 3 of 2 gives -1, still outside.
    const Case cases[] = {
        {0, 5, 0}, {4, 5, 4}, {-1, 5, 1}, {-2, 5, 2}, {-4, 5, 4},
        {5, 5, 3}, {6, 5, 2}, {8, 5, 0}, {3, 2, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(reflect_index(c.k, c.n), c.want) << "k=" << c.k << " n=" << c.n;
}

TEST(ClampToByte, LimitsToZeroAnd255)
{
    EXPECT_EQ(clamp_to_byte(-1), 0);
    EXPECT_EQ(clamp_to_byte(0), 0);
    EXPECT_EQ(clamp_to_byte(128), 128);
    EXPECT_EQ(clamp_to_byte(255), 255);
    EXPECT_EQ(clamp_to_byte(256), 255);
}
