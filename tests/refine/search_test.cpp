/*
 * Checks the ordered match list that search_block_plain writes for one reference position.
 * Synthetic planes are built by uniform_planes, some get probes from carve_probe, and search runs
 * the kernel on them and returns the list, which the tests compare exactly, ties included. Three
 * tests work from hand-written expectations: the first sites visited, whether a lone perfect patch
 * is visited, and the order of probes with known distances. The last one ranks candidates by brute
 * force and demands the same list. Expected sites are absolute rows and columns while matches hold
 * offsets from the reference, so the tests subtract the reference before comparing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "refine/refine.h"
#include "refine/search.h"

namespace {

// Used in failure messages only; blue takes the default branch, so every path returns a string.
const char *site_name(CandidateSites sites)
{
    switch (sites) {
    case CandidateSites::green:
        return "green";
    case CandidateSites::red:
        return "red";
    default:
        return "blue";
    }
}

// Nine planes of one size and a reference plane, as the search sees a window.
struct SearchPlanes {
    // Shared by all nine slots and the reference; samples lie row by row, with (y, x) at index y *
    // width + x.
    int width, height;
    // Must hold at least nine planes, because search takes pointers to slots 0 to 8 without
    // checking the size.
    std::vector<std::vector<Plane>> slots;
    std::vector<Plane> reference;
};

// Equal slot and reference values make every distance 0, so only scan order decides the ranking.
// Different values, such as 200 against 0, make untouched patches far, so that a carved probe
// stands out.
SearchPlanes uniform_planes(int width, int height, Plane slot_value, Plane reference_value)
{
    SearchPlanes p{width, height, {}, {}};
    // The cast makes the product a size_t multiplication rather than an int one.
    p.slots.assign(9, std::vector<Plane>((size_t)width * height, slot_value));
    p.reference.assign((size_t)width * height, reference_value);
    return p;
}

// Searches slots first up to but not including end_slot around the reference (r, c), and returns
// the list in the order the kernel wrote it.
std::vector<Match> search(const SearchPlanes &p, int first, int end_slot, int r, int c,
                          CandidateSites sites)
{
    // These pointers borrow the vectors inside p, which must stay alive and unresized until the
    // kernel returns.
    const Plane *planes[9];
    for (int s = 0; s < 9; s++)
        planes[s] = p.slots[(size_t)s].data();
    // An entry the kernel leaves unwritten cannot pass for a result: -1 is neither equal to 0 nor
    // greater than it, which are the two things the probe test asks of a distance, and -99 lies
    // far outside the largest expected offset of 15.
    std::vector<Match> matches(MATCH_COUNT, Match{-1.0f, -99, -99, -99});
    search_block_plain(BlockSearch<Plane>{planes, first, end_slot, p.reference.data(), p.width, p.height, sites}, r, c, matches.data());
    return matches;
}

// Zeroes the samples a 7 x 7 patch around (i, j) reads (its mirrored reads
// land inside the same clipped square) and puts `centre` at its centre.
void carve_probe(SearchPlanes &p, int slot, int i, int j, Plane centre)
{
    // The slot is changed in place. Carving a second probe whose square overlaps the first in the
    // same slot would zero part of it again, perhaps its centre, so probes sharing a slot need to
    // lie at least 7 rows or columns apart.
    std::vector<Plane> &plane = p.slots[(size_t)slot];
    // The square is clipped to the frame: a probe at (0, 18) in a 40 x 40 plane clears rows 0 to 3
    // and columns 15 to 21.
    for (int y = std::max(0, i - 3); y <= std::min(p.height - 1, i + 3); y++)
        for (int x = std::max(0, j - 3); x <= std::min(p.width - 1, j + 3); x++)
            plane[(size_t)y * p.width + x] = 0;
    // Has to follow the loop, which has just zeroed this sample too.
    plane[(size_t)i * p.width + j] = centre;
}

// The offsets printed are relative to the reference, row first, unlike the absolute sites in the
// expectation tables.
std::string describe(const Match &m)
{
    return "(d " + std::to_string(m.distance) + ", slot " + std::to_string(m.slot) + ", offset " +
           std::to_string(m.row_offset) + "/" + std::to_string(m.column_offset) + ")";
}

// An absolute position in a slot's plane, so the tables can be read without knowing the reference.
struct Site { int slot, row, col; };

}  // namespace

// With every patch alike, all distances tie at 0 and the ten matches are the
// first ten candidates of the scan: lowest slot, then upper row, then left
// column.  This pins where the window and each colour's candidate grid start.
TEST(RefineSearch, UniformPlanesGiveTheFirstTenCandidatesInScanOrder)
{
    // The range of slots is half open: first 0 and end_slot 3 search slots 0, 1 and 2.
    struct Case {
        CandidateSites sites;
        int width, height, r, c, first, end_slot;
        // The check below indexes this up to MATCH_COUNT, so the array must not be shorter than
        // that.
        Site want[10];
    };
    // Green sites have row and column of equal parity, red ones an even row and odd column, blue
    // ones an odd row and even column. For (20, 20) the window starts at 20 - 15 = 5, so red's
    // first row is 6 and blue's first column is 6. In a 6 x 6 frame the last row and column are no
    // candidates, which leaves red rows 0, 2, 4 and columns 1, 3.
    const Case cases[] = {
        // Reference (20, 20): the window starts at row 5 and column 5.
        {CandidateSites::green, 40, 40, 20, 20, 0, 3,
         {{0, 5, 5}, {0, 5, 7}, {0, 5, 9}, {0, 5, 11}, {0, 5, 13},
          {0, 5, 15}, {0, 5, 17}, {0, 5, 19}, {0, 5, 21}, {0, 5, 23}}},
        {CandidateSites::red, 40, 40, 20, 20, 0, 3,
         {{0, 6, 5}, {0, 6, 7}, {0, 6, 9}, {0, 6, 11}, {0, 6, 13},
          {0, 6, 15}, {0, 6, 17}, {0, 6, 19}, {0, 6, 21}, {0, 6, 23}}},
        {CandidateSites::blue, 40, 40, 20, 20, 0, 3,
         {{0, 5, 6}, {0, 5, 8}, {0, 5, 10}, {0, 5, 12}, {0, 5, 14},
          {0, 5, 16}, {0, 5, 18}, {0, 5, 20}, {0, 5, 22}, {0, 5, 24}}},
        // Reference (2, 3): rows from 0, columns 0 .. 17, so a row holds nine.
        {CandidateSites::green, 40, 40, 2, 3, 0, 3,
         {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}, {0, 0, 6}, {0, 0, 8},
          {0, 0, 10}, {0, 0, 12}, {0, 0, 14}, {0, 0, 16}, {0, 1, 1}}},
        {CandidateSites::red, 40, 40, 2, 3, 0, 3,
         {{0, 0, 1}, {0, 0, 3}, {0, 0, 5}, {0, 0, 7}, {0, 0, 9},
          {0, 0, 11}, {0, 0, 13}, {0, 0, 15}, {0, 0, 17}, {0, 2, 1}}},
        {CandidateSites::blue, 40, 40, 2, 3, 0, 3,
         {{0, 1, 0}, {0, 1, 2}, {0, 1, 4}, {0, 1, 6}, {0, 1, 8},
          {0, 1, 10}, {0, 1, 12}, {0, 1, 14}, {0, 1, 16}, {0, 3, 0}}},
        // A 6 x 6 frame offers six candidates per slot, so the list runs on
        // into the next slot.
        {CandidateSites::red, 6, 6, 2, 2, 0, 3,
         {{0, 0, 1}, {0, 0, 3}, {0, 2, 1}, {0, 2, 3}, {0, 4, 1},
          {0, 4, 3}, {1, 0, 1}, {1, 0, 3}, {1, 2, 1}, {1, 2, 3}}},
        {CandidateSites::blue, 6, 6, 2, 2, 2, 5,
         {{2, 1, 0}, {2, 1, 2}, {2, 1, 4}, {2, 3, 0}, {2, 3, 2},
          {2, 3, 4}, {3, 1, 0}, {3, 1, 2}, {3, 1, 4}, {3, 3, 0}}},
        // The same frame, but a 2-slot search reaching the last rows.
        {CandidateSites::red, 6, 6, 2, 2, 7, 9,
         {{7, 0, 1}, {7, 0, 3}, {7, 2, 1}, {7, 2, 3}, {7, 4, 1},
          {7, 4, 3}, {8, 0, 1}, {8, 0, 3}, {8, 2, 1}, {8, 2, 3}}},
    };
    for (const Case &k : cases) {
        SearchPlanes p = uniform_planes(k.width, k.height, 90, 90);
        std::vector<Match> got = search(p, k.first, k.end_slot, k.r, k.c, k.sites);
        for (int m = 0; m < MATCH_COUNT; m++) {
            const Site &w = k.want[m];
            // Site (5, 7) for reference (20, 20) must come back as offset -15/-13. Exact float
            // comparison is sound here because identical patches have a distance of exactly 0.
            EXPECT_TRUE(got[m].distance == 0.0f && got[m].slot == w.slot &&
                        got[m].row_offset == w.row - k.r && got[m].column_offset == w.col - k.c)
                << site_name(k.sites) << " " << k.width << "x" << k.height << " reference (" << k.r
                << ", " << k.c << ") match " << m << ": got " << describe(got[m])
                << ", want slot " << w.slot << " site (" << w.row << ", " << w.col << ")";
        }
    }
}

// One zero patch in a plane of 200s against an all-zero reference: it is the
// best match exactly when the search visits it.
TEST(RefineSearch, ProbeIsFoundOnlyAtCandidateSitesOfTheWindow)
{
    // The probe sits at the absolute position (i, j) of slot; found tells whether a search of
    // slots first to end_slot - 1 must visit it.
    struct Case {
        const char *what;
        CandidateSites sites;
        int width, height, r, c, first, end_slot;
        int slot, i, j;
        bool found;
    };
    const CandidateSites G = CandidateSites::green, R = CandidateSites::red,
                         B = CandidateSites::blue;
    // The window runs from 15 before the reference to 14 after it, so (20, 20) covers 5 to 34, and
    // the frame's last row and column are left out as well. Edge probes keep the right parity for
    // their colour, so that only the limit can reject them. That is why red's last row uses a 31 x
    // 31 frame, whose last row 30 is even, and red's last column a 30 x 30 one, whose last column
    // 29 is odd.
    const Case cases[] = {
        {"15 up and left", G, 40, 40, 20, 20, 0, 3, 1, 5, 5, true},
        {"16 up and left", G, 40, 40, 20, 20, 0, 3, 1, 4, 4, false},
        {"14 down and right", G, 40, 40, 20, 20, 0, 3, 1, 34, 34, true},
        {"15 down and right", G, 40, 40, 20, 20, 0, 3, 1, 35, 35, false},
        {"top right corner", G, 40, 40, 20, 20, 0, 3, 1, 5, 33, true},
        {"15 right", G, 40, 40, 20, 20, 0, 3, 1, 33, 35, false},
        {"15 down", G, 40, 40, 20, 20, 0, 3, 1, 35, 33, false},
        {"the reference's own place", G, 40, 40, 20, 20, 0, 3, 1, 20, 20, true},
        {"a blue site", G, 40, 40, 20, 20, 0, 3, 1, 21, 20, false},
        {"a red site", G, 40, 40, 20, 20, 0, 3, 1, 20, 21, false},
        {"frame corner", G, 40, 40, 2, 3, 0, 3, 1, 0, 0, true},
        {"window edge at row 16", G, 40, 40, 2, 3, 0, 3, 1, 16, 16, true},
        {"row 17 below the window", G, 40, 40, 2, 3, 0, 3, 1, 17, 17, false},
        {"column 18 beside the window", G, 40, 40, 2, 3, 0, 3, 1, 0, 18, false},
        {"next to last row and column", G, 30, 30, 20, 20, 0, 3, 1, 28, 28, true},
        {"last row and column", G, 30, 30, 20, 20, 0, 3, 1, 29, 29, false},
        {"last column", G, 30, 30, 20, 20, 0, 3, 1, 27, 29, false},
        {"last row", G, 30, 30, 20, 20, 0, 3, 1, 29, 27, false},

        {"red: first row of the window is odd", R, 40, 40, 20, 20, 0, 3, 1, 6, 5, true},
        {"red: 16 up", R, 40, 40, 20, 20, 0, 3, 1, 4, 5, false},
        {"red: 14 down, 13 right", R, 40, 40, 20, 20, 0, 3, 1, 34, 33, true},
        {"red: 16 down", R, 40, 40, 20, 20, 0, 3, 1, 36, 33, false},
        {"red: 15 left", R, 40, 40, 20, 20, 0, 3, 1, 20, 5, true},
        {"red: 17 left", R, 40, 40, 20, 20, 0, 3, 1, 20, 3, false},
        {"red: 15 right", R, 40, 40, 20, 20, 0, 3, 1, 20, 35, false},
        {"red: a blue site", R, 40, 40, 20, 20, 0, 3, 1, 5, 6, false},
        {"red: a green site", R, 40, 40, 20, 20, 0, 3, 1, 6, 6, false},
        {"red: last row", R, 31, 31, 20, 20, 0, 3, 1, 30, 27, false},
        {"red: next to last row", R, 31, 31, 20, 20, 0, 3, 1, 28, 27, true},
        {"red: last column", R, 30, 30, 20, 20, 0, 3, 1, 28, 29, false},

        {"blue: 15 up, 14 left", B, 40, 40, 20, 20, 0, 3, 1, 5, 6, true},
        {"blue: 16 left", B, 40, 40, 20, 20, 0, 3, 1, 5, 4, false},
        {"blue: 17 up", B, 40, 40, 20, 20, 0, 3, 1, 3, 6, false},
        {"blue: 13 down, 14 right", B, 40, 40, 20, 20, 0, 3, 1, 33, 34, true},
        {"blue: 15 down", B, 40, 40, 20, 20, 0, 3, 1, 35, 34, false},
        {"blue: 16 right", B, 40, 40, 20, 20, 0, 3, 1, 33, 36, false},
        {"blue: a red site", B, 40, 40, 20, 20, 0, 3, 1, 6, 5, false},
        {"blue: a green site", B, 40, 40, 20, 20, 0, 3, 1, 5, 5, false},
        {"blue: last column", B, 31, 31, 20, 20, 0, 3, 1, 29, 30, false},
        {"blue: next to last column", B, 31, 31, 20, 20, 0, 3, 1, 29, 28, true},
        {"blue: last row", B, 30, 30, 20, 20, 0, 3, 1, 29, 28, false},

        {"last searched slot", G, 40, 40, 20, 20, 0, 3, 2, 10, 10, true},
        {"the end slot is not searched", G, 40, 40, 20, 20, 0, 3, 3, 10, 10, false},
        {"slots below first are not searched", G, 40, 40, 20, 20, 1, 3, 0, 10, 10, false},
        {"first slot", R, 40, 40, 20, 20, 1, 3, 1, 10, 11, true},
        {"slot 8 as the last searched", B, 40, 40, 20, 20, 0, 9, 8, 11, 10, true},
    };
    for (const Case &k : cases) {
        // Any candidate other than the probe's own centre reads at least one 200 beyond the carved
        // square, so a distance of 0 can come from the probe alone.
        SearchPlanes p = uniform_planes(k.width, k.height, 200, 0);
        carve_probe(p, k.slot, k.i, k.j, 0);
        std::vector<Match> got = search(p, k.first, k.end_slot, k.r, k.c, k.sites);
        // Only the first entry needs checking, since nothing can rank ahead of the single zero
        // distance.
        bool hit = got[0].distance == 0.0f && got[0].slot == k.slot &&
                   got[0].row_offset == k.i - k.r && got[0].column_offset == k.j - k.c;
        EXPECT_EQ(hit, k.found) << k.what << ": best match " << describe(got[0]);
        // A missing hit alone could also mean that the probe was visited but reported with a wrong
        // slot or offset. Requiring a positive distance rules that out, and an unwritten entry of
        // -1 fails too.
        if (!k.found) {
            EXPECT_GT(got[0].distance, 0.0f) << k.what;
        }
    }
}

// Probes with chosen distances (the centre sample of a zero patch set to n
// gives n/49); everything else is far.  The list must come out in ascending
// distance, ties in scan order, and a tie with the tenth stays out.
TEST(RefineSearch, RankingKeepsScanOrderAmongEqualDistances)
{
    struct Probe { int slot, i, j; Plane centre; };
    struct Case {
        const char *what;
        CandidateSites sites;
        // Listed in any order; the position in this list is the index that want refers to.
        std::vector<Probe> probes;
        // May be shorter than the list of probes, as with eleven probes and ten places, but not
        // longer than MATCH_COUNT, because it also indexes the matches.
        std::vector<int> want;  // probe indices, best first
    };
    const CandidateSites G = CandidateSites::green, R = CandidateSites::red;
    // Sixteen well separated green sites of the window of (20, 20) in scan
    // order; eleven zero patches there tie, and the eleventh is left out.
    std::vector<Probe> eleven;
    // Four probes to a row, 8 apart: n = 5 lands on (14, 14) and n = 10 on (22, 22). Patches are 7
    // wide, so a line of 200s remains between neighbours and no carving damages another probe.
    for (int n = 0; n < 11; n++)
        eleven.push_back(Probe{0, 6 + 8 * (n / 4), 6 + 8 * (n % 4), 0});
    std::vector<Probe> eleventh_better = eleven;
    // The first ten now tie at 1/49 and the last has distance 0. It must move to the front, and of
    // the tied ones index 9, the latest in scan order, must drop out.
    for (Probe &pr : eleventh_better)
        pr.centre = 1;
    eleventh_better[10].centre = 0;

    // In the first case the centres 2, 1, 0 give distances 2/49, 1/49 and 0, so the wanted order
    // is 2, 1, 0 although scan order is the reverse of that. The tie cases list their probes
    // against scan order, so a ranking that merely followed the probe list would fail.
    const Case cases[] = {
        {"ascending distance", G, {{0, 8, 8, 2}, {0, 8, 22, 1}, {1, 6, 6, 0}}, {2, 1, 0}},
        {"ties: slot, then row, then column", G,
         {{1, 6, 6, 0}, {0, 22, 8, 0}, {0, 8, 22, 0}, {0, 8, 8, 0}}, {3, 2, 1, 0}},
        {"ties across slots, reversed in rows", G, {{2, 6, 6, 3}, {1, 30, 30, 3}, {0, 32, 32, 3}},
         {2, 1, 0}},
        {"a tie with the tenth is not taken", G, eleven, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"a better eleventh pushes out the tenth", G, eleventh_better,
         {10, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"red ties", R, {{1, 6, 5, 1}, {0, 30, 31, 1}, {0, 30, 7, 1}, {0, 30, 21, 0}},
         {3, 2, 1, 0}},
    };
    for (const Case &k : cases) {
        SearchPlanes p = uniform_planes(40, 40, 200, 0);
        for (const Probe &pr : k.probes)
            carve_probe(p, pr.slot, pr.i, pr.j, pr.centre);
        std::vector<Match> got = search(p, 0, 3, 20, 20, k.sites);
        for (size_t m = 0; m < k.want.size(); m++) {
            const Probe &w = k.probes[(size_t)k.want[m]];
            // The comparison is exact, so the expected value is divided in double and rounded to
            // float once: a centre of 1 expects the float made from 1 / 49.0.
            EXPECT_TRUE(got[m].distance == (float)(w.centre / 49.0) && got[m].slot == w.slot &&
                        got[m].row_offset == w.i - 20 && got[m].column_offset == w.j - 20)
                << k.what << ": match " << m << " is " << describe(got[m]) << ", want probe "
                << k.want[m];
        }
        // With ten wanted probes there is no entry after them, and reading got[10] would run past
        // the end of the list.
        if (k.want.size() < (size_t)MATCH_COUNT) {
            // After the probes come the far candidates (at least one 200).
            EXPECT_GE(got[k.want.size()].distance, (float)(200.0 / 49.0)) << k.what;
        }
    }
}

// Against a brute-force ranking: every sample of every searched slot that is
// a candidate site inside the window, scored with the mirrored distance and
// stably sorted.  Periodic planes make many exact ties, near every border.
TEST(RefineSearch, MatchesAgreeWithBruteForceRanking)
{
    struct Case { int width, height; };
    // In the 6 x 6 frame a 7 x 7 patch is larger than the plane, so its reads mirror at both
    // borders. In the 33 x 36 one a reference such as (15, 15) has its whole window, 0 to 29 both
    // ways, inside the frame.
    const Case cases[] = {{6, 6}, {7, 7}, {20, 17}, {33, 36}};
    const CandidateSites all_sites[] = {CandidateSites::green, CandidateSites::red,
                                        CandidateSites::blue};
    for (const Case &k : cases) {
        SearchPlanes p = uniform_planes(k.width, k.height, 0, 0);
        // A fixed seed makes a failure repeatable, and adding the width gives the four sizes
        // different data.
        std::uint32_t seed = 12345u + (std::uint32_t)k.width;
        // The generator relies on unsigned wrap-around, which is well defined. It hands out the
        // upper 16 bits because the low bits of such a generator repeat after short periods. The
        // planes depend on the order of the calls, so reordering the loops below changes the data.
        auto next = [&seed]() {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 16;
        };
        Plane tile[16];
        for (Plane &t : tile)
            t = (Plane)(next() % 4);
        for (int s = 0; s < 9; s++)
            for (int y = 0; y < k.height; y++)
                for (int x = 0; x < k.width; x++) {
                    // The same tile repeats every 4 rows and columns in all slots, so sites 4
                    // apart, or equal sites in different slots, often see identical patches and
                    // tie.
                    Plane v = tile[(y % 4) * 4 + x % 4];
                    // About one sample in 23 is raised by 1 to 3, giving values up to 6. This
                    // breaks some of the ties, so both distance and scan order matter.
                    if (next() % 23 == 0)
                        v = (Plane)(v + 1 + next() % 3);
                    p.slots[(size_t)s][(size_t)y * k.width + x] = v;
                }
        // Slot 4 is among the searched slots 1 to 4, so the reference finds close matches at its
        // own place, blurred by the samples replaced next.
        p.reference = p.slots[4];
        for (Plane &v : p.reference)
            if (next() % 17 == 0)
                v = (Plane)(next() % 6);

        for (CandidateSites sites : all_sites) {
            // States the colour rule as a test on single positions rather than as start and step,
            // so a wrong starting row or column in the search shows up as a difference.
            auto is_candidate = [sites](int i, int j) {
                switch (sites) {
                case CandidateSites::green:
                    return (i % 2) == (j % 2);
                case CandidateSites::red:
                    return i % 2 == 0 && j % 2 == 1;
                default:
                    return i % 2 == 1 && j % 2 == 0;
                }
            };
            // References near the borders, where the window is clipped, and
            // a sparse grid inside.
            auto chosen = [](int v, int n) { return v < 4 || v >= n - 4 || v % 5 == 0; };
            for (int r = 0; r < k.height; r++)
                for (int c = 0; c < k.width; c++) {
                    // In the 6 x 6 and 7 x 7 frames every position passes, since the first four
                    // and last four indices cover the whole side.
                    if (!chosen(r, k.height) || !chosen(c, k.width))
                        continue;
                    // Slots on both sides of the range hold similar data, so a search straying
                    // into slot 0 or 5 could bring in matches that the brute-force list lacks.
                    const int first = 1, end_slot = 5;
                    std::vector<Match> all;
                    // Slot, then row, then column is the scan order that settles ties; the stable
                    // sort below depends on the candidates being added in it.
                    for (int s = first; s < end_slot; s++)
                        for (int i = 0; i < k.height - 1; i++)
                            for (int j = 0; j < k.width - 1; j++) {
                                // The window is lopsided, 15 back and 14 forward, which makes 30
                                // positions a side before the frame clips it.
                                if (i < r - 15 || i > r + 14 || j < c - 15 || j > c + 14 ||
                                    !is_candidate(i, j))
                                    continue;
                                float d = patch_distance_mirrored(p.reference.data(), r, c,
                                                                  p.slots[(size_t)s].data(), i, j,
                                                                  k.width, k.height, 7);
                                // The fields go in as distance, row offset, column offset, slot,
                                // with the slot last although the scan has it outermost.
                                all.push_back(Match{d, i - r, j - c, s});
                            }
                    // Compares distances only, so equal ones keep the order they were added in. An
                    // unstable sort could shuffle the ties and reject a correct search.
                    std::stable_sort(all.begin(), all.end(), [](const Match &a, const Match &b) {
                        return a.distance < b.distance;
                    });
                    // Guards the indexing of all below. The tightest case, red in the 6 x 6 frame,
                    // has 6 sites in each of 4 slots, which makes 24.
                    ASSERT_GE(all.size(), (size_t)MATCH_COUNT);
                    std::vector<Match> got = search(p, first, end_slot, r, c, sites);
                    for (int m = 0; m < MATCH_COUNT; m++) {
                        const Match &w = all[(size_t)m];
                        // Distances must agree to the last bit, since a small rounding difference
                        // could reorder near-ties. The first mismatch ends the test, because one
                        // misplaced match tends to shift those after it.
                        ASSERT_TRUE(got[m].distance == w.distance && got[m].slot == w.slot &&
                                    got[m].row_offset == w.row_offset &&
                                    got[m].column_offset == w.column_offset)
                            << site_name(sites) << " " << k.width << "x" << k.height
                            << " reference (" << r << ", " << c << ") match " << m << ": got "
                            << describe(got[m]) << ", want " << describe(w);
                    }
                }
        }
    }
}
