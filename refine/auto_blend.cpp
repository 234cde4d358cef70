#include "refine/auto_blend.h"

#include <cstddef>

#include "refine/fusion.h"

namespace {

struct Step {
    int dr, dc;
};

// The positions beside a candidate that the search does not take: for green
// the four beside it (its diagonals are green sites too), for red and blue,
// whose sites lie two apart, all eight.
constexpr Step SIDE_STEPS[] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
constexpr Step ALL_STEPS[] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
// Window slots are numbered below this.
constexpr int MAX_SLOTS = 16;
// Positions looked at around the reference: each match, the positions beside
// it that the search does not take, and each slot's own position once.
constexpr int MAX_LOOKS = 1 + MATCH_COUNT * (2 + 8);
// A frame's motion is trusted when its best patch sum is below this fraction
// of the best the target's own frame offers (TRUST_NUMERATOR /
// TRUST_DENOMINATOR): a lookalike elsewhere in the picture matches about as
// well in every frame, so near ties are no evidence of motion.
constexpr int TRUST_NUMERATOR = 9;
constexpr int TRUST_DENOMINATOR = 10;

template <typename T>
inline T fuse_sums(const Channel<T> &ch, const T *values, const int *sums, int count, T current)
{
    return fuse_match_sums(*ch.kernels, values, sums, count, current);
}

// The search of the target's own frame alone, in slot `slot`: the exact
// search, as that slot may have no coarse twin.
template <typename T>
inline void search_own(const Channel<T> &ch, int slot, int r, int c, Match *matches)
{
    BlockSearch<T> own = ch.search;
    own.first = slot;
    own.end_slot = slot + 1;
    own.coarse = nullptr;
    own.coarse_reference = nullptr;
    ch.kernels->search_exact(own, r, c, matches);
}

// One slot's position, `dr` rows and `dc` columns from a block's site.
struct Entry {
    int slot, dr, dc;
    int sum;  // its patch sum at the reference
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

