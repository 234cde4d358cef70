// Samples of any depth through the public API: at max_value 255 the 16-bit
// calls, and the 16-bit engine itself, give the 8-bit path's bytes; a 12-bit
// sequence comes back close to its true frames; the refusals of the new calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "corvane.h"
#include "refine/wavefront.h"
#include "session/session_internal.h"
#include "tools/scene.h"

namespace {

using Frame8 = std::vector<std::uint8_t>;
using Frame16 = std::vector<std::uint16_t>;

// Lets a unique_ptr own the C handle, so the session is also closed when a failed ASSERT or an
// early return leaves the function.
struct SessionCloser {
    void operator()(corvane_session *s) const { corvane_close(s); }
};
using SessionPtr = std::unique_ptr<corvane_session, SessionCloser>;

// Raw mosaic frames of one size, one byte per pixel and width * height bytes each, with no gap
// between rows; run8 therefore pushes them with a stride of width.
struct Sequence {
    int width = 0, height = 0;
    std::vector<Frame8> cfa;
};

corvane_options options_of(int width, int height, int kernels, int threads, int max_value = 255,
                           int layout = CORVANE_GRBG)
{
    corvane_options o;
    // Has to come before the assignments: it fills the whole struct, and the fields not set below
    // keep what it gave them.
    corvane_options_init(&o);
    o.width = width;
    o.height = height;
    o.kernels = kernels;
    o.threads = threads;
    o.max_value = max_value;
    o.layout = layout;
    return o;
}

// A binary PGM of 8-bit samples (the fixtures' CFA frames); empty when it is
// not one.
Frame8 read_pgm(const std::string &path, int *width, int *height)
{
    // A file that cannot be opened leaves data empty, so the "P5" test fails and the result is an
    // empty frame. fixture_sequence relies on this to find the end of a run.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 2;
    // Width, height and maxval, in the order the header gives them. A field without digits stays
    // 0.
    int fields[3] = {0, 0, 0};
    if (data.compare(0, 2, "P5") != 0)
        return {};
    for (int &field : fields) {
        // White space and comments may alternate any number of times before a number. A comment is
        // skipped up to its newline, which the next round takes as white space; the loop ends once
        // neither is found.
        for (;;) {
            while (at < data.size() && std::isspace((unsigned char)data[at]))
                at++;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    at++;
                continue;
            }
            break;
        }
        while (at < data.size() && std::isdigit((unsigned char)data[at]))
            field = field * 10 + (data[at++] - '0');
    }
    at++;  // the one white-space character before the samples
    const std::size_t size = (std::size_t)fields[0] * fields[1];
    // Only maxval 255 means samples that can be used as they are, and a file cut short must not be
    // read past its end. Width and height are written only after this check, so a refusal leaves
    // the caller's values alone. Bytes after the last sample are ignored.
    if (fields[2] != 255 || data.size() < at + size)
        return {};
    *width = fields[0];
    *height = fields[1];
    return Frame8(data.begin() + (std::ptrdiff_t)at, data.begin() + (std::ptrdiff_t)(at + size));
}

// Reads cfa_001.pgm, cfa_002.pgm and so on until one is missing or unreadable, so a gap in the
// numbers ends the sequence there. A wrong name gives an empty sequence and not an error; the
// caller has to check the count.
Sequence fixture_sequence(const std::string &name)
{
    Sequence seq;
    const std::string dir = std::string(CORVANE_FIXTURES) + "/runs/" + name + "/in/";
    for (int n = 1;; n++) {
        char file[32];
        std::snprintf(file, sizeof file, "cfa_%03d.pgm", n);
        int width = 0, height = 0;
        Frame8 f = read_pgm(dir + file, &width, &height);
        if (f.empty())
            break;
        seq.width = width;
        seq.height = height;
        seq.cfa.push_back(std::move(f));
    }
    return seq;
}

