// The store of the window's row projections: a projection is made from its
// plane when first asked for, kept while its plane is not marked as written,
// and made anew once it is; planes it does not hold get none.
#include <gtest/gtest.h>

#include <vector>

#include "refine/projections.h"

namespace {

TEST(ProjectionStore, MadeWhenAskedKeptUntilMarkedStaleThenMadeAnew)
{
    const int w = 20, h = 9;
    std::vector<Plane> a((std::size_t)w * h, 10), b((std::size_t)w * h, 20), other(a);
    const Plane *planes[2] = {a.data(), b.data()};
    ProjectionStore<Plane> store;
    ASSERT_TRUE(init_projections(&store, planes, 2, w, h));
    auto sum_at = [&](const Plane *plane, int y, int x) {
        const RowSum<Plane> *made[1];
        fresh_projections(&store, &plane, 1, w, h, project_rows_plain<Plane>, made);
        return made[0] ? (int)projection_row(made[0], w, y, x & 1)[x >> 1] : -1;
    };
    EXPECT_EQ(sum_at(a.data(), 4, 7), 70);
    EXPECT_EQ(sum_at(b.data(), 4, 7), 140);
    // Written but not marked: the projection made before is kept (what
    // the searches read while another plane is refined).
    a[(std::size_t)4 * w + 7] = 17;
    EXPECT_EQ(sum_at(a.data(), 4, 7), 70);
    mark_projection_stale(&store, a.data());
    EXPECT_EQ(sum_at(a.data(), 4, 7), 77);
    EXPECT_EQ(sum_at(a.data(), 4, 8), 77);
    EXPECT_EQ(sum_at(b.data(), 4, 7), 140);
    mark_projection_stale(&store, other.data());  // not held: nothing happens
    EXPECT_EQ(sum_at(other.data(), 4, 7), -1);
    release_projections(&store);
    EXPECT_EQ(store.count, 0);
}

}  // namespace
