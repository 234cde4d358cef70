#include "refine/refine.h"

#include <algorithm>

#include "refine/search.h"

namespace {

// Where candidates of a kind of site lie: every row or rows of one parity, and
// within row i the columns of one parity (green: the parity of i).
struct CandidateGrid {
    int row_step;      // 1: every row; 2: rows of row_parity only
    int row_parity;
    int column_parity; // -1: the parity of the row
};

CandidateGrid candidate_grid(CandidateSites sites)
{
    switch (sites) {
    case CandidateSites::red:
        return CandidateGrid{2, 0, 1};
    case CandidateSites::blue:
        return CandidateGrid{2, 1, 0};
    case CandidateSites::green:
    default:
        return CandidateGrid{1, 0, -1};
    }
}

inline int first_at_or_after(int k, int parity)
{
    return (k & 1) == parity ? k : k + 1;
}

// Ranks (d, ...) into the sorted list: it goes before the first match whose
// distance is strictly greater, so earlier candidates win ties and a tie with
// the tenth match is not taken.
inline void rank_candidate(Match *matches, float d, int row_offset, int column_offset, int slot)
{
    int k = 0;
    while (k < MATCH_COUNT && !(matches[k].distance > d))
        k++;
    if (k == MATCH_COUNT)
        return;
    for (int m = MATCH_COUNT - 1; m > k; m--)
        matches[m] = matches[m - 1];
    matches[k] = Match{d, row_offset, column_offset, slot};
}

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
                    values[k] = plane[(size_t)(r + matches[k].row_offset) * width +
                                      (c + matches[k].column_offset)];
                    distances[k] = matches[k].distance;
                }
                target[(size_t)r * width + c] =
                    fuse_matches(values, MATCH_COUNT, target[(size_t)r * width + c], distances);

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
                            values[k] = plane[(size_t)reflect_index(mr, height) * width +
                                              reflect_index(mc, width)];
                        }
                        Plane &site = target[(size_t)nr * width + nc];
                        site = fuse_matches(values, MATCH_COUNT, site, distances);
                    }
                }
            }
        }
    }
}

}  // namespace

void search_block_scalar(const Plane *const *planes, int first, int end_slot,
                         const Plane *reference_plane, int r, int c, int width, int height,
                         CandidateSites sites, Match *matches)
{
    for (int k = 0; k < MATCH_COUNT; k++)
        matches[k] = Match{1000000.0f, 0, 0, 0};

    CandidateGrid grid = candidate_grid(sites);
    int top = std::max(0, r - SEARCH_REACH), bottom = std::min(r + SEARCH_REACH, height - 1);
    int left = std::max(0, c - SEARCH_REACH), right = std::min(c + SEARCH_REACH, width - 1);
    int row_start = grid.row_step == 2 ? first_at_or_after(top, grid.row_parity) : top;

    for (int s = first; s < end_slot; s++) {
        const Plane *plane = planes[s];
        for (int i = row_start; i < bottom; i += grid.row_step) {
            int parity = grid.column_parity < 0 ? (i & 1) : grid.column_parity;
            for (int j = first_at_or_after(left, parity); j < right; j += 2) {
                float d = patch_distance(reference_plane, r, c, plane, i, j, width, height, PATCH_SIZE);
                rank_candidate(matches, d, i - r, j - c, s);
            }
        }
    }
}

void search_block(const Plane *const *planes, int first, int end_slot, const Plane *reference_plane,
                  int r, int c, int width, int height, CandidateSites sites, Match *matches)
{
    search_block_scalar(planes, first, end_slot, reference_plane, r, c, width, height, sites, matches);
}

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