Sequence scene_sequence(int width, int height, int frames, unsigned seed)
{
    Sequence seq{width, height, {}};
    for (int f = 0; f < frames; f++) {
        Frame8 cfa((std::size_t)width * height);
        // The null takes the place of the RGB frame, as only the mosaic is needed here. The seed
        // stays the same over the sequence and f alone changes.
        render_scene_frame(f, width, height, seed, 6, nullptr, cfa.data());
        seq.cfa.push_back(std::move(cfa));
    }
    return seq;
}

Sequence noise_sequence(int width, int height, int frames, unsigned seed)
{
    // One generator runs on through all frames, so their contents differ, while a given seed
    // repeats the same sequence on every platform.
    std::mt19937 rng(seed);
    Sequence seq{width, height, {}};
    for (int f = 0; f < frames; f++) {
        Frame8 cfa((std::size_t)width * height);
        for (auto &v : cfa)
            v = (std::uint8_t)(rng() & 255);
        seq.cfa.push_back(std::move(cfa));
    }
    return seq;
}

// Every frame through the 8-bit calls, pulled as soon as ready.
std::vector<Frame8> run8(const Sequence &seq, const corvane_options &o)
{
    corvane_session *raw = nullptr;
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns one. A failed open thus goes on to the check of s below and comes back as an
    // empty result.
    EXPECT_EQ(corvane_open(&o, &raw), CORVANE_OK);
    SessionPtr s(raw);
    std::vector<Frame8> out;
    if (!s)
        return out;
    Frame8 rgb((std::size_t)seq.width * seq.height * 3);
    // Pulls until the call returns something other than 1, since one push may make no frame ready
    // or several. The buffer is reused, so each frame is copied out.
    auto drain = [&] {
        while (corvane_pull(s.get(), rgb.data(), (std::size_t)seq.width * 3) == 1)
            out.push_back(rgb);
    };
    for (const Frame8 &f : seq.cfa) {
        EXPECT_EQ(corvane_push(s.get(), f.data(), (std::size_t)seq.width), CORVANE_OK);
        drain();
    }
    EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK);
    // After finish the frames still held back become ready; without this second drain the output
    // would be shorter than the input.
    drain();
    return out;
}

constexpr std::uint16_t PAD = 0xFFFF;  // above every max_value but 65535

// Every frame through the 16-bit calls, rows followed by `pad` samples of
// PAD when pushed and when pulled (which must stay untouched); with `wide`
// the session runs the 16-bit engine even at max_value 255.
std::vector<Frame16> run16(const std::vector<Frame16> &cfa, int width, int height,
                           const corvane_options &o, bool wide, int pad = 0)
{
    corvane_session *raw = nullptr;
    EXPECT_EQ(open_session(&o, &raw, wide), CORVANE_OK);
    SessionPtr s(raw);
    std::vector<Frame16> out;
    if (!s)
        return out;
    // Row lengths in samples, padding included. The 16-bit calls take strides in bytes, hence the
    // * 2 where they are passed: width 23 with pad 3 gives 26 samples or 52 bytes in, and 72
    // samples or 144 bytes out.
    const std::size_t in_row = (std::size_t)width + pad, out_row = (std::size_t)width * 3 + pad;
    Frame16 buffer(out_row * height);
    auto drain = [&] {
        // The buffer is refilled before every pull, here and at the end of the loop, so that a
        // changed pad sample can only come from the pull just made.
        std::fill(buffer.begin(), buffer.end(), PAD);
        while (corvane_pull16(s.get(), buffer.data(), out_row * 2) == 1) {
            Frame16 packed;
            // Copies the rows without their padding, so results compare equal whatever pad was
            // used. With pad 0 the range checked for PAD is empty and the check holds trivially.
            for (int r = 0; r < height; r++) {
                auto row = buffer.begin() + (std::ptrdiff_t)(r * out_row);
                packed.insert(packed.end(), row, row + width * 3);
                EXPECT_TRUE(std::all_of(row + width * 3, row + (std::ptrdiff_t)out_row,
                                        [](std::uint16_t v) { return v == PAD; }));
            }
            out.push_back(std::move(packed));
            std::fill(buffer.begin(), buffer.end(), PAD);
        }
    };
    for (const Frame16 &f : cfa) {
        // Whatever the row copies below do not cover stays PAD. In a run at max_value 255 a push
        // that took padding for samples would meet 65535 and be refused, so the status check would
        // show it.
        Frame16 in(in_row * height, PAD);
        for (int r = 0; r < height; r++)
            std::copy_n(f.begin() + (std::ptrdiff_t)r * width, width,
                        in.begin() + (std::ptrdiff_t)(r * in_row));
        const int status = corvane_push16(s.get(), in.data(), in_row * 2);
        EXPECT_EQ(status, CORVANE_OK) << corvane_strerror(status);
        drain();
    }
    EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK);
    drain();
    return out;
}

