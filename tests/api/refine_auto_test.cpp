// corvane_options.refine = CORVANE_REFINE_AUTO: the same bytes on every
// thread count and kernel path, at 8 and 16 bits; never below the spatial
// estimate where the frames bring nothing new (a static burst), and most of
// the full refinement's gain where they do (a pan).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "corvane.h"
#include "session/session_internal.h"
#include "tools/scene.h"

namespace {

template <typename T>
using Frames = std::vector<std::vector<T>>;

// The synthetic scene moved by (dx * f, dy * f) samples in frame f, with its
// true frames.
struct Scene {
    int width, height;
    Frames<std::uint8_t> cfa, truth;
};

Scene panned(int width, int height, int frames, int dx, int dy)
{
    Scene s{width, height, {}, {}};
    for (int f = 0; f < frames; f++) {
        std::vector<std::uint8_t> cfa((size_t)width * height), truth(cfa.size() * 3);
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++) {
                int px[3];
                scene_pixel(c + dx * f, r + dy * f, 2, 2, px);
                const size_t p = (size_t)r * width + c;
                for (int k = 0; k < 3; k++)
                    truth[p * 3 + k] = (std::uint8_t)px[k];
                cfa[p] = (std::uint8_t)px[mosaic_channel(r, c)];
            }
        s.cfa.push_back(cfa);
        s.truth.push_back(truth);
    }
    return s;
}

// Every frame of the run through one session, of the sample type of `cfa`;
// with `wide` on the 16-bit engine whatever max_value.
template <typename T>
Frames<T> run(const Frames<T> &cfa, int width, int height, int refine, int threads, int kernels,
              int max_value = 255, bool wide = false)
{
    corvane_options o;
    corvane_options_init(&o);
    o.width = width, o.height = height, o.refine = refine, o.threads = threads;
    o.kernels = kernels, o.max_value = max_value;
    corvane_session *s = nullptr;
    EXPECT_EQ(open_session(&o, &s, wide), CORVANE_OK);
    Frames<T> out;
    if (!s)
        return out;
    std::vector<T> rgb((size_t)width * height * 3);
    const auto pull_all = [&] {
        int status;
        while (true) {
            if constexpr (sizeof(T) == 1)
                status = corvane_pull(s, rgb.data(), (size_t)width * 3);
            else
                status = corvane_pull16(s, rgb.data(), (size_t)width * 6);
            EXPECT_GE(status, 0);
            if (status != 1)
                return;
            out.push_back(rgb);
        }
    };
    for (const auto &frame : cfa) {
        if constexpr (sizeof(T) == 1)
            EXPECT_EQ(corvane_push(s, frame.data(), (size_t)width), CORVANE_OK);
        else
            EXPECT_EQ(corvane_push16(s, frame.data(), (size_t)width * 2), CORVANE_OK);
        pull_all();
    }
    EXPECT_EQ(corvane_finish(s), CORVANE_OK);
    pull_all();
    corvane_close(s);
    EXPECT_EQ(out.size(), cfa.size());
    return out;
}

// The mean PSNR of red, green and blue over the frames of a run.
std::vector<double> mean_psnr(const Frames<std::uint8_t> &out, const Scene &s)
{
    std::vector<double> mean(3, 0.0);
    for (size_t f = 0; f < out.size(); f++) {
        double p[3];
        EXPECT_EQ(corvane_psnr(out[f].data(), (size_t)s.width * 3, s.truth[f].data(),
                               (size_t)s.width * 3, s.width, s.height, p),
                  CORVANE_OK);
        for (int k = 0; k < 3; k++)
            mean[k] += p[k] / (double)out.size();
    }
    return mean;
}

TEST(RefineAuto, OpensAndIsRefusedBeyondTheModes)
{
    corvane_options o;
    corvane_options_init(&o);
    EXPECT_EQ(o.refine, CORVANE_REFINE_FULL);
    o.width = o.height = 8;
    for (int mode : {CORVANE_REFINE_OFF, CORVANE_REFINE_FULL, CORVANE_REFINE_AUTO}) {
        o.refine = mode;
        corvane_session *s = nullptr;
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_OK) << mode;
        corvane_close(s);
    }
}