    void add(const T *plane, int s, int i, int j, bool is_candidate)
    {
        planes[count] = plane, rows[count] = i, cols[count] = j, slot[count] = s;
        candidate[count] = is_candidate;
        count++;
    }
};

// The slot that holds the target among the searched ones, or -1.
template <typename T>
int own_slot(const Channel<T> &ch)
{
    for (int s = ch.search.first; s < ch.search.end_slot; s++)
        if (ch.search.planes[s] == ch.target)
            return s;
    return -1;
}

// Where the best patch that the target's own frame offers at the sites the
// search takes lies: what another frame must beat to show that it moved.  The
// first match of the target's frame where the search ranked one; else the
// tenth match, which that frame's best cannot be below; where the target's
// frame is not searched (the newest frame, at the end of a run), from a
// search of it alone.
template <typename T>
Match own_best_match(const Channel<T> &ch, int r, int c, const Match *matches, int own)
{
    if (own < 0) {
        Match mine[MATCH_COUNT];
        search_own(ch, ch.search.end_slot, r, c, mine);
        return mine[0];
    }
    for (int k = 0; k < MATCH_COUNT; k++)
        if (matches[k].slot == own)
            return matches[k];
    return matches[MATCH_COUNT - 1];
}

// Looks first at the own frame's best (slot -1), then, for each slot in the
// matches, at its own position and its best match; then, for each slot whose
// own position matches worse than its best match, at the positions beside
// that match inside the frame that the search does not take.  A frame that
// matches as well where it stands as anywhere the search found is taken as
// standing still, which spares the static scene, the commonest burst, most
// of the looking.
template <typename T>
void look_around(const Channel<T> &ch, int r, int c, const Match *matches, int own,
                 Looks<T> &looks)
{
    const Match o = own_best_match(ch, r, c, matches, own);
    looks.add(ch.search.planes[o.slot], -1, r + o.row_offset, c + o.column_offset, true);
    bool seen[MAX_SLOTS] = {};
    int best_match[MAX_SLOTS];
    int slots = 0;
    for (int k = 0; k < MATCH_COUNT; k++) {
        const Match &m = matches[k];
        if (seen[m.slot] || m.slot == own)
            continue;
        seen[m.slot] = true;
        best_match[slots++] = k;
        looks.add(ch.search.planes[m.slot], m.slot, r, c, false);
        looks.add(ch.search.planes[m.slot], m.slot, r + m.row_offset, c + m.column_offset, true);
    }
    ch.kernels->patch_sums(ch.target, r, c, looks.planes, looks.rows, looks.cols, looks.count,
                           ch.search.width, ch.search.height, looks.sums);
    const bool green = ch.search.sites == CandidateSites::green;
    const Step *steps = green ? SIDE_STEPS : ALL_STEPS;
    const int step_count = green ? 4 : 8;
    const int first = looks.count;
    for (int q = 0; q < slots; q++) {
        if (looks.sums[1 + 2 * q] <= looks.sums[2 + 2 * q])
            continue;  // still
        const Match &m = matches[best_match[q]];
        for (int s = 0; s < step_count; s++) {
            const int i = r + m.row_offset + steps[s].dr, j = c + m.column_offset + steps[s].dc;
            if (i >= 0 && i < ch.search.height && j >= 0 && j < ch.search.width)
                looks.add(ch.search.planes[m.slot], m.slot, i, j, false);
        }
    }
    ch.kernels->patch_sums(ch.target, r, c, looks.planes + first, looks.rows + first,
                           looks.cols + first, looks.count - first, ch.search.width, ch.search.height,
                           looks.sums + first);
}

// Each other slot's motion at the reference: of the positions looked at in
// the slot, the one whose patch matches best (on a tie an estimate before a
// measured sample, then the first looked at).  Frames whose motion is not
// trusted give nothing.
template <typename T>
BlockPlan plan_block(const Channel<T> &ch, int r, int c, const Match *matches)
{
    Looks<T> looks;
    look_around(ch, r, c, matches, own_slot(ch), looks);
    const long long own_best = looks.sums[0];
    int best[MAX_SLOTS];
    for (int s = 0; s < MAX_SLOTS; s++)
        best[s] = -1;
    for (int a = 1; a < looks.count; a++) {
        int &b = best[looks.slot[a]];
        if (b < 0 || looks.sums[a] < looks.sums[b] ||
            (looks.sums[a] == looks.sums[b] && looks.candidate[b] && !looks.candidate[a]))
            b = a;
    }
    BlockPlan plan;
    for (int s = 0; s < MAX_SLOTS; s++) {
        const int b = best[s];
        if (b < 0 || (long long)looks.sums[b] * TRUST_DENOMINATOR >= own_best * TRUST_NUMERATOR)
            continue;
        const Entry e{s, looks.rows[b] - r, looks.cols[b] - c, looks.sums[b]};
        if (looks.candidate[b])
            plan.measured[plan.measured_count++] = e;
        else
            plan.still[plan.still_count++] = e;
    }
    return plan;
}

// The values and patch sums of the plan's entries displaced to the site
// (nr, nc), every index mirrored (at the reference the sums found when
// looking): the estimates, then (with estimates) the site itself as a
// perfect match, sum 0, then the measured samples.  Returns where the
// measured samples begin.
template <typename T>
int entries_at(const Channel<T> &ch, int nr, int nc, bool reference, const BlockPlan &plan,
               T *values, int *sums)
{
    const T *planes[2 * MAX_SLOTS];
    int rows[2 * MAX_SLOTS], cols[2 * MAX_SLOTS], at[2 * MAX_SLOTS];
    int n = 0;
    auto add = [&](const Entry &e, int index) {
        const int row = nr + e.dr, col = nc + e.dc;
        values[index] = ch.search.planes[e.slot][(std::size_t)reflect_index(row, ch.search.height) * ch.search.width +
                                          reflect_index(col, ch.search.width)];
        sums[index] = e.sum;
        planes[n] = ch.search.planes[e.slot], rows[n] = row, cols[n] = col, at[n] = index;
        n++;
    };
    for (int k = 0; k < plan.still_count; k++)
        add(plan.still[k], k);
    const int measured = plan.still_count > 0 ? plan.still_count + 1 : 0;
    if (plan.still_count > 0) {
        values[plan.still_count] = ch.target[(std::size_t)nr * ch.search.width + nc];
        sums[plan.still_count] = 0;
    }
    for (int k = 0; k < plan.measured_count; k++)
        add(plan.measured[k], measured + k);
    if (!reference) {
        int found[2 * MAX_SLOTS];
        ch.kernels->patch_sums(ch.target, nr, nc, planes, rows, cols, n, ch.search.width, ch.search.height,
                               found);
        for (int k = 0; k < n; k++)
            sums[at[k]] = found[k];
    }
    return measured;
}

// A site.  Its estimate is first averaged with the trusted frames' estimates
// of the same scene point, each weighed by its patch as a match is, the
// site's own entering as a perfect match and, as in every fusion, once more
// as the current value weighing as the best: they share its error of
// interpolation, so they may only lower its noise, and a frame whose patch
// differs counts for little against it.  The result is then fused with the
// measured samples as the full refinement fuses its matches, the estimate
// weighing as the best of them.
template <typename T>
void fuse_site(const Channel<T> &ch, int nr, int nc, bool reference, const BlockPlan &plan)
{
    T &site = ch.target[(std::size_t)nr * ch.search.width + nc];
    T values[2 * MAX_SLOTS + 1];
    int sums[2 * MAX_SLOTS + 1];
    const int measured = entries_at(ch, nr, nc, reference, plan, values, sums);
    T estimate = site;
    if (plan.still_count > 0)
        estimate = fuse_sums(ch, values, sums, plan.still_count + 1, site);
    if (plan.measured_count > 0)
        estimate = fuse_sums(ch, values + measured, sums + measured, plan.measured_count, estimate);
    site = estimate;
}

template <typename T>
void auto_fuse_block_of(const Channel<T> &ch, int r, int c, const Match *matches)
{
    const BlockPlan plan = plan_block(ch, r, c, matches);
    if (plan.still_count == 0 && plan.measured_count == 0)
        return;
    fuse_site(ch, r, c, true, plan);
    for (int nr = r - 2; nr <= r + 2; nr += 2)
        for (int nc = c - 2; nc <= c + 2; nc += 2)
            if (!(nr == r && nc == c) && nr >= 0 && nr < ch.search.height && nc >= 0 && nc < ch.search.width)
                fuse_site(ch, nr, nc, false, plan);
}

}  // namespace

template <typename T>
void auto_fuse_block(const Channel<T> &ch, int r, int c, const Match *matches)
{
    auto_fuse_block_of(ch, r, c, matches);
}

template void auto_fuse_block(const Channel<Plane> &, int, int, const Match *);
template void auto_fuse_block(const Channel<Plane16> &, int, int, const Match *);