// Changes the type only, not the scale: a sample of 200 stays 200, which is what a 16-bit session
// at max_value 255 expects.
std::vector<Frame16> widen(const std::vector<Frame8> &frames)
{
    std::vector<Frame16> wide;
    for (const Frame8 &f : frames)
        wide.emplace_back(f.begin(), f.end());
    return wide;
}

// Paths this machine cannot run are left out, so a run without AVX2 tests the remaining ones and
// does not fail.
std::vector<int> available_kernels()
{
    std::vector<int> paths;
    for (int k : {CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE, CORVANE_KERNELS_AVX2})
        if (corvane_kernels_available(k))
            paths.push_back(k);
    return paths;
}

// The 8-bit run's frames, widened, against the 16-bit calls on the 8-bit
// engine and on the 16-bit engine, for every kernel path and 1 and 4 threads.
void expect_same_bytes_at_255(const Sequence &seq, int layout = CORVANE_GRBG, int pad = 0)
{
    const std::vector<Frame16> cfa = widen(seq.cfa);
    // Every 8-bit path gives these bytes (the kernel checkers see to that).
    const std::vector<Frame16> want =
        widen(run8(seq, options_of(seq.width, seq.height, CORVANE_KERNELS_AUTO, 1, 255, layout)));
    // Guards the comparisons below: if no run gave any frames, empty would equal empty and the
    // test would pass without having compared a sample.
    ASSERT_EQ(want.size(), seq.cfa.size());
    for (int kernels : available_kernels())
        for (int threads : {1, 4}) {
            SCOPED_TRACE("kernels " + std::to_string(kernels) + ", threads " +
                         std::to_string(threads));
            // Both runs share these options, so the flag passed to run16 is the only difference
            // between them: false leaves the choice of engine to the session, true forces the
            // 16-bit one.
            const corvane_options o = options_of(seq.width, seq.height, kernels, threads, 255, layout);
            EXPECT_TRUE(run16(cfa, seq.width, seq.height, o, false, pad) == want)
                << "16-bit calls on the 8-bit engine";
            EXPECT_TRUE(run16(cfa, seq.width, seq.height, o, true, pad) == want)
                << "the 16-bit engine";
        }
}

// The parameter is the name of a directory under the fixtures' runs, whose frames are the input.
// No stored output is read; the 8-bit run supplies the expected bytes.
class DepthReductionFixture : public ::testing::TestWithParam<const char *> {};

TEST_P(DepthReductionFixture, GivesThe8BitBytesAt255)
{
    const Sequence seq = fixture_sequence(GetParam());
    // Turns a missing or shortened fixture into a failure, since fixture_sequence itself reports
    // nothing.
    ASSERT_GE(seq.cfa.size(), 9u);
    expect_same_bytes_at_255(seq);
}

