#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "kernel_paths.h"
#include "quality/psnr.h"
#include "refine/kernels.h"
#include "refine/refine.h"
#include "refine/search.h"
#include "session/frame_window.h"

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

// The kernels a session takes by default.
const KernelTable<Plane> &default_kernels()
{
    static const KernelTable<Plane> table = kernel_table(fastest_kernel_path());
    return table;
}

void refine_colour(FrameWindow &w, int colour, const KernelTable<Plane> &kernels = default_kernels())
{
    const WindowFrames<Plane> frames = window_frames(&w);
    if (colour == RED)
        refine_red(frames, kernels);
    else if (colour == GREEN)
        refine_green(frames, kernels);
    else
        refine_blue(frames, kernels);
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

// Every slot but the target, and the target's planes other than `colour`'s
// (every plane may change for ALL_COLOURS), are left as they were; in the
// target's planes no measured sample moves.
const int ALL_COLOURS = -1;

void expect_only_estimates_of_target_changed(FrameWindow &w, const Snapshot &before, int colour,
                                             const std::string &what)
{
    size_t size = (size_t)w.width * w.height;
    for (int slot = 0; slot < WINDOW_CAPACITY; slot++)
        for (int other = 0; other < 3; other++) {
            if (slot == w.target && (other == colour || colour == ALL_COLOURS))
                continue;
            const Plane *p = plane_of(w, other, slot);
            EXPECT_TRUE(std::vector<Plane>(p, p + size) == saved(before, slot, other))
                << what << ": slot " << slot << " " << colour_name(other) << " plane changed";
        }
    for (int r = 0; r < w.height; r++)
        for (int c = 0; c < w.width; c++) {
            int m = measured_colour(r, c);
            size_t i = (size_t)r * w.width + c;
            EXPECT_EQ(plane_of(w, m, w.target)[i], saved(before, w.target, m)[i])
                << what << ": measured " << colour_name(m) << " at (" << r << ", " << c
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
                      (std::uint32_t)((r + 64) * 0xc2b2ae35u) ^
                      (std::uint32_t)((c + 64) * 0x27d4eb2fu);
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
        // 20 wide, 17 high: two block rows, three block columns; the last
        // columns and the rows from 12 on keep their estimate.
        {20, 17, GREEN, {{0, 10, 1, 17}, {1, 11, 0, 16}}},
        {20, 17, RED, {{0, 10, 0, 16}, {1, 11, 0, 16}, {1, 11, 1, 17}}},
        {20, 17, BLUE, {{0, 10, 0, 16}, {0, 10, 1, 17}, {1, 11, 1, 17}}},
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
                if (frame == k.target) {
                    Plane v = image(ch, r, c);
                    return measured_colour(r, c) != ch ? (Plane)(v + 6) : v;
                }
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

namespace {

struct At { int r, c; };

// One block as it should run: the search at its reference, then the fusion of
// its nine sites in the listed order.
struct Block {
    At reference;
    std::vector<At> fused;
};
using Plan = std::vector<std::vector<Block>>;  // passes, each its blocks in order

// Each pass: its first block (reference first, then the neighbours in order)
// and the references of all its blocks in visiting order.
struct PassPlan {
    std::vector<At> first_block;
    std::vector<At> references;
};

Plan make_plan(const std::vector<PassPlan> &passes)
{
    Plan plan;
    for (const PassPlan &p : passes) {
        std::vector<Block> blocks;
        const At origin = p.first_block[0];
        for (At ref : p.references) {
            Block b{ref, {}};
            for (At s : p.first_block)
                b.fused.push_back(At{ref.r + s.r - origin.r, ref.c + s.c - origin.c});
            blocks.push_back(b);
        }
        plan.push_back(blocks);
    }
    return plan;
}

// Replays a plan on the window with the plain kernels: the search of the
// reference, the reference fused from the matched centres with their
// distances, every other site from the displaced, mirrored centres with fresh
// distances, each write landing at once.
void replay(FrameWindow &w, int colour, const Plan &plan)
{
    Plane *planes[WINDOW_CAPACITY];
    for (int s = 0; s < WINDOW_CAPACITY; s++)
        planes[s] = plane_of(w, colour, s);
    const CandidateSites sites = colour == RED     ? CandidateSites::red
                                 : colour == GREEN ? CandidateSites::green
                                                   : CandidateSites::blue;
    const int width = w.width, height = w.height;
    Plane *target = planes[w.target];
    for (const std::vector<Block> &pass : plan)
        for (const Block &b : pass) {
            Match m[MATCH_COUNT];
            search_block_plain(BlockSearch<Plane>{planes, w.first, w.last, target, width, height, sites}, b.reference.r, b.reference.c, m);
            for (At s : b.fused) {
                if (s.r < 0 || s.r >= height || s.c < 0 || s.c >= width)
                    continue;
                bool is_reference = s.r == b.reference.r && s.c == b.reference.c;
                std::uint8_t values[MATCH_COUNT];
                float distances[MATCH_COUNT];
                for (int k = 0; k < MATCH_COUNT; k++) {
                    const Plane *p = planes[m[k].slot];
                    int mr = s.r + m[k].row_offset, mc = s.c + m[k].column_offset;
                    distances[k] = is_reference ? m[k].distance
                                                : patch_distance(target, s.r, s.c, p, mr, mc,
                                                                 width, height, PATCH_SIZE);
                    values[k] = p[(size_t)reflect_index(mr, height) * width +
                                  reflect_index(mc, width)];
                }
                Plane &v = target[(size_t)s.r * width + s.c];
                v = fuse_matches(values, MATCH_COUNT, v, distances);
            }
        }
}

// Alike but not equal frames of a textured image, and a target whose
// estimates are off by up to 16: distances stay around the fusion threshold,
// and each write shifts the distances of the sites fused after it.  `seed`
// picks one of several such windows.
Plane textured_sample(std::uint32_t seed, int frame, int colour, int r, int c)
{
    double v = 120.0 + 10.0 * std::sin(0.9 * r + 0.4 * c + colour) +
               6.0 * std::cos(0.5 * r - 0.8 * c + 2.0 * colour);
    v += (double)(noise_sample(7 + seed + (std::uint32_t)frame, colour, r, c) % 7) - 3.0;
    if (frame == 4 && measured_colour(r, c) != colour)
        v += (double)(noise_sample(3 + seed, colour, r, c) % 33) - 16.0;
    return (Plane)v;
}

void fill_textured(FrameWindow &w, int width, int height, std::uint32_t seed)
{
    fill_window(w, width, height, 9, [seed](int frame, int colour, int r, int c) {
        return textured_sample(seed, frame, colour, r, c);
    });
}

std::vector<Plane> refined_by_replay(int width, int height, std::uint32_t seed, int colour,
                                     const Plan &plan)
{
    FrameWindow w;
    fill_textured(w, width, height, seed);
    replay(w, colour, plan);
    const Plane *t = plane_of(w, colour, w.target);
    std::vector<Plane> out(t, t + (size_t)width * height);
    release_frame_window(&w);
    return out;
}

}  // namespace

// The refinement must fuse the sites in exactly this order: passes in turn,
// blocks row by row, in a block the reference and then its neighbours row by
// row.  The fixture is checked to tell each listed wrong order apart.
TEST(RefineOrder, SitesAreFusedInVisitingOrder)
{
    const std::vector<At> green_1 = {{2, 3}, {0, 1}, {0, 3}, {0, 5}, {2, 1},
                                     {2, 5}, {4, 1}, {4, 3}, {4, 5}};
    const std::vector<At> green_2 = {{3, 2}, {1, 0}, {1, 2}, {1, 4}, {3, 0},
                                     {3, 4}, {5, 0}, {5, 2}, {5, 4}};
    const std::vector<At> even_2_2 = {{2, 2}, {0, 0}, {0, 2}, {0, 4}, {2, 0},
                                      {2, 4}, {4, 0}, {4, 2}, {4, 4}};
    const std::vector<At> odd_3_3 = {{3, 3}, {1, 1}, {1, 3}, {1, 5}, {3, 1},
                                     {3, 5}, {5, 1}, {5, 3}, {5, 5}};
    struct Case {
        int width, height, colour;
        std::vector<PassPlan> passes;
    };
    const Case cases[] = {
        {7, 7, GREEN, {{green_1, {{2, 3}}}, {green_2, {{3, 2}}}}},
        {7, 7, RED, {{even_2_2, {{2, 2}}}, {green_2, {{3, 2}}}, {odd_3_3, {{3, 3}}}}},
        {7, 7, BLUE, {{even_2_2, {{2, 2}}}, {green_1, {{2, 3}}}, {odd_3_3, {{3, 3}}}}},
        {13, 13, GREEN,
         {{green_1, {{2, 3}, {2, 9}, {8, 3}, {8, 9}}},
          {green_2, {{3, 2}, {3, 8}, {9, 2}, {9, 8}}}}},
        {13, 13, RED,
         {{even_2_2, {{2, 2}, {2, 8}, {8, 2}, {8, 8}}},
          {green_2, {{3, 2}, {3, 8}, {9, 2}, {9, 8}}},
          {odd_3_3, {{3, 3}, {3, 9}, {9, 3}, {9, 9}}}}},
        {13, 13, BLUE,
         {{even_2_2, {{2, 2}, {2, 8}, {8, 2}, {8, 8}}},
          {green_1, {{2, 3}, {2, 9}, {8, 3}, {8, 9}}},
          {odd_3_3, {{3, 3}, {3, 9}, {9, 3}, {9, 9}}}}},
    };

    struct WrongOrder {
        const char *what;
        bool multi_block_only;
        std::function<void(Plan &)> apply;
    };
    const WrongOrder wrong_orders[] = {
        {"reference fused last", false,
         [](Plan &plan) {
             for (auto &pass : plan)
                 for (Block &b : pass)
                     std::rotate(b.fused.begin(), b.fused.begin() + 1, b.fused.end());
         }},
        {"neighbours column by column", false,
         [](Plan &plan) {
             for (auto &pass : plan)
                 for (Block &b : pass)
                     std::stable_sort(b.fused.begin() + 1, b.fused.end(),
                                      [](At x, At y) { return x.c < y.c; });
         }},
        {"neighbours reversed", false,
         [](Plan &plan) {
             for (auto &pass : plan)
                 for (Block &b : pass)
                     std::reverse(b.fused.begin() + 1, b.fused.end());
         }},
        {"passes reversed", false, [](Plan &plan) { std::reverse(plan.begin(), plan.end()); }},
        {"blocks column by column", true,
         [](Plan &plan) {
             for (auto &pass : plan)
                 std::stable_sort(pass.begin(), pass.end(), [](const Block &x, const Block &y) {
                     return x.reference.c < y.reference.c;
                 });
         }},
    };

    // Each wrong order must show in at least one of the windows; every
    // kernel path must fuse in the right one.
    const std::vector<KernelTable<Plane>> tables = available_kernel_tables();
    const std::uint32_t seeds[] = {0, 1, 2, 3};
    for (const Case &k : cases) {
        const Plan plan = make_plan(k.passes);
        std::vector<bool> told_apart(std::size(wrong_orders), false);
        for (std::uint32_t seed : seeds) {
            std::string what = std::string(colour_name(k.colour)) + " " +
                               std::to_string(k.width) + "x" + std::to_string(k.height) +
                               ", window " + std::to_string(seed);
            const std::vector<Plane> want = refined_by_replay(k.width, k.height, seed, k.colour, plan);
            for (const KernelTable<Plane> &kernels : tables) {
                const std::string on = what + ", " + kernel_path_name(kernels.path);
                FrameWindow w;
                fill_textured(w, k.width, k.height, seed);
                Snapshot before = snapshot(w);
                refine_colour(w, k.colour, kernels);
                const Plane *t = plane_of(w, k.colour, w.target);
                const std::vector<Plane> got(t, t + (size_t)k.width * k.height);
                expect_only_estimates_of_target_changed(w, before, k.colour, on);
                release_frame_window(&w);
                EXPECT_TRUE(want == got) << on << ": differs from the sites fused in visiting order";
            }
            for (size_t n = 0; n < std::size(wrong_orders); n++) {
                Plan other = plan;
                wrong_orders[n].apply(other);
                if (refined_by_replay(k.width, k.height, seed, k.colour, other) != want)
                    told_apart[n] = true;
            }
        }
        for (size_t n = 0; n < std::size(wrong_orders); n++) {
            if (!wrong_orders[n].multi_block_only || plan[0].size() > 1) {
                EXPECT_TRUE(told_apart[n])
                    << colour_name(k.colour) << " " << k.width << "x" << k.height
                    << ": no window tells apart " << wrong_orders[n].what;
            }
        }
    }
}

namespace {

// A scene with smooth waves and sharp-edged tiles, so that the spatial
// estimate errs along the edges.
Plane scene_sample(int colour, int y, int x)
{
    double v = 128.0 + 45.0 * std::sin(0.55 * x + 0.3 * y + colour) +
               30.0 * std::cos(0.45 * y - 0.2 * x + 0.7 * colour);
    v += ((x / 5 + y / 7) % 2 == 0 ? 25.0 : -25.0) * (colour == GREEN ? 1.0 : 0.6);
    return (Plane)clamp_to_byte((int)v);
}

struct Shift { int dy, dx; };

// Builds the spatial estimate of each frame (a crop of the scene moved by its
// shift) in the window, as the run does.
void push_shifted_frames(FrameWindow &w, int width, int height, const std::vector<Shift> &shifts)
{
    std::vector<Plane> cfa((size_t)width * height);
    for (const Shift &s : shifts) {
        int slot = push_frame(&w);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                cfa[(size_t)r * width + c] =
                    scene_sample(measured_colour(r, c), r + s.dy, c + s.dx);
        RgbPlanes planes = slot_planes(&w, slot);
        interpolate_green(planes, width, cfa.data(), height);
        interpolate_red_blue(planes, width, height);
    }
}

}  // namespace

// Frames that are exact integer shifts of one scene hold, somewhere in the
// window, a measured sample for every estimated one of the target: the
// refinement must bring every channel closer to the truth.
TEST(RefineSequence, ShiftedFramesRaiseEveryChannelsPsnr)
{
    struct Case {
        int width, height;
        std::vector<Shift> shifts;  // nine frames; the fifth is the target
    };
    const Case cases[] = {
        {40, 34, {{4, 4}, {5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}, {4, 7}, {7, 4}, {6, 6}}},
        {33, 29, {{9, 2}, {8, 2}, {8, 3}, {7, 3}, {7, 4}, {6, 4}, {6, 5}, {5, 5}, {5, 6}}},
        {26, 37, {{3, 3}, {3, 6}, {6, 3}, {4, 4}, {5, 5}, {6, 6}, {2, 7}, {7, 2}, {8, 8}}},
    };
    for (const Case &k : cases) {
        std::string what = std::to_string(k.width) + "x" + std::to_string(k.height);
        FrameWindow w;
        ASSERT_EQ(init_frame_window(&w, k.width, k.height), 0);
        push_shifted_frames(w, k.width, k.height, k.shifts);
        ASSERT_EQ(w.target, 4);
        ASSERT_EQ(w.last, 8);

        const Shift at = k.shifts[4];
        std::vector<std::vector<Plane>> truth(3, std::vector<Plane>((size_t)k.width * k.height));
        for (int colour = 0; colour < 3; colour++)
            for (int r = 0; r < k.height; r++)
                for (int c = 0; c < k.width; c++)
                    truth[colour][(size_t)r * k.width + c] =
                        scene_sample(colour, r + at.dy, c + at.dx);
        RgbPlanes truth_planes{truth[RED].data(), truth[GREEN].data(), truth[BLUE].data()};
        RgbPlanes output = slot_planes(&w, w.target);

        ChannelPsnr spatial = compute_psnr(truth_planes, output, k.width, k.height);
        Snapshot before = snapshot(w);
        refine_colour(w, GREEN);
        interpolate_red_blue(output, k.width, k.height);
        refine_colour(w, RED);
        refine_colour(w, BLUE);
        ChannelPsnr refined = compute_psnr(truth_planes, output, k.width, k.height);

        // These scenes gain 8 to 12 dB per channel; a refinement that
        // merely does no harm falls well short of the margin.
        EXPECT_GT(refined.red, spatial.red + 3.0) << what << ", red before: " << spatial.red;
        EXPECT_GT(refined.green, spatial.green + 3.0)
            << what << ", green before: " << spatial.green;
        EXPECT_GT(refined.blue, spatial.blue + 3.0) << what << ", blue before: " << spatial.blue;
        expect_only_estimates_of_target_changed(w, before, ALL_COLOURS, what);
        release_frame_window(&w);
    }
}
