#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "driver/frame_window.h"
#include "quality/psnr.h"
#include "refine/refine.h"
#include "refine/search.h"

namespace {

enum Colour { RED = 0, GREEN = 1, BLUE = 2 };

const char *colour_name(int colour)
{
    return colour == RED ? "red" : colour == GREEN ? "green" : "blue";
}

// The colour the mosaic measures at (r, c): green where row and column share
// their parity, red on even rows, blue on odd rows.
int measured_colour(int r, int c)
{
    if ((r & 1) == (c & 1))
        return GREEN;
    return (r & 1) == 0 ? RED : BLUE;
}

Plane *plane_of(FrameWindow &w, int colour, int slot)
{
    return colour == RED ? w.red[slot] : colour == GREEN ? w.green[slot] : w.blue[slot];
}

void refine_colour(FrameWindow &w, int colour)
{
    if (colour == RED)
        refine_red(w);
    else if (colour == GREEN)
        refine_green(w);
    else
        refine_blue(w);
}

// (slot, colour) -> copy of the plane.
using Snapshot = std::vector<std::vector<Plane>>;

Snapshot snapshot(FrameWindow &w)
{
    Snapshot s;
    size_t size = (size_t)w.width * w.height;
    for (int slot = 0; slot < WINDOW_CAPACITY; slot++)
        for (int colour = 0; colour < 3; colour++) {
            const Plane *p = plane_of(w, colour, slot);
            s.emplace_back(p, p + size);
        }
    return s;
}

const std::vector<Plane> &saved(const Snapshot &s, int slot, int colour)
{
    return s[(size_t)slot * 3 + colour];
}

// Pushes `frames` frames, filling each slot through `sample`(frame, colour,
// r, c), as the spatial estimate would have filled it.
using SampleFn = std::function<Plane(int frame, int colour, int r, int c)>;

void fill_window(FrameWindow &w, int width, int height, int frames, const SampleFn &sample)
{
    ASSERT_EQ(init_frame_window(&w, width, height), 0);
    for (int n = 0; n < frames; n++) {
        int slot = push_frame(&w);
        for (int colour = 0; colour < 3; colour++) {
            Plane *p = plane_of(w, colour, slot);
            for (int r = 0; r < height; r++)
                for (int c = 0; c < width; c++)
                    p[(size_t)r * width + c] = sample(n, colour, r, c);
        }
    }
}

// Every slot but the target, and the target's planes of the other colours,
// are left as they were; in the target's refined plane no measured sample
// moves.
void expect_only_estimates_of_target_changed(FrameWindow &w, const Snapshot &before, int colour,
                                             const std::string &what)
{
    size_t size = (size_t)w.width * w.height;
    for (int slot = 0; slot < WINDOW_CAPACITY; slot++)
        for (int other = 0; other < 3; other++) {
            if (slot == w.target && other == colour)
                continue;
            const Plane *p = plane_of(w, other, slot);
            EXPECT_TRUE(std::vector<Plane>(p, p + size) == saved(before, slot, other))
                << what << ": slot " << slot << " " << colour_name(other) << " plane changed";
        }
    const Plane *t = plane_of(w, colour, w.target);
    for (int r = 0; r < w.height; r++)
        for (int c = 0; c < w.width; c++)
            if (measured_colour(r, c) == colour) {
                EXPECT_EQ(t[(size_t)r * w.width + c],
                          saved(before, w.target, colour)[(size_t)r * w.width + c])
                    << what << ": measured " << colour_name(colour) << " at (" << r << ", " << c
                    << ") changed";
            }
}

// Every frame alike and flat, so that all candidates tie well within the
// fusion threshold; the target's estimated samples sit 6 above, so every
// fusion pulls them back and every refined site shows.
Plane flat_sample(int colour)
{
    return (Plane)(80 + 40 * colour);
}

// Noise, defined for any row and column so that shifted copies have no edge.
Plane noise_sample(std::uint32_t seed, int colour, int r, int c)
{
    std::uint32_t h = seed * 0x9e3779b9u ^ (std::uint32_t)(colour * 0x85ebca6b) ^
                      (std::uint32_t)((r + 64) * 0xc2b2ae35u) ^ (std::uint32_t)((c + 64) * 0x27d4eb2fu);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return (Plane)((h >> 8) % 240);
}

struct Rect { int row_lo, row_hi, col_lo, col_hi; };  // sites 2 apart

}  // namespace