INSTANTIATE_TEST_SUITE_P(Runs, DepthReductionFixture,
                         ::testing::Values("full-24x18", "full-photo-44x38-noise",
                                           "full-photo-64x48-drift", "full-photo-97x61-roll",
                                           "spatial-64x5"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             // Test names in GoogleTest may hold only letters, digits and
                             // underscores, so "full-24x18" becomes "full_24x18".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(DepthReduction, OddSizesAndLayoutsGiveThe8BitBytesAt255)
{
    // The sizes have an odd width, height or both, so the 2 x 2 colour cells are cut at the edges,
    // down to a frame of 3 x 3. Noise gives the search no structure to follow, and the cases with
    // a pad also check strides longer than a row.
    expect_same_bytes_at_255(scene_sequence(37, 29, 13, 5));
    expect_same_bytes_at_255(noise_sequence(23, 17, 10, 6), CORVANE_GRBG, 3);
    expect_same_bytes_at_255(noise_sequence(9, 7, 6, 7));
    expect_same_bytes_at_255(scene_sequence(3, 3, 5, 8));
    expect_same_bytes_at_255(scene_sequence(31, 19, 8, 9), CORVANE_RGGB, 1);
    expect_same_bytes_at_255(scene_sequence(26, 21, 7, 10), CORVANE_GBRG);
}

// The scene at 12 bits: every sample v as v * 4095 / 255 (16v + v / 16).
std::uint16_t to_12_bits(std::uint8_t v)
{
    // The top four bits are repeated in the low four, so both ends of the range are met exactly: 0
    // gives 0 and 255 gives 4080 + 15 = 4095. In between it is within one step: 200 gives 3200 +
    // 12 = 3212, where the exact value is 3211.76.
    return (std::uint16_t)(v * 16 + v / 16);
}

// Renders a scene whose full RGB frames are known, sends its mosaic through a session at 8 and at
// 12 bits, and measures each result against the truth of its own depth. The 8-bit figures serve as
// the yardstick for the 12-bit ones.
TEST(TwelveBits, SequenceRoundTripsCloseToItsTrueFrames)
{
    const int width = 64, height = 48, frames = 12, max_value = 4095;
    std::vector<Frame8> cfa8, truth8;
    std::vector<Frame16> cfa, truth;
    for (int f = 0; f < frames; f++) {
        Frame8 rgb((std::size_t)width * height * 3), mosaic((std::size_t)width * height);
        // One call gives both the true RGB and its mosaic, so the two belong to the same frame.
        // Both then go through to_12_bits, which keeps them consistent at the new depth.
        render_scene_frame(f, width, height, 3, 6, rgb.data(), mosaic.data());
        Frame16 rgb16, mosaic16;
        for (std::uint8_t v : rgb)
            rgb16.push_back(to_12_bits(v));
        for (std::uint8_t v : mosaic)
            mosaic16.push_back(to_12_bits(v));
        cfa8.push_back(mosaic);
        truth8.push_back(rgb);
        cfa.push_back(std::move(mosaic16));
        truth.push_back(std::move(rgb16));
    }
    const std::vector<Frame8> out8 =
        run8(Sequence{width, height, cfa8}, options_of(width, height, CORVANE_KERNELS_AUTO, 1));
    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const std::vector<Frame16> out = run16(
            cfa, width, height, options_of(width, height, CORVANE_KERNELS_AUTO, threads, max_value),
            false);
        // The loop below indexes both outputs by frame number, so a short result has to stop the
        // test here.
        ASSERT_EQ(out.size(), (std::size_t)frames);
        ASSERT_EQ(out8.size(), (std::size_t)frames);
        for (int f = 0; f < frames; f++) {
            // An engine that clipped to the 16-bit range and not to max_value would be caught
            // here.
            EXPECT_LE(*std::max_element(out[f].begin(), out[f].end()), max_value);
            double psnr[3], psnr8[3];
            // Strides are in bytes: three channels of two bytes make width * 6, or 384 for a row
            // of 64 pixels. The 8-bit call below needs half of that.
            ASSERT_EQ(corvane_psnr16(out[f].data(), (std::size_t)width * 6, truth[f].data(),
                                     (std::size_t)width * 6, width, height, max_value, psnr),
                      CORVANE_OK);
            ASSERT_EQ(corvane_psnr(out8[f].data(), (std::size_t)width * 3, truth8[f].data(),
                                   (std::size_t)width * 3, width, height, psnr8),
                      CORVANE_OK);
            for (int k = 0; k < 3; k++) {
                // Infinity would pass both lower bounds below, though it means an output identical
                // to the truth, which a reconstruction from a mosaic is not expected to reach.
                EXPECT_TRUE(std::isfinite(psnr[k])) << "frame " << f << " channel " << k;
                EXPECT_GT(psnr[k], 25.0) << "frame " << f << " channel " << k;
                // Four more bits of the same scene: no worse than at 8 bits
                // by more than rounding can explain.
                EXPECT_GT(psnr[k], psnr8[k] - 1.0) << "frame " << f << " channel " << k;
            }
        }
    }
}

// Threads beside the coarse 16-bit search: frames tall enough that the
// re-estimate's bands (which also rewrite the target's coarse twins) run
// while red and blue blocks do, more frames than the window holds, and noise
// in the low bits; every thread count gives the one-thread bytes (which the
// kernel checkers hold to the plain path's).
TEST(SessionDepth, ThreadedCoarseSearchGivesTheOneThreadBytes)
{
    const int width = 96, height = 120, frames = 11, max_value = 4095;
    std::mt19937 rng(11);
    std::vector<Frame16> cfa;
    for (int f = 0; f < frames; f++) {
        Frame8 mosaic((std::size_t)width * height);
        render_scene_frame(f, width, height, 5, 6, nullptr, mosaic.data());
        Frame16 wide;
        // The scene fills the upper eight bits and the noise the lower four. The largest sum is 16
        // * 255 + 15 = 4095, so the clamp changes no sample and only states the bound that push
        // enforces.
        for (std::uint8_t v : mosaic)
            wide.push_back((std::uint16_t)std::min<unsigned>(max_value, 16u * v + rng() % 16));
        cfa.push_back(std::move(wide));
    }
    const std::vector<Frame16> want =
        run16(cfa, width, height, options_of(width, height, CORVANE_KERNELS_AUTO, 1, max_value), false);
    // Makes sure the reference is complete; comparing with it then also checks the number of
    // frames of the threaded runs.
    ASSERT_EQ(want.size(), (std::size_t)frames);
    for (int threads : {3, 8}) {
        const std::vector<Frame16> got = run16(
            cfa, width, height, options_of(width, height, CORVANE_KERNELS_AUTO, threads, max_value),
            false);
        EXPECT_TRUE(got == want) << "threads " << threads;
    }
}

// Frames taller than 256 rows, where a band of rows is more than 16 rows
// (17 for heights 257 to 272 and an even count is needed): a band that
// started on an odd row would swap the mosaic's row kinds in its copy.
// Every band height is even; threaded sessions of such frames (a padding
// row in front making some of them a row taller) give the one-thread bytes
// at 8 and at 12 bits.
TEST(SessionThreads, FramesTallerThan256RowsGiveTheOneThreadBytes)
{
    for (int height = 1; height <= 1 << 20; height++)
        ASSERT_EQ(band_rows_for(height) % 2, 0) << "height " << height;
    struct Case {
        int height, layout;
    };
    const Case cases[] = {{264, CORVANE_GRBG}, {257, CORVANE_GRBG}, {271, CORVANE_BGGR}, {265, CORVANE_GBRG}};
    const int width = 26, frames = 6;
    for (const Case &c : cases) {
        const Sequence seq = scene_sequence(width, c.height, frames, 13);
        std::vector<Frame16> cfa;
        for (const Frame8 &f : seq.cfa) {
            Frame16 wide;
            for (std::uint8_t v : f)
                wide.push_back(to_12_bits(v));
            cfa.push_back(std::move(wide));
        }
        const auto options = [&](int threads, int max_value) {
            return options_of(width, c.height, CORVANE_KERNELS_AUTO, threads, max_value, c.layout);
        };
        const std::vector<Frame8> want8 = run8(seq, options(1, 255));
        const std::vector<Frame16> want16 = run16(cfa, width, c.height, options(1, 4095), false);
        ASSERT_EQ(want8.size(), (std::size_t)frames);
        ASSERT_EQ(want16.size(), (std::size_t)frames);
        for (int threads : {2, 3, 5, 8}) {
            const std::string name = "height " + std::to_string(c.height) + ", layout " +
                                     std::to_string(c.layout) + ", threads " + std::to_string(threads);
            EXPECT_TRUE(run8(seq, options(threads, 255)) == want8) << name << ", 8 bits";
            EXPECT_TRUE(run16(cfa, width, c.height, options(threads, 4095), false) == want16)
                << name << ", 12 bits";
        }
    }
}

TEST(Psnr16, ReducesAt255AndIsExactElsewhere)
{
    const int width = 16, height = 14;
    std::mt19937 rng(4);
    Frame8 a8((std::size_t)width * height * 3), b8(a8.size());
    for (std::size_t i = 0; i < a8.size(); i++) {
        a8[i] = (std::uint8_t)(rng() & 255);
        b8[i] = (std::uint8_t)(rng() & 255);
    }
    const Frame16 a(a8.begin(), a8.end()), b(b8.begin(), b8.end());
    double want[3], got[3];
    ASSERT_EQ(corvane_psnr(a8.data(), width * 3, b8.data(), width * 3, width, height, want), 0);
    ASSERT_EQ(corvane_psnr16(a.data(), width * 6, b.data(), width * 6, width, height, 255, got), 0);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(got[k], want[k]);

    // At 65535 one sample of each channel differs by 65535 among the 6 x 4
    // inside the border: MSE = 65535^2 / 24, PSNR = 10 log10(24).
    Frame16 t((std::size_t)width * height * 3, 0), o(t.size(), 0);
    for (int k = 0; k < 3; k++)
        o[(7 * width + 8) * 3 + k] = 65535;
    ASSERT_EQ(corvane_psnr16(o.data(), width * 6, t.data(), width * 6, width, height, 65535, got), 0);
    for (int k = 0; k < 3; k++)
        EXPECT_DOUBLE_EQ(got[k], 10.0 * std::log10(24.0));
    // Below 255 too (maxval 200, as in a frame that never reaches full
    // scale): random frames against 10 log10(200^2 / MSE) worked out here,
    // channel by channel, over the 6 x 4 samples inside the border.
    Frame16 o200(t.size()), t200(t.size());
    for (std::size_t i = 0; i < t.size(); i++) {
        o200[i] = (std::uint16_t)(rng() % 201);
        t200[i] = (std::uint16_t)(rng() % 201);
    }
    ASSERT_EQ(corvane_psnr16(o200.data(), width * 6, t200.data(), width * 6, width, height, 200, got), 0);
    for (int k = 0; k < 3; k++) {
        double squares = 0;
        for (int r = 5; r < height - 5; r++)
            for (int c = 5; c < width - 5; c++) {
                const double d = (double)o200[(std::size_t)(r * width + c) * 3 + k] -
                                 (double)t200[(std::size_t)(r * width + c) * 3 + k];
                squares += d * d;
            }
        EXPECT_DOUBLE_EQ(got[k], 10.0 * std::log10(200.0 * 200.0 / (squares / 24.0))) << "channel " << k;
    }
    // Equal frames: infinite; frames of 10 rows or fewer: NaN.
    ASSERT_EQ(corvane_psnr16(t.data(), width * 6, t.data(), width * 6, width, height, 4095, got), 0);
    EXPECT_TRUE(std::isinf(got[0]) && got[0] > 0);
    ASSERT_EQ(corvane_psnr16(t.data(), width * 6, t.data(), width * 6, width, 10, 4095, got), 0);
    EXPECT_TRUE(std::isnan(got[1]));
}

// After finish nothing enters through corvane_push16 either, at 12 bits and
// on an 8-bit session: the push is refused, finishing again changes nothing,
// and exactly the frames pushed before come out.
TEST(SessionDepth, FinishEndsTheInputOfTheSixteenBitCalls)
{
    const int width = 21, height = 15, frames = 6;
    std::mt19937 rng(21);
    for (int max_value : {4095, 255})
        for (int pulled_before_finish : {0, 2}) {
            const std::string name = "max_value " + std::to_string(max_value) + ", " +
                                     std::to_string(pulled_before_finish) + " pulled before the finish";
            std::vector<Frame16> cfa(frames, Frame16((std::size_t)width * height));
            for (Frame16 &f : cfa)
                for (std::uint16_t &v : f)
                    v = (std::uint16_t)(rng() % (unsigned)(max_value + 1));
            const corvane_options o = options_of(width, height, CORVANE_KERNELS_AUTO, 1, max_value);
            const std::vector<Frame16> want = run16(cfa, width, height, o, false);
            corvane_session *raw = nullptr;
            ASSERT_EQ(corvane_open(&o, &raw), CORVANE_OK);
            SessionPtr s(raw);
            for (const Frame16 &f : cfa)
                ASSERT_EQ(corvane_push16(s.get(), f.data(), width * 2), CORVANE_OK) << name;
            std::vector<Frame16> got;
            Frame16 rgb((std::size_t)width * height * 3);
            for (int k = 0; k < pulled_before_finish; k++) {
                ASSERT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6), 1) << name;
                got.push_back(rgb);
            }
            EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK) << name;
            EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK) << name;
            EXPECT_EQ(corvane_push16(s.get(), cfa[0].data(), width * 2), CORVANE_E_ORDER) << name;
            while (corvane_pull16(s.get(), rgb.data(), width * 6) == 1)
                got.push_back(rgb);
            EXPECT_TRUE(got == want) << name;
            EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK) << name;
            EXPECT_EQ(corvane_push16(s.get(), cfa[0].data(), width * 2), CORVANE_E_ORDER) << name;
            EXPECT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6), 0) << name;

            // Finished before any push: nothing comes out, nothing goes in.
            ASSERT_EQ(corvane_open(&o, &raw), CORVANE_OK);
            s.reset(raw);
            EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK) << name;
            EXPECT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6), 0) << name;
            EXPECT_EQ(corvane_push16(s.get(), cfa[0].data(), width * 2), CORVANE_E_ORDER) << name;
            EXPECT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6), 0) << name;
        }
}

