/*
 * Drives a nine-slot sliding window of colour planes through its whole life: allocation, filling,
 * rotation once full, draining and release. Most checks tag each pushed frame with a number, then
 * read the tags back to see which frame each slot holds. The target slot trails the newest by four
 * once enough frames have arrived, so a run ends with frames still waiting, which the caller must
 * drain by moving the target itself. Every window is initialised before its first push and
 * released at the end.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "session/frame_window.h"

namespace {

// The frame number a slot holds, written into its planes by `push_numbered`.
int frame_in_slot(const FrameWindow &w, int slot)
{
    return w.red[slot][0];
}

// Tags only sample 0 of each plane; the other samples keep whatever the slot held before, so these
// tests must not read them.
int push_numbered(FrameWindow &w, int frame)
{
    int s = push_frame(&w);
    w.red[s][0] = w.green[s][0] = w.blue[s][0] = (Plane)frame;
    return s;
}

}  // namespace

TEST(FrameWindow, StartsEmptyWithTwentySevenZeroedPlanes)
{
    FrameWindow w;
    ASSERT_EQ(init_frame_window(&w, 5, 3), 0);
    EXPECT_EQ(w.first, 0);
    EXPECT_EQ(w.target, 0);
    // With -1 for an empty window, last + 1 is the number of filled slots and a loop up to last
    // runs zero times.
    EXPECT_EQ(w.last, -1);
    EXPECT_EQ(w.half_span, 4);
    EXPECT_EQ(w.capacity, 9);
    EXPECT_EQ(w.width, 5);
    EXPECT_EQ(w.height, 3);
    std::set<Plane *> distinct;
    for (int s = 0; s < 9; s++) {
        RgbPlanes p = slot_planes(&w, s);
        EXPECT_EQ(p.red, w.red[s]);
        EXPECT_EQ(p.green, w.green[s]);
        EXPECT_EQ(p.blue, w.blue[s]);
        for (Plane *plane : {p.red, p.green, p.blue}) {
            ASSERT_NE(plane, nullptr);
            distinct.insert(plane);
            // A 5 by 3 frame has 15 samples per plane.
            for (int i = 0; i < 15; i++)
                EXPECT_EQ(plane[i], 0) << "slot " << s << ", sample " << i;
        }
    }
    // The set drops repeats, so two slots or colours sharing one plane would give fewer than 9 * 3
    // = 27.
    EXPECT_EQ(distinct.size(), 27u);
    release_frame_window(&w);
}

TEST(FrameWindow, CourseOfTheInput)
{
    struct Step { int last, target; bool ready; };
    // Entry i is the state after push i + 1. The last slot climbs to 8 and stays there; the target
    // is last - 4, held at 0 until push 5. After push 12, slot 0 holds frame 4, slot 4 holds frame
    // 8 and slot 8 holds frame 12.
    const Step after_push[] = {
        {0, 0, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0, true}, {5, 1, true},
        {6, 2, true},  {7, 3, true},  {8, 4, true},  {8, 4, true},  {8, 4, true}, {8, 4, true},
    };
    FrameWindow w;
    ASSERT_EQ(init_frame_window(&w, 3, 3), 0);
    int frame = 1;
    for (const Step &want : after_push) {
        int slot = push_numbered(w, frame);
        EXPECT_EQ(slot, want.last) << "push " << frame;
        EXPECT_EQ(w.last, want.last) << "push " << frame;
        EXPECT_EQ(w.target, want.target) << "push " << frame;
        EXPECT_EQ(target_ready(&w), want.ready) << "push " << frame;
        EXPECT_EQ(w.first, 0) << "push " << frame;
        // Slots first..last hold consecutive frames, oldest first; the target
        // is the frame four pushes back.
        for (int s = 0; s <= w.last; s++)
            EXPECT_EQ(frame_in_slot(w, s), frame - w.last + s) << "push " << frame << ", slot " << s;
        // Before the fifth push the target is slot 0 only by default: at push 4 it holds frame 1,
        // while frame - 4 would be 0.
        if (want.ready) {
            EXPECT_EQ(frame_in_slot(w, w.target), frame - 4) << "push " << frame;
        }
        frame++;
    }
    release_frame_window(&w);
}

// Runs a session's use of the window over `frames` frames and records the
// frames in the order they were taken as targets.
TEST(FrameWindow, DrainTakesEveryWaitingFrameOnceInOrder)
{
    // The first drained frame is frames - last + first_waiting. For 13 frames that is 13 - 8 + 5 =
    // 10, since the pushes already took frames 1 to 9; for 4 frames no push was ready, so all four
    // are drained.
    struct Case { int frames, first_waiting, last, first_drained_frame; };
    const Case cases[] = {
        {4, 0, 3, 1}, {5, 1, 4, 2}, {6, 2, 5, 3}, {8, 4, 7, 5}, {9, 5, 8, 6}, {10, 5, 8, 7}, {13, 5, 8, 10},
    };
    for (const Case &c : cases) {
        FrameWindow w;
        ASSERT_EQ(init_frame_window(&w, 3, 3), 0);
        std::vector<int> processed;
        for (int frame = 1; frame <= c.frames; frame++) {
            push_numbered(w, frame);
            if (target_ready(&w))
                processed.push_back(frame_in_slot(w, w.target));
        }
        int first_waiting = first_waiting_slot(&w);
        EXPECT_EQ(first_waiting, c.first_waiting) << c.frames << " frames";
        EXPECT_EQ(w.last, c.last) << c.frames << " frames";
        EXPECT_EQ(frame_in_slot(w, first_waiting), c.first_drained_frame) << c.frames << " frames";
        for (int s = first_waiting; s <= w.last; s++) {
            // Draining moves the target without pushing, so the slots keep their frames while the
            // loop walks them.
            w.target = s;
            processed.push_back(frame_in_slot(w, s));
        }
        std::vector<int> every_frame;
        for (int frame = 1; frame <= c.frames; frame++)
            every_frame.push_back(frame);
        // Comparing whole vectors catches a skipped, repeated or misplaced frame alike.
        EXPECT_EQ(processed, every_frame) << c.frames << " frames";
        release_frame_window(&w);
    }
}

TEST(FrameWindow, FullWindowRotatesPointersWithoutCopyingSamples)
{
    const int width = 4, height = 3, size = width * height;
    FrameWindow w;
    ASSERT_EQ(init_frame_window(&w, width, height), 0);
    // Nine pushes fill the window exactly, without a rotation. Frame and colour are both coded in
    // each sample, so frame 9 has 90, 91 and 92.
    for (int frame = 1; frame <= 9; frame++) {
        int s = push_frame(&w);
        for (int i = 0; i < size; i++) {
            w.red[s][i] = (Plane)(frame * 10 + 0);
            w.green[s][i] = (Plane)(frame * 10 + 1);
            w.blue[s][i] = (Plane)(frame * 10 + 2);
        }
    }
    // Keeps the old pointer order for comparison. It shares its planes with w, so only w is
    // released.
    FrameWindow before = w;

    EXPECT_EQ(push_frame(&w), 8);
    EXPECT_EQ(w.last, 8);
    EXPECT_EQ(w.target, 4);
    for (int s = 0; s < 8; s++) {
        EXPECT_EQ(w.red[s], before.red[s + 1]) << "slot " << s;
        EXPECT_EQ(w.green[s], before.green[s + 1]) << "slot " << s;
        EXPECT_EQ(w.blue[s], before.blue[s + 1]) << "slot " << s;
    }
    EXPECT_EQ(w.red[8], before.red[0]);
    EXPECT_EQ(w.green[8], before.green[0]);
    EXPECT_EQ(w.blue[8], before.blue[0]);
    // Every plane still holds the samples of the frame it was filled with.
    for (int s = 0; s < 9; s++) {
        // Slot 0 now holds frame 2 and slot 7 frame 9. Slot 8 still shows frame 1, because the
        // push hands back the oldest planes with their old samples for the caller to overwrite.
        int frame = s == 8 ? 1 : s + 2;
        for (int i = 0; i < size; i++) {
            ASSERT_EQ(w.red[s][i], frame * 10 + 0) << "slot " << s;
            ASSERT_EQ(w.green[s][i], frame * 10 + 1) << "slot " << s;
            ASSERT_EQ(w.blue[s][i], frame * 10 + 2) << "slot " << s;
        }
    }
    release_frame_window(&w);
}

// A session releases the window again after an allocation failure that the
// window has already cleaned up; the second release must find nothing to free.
TEST(FrameWindow, ReleasingTwiceIsSafe)
{
    FrameWindow w;
    ASSERT_EQ(init_frame_window(&w, 3, 3), 0);
    release_frame_window(&w);
    release_frame_window(&w);
    for (int s = 0; s < 9; s++) {
        EXPECT_EQ(w.red[s], nullptr);
        EXPECT_EQ(w.green[s], nullptr);
        EXPECT_EQ(w.blue[s], nullptr);
    }
}
