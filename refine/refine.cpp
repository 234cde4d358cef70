#include "refine/refine.h"

#include <cstddef>

#include "refine/search.h"

namespace {

struct Pass {
    int start_row;
    int start_column;
};

void refine_channel(FrameWindow &window, Plane *const *planes, const Pass *passes, int pass_count,
                    CandidateSites sites)
{
    const int width = window.width, height = window.height;
    Plane *target = planes[window.target];
    Match matches[MATCH_COUNT];
    std::uint8_t values[MATCH_COUNT];
    float distances[MATCH_COUNT];

    for (int p = 0; p < pass_count; p++) {
        for (int r = passes[p].start_row; r < height - 3; r += 6) {
            for (int c = passes[p].start_column; c < width - 3; c += 6) {
                search_block(planes, window.first, window.last, target, r, c, width, height, sites,
                             matches);

                // The reference is fused from the candidates' own centres.
                for (int k = 0; k < MATCH_COUNT; k++) {
                    const Plane *plane = planes[matches[k].slot];
                    values[k] = plane[(std::size_t)(r + matches[k].row_offset) * width +
                                      (c + matches[k].column_offset)];
                    distances[k] = matches[k].distance;
                }
                target[(std::size_t)r * width + c] =
                    fuse_matches(values, MATCH_COUNT, target[(std::size_t)r * width + c], distances);

                // Each neighbour reuses the displacements with fresh distances;
                // its writes land at once, so later patches see them.
                for (int nr = r - 2; nr <= r + 2; nr += 2) {
                    for (int nc = c - 2; nc <= c + 2; nc += 2) {
                        if (nr == r && nc == c)
                            continue;
                        if (nr < 0 || nr >= height || nc < 0 || nc >= width)
                            continue;
                        for (int k = 0; k < MATCH_COUNT; k++) {
                            const Plane *plane = planes[matches[k].slot];
                            int mr = nr + matches[k].row_offset, mc = nc + matches[k].column_offset;
                            distances[k] =
                                patch_distance(target, nr, nc, plane, mr, mc, width, height, PATCH_SIZE);
                            values[k] = plane[(std::size_t)reflect_index(mr, height) * width +
                                              reflect_index(mc, width)];
                        }
                        Plane &site = target[(std::size_t)nr * width + nc];
                        site = fuse_matches(values, MATCH_COUNT, site, distances);
                    }
                }
            }
        }
    }
}

}  // namespace

void refine_green(FrameWindow &window)
{
    static const Pass passes[] = {{2, 3}, {3, 2}};
    refine_channel(window, window.green, passes, 2, CandidateSites::green);
}

void refine_red(FrameWindow &window)
{
    static const Pass passes[] = {{2, 2}, {3, 2}, {3, 3}};
    refine_channel(window, window.red, passes, 3, CandidateSites::red);
}

void refine_blue(FrameWindow &window)
{
    static const Pass passes[] = {{2, 2}, {2, 3}, {3, 3}};
    refine_channel(window, window.blue, passes, 3, CandidateSites::blue);
}