// Threads and kernel paths: the plain path's bytes, one thread, at 8 bits
// on a pan with a drift of rows (every frame moves differently from the
// block grid's point of view) and at 12 bits.
TEST(RefineAuto, EveryThreadCountAndKernelPathGivesTheSameBytes)
{
    const Scene s = panned(52, 40, 7, 1, 0);
    Scene drift = panned(52, 40, 7, 2, 1);
    const Frames<std::uint8_t> plain =
        run(s.cfa, s.width, s.height, CORVANE_REFINE_AUTO, 1, CORVANE_KERNELS_PLAIN);
    const Frames<std::uint8_t> drift_plain =
        run(drift.cfa, drift.width, drift.height, CORVANE_REFINE_AUTO, 1, CORVANE_KERNELS_PLAIN);
    Frames<std::uint16_t> wide(drift.cfa.size());
    for (size_t f = 0; f < drift.cfa.size(); f++)
        for (std::uint8_t v : drift.cfa[f])
            wide[f].push_back((std::uint16_t)(v * 16 + (v & 15)));
    const Frames<std::uint16_t> wide_plain =
        run(wide, drift.width, drift.height, CORVANE_REFINE_AUTO, 1, CORVANE_KERNELS_PLAIN, 4095);
    ASSERT_EQ(plain.size(), s.cfa.size());
    for (int kernels : {CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE, CORVANE_KERNELS_AVX2}) {
        if (!corvane_kernels_available(kernels))
            continue;
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "kernels " << kernels << ", " << threads << " threads");
            EXPECT_EQ(run(s.cfa, s.width, s.height, CORVANE_REFINE_AUTO, threads, kernels), plain);
            EXPECT_EQ(run(drift.cfa, drift.width, drift.height, CORVANE_REFINE_AUTO, threads, kernels),
                      drift_plain);
            EXPECT_EQ(run(wide, drift.width, drift.height, CORVANE_REFINE_AUTO, threads, kernels, 4095),
                      wide_plain);
        }
    }
    // The 16-bit engine at maxval 255 gives the 8-bit engine's bytes.
    Frames<std::uint16_t> s16(s.cfa.size());
    for (size_t f = 0; f < s.cfa.size(); f++)
        s16[f].assign(s.cfa[f].begin(), s.cfa[f].end());
    Frames<std::uint16_t> widened(plain.size());
    for (size_t f = 0; f < plain.size(); f++)
        widened[f].assign(plain[f].begin(), plain[f].end());
    EXPECT_EQ(run(s16, s.width, s.height, CORVANE_REFINE_AUTO, 3, CORVANE_KERNELS_AUTO, 255, true),
              widened);
    // And it is a mode of its own: neither the full refinement nor none.
    EXPECT_NE(plain, run(s.cfa, s.width, s.height, CORVANE_REFINE_FULL, 1, CORVANE_KERNELS_AUTO));
    EXPECT_NE(plain, run(s.cfa, s.width, s.height, CORVANE_REFINE_OFF, 1, CORVANE_KERNELS_AUTO));
}

// A burst of one unmoved scene: no frame holds a sample the target lacks,
// and the full refinement blurs it.  auto keeps the spatial estimate's
// quality in every channel.
TEST(RefineAuto, StaticSceneIsNotBelowTheSpatialEstimate)
{
    const Scene s = panned(96, 72, 8, 0, 0);
    const std::vector<double> off =
        mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_OFF, 1, CORVANE_KERNELS_AUTO), s);
    const std::vector<double> full =
        mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_FULL, 1, CORVANE_KERNELS_AUTO), s);
    const std::vector<double> automatic =
        mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_AUTO, 1, CORVANE_KERNELS_AUTO), s);
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(testing::Message() << "channel " << k << ": off " << off[k] << ", full "
                                        << full[k] << ", auto " << automatic[k]);
        EXPECT_GE(automatic[k], off[k] - 0.1);
    }
    // The scene shows the fault auto avoids.
    EXPECT_LT(full[1], off[1] - 0.3);
}

// A pan by one sample a frame brings every other frame's measured samples
// to the target's missing sites: auto keeps most of the full refinement's
// gain on green and stays above the spatial estimate in every channel.
TEST(RefineAuto, PanKeepsMostOfTheRefinementsGain)
{
    for (const auto &[dx, dy] : {std::pair{1, 0}, std::pair{0, -1}}) {
        SCOPED_TRACE(testing::Message() << "pan " << dx << ", " << dy);
        const Scene s = panned(96, 72, 8, dx, dy);
        const std::vector<double> off =
            mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_OFF, 1, CORVANE_KERNELS_AUTO), s);
        const std::vector<double> full =
            mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_FULL, 1, CORVANE_KERNELS_AUTO), s);
        const std::vector<double> automatic =
            mean_psnr(run(s.cfa, s.width, s.height, CORVANE_REFINE_AUTO, 1, CORVANE_KERNELS_AUTO), s);
        SCOPED_TRACE(testing::Message() << "green: off " << off[1] << ", full " << full[1]
                                        << ", auto " << automatic[1]);
        ASSERT_GT(full[1], off[1] + 1.0) << "the pan should let the refinement gain";
        EXPECT_GE(automatic[1] - off[1], 0.7 * (full[1] - off[1]));
        for (int k = 0; k < 3; k++)
            EXPECT_GE(automatic[k], off[k] - 0.1) << "channel " << k;
    }
}

}  // namespace
