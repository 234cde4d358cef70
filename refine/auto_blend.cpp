#include "refine/auto_blend.h"

#include <cstddef>

namespace {

struct Step {
    int dr, dc;
};

// The eight positions around a candidate.
constexpr Step STEPS[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
// Window slots are numbered below this.
constexpr int MAX_SLOTS = 16;
// Positions looked at around the reference: each match, the positions beside
// it that the search does not take, and each slot's own position once.
constexpr int MAX_LOOKS = MATCH_COUNT * (2 + 8);
// A frame's motion is trusted when its best patch sum is below this fraction
// of the best the target's own frame offers (TRUST_NUMERATOR /
// TRUST_DENOMINATOR): a lookalike elsewhere in the picture matches about as
// well in every frame, so near ties are no evidence of motion.
constexpr int TRUST_NUMERATOR = 9;
constexpr int TRUST_DENOMINATOR = 10;

// Whether the site (r + dr, c + dc) is one the search takes: a green site for
// green (the block's sites are red or blue), a site of the colour for red and
// blue.
inline bool candidate_site(CandidateSites sites, int r, int c, int dr, int dc)
{
    const int i = r + dr, j = c + dc;
    switch (sites) {
    case CandidateSites::green:
        return ((i ^ j) & 1) == 0;
    case CandidateSites::red:
        return (i & 1) == 0 && (j & 1) == 1;
    case CandidateSites::blue:
    default:
        return (i & 1) == 1 && (j & 1) == 0;
    }
}

inline Plane fuse_sums(const Channel &, const Plane *values, const int *sums, int count,
                       Plane current)
{
    return fuse_match_sums(values, sums, count, current);
}

inline Plane16 fuse_sums(const Channel16 &ch, const Plane16 *values, const int *sums, int count,
                         Plane16 current)
{
    return fuse_match_sums16(values, sums, count, current, ch.kernels->scale,
                             ch.kernels->max_value);
}

// The search of the target's own frame alone, in slot `slot`.
inline void search_own(const Channel &ch, int slot, int r, int c, Match *matches)
{
    ch.kernels->search_block(ch.planes, slot, slot + 1, ch.target, r, c, ch.width, ch.height,
                             ch.sites, matches);
}

inline void search_own(const Channel16 &ch, int slot, int r, int c, Match *matches)
{
    ch.kernels->search_block(ch.planes, slot, slot + 1, ch.target, r, c, ch.width, ch.height,
                             ch.sites, ch.kernels->scale, matches);
}

// One slot's position, `dr` rows and `dc` columns from a block's site.
struct Entry {
    int slot, dr, dc;
};

// What a block is fused from: the position that each trusted frame's motion
// gives the target's site.  Where the frame measured the colour there, a
// sample that the target's spatial estimate never saw (`measured`); where it
// has an estimate, one with the target's error of interpolation but noise of
// its own (`still`).
struct BlockPlan {
    Entry still[MAX_SLOTS];
    int still_count = 0;
    Entry measured[MAX_SLOTS];
    int measured_count = 0;
};

// The positions looked at around the reference and their patch sums.
template <typename T>
struct Looks {
    const T *planes[MAX_LOOKS];
    int rows[MAX_LOOKS], cols[MAX_LOOKS], sums[MAX_LOOKS], slot[MAX_LOOKS];
    bool candidate[MAX_LOOKS];
    int count = 0;

    void add(const ChannelOf<T> &ch, int s, int i, int j, bool is_candidate)
    {
        planes[count] = ch.planes[s], rows[count] = i, cols[count] = j, slot[count] = s;
        candidate[count] = is_candidate;
        count++;
    }
};

// Looks at each slot's own position, each match and the positions beside it
// inside the frame that the search does not take (for green the four beside
// it, for red and blue all eight), in the matches' order.
template <typename T>
void look_around(const ChannelOf<T> &ch, int r, int c, const Match *matches, Looks<T> &looks)
{
    bool seen[MAX_SLOTS] = {};
    for (int k = 0; k < MATCH_COUNT; k++) {
        const Match &m = matches[k];
        if (!seen[m.slot]) {
            seen[m.slot] = true;
            looks.add(ch, m.slot, r, c, false);
        }
        looks.add(ch, m.slot, r + m.row_offset, c + m.column_offset, true);
        for (const Step &s : STEPS) {
            const int dr = m.row_offset + s.dr, dc = m.column_offset + s.dc;
            const int i = r + dr, j = c + dc;
            if (!candidate_site(ch.sites, r, c, dr, dc) && i >= 0 && i < ch.height && j >= 0 &&
                j < ch.width)
                looks.add(ch, m.slot, i, j, false);
        }
    }
    ch.kernels->patch_sums(ch.target, r, c, looks.planes, looks.rows, looks.cols, looks.count,
                           ch.width, ch.height, looks.sums);
}

// The slot that holds the target among the searched ones, or -1.
template <typename T>
int own_slot(const ChannelOf<T> &ch)
{
    for (int s = ch.first; s < ch.end_slot; s++)
        if (ch.planes[s] == ch.target)
            return s;
    return -1;
}

// The best patch sum that the target's own frame offers at the sites the
// search takes: what another frame must beat to show that it moved.  The
// first match of the target's frame where the search ranked one; else the
// tenth match's sum, which that frame's best cannot be below; where the
// target's frame is not searched (the newest frame, at the end of a run),
// from a search of it alone.
template <typename T>
int own_best_sum(const ChannelOf<T> &ch, int r, int c, const Match *matches, int own)
{
    Match mine[MATCH_COUNT];
    const Match *best = &matches[MATCH_COUNT - 1];
    if (own >= 0) {
        for (int k = MATCH_COUNT - 1; k >= 0; k--)
            if (matches[k].slot == own)
                best = &matches[k];
    } else {
        search_own(ch, ch.end_slot, r, c, mine);
        best = &mine[0];
    }
    const T *plane = ch.planes[best->slot];
    const int row = r + best->row_offset, col = c + best->column_offset;
    int sum = 0;
    ch.kernels->patch_sums(ch.target, r, c, &plane, &row, &col, 1, ch.width, ch.height, &sum);
    return sum;
}

// Each slot's motion at the reference: of the positions looked at in the
// slot, the one whose patch matches best (on a tie an estimate before a
// measured sample, then the first looked at).  The target's own frame and
// frames whose motion is not trusted give nothing.
template <typename T>
BlockPlan plan_block(const ChannelOf<T> &ch, int r, int c, const Match *matches)
{
    Looks<T> looks;
    look_around(ch, r, c, matches, looks);
    const int own = own_slot(ch);
    const long long own_best = own_best_sum(ch, r, c, matches, own);
    int best[MAX_SLOTS];
    for (int s = 0; s < MAX_SLOTS; s++)
        best[s] = -1;
    for (int a = 0; a < looks.count; a++) {
        int &b = best[looks.slot[a]];
        if (b < 0 || looks.sums[a] < looks.sums[b] ||
            (looks.sums[a] == looks.sums[b] && looks.candidate[b] && !looks.candidate[a]))
            b = a;
    }
    BlockPlan plan;
    for (int s = 0; s < MAX_SLOTS; s++) {
        const int b = best[s];
        if (b < 0 || s == own ||
            (long long)looks.sums[b] * TRUST_DENOMINATOR >= own_best * TRUST_NUMERATOR)
            continue;
        const Entry e{s, looks.rows[b] - r, looks.cols[b] - c};
        if (looks.candidate[b])
            plan.measured[plan.measured_count++] = e;
        else
            plan.still[plan.still_count++] = e;
    }
    return plan;
}

// The values and fresh patch sums of `count` entries displaced to the site
// (nr, nc), every index mirrored.
template <typename T>
void entries_at(const ChannelOf<T> &ch, int nr, int nc, const Entry *entries, int count, T *values,
                int *sums)
{
    const T *planes[MAX_SLOTS];
    int rows[MAX_SLOTS], cols[MAX_SLOTS];
    for (int k = 0; k < count; k++) {
        planes[k] = ch.planes[entries[k].slot];
        rows[k] = nr + entries[k].dr;
        cols[k] = nc + entries[k].dc;
        values[k] = planes[k][(std::size_t)reflect_index(rows[k], ch.height) * ch.width +
                              reflect_index(cols[k], ch.width)];
    }
    ch.kernels->patch_sums(ch.target, nr, nc, planes, rows, cols, count, ch.width, ch.height, sums);
}

// A site.  Its estimate is first averaged with the trusted frames' estimates
// of the same scene point, each weighed by its patch as a match is, the
// site's own entering as a perfect match (sum 0) and, as in every fusion,
// once more as the current value weighing as the best: they share its error
// of interpolation, so they may only lower its noise, and a frame whose
// patch differs counts for little against it.  The result is then fused
// with the measured samples as the full refinement fuses its matches, the
// estimate weighing as the best of them.
template <typename T>
void fuse_site(const ChannelOf<T> &ch, int nr, int nc, const BlockPlan &plan)
{
    T &site = ch.target[(std::size_t)nr * ch.width + nc];
    T values[MAX_SLOTS + 1];
    int sums[MAX_SLOTS + 1];
    T estimate = site;
    if (plan.still_count > 0) {
        entries_at(ch, nr, nc, plan.still, plan.still_count, values, sums);
        values[plan.still_count] = site;
        sums[plan.still_count] = 0;
        estimate = fuse_sums(ch, values, sums, plan.still_count + 1, site);
    }
    if (plan.measured_count > 0) {
        entries_at(ch, nr, nc, plan.measured, plan.measured_count, values, sums);
        estimate = fuse_sums(ch, values, sums, plan.measured_count, estimate);
    }
    site = estimate;
}

template <typename T>
void auto_fuse_block_of(const ChannelOf<T> &ch, int r, int c, const Match *matches)
{
    const BlockPlan plan = plan_block(ch, r, c, matches);
    if (plan.still_count == 0 && plan.measured_count == 0)
        return;
    fuse_site(ch, r, c, plan);
    for (int nr = r - 2; nr <= r + 2; nr += 2)
        for (int nc = c - 2; nc <= c + 2; nc += 2)
            if (!(nr == r && nc == c) && nr >= 0 && nr < ch.height && nc >= 0 && nc < ch.width)
                fuse_site(ch, nr, nc, plan);
}

}  // namespace

void auto_fuse_block(const Channel &ch, int r, int c, const Match *matches)
{
    auto_fuse_block_of(ch, r, c, matches);
}

void auto_fuse_block(const Channel16 &ch, int r, int c, const Match *matches)
{
    auto_fuse_block_of(ch, r, c, matches);
}