TEST(DepthMisuse, NewCallsRefuseWhatTheyCannotTake)
{
    // max_value out of 1 .. 65535 at open.
    for (int max_value : {0, -1, 65536, 1 << 20}) {
        // A value that is not null, so the check below proves that a refused open sets the pointer
        // to null. It is never dereferenced.
        corvane_session *s = reinterpret_cast<corvane_session *>(1);
        const corvane_options o = options_of(8, 8, CORVANE_KERNELS_AUTO, 1, max_value);
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_E_ARGUMENT) << max_value;
        EXPECT_EQ(s, nullptr);
    }
    // Both ends of the accepted range and two common depths between them.
    for (int max_value : {1, 255, 4095, 65535}) {
        corvane_session *s = nullptr;
        const corvane_options o = options_of(8, 8, CORVANE_KERNELS_AUTO, 1, max_value);
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_OK) << max_value;
        corvane_close(s);
    }

    const int width = 9, height = 7;
    corvane_session *raw = nullptr;
    corvane_options o = options_of(width, height, CORVANE_KERNELS_AUTO, 1, 4095);
    ASSERT_EQ(corvane_open(&o, &raw), CORVANE_OK);
    SessionPtr s(raw);
    // Samples of 1 are valid at max_value 4095, so the depth of the session is the only reason
    // left to refuse the push.
    Frame8 cfa8((std::size_t)width * height, 1), rgb8((std::size_t)width * height * 3);
    Frame16 cfa((std::size_t)width * height, 4095), rgb((std::size_t)width * height * 3);
    // 8-bit calls on a 12-bit session.
    EXPECT_EQ(corvane_push(s.get(), cfa8.data(), width), CORVANE_E_DEPTH);
    EXPECT_EQ(corvane_pull(s.get(), rgb8.data(), width * 3), CORVANE_E_DEPTH);
    // The new code needs a message of its own and must not fall back to the text given for -1000.
    EXPECT_STRNE(corvane_strerror(CORVANE_E_DEPTH), corvane_strerror(-1000));
    // Strides: short, or odd.
    EXPECT_EQ(corvane_push16(s.get(), cfa.data(), width * 2 - 1), CORVANE_E_ARGUMENT);
    // A row takes 18 bytes. 19 is long enough, so this refusal is for the odd stride alone, which
    // would put every second row at an odd address.
    EXPECT_EQ(corvane_push16(s.get(), cfa.data(), width * 2 + 1), CORVANE_E_ARGUMENT);
    // 52 bytes are even but two short of the 54 a row needs; the 55 in the next call are enough
    // but odd. Each call thus tests one of the two rules.
    EXPECT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6 - 2), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_pull16(s.get(), rgb.data(), width * 6 + 1), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_push16(nullptr, cfa.data(), width * 2), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_push16(s.get(), nullptr, width * 2), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_pull16(s.get(), nullptr, width * 6), CORVANE_E_ARGUMENT);

    // A sample above max_value, anywhere in the frame (the last one here),
    // is refused and leaves the session as it was: the same frames come out
    // as from a session that never saw it.
    Frame16 bad = cfa;
    // One above the limit, the smallest value that must be refused.
    bad.back() = 4096;
    EXPECT_EQ(corvane_push16(s.get(), bad.data(), width * 2), CORVANE_E_ARGUMENT);
    std::vector<Frame16> frames(6);
    std::mt19937 rng(12);
    for (auto &f : frames) {
        f.resize((std::size_t)width * height);
        for (auto &v : f)
            v = (std::uint16_t)(rng() % 4096);
    }
    std::vector<Frame16> got;
    for (const Frame16 &f : frames) {
        ASSERT_EQ(corvane_push16(s.get(), f.data(), width * 2), CORVANE_OK);
        // The refused frame is a copy of the one just accepted with a single sample spoilt, at row
        // 3, column 4, so the check cannot stop at the first row or look only at the last sample.
        // Coming after every good push, it would disturb the output if any part of it were kept.
        bad = f;
        bad[(std::size_t)width * 3 + 4] = 65535;
        EXPECT_EQ(corvane_push16(s.get(), bad.data(), width * 2), CORVANE_E_ARGUMENT);
        while (corvane_pull16(s.get(), rgb.data(), width * 6) == 1)
            got.push_back(rgb);
    }
    ASSERT_EQ(corvane_finish(s.get()), CORVANE_OK);
    while (corvane_pull16(s.get(), rgb.data(), width * 6) == 1)
        got.push_back(rgb);
    // The reference is a new session with the same options that is given only the six good frames.
    // Its rows have no padding, so its frames are laid out like rgb.
    EXPECT_TRUE(got == run16(frames, width, height, o, false));

    // At max_value 1 only 0 and 1 may come in.
    o.max_value = 1;
    ASSERT_EQ(corvane_open(&o, &raw), CORVANE_OK);
    // Closes the 12-bit session and takes over the new one. Until here s still owns the old
    // session, so a failed open above would not leak it.
    s.reset(raw);
    Frame16 two((std::size_t)width * height, 1);
    // A frame filled with the limit itself is accepted; the single 2 set afterwards is enough to
    // have the next one refused.
    EXPECT_EQ(corvane_push16(s.get(), two.data(), width * 2), CORVANE_OK);
    two[0] = 2;
    EXPECT_EQ(corvane_push16(s.get(), two.data(), width * 2), CORVANE_E_ARGUMENT);

    // corvane_psnr16's own arguments.
    double psnr[3];
    // The two values just outside 1 .. 65535, the same range that open accepts.
    EXPECT_EQ(corvane_psnr16(rgb.data(), width * 6, rgb.data(), width * 6, width, height, 0, psnr),
              CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_psnr16(rgb.data(), width * 6, rgb.data(), width * 6, width, height, 65536, psnr),
              CORVANE_E_ARGUMENT);
    // The bad stride is given once for the first image, too short, and once for the second, odd,
    // so the checks on both are exercised.
    EXPECT_EQ(corvane_psnr16(rgb.data(), width * 6 - 2, rgb.data(), width * 6, width, height, 4095,
                             psnr),
              CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_psnr16(rgb.data(), width * 6, rgb.data(), width * 6 + 1, width, height, 4095,
                             psnr),
              CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_psnr16(rgb.data(), width * 6, nullptr, width * 6, width, height, 4095, psnr),
              CORVANE_E_ARGUMENT);
}

}  // namespace