// Which sites each refinement may change, by frame size: exactly the sites of
// the passes that have blocks, and nothing else anywhere in the window.
TEST(RefineSites, ChangedSitesFollowThePassesThatHaveBlocks)
{
    struct Case {
        int width, height, colour;
        std::vector<Rect> changed;
    };
    // Rects by kind of site: G0 green on even rows, G1 green on odd rows.
    const Case cases[] = {
        {5, 5, GREEN, {}},
        {5, 5, RED, {}},
        {5, 5, BLUE, {}},
        {5, 12, GREEN, {}},
        {12, 5, RED, {}},
        {5, 12, BLUE, {}},
        {6, 6, GREEN, {}},
        {6, 6, RED, {{0, 4, 0, 4}}},   // G0
        {6, 6, BLUE, {{0, 4, 0, 4}}},  // G0
        // 6 wide, 7 high: only the passes starting at column 2 and row <= 3.
        {6, 7, GREEN, {{1, 5, 0, 4}}},                  // blue
        {6, 7, RED, {{0, 4, 0, 4}, {1, 5, 0, 4}}},      // G0, blue
        {6, 7, BLUE, {{0, 4, 0, 4}}},                   // G0
        // 7 wide, 6 high: only the passes starting at row 2.
        {7, 6, GREEN, {{0, 4, 1, 5}}},                  // red
        {7, 6, RED, {{0, 4, 0, 4}}},                    // G0
        {7, 6, BLUE, {{0, 4, 0, 4}, {0, 4, 1, 5}}},     // G0, red
        // One block per pass; (6, 1) and (1, 6) keep their estimate.
        {7, 7, GREEN, {{0, 4, 1, 5}, {1, 5, 0, 4}}},
        {7, 7, RED, {{0, 4, 0, 4}, {1, 5, 0, 4}, {1, 5, 1, 5}}},   // G0, blue, G1
        {7, 7, BLUE, {{0, 4, 0, 4}, {0, 4, 1, 5}, {1, 5, 1, 5}}},  // G0, red, G1
        // 13 wide, 11 high: one block row, two block columns per pass.
        {13, 11, GREEN, {{0, 4, 1, 11}, {1, 5, 0, 10}}},
        {13, 11, RED, {{0, 4, 0, 10}, {1, 5, 0, 10}, {1, 5, 1, 11}}},
        {13, 11, BLUE, {{0, 4, 0, 10}, {0, 4, 1, 11}, {1, 5, 1, 11}}},
        // 11 wide, 13 high: two block rows, one block column.
        {11, 13, GREEN, {{0, 10, 1, 5}, {1, 11, 0, 4}}},
        {11, 13, RED, {{0, 10, 0, 4}, {1, 11, 0, 4}, {1, 11, 1, 5}}},
        {11, 13, BLUE, {{0, 10, 0, 4}, {0, 10, 1, 5}, {1, 11, 1, 5}}},
    };
    for (const Case &k : cases) {
        std::string what = std::string(colour_name(k.colour)) + " " + std::to_string(k.width) +
                           "x" + std::to_string(k.height);
        FrameWindow w;
        // Nine frames: slot 4 is the target, slots 0 .. 7 are searched.
        fill_window(w, k.width, k.height, 9, [](int frame, int colour, int r, int c) {
            Plane v = flat_sample(colour);
            return frame == 4 && measured_colour(r, c) != colour ? (Plane)(v + 6) : v;
        });
        ASSERT_EQ(w.target, 4);
        Snapshot before = snapshot(w);
        refine_colour(w, k.colour);

        std::vector<bool> want((size_t)k.width * k.height, false);
        for (const Rect &rect : k.changed)
            for (int r = rect.row_lo; r <= rect.row_hi; r += 2)
                for (int c = rect.col_lo; c <= rect.col_hi; c += 2)
                    want[(size_t)r * k.width + c] = true;
        const Plane *t = plane_of(w, k.colour, w.target);
        const std::vector<Plane> &old = saved(before, w.target, k.colour);
        for (int r = 0; r < k.height; r++)
            for (int c = 0; c < k.width; c++) {
                size_t i = (size_t)r * k.width + c;
                EXPECT_EQ(t[i] != old[i], (bool)want[i])
                    << what << ": site (" << r << ", " << c << ") " << (int)old[i] << " -> "
                    << (int)t[i];
            }
        expect_only_estimates_of_target_changed(w, before, k.colour, what);
        release_frame_window(&w);
    }
}

// Which slots are searched.  The target's image is either row stripes (each
// row one random value, so the target's own slot offers good matches one
// column aside) or noise (no good match but in a copy shifted by one column).
// Slots listed as alike hold that shifted copy, all others unrelated noise far
// beyond the fusion threshold: the target changes only if a good slot is
// searched.
TEST(RefineSlots, NewestSlotIsNeverSearchedTheTargetsOwnIs)
{
    struct Case {
        const char *what;
        int frames, target;
        bool stripes;
        std::vector<int> alike;
        bool changes;
    };
    const Case cases[] = {
        {"target in the newest slot (drain)", 5, 4, true, {}, false},
        {"target below the newest slot searches itself", 5, 3, true, {}, true},
        {"only the newest slot alike", 5, 0, false, {4}, false},
        {"the slot below the newest alike", 5, 0, false, {3}, true},
        {"full window, only slot 8 alike", 9, 4, false, {8}, false},
        {"full window, only slot 0 alike", 9, 4, false, {0}, true},
        {"full window, target in slot 8", 9, 8, true, {}, false},
        {"full window, target in slot 7 searches itself", 9, 7, true, {}, true},
    };
    const int width = 16, height = 14;
    for (int colour = 0; colour < 3; colour++)
        for (const Case &k : cases) {
            std::string what = std::string(colour_name(colour)) + ", " + k.what;
            auto image = [&k](int ch, int r, int c) {
                return noise_sample(1, ch, r, k.stripes ? 0 : c);
            };
            auto alike = [&k](int frame) {
                for (int s : k.alike)
                    if (s == frame)
                        return true;
                return false;
            };
            FrameWindow w;
            fill_window(w, width, height, k.frames, [&](int frame, int ch, int r, int c) {
                if (frame == k.target)
                    return measured_colour(r, c) != ch ? (Plane)(image(ch, r, c) + 6) : image(ch, r, c);
                if (alike(frame))
                    return image(ch, r, c - 1);
                return noise_sample(100 + (std::uint32_t)frame, ch, r, c);
            });
            w.target = k.target;
            Snapshot before = snapshot(w);
            refine_colour(w, colour);
            const Plane *t = plane_of(w, colour, w.target);
            int changed = 0;
            for (size_t i = 0; i < (size_t)width * height; i++)
                changed += t[i] != saved(before, w.target, colour)[i];
            if (k.changes) {
                EXPECT_GT(changed, 0) << what;
            } else {
                EXPECT_EQ(changed, 0) << what;
            }
            expect_only_estimates_of_target_changed(w, before, colour, what);
            release_frame_window(&w);
        }
}
