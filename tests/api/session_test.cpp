// The public C API (include/corvane.h) as a client sees it: refused calls and
// what they leave behind, the course of frames through a session, and the
// bytes against the command line's for the same inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"
#include "corvane.h"
#include "imageio/pnm.h"

namespace {

using Frame = std::vector<std::uint8_t>;

struct SessionCloser {
    void operator()(corvane_session *s) const { corvane_close(s); }
};
using SessionPtr = std::unique_ptr<corvane_session, SessionCloser>;

corvane_options options_for(int width, int height, int threads = 1, int kernels = CORVANE_KERNELS_AUTO)
{
    corvane_options o;
    corvane_options_init(&o);
    o.width = width;
    o.height = height;
    o.threads = threads;
    o.kernels = kernels;
    return o;
}

SessionPtr open_session(const corvane_options &o)
{
    corvane_session *s = nullptr;
    const int status = corvane_open(&o, &s);
    EXPECT_EQ(status, CORVANE_OK) << corvane_strerror(status);
    return SessionPtr(s);
}

// CFA frames and their true RGB frames, packed rows.
struct Sequence {
    int width = 0, height = 0;
    std::vector<Frame> cfa, truth;

    std::size_t rgb_size() const { return (std::size_t)width * height * 3; }
};

// The top left width x height samples of the first `frames` frames: the
// mosaic's phase stays GRBG.
Sequence crop(const Sequence &s, int width, int height, int frames)
{
    Sequence c;
    c.width = width;
    c.height = height;
    for (int f = 0; f < frames; f++) {
        Frame cfa, truth;
        for (int r = 0; r < height; r++) {
            const auto row = s.cfa[f].begin() + (std::ptrdiff_t)r * s.width;
            cfa.insert(cfa.end(), row, row + width);
            const auto rgb = s.truth[f].begin() + (std::ptrdiff_t)r * s.width * 3;
            truth.insert(truth.end(), rgb, rgb + 3 * width);
        }
        c.cfa.push_back(std::move(cfa));
        c.truth.push_back(std::move(truth));
    }
    return c;
}

std::string numbered(const std::string &dir, const char *pattern, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, pattern, n);
    return dir + "/" + name;
}

// Frames 1 .. count of a numbered PNM pattern in `dir`, packed.
bool load_frames(const std::string &dir, const char *pattern, int channels, int width, int height, int count,
                 std::vector<Frame> *frames)
{
    frames->clear();
    for (int n = 1; n <= count; n++) {
        Frame f((std::size_t)width * height * channels);
        if (read_pnm(numbered(dir, pattern, n).c_str(), f.data(), channels, width, height).error !=
            PnmError::none)
            return false;
        frames->push_back(std::move(f));
    }
    return true;
}

// How the caller's buffers are laid out: bytes after each row's samples
// (push) or pixels (pull).
struct Layout {
    std::size_t push_pad = 0;
    std::size_t pull_pad = 0;
};

enum class Pulling {
    eager,  // every ready frame at once, as the command line does
    lazy,   // only when a push is refused for want of a pull
};

struct SessionRun {
    std::vector<Frame> frames;           // pulled, packed
    std::vector<int> pulled_after_push;  // frames out after each push (eager)
    std::vector<int> refused_pushes;     // pushes refused with CORVANE_E_ORDER (lazy)
};

constexpr std::uint8_t UNTOUCHED = 0xC3;

// Pulls one frame through a buffer of the layout's stride and checks that
// nothing outside the rows' pixels was written.  Returns corvane_pull's status.
int pull_one(corvane_session *s, int width, int height, const Layout &layout, SessionRun *run)
{
    const std::size_t row = (std::size_t)width * 3, stride = row + layout.pull_pad;
    Frame buffer(stride * height, UNTOUCHED);
    const int status = corvane_pull(s, buffer.data(), stride);
    if (status != 1)
        return status;
    Frame packed;
    bool padding_untouched = true;
    for (int r = 0; r < height; r++) {
        const std::uint8_t *p = buffer.data() + r * stride;
        packed.insert(packed.end(), p, p + row);
        for (std::size_t k = row; k < stride; k++)
            padding_untouched = padding_untouched && p[k] == UNTOUCHED;
    }
    EXPECT_TRUE(padding_untouched) << "pull wrote outside the pixels of a row";
    run->frames.push_back(std::move(packed));
    return status;
}

// Pushes the first `count` frames of `seq` into an open session and pulls
// every frame; each pushed row is followed by padding of changing bytes,
// which must never reach the output.
SessionRun feed(corvane_session *s, const Sequence &seq, int count, Layout layout = {},
                Pulling pulling = Pulling::eager)
{
    SessionRun run;
    const std::size_t stride = (std::size_t)seq.width + layout.push_pad;
    for (int f = 0; f < count; f++) {
        Frame buffer(stride * seq.height);
        for (std::size_t k = 0; k < buffer.size(); k++)
            buffer[k] = (std::uint8_t)(k * 7 + f * 13 + 1);
        for (int r = 0; r < seq.height; r++)
            std::copy_n(seq.cfa[f].begin() + (std::ptrdiff_t)r * seq.width, seq.width,
                        buffer.begin() + (std::ptrdiff_t)(r * stride));
        int status = corvane_push(s, buffer.data(), stride);
        if (pulling == Pulling::lazy && status == CORVANE_E_ORDER) {
            run.refused_pushes.push_back(f);
            EXPECT_EQ(corvane_push(s, buffer.data(), stride), CORVANE_E_ORDER) << "frame " << f;
            EXPECT_EQ(pull_one(s, seq.width, seq.height, layout, &run), 1) << "frame " << f;
            status = corvane_push(s, buffer.data(), stride);
        }
        EXPECT_EQ(status, CORVANE_OK) << "push of frame " << f << ": " << corvane_strerror(status);
        if (pulling == Pulling::eager) {
            while (pull_one(s, seq.width, seq.height, layout, &run) == 1) {
            }
            run.pulled_after_push.push_back((int)run.frames.size());
        }
    }
    EXPECT_EQ(corvane_finish(s), CORVANE_OK);
    while (pull_one(s, seq.width, seq.height, layout, &run) == 1) {
    }
    // Once every frame is out, a pull finds none, however often it asks.
    EXPECT_EQ(pull_one(s, seq.width, seq.height, layout, &run), 0);
    return run;
}

SessionRun run_session(const Sequence &seq, int count, const corvane_options &o, Layout layout = {},
                       Pulling pulling = Pulling::eager)
{
    SessionPtr s = open_session(o);
    if (!s)
        return {};
    return feed(s.get(), seq, count, layout, pulling);
}

// A sequence with true frames, and the command line's run over it (one
// thread, automatic kernels): its output frames and its report.
class SessionTest : public ::testing::Test {
protected:
    static constexpr int WIDTH = 64, HEIGHT = 48, FRAMES = 12;
    // A corner of the first frames, for the cases that need many sessions
    // or the slow kernel paths rather than the command line's bytes.
    static constexpr int SMALL_WIDTH = 40, SMALL_HEIGHT = 30, SMALL_FRAMES = 6;
    static inline std::string dir;
    static inline Sequence seq, small;
    static inline std::vector<Frame> tool_frames;
    static inline std::string tool_report;

    static void SetUpTestSuite()
    {
        dir = make_scratch_dir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(make_sequence(dir, WIDTH, HEIGHT, FRAMES));
        ToolRun r =
            run_tool(dir, {"cfa_%03d.pgm", "1", std::to_string(FRAMES), "out_%03d.ppm", "true_%03d.ppm"});
        ASSERT_EQ(r.status, 0) << r.output;
        tool_report = r.output;
        seq.width = WIDTH;
        seq.height = HEIGHT;
        ASSERT_TRUE(load_frames(dir, "cfa_%03d.pgm", 1, WIDTH, HEIGHT, FRAMES, &seq.cfa));
        ASSERT_TRUE(load_frames(dir, "true_%03d.ppm", 3, WIDTH, HEIGHT, FRAMES, &seq.truth));
        ASSERT_TRUE(load_frames(dir, "out_%03d.ppm", 3, WIDTH, HEIGHT, FRAMES, &tool_frames));
        small = crop(seq, SMALL_WIDTH, SMALL_HEIGHT, SMALL_FRAMES);
    }

    static void TearDownTestSuite() { remove_scratch_dir(dir); }

    void SetUp() override
    {
        ASSERT_EQ(tool_frames.size(), (std::size_t)FRAMES)
            << "the sequence or the command line's run is missing";
    }

    // Every frame of `s` refined by one thread.
    static std::vector<Frame> alone(const Sequence &s)
    {
        return run_session(s, (int)s.cfa.size(), options_for(s.width, s.height)).frames;
    }
};

std::vector<double> psnr_of(const Frame &rgb, const Frame &truth, int width, int height)
{
    double p[3] = {0, 0, 0};
    EXPECT_EQ(corvane_psnr(rgb.data(), (std::size_t)width * 3, truth.data(), (std::size_t)width * 3, width,
                           height, p),
              CORVANE_OK);
    return {p[0], p[1], p[2]};
}

// ---------------------------------------------------------------------------
// Refused calls

TEST(SessionOpen, RefusedOptionsLeaveNoSession)
{
    struct Case {
        const char *what;
        std::function<void(corvane_options &)> change;
    };
    const Case cases[] = {
        {"defaults: no size", [](corvane_options &o) { corvane_options_init(&o); }},
        {"2 x 2", [](corvane_options &o) { o.width = o.height = 2; }},
        {"3 x 2", [](corvane_options &o) { o.height = 2; }},
        {"2 x 3", [](corvane_options &o) { o.width = 2; }},
        {"negative width", [](corvane_options &o) { o.width = -64; }},
        // 70000 * 70000 wraps to a positive int of 605032704.
        {"70000 x 70000", [](corvane_options &o) { o.width = o.height = 70000; }},
        {"46341 x 46341, just past INT_MAX samples", [](corvane_options &o) { o.width = o.height = 46341; }},
        {"INT_MAX x 3", [](corvane_options &o) { o.width = INT_MAX; }},
        {"3 x INT_MAX", [](corvane_options &o) { o.height = INT_MAX; }},
        {"threads -1", [](corvane_options &o) { o.threads = -1; }},
        {"threads 1025", [](corvane_options &o) { o.threads = 1025; }},
        {"threads INT_MIN", [](corvane_options &o) { o.threads = INT_MIN; }},
        {"kernels -1", [](corvane_options &o) { o.kernels = -1; }},
        {"kernels 4", [](corvane_options &o) { o.kernels = CORVANE_KERNELS_AVX2 + 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        corvane_options o = options_for(3, 3);
        c.change(o);
        int stale = 0;
        corvane_session *s = reinterpret_cast<corvane_session *>(&stale);
        EXPECT_EQ(corvane_open(&o, &s), CORVANE_E_ARGUMENT);
        EXPECT_EQ(s, nullptr);
        corvane_close(s);
    }

    corvane_options o = options_for(8, 8);
    int stale = 0;
    corvane_session *s = reinterpret_cast<corvane_session *>(&stale);
    EXPECT_EQ(corvane_open(nullptr, &s), CORVANE_E_ARGUMENT);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(corvane_open(&o, nullptr), CORVANE_E_ARGUMENT);
    corvane_options_init(nullptr);
}

// Every kernel value opens where the processor has it and is refused with
// its own status where it does not.
TEST(SessionOpen, KernelPathsOpenWhereAvailable)
{
    EXPECT_EQ(corvane_kernels_available(CORVANE_KERNELS_AUTO), 1);
    EXPECT_EQ(corvane_kernels_available(CORVANE_KERNELS_PLAIN), 1);
    EXPECT_EQ(corvane_kernels_available(CORVANE_KERNELS_PORTABLE), 1);
    EXPECT_EQ(corvane_kernels_available(-1), 0);
    EXPECT_EQ(corvane_kernels_available(CORVANE_KERNELS_AVX2 + 1), 0);
    for (int k :
         {CORVANE_KERNELS_AUTO, CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE, CORVANE_KERNELS_AVX2}) {
        SCOPED_TRACE(k);
        corvane_options o = options_for(8, 8, 1, k);
        corvane_session *s = nullptr;
        EXPECT_EQ(corvane_open(&o, &s), corvane_kernels_available(k) ? CORVANE_OK : CORVANE_E_KERNELS);
        EXPECT_EQ(s != nullptr, corvane_kernels_available(k) == 1);
        corvane_close(s);
    }
}

// The smallest frame runs through, with one thread and with the most.
TEST(SessionOpen, SmallestFrameWithOneAndWithTheMostThreads)
{
    Sequence tiny;
    tiny.width = tiny.height = 3;
    for (int f = 0; f < 6; f++)
        tiny.cfa.push_back(Frame{10, 200, 30, 40, 50, 60, 70, 80, (std::uint8_t)(90 + f)});
    const std::vector<Frame> one = run_session(tiny, 6, options_for(3, 3)).frames;
    EXPECT_EQ(one.size(), 6u);

    corvane_options o = options_for(3, 3, 1024);
    corvane_session *s = nullptr;
    const int status = corvane_open(&o, &s);
    // 1024 is within range; a system may still refuse that many threads.
    ASSERT_TRUE(status == CORVANE_OK || status == CORVANE_E_THREADS) << corvane_strerror(status);
    SessionPtr most(s);
    if (status == CORVANE_OK) {
        EXPECT_EQ(feed(most.get(), tiny, 6).frames, one);
    }
}

TEST(SessionCalls, NullSessionIsRefused)
{
    std::uint8_t buffer[64] = {};
    EXPECT_EQ(corvane_push(nullptr, buffer, 8), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_pull(nullptr, buffer, 24), CORVANE_E_ARGUMENT);
    EXPECT_EQ(corvane_finish(nullptr), CORVANE_E_ARGUMENT);
    corvane_close(nullptr);
}

// A refused call leaves the session as it was: the frames pushed afterwards
// come out as from a session that never saw it.
TEST_F(SessionTest, RefusedCallsChangeNothing)
{
    const std::vector<Frame> expected = alone(small);
    constexpr std::size_t w = SMALL_WIDTH;
    struct Case {
        const char *what;
        std::function<int(corvane_session *, Frame &, Frame &)> call;
        int status;
    };
    const Case cases[] = {
        {"push of a null buffer",
         [](corvane_session *s, Frame &, Frame &) { return corvane_push(s, nullptr, w); },
         CORVANE_E_ARGUMENT},
        {"push stride width - 1",
         [](corvane_session *s, Frame &cfa, Frame &) { return corvane_push(s, cfa.data(), w - 1); },
         CORVANE_E_ARGUMENT},
        {"push stride 0",
         [](corvane_session *s, Frame &cfa, Frame &) { return corvane_push(s, cfa.data(), 0); },
         CORVANE_E_ARGUMENT},
        {"pull into a null buffer",
         [](corvane_session *s, Frame &, Frame &) { return corvane_pull(s, nullptr, 3 * w); },
         CORVANE_E_ARGUMENT},
        {"pull stride 3 x width - 1",
         [](corvane_session *s, Frame &, Frame &rgb) { return corvane_pull(s, rgb.data(), 3 * w - 1); },
         CORVANE_E_ARGUMENT},
        {"pull stride width",
         [](corvane_session *s, Frame &, Frame &rgb) { return corvane_pull(s, rgb.data(), w); },
         CORVANE_E_ARGUMENT},
        {"pull before any push",
         [](corvane_session *s, Frame &, Frame &rgb) { return corvane_pull(s, rgb.data(), 3 * w); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SessionPtr s = open_session(options_for(SMALL_WIDTH, SMALL_HEIGHT));
        ASSERT_TRUE(s);
        Frame cfa = small.cfa[0], rgb(small.rgb_size(), UNTOUCHED);
        EXPECT_EQ(c.call(s.get(), cfa, rgb), c.status);
        EXPECT_EQ(rgb, Frame(small.rgb_size(), UNTOUCHED));
        EXPECT_EQ(feed(s.get(), small, SMALL_FRAMES).frames, expected);
    }
}

// After finish nothing enters, finishing again changes nothing, and exactly
// the frames pushed before come out.
TEST_F(SessionTest, FinishEndsTheInput)
{
    const std::vector<Frame> expected = alone(small);
    for (int pulled_before_finish : {0, 2}) {
        SCOPED_TRACE(pulled_before_finish);
        SessionPtr s = open_session(options_for(SMALL_WIDTH, SMALL_HEIGHT));
        ASSERT_TRUE(s);
        SessionRun run;
        for (int f = 0; f < SMALL_FRAMES; f++)
            ASSERT_EQ(corvane_push(s.get(), small.cfa[f].data(), SMALL_WIDTH), CORVANE_OK);
        for (int k = 0; k < pulled_before_finish; k++)
            ASSERT_EQ(pull_one(s.get(), SMALL_WIDTH, SMALL_HEIGHT, {}, &run), 1);
        EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK);
        EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK);
        EXPECT_EQ(corvane_push(s.get(), small.cfa[0].data(), SMALL_WIDTH), CORVANE_E_ORDER);
        while (pull_one(s.get(), SMALL_WIDTH, SMALL_HEIGHT, {}, &run) == 1) {
        }
        EXPECT_EQ(run.frames, expected);
        EXPECT_EQ(corvane_finish(s.get()), CORVANE_OK);
        EXPECT_EQ(corvane_push(s.get(), small.cfa[0].data(), SMALL_WIDTH), CORVANE_E_ORDER);
        EXPECT_EQ(pull_one(s.get(), SMALL_WIDTH, SMALL_HEIGHT, {}, &run), 0);
    }

    // Finished before any push: nothing comes out, nothing goes in.
    SessionPtr empty = open_session(options_for(SMALL_WIDTH, SMALL_HEIGHT));
    ASSERT_TRUE(empty);
    EXPECT_EQ(corvane_finish(empty.get()), CORVANE_OK);
    Frame rgb(small.rgb_size());
    EXPECT_EQ(corvane_pull(empty.get(), rgb.data(), 3 * SMALL_WIDTH), 0);
    EXPECT_EQ(corvane_push(empty.get(), small.cfa[0].data(), SMALL_WIDTH), CORVANE_E_ORDER);
}

// Five ready frames fill the window: the next push is refused until one is
// pulled, and the refusal changes nothing.
TEST_F(SessionTest, PushThatWouldDropAnUnpulledFrameIsRefused)
{
    const SessionRun run = run_session(seq, FRAMES, options_for(WIDTH, HEIGHT), {}, Pulling::lazy);
    EXPECT_EQ(run.refused_pushes, (std::vector<int>{9, 10, 11}));
    EXPECT_EQ(run.frames, tool_frames);
}

TEST(SessionErrors, EveryStatusHasItsOwnOneLineText)
{
    const int statuses[] = {CORVANE_OK,        CORVANE_E_ARGUMENT, CORVANE_E_NOMEM,
                            CORVANE_E_THREADS, CORVANE_E_ORDER,    CORVANE_E_KERNELS,
                            CORVANE_E_DEPTH};
    std::set<std::string> texts;
    for (int status : statuses) {
        SCOPED_TRACE(status);
        const char *text = corvane_strerror(status);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text), "");
        EXPECT_EQ(std::string(text).find('\n'), std::string::npos);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(statuses));
    for (int unknown : {1, -7, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(unknown);
        const char *text = corvane_strerror(unknown);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(text), "");
        EXPECT_EQ(texts.count(text), 0u);
    }
}

TEST(SessionErrors, VersionIsTheHeadersNumbers)
{
    const std::string expected = std::to_string(CORVANE_VERSION_MAJOR) + "." +
                                 std::to_string(CORVANE_VERSION_MINOR) + "." +
                                 std::to_string(CORVANE_VERSION_PATCH);
    EXPECT_EQ(corvane_version(), expected);
    EXPECT_GE(corvane_cpu_count(), 1);
}

// ---------------------------------------------------------------------------
// Frames through a session

// Frame k is ready once four newer frames are in; after finish the rest come
// out; each frame once, in input order (it matches its own true frame best).
TEST_F(SessionTest, EveryFrameComesOutOnceInOrder)
{
    for (int count : {1, 2, 3, 12}) {
        SCOPED_TRACE(count);
        const SessionRun run = run_session(seq, count, options_for(WIDTH, HEIGHT));
        std::vector<int> ready;
        for (int pushed = 1; pushed <= count; pushed++)
            ready.push_back(pushed > 4 ? pushed - 4 : 0);
        EXPECT_EQ(run.pulled_after_push, ready);
        ASSERT_EQ(run.frames.size(), (std::size_t)count);
        for (int k = 0; k < count; k++) {
            int best = -1;
            double best_green = -1;
            for (int j = 0; j < FRAMES; j++) {
                const double green = psnr_of(run.frames[k], seq.truth[j], WIDTH, HEIGHT)[1];
                if (green > best_green) {
                    best_green = green;
                    best = j;
                }
            }
            EXPECT_EQ(best, k);
            EXPECT_GT(best_green, 30.0);
        }
    }
}

// Padding after each pushed row never reaches the output, padding after
// each pulled row is never written, and the bytes are the command line's.
TEST_F(SessionTest, StridesGiveTheCommandLinesBytes)
{
    const Layout layouts[] = {{0, 0}, {7, 0}, {0, 5}, {13, 3 * WIDTH + 1}};
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(testing::Message()
                     << "push padding " << layout.push_pad << ", pull padding " << layout.pull_pad);
        const SessionRun run = run_session(seq, FRAMES, options_for(WIDTH, HEIGHT), layout);
        ASSERT_EQ(run.frames.size(), tool_frames.size());
        for (int k = 0; k < FRAMES; k++)
            EXPECT_EQ(run.frames[k], tool_frames[k]) << "frame " << k + 1;
    }
}

// Every thread count gives the command line's bytes (one thread, automatic
// kernels); every kernel path the processor has, with one thread and with
// four, the plain path's bytes (on the small sequence: the plain and
// portable paths are slow).
TEST_F(SessionTest, ThreadsAndKernelPathsGiveTheSameBytes)
{
    for (int threads : {2, 4, 0}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_EQ(run_session(seq, FRAMES, options_for(WIDTH, HEIGHT, threads)).frames, tool_frames);
    }

    const std::vector<Frame> plain =
        run_session(small, SMALL_FRAMES, options_for(SMALL_WIDTH, SMALL_HEIGHT, 1, CORVANE_KERNELS_PLAIN))
            .frames;
    ASSERT_EQ(plain.size(), (std::size_t)SMALL_FRAMES);
    struct Case {
        int threads, kernels;
    };
    const Case cases[] = {
        {4, CORVANE_KERNELS_PLAIN}, {1, CORVANE_KERNELS_PORTABLE}, {4, CORVANE_KERNELS_PORTABLE},
        {1, CORVANE_KERNELS_AVX2},  {4, CORVANE_KERNELS_AVX2},     {1, CORVANE_KERNELS_AUTO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, kernels " << c.kernels);
        if (!corvane_kernels_available(c.kernels))
            continue;  // refused at open; SessionOpen covers that
        const corvane_options o = options_for(SMALL_WIDTH, SMALL_HEIGHT, c.threads, c.kernels);
        EXPECT_EQ(run_session(small, SMALL_FRAMES, o).frames, plain);
    }
}

// Frames of 2^17 samples and more are interleaved on the workers, smaller
// ones on the calling thread: both give one thread's bytes, with padding
// after the pulled rows.
TEST(SessionThreads, FramesInterleavedOnTheWorkersGiveOneThreadsBytes)
{
    const std::string dir = make_scratch_dir();
    ASSERT_FALSE(dir.empty());
    constexpr int width = 512, height = 256, frames = 3;
    Sequence seq;
    seq.width = width;
    seq.height = height;
    const bool made = make_sequence(dir, width, height, frames) &&
                      load_frames(dir, "cfa_%03d.pgm", 1, width, height, frames, &seq.cfa);
    remove_scratch_dir(dir);
    ASSERT_TRUE(made);
    const Layout padded{3, 5};
    const std::vector<Frame> one = run_session(seq, frames, options_for(width, height), padded).frames;
    ASSERT_EQ(one.size(), (std::size_t)frames);
    for (int threads : {2, 5}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        EXPECT_EQ(run_session(seq, frames, options_for(width, height, threads), padded).frames, one);
    }
}

// Sessions share nothing: two at once, each with workers of its own, give
// the bytes each gives alone.
TEST_F(SessionTest, TwoSessionsInTwoThreadsGiveTheirBytesAlone)
{
    Sequence reversed = seq;
    std::reverse(reversed.cfa.begin(), reversed.cfa.end());
    const corvane_options o = options_for(WIDTH, HEIGHT, 2);
    const std::vector<Frame> reversed_alone = run_session(reversed, FRAMES, o).frames;
    ASSERT_EQ(reversed_alone.size(), (std::size_t)FRAMES);
    ASSERT_NE(reversed_alone, tool_frames);

    std::vector<Frame> forward, backward;
    std::thread a([&] { forward = run_session(seq, FRAMES, o).frames; });
    std::thread b([&] { backward = run_session(reversed, FRAMES, o).frames; });
    a.join();
    b.join();
    EXPECT_EQ(forward, tool_frames);
    EXPECT_EQ(backward, reversed_alone);
}

// ---------------------------------------------------------------------------
// PSNR

// The tool's report lines (" The N th frame: PSNR_R = ..., PSNR_G = ...,
// PSNR_B = ..." and the means) hold corvane_psnr's values as "%3.3f" prints
// them.
TEST_F(SessionTest, PsnrIsWhatTheReportPrints)
{
    const std::regex frame_line(
        R"(The (\d+) th frame: PSNR_R = ([^,]+), PSNR_G = ([^,]+), PSNR_B = ([-+0-9a-z]+(?:\.[0-9]+)?))");
    const std::regex means_line(R"(The means: PSNR_R = ([^,]+), PSNR_G = ([^,]+), PSNR_B = (\S+))");
    auto printed = [](double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%3.3f", v);
        return std::string(text);
    };
    double sums[3] = {0, 0, 0};
    int n = 0;
    for (auto it = std::sregex_iterator(tool_report.begin(), tool_report.end(), frame_line);
         it != std::sregex_iterator(); ++it, ++n) {
        ASSERT_LT(n, FRAMES);
        const std::smatch &m = *it;
        EXPECT_EQ(m[1].str(), std::to_string(n + 1));
        const std::vector<double> p = psnr_of(tool_frames[n], seq.truth[n], WIDTH, HEIGHT);
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(printed(p[k]), m[k + 2].str()) << "frame " << n + 1 << ", channel " << k;
            sums[k] += p[k];
        }
    }
    EXPECT_EQ(n, FRAMES);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tool_report, m, means_line)) << tool_report;
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(printed(sums[k] / FRAMES), m[k + 1].str()) << "mean of channel " << k;

    // Rows apart by more than their pixels give the same values.
    const std::size_t row = 3 * WIDTH, stride = row + 9;
    Frame padded(stride * HEIGHT, 255), truth_padded(stride * HEIGHT, 0);
    for (int r = 0; r < HEIGHT; r++) {
        std::copy_n(tool_frames[0].begin() + (std::ptrdiff_t)(r * row), row,
                    padded.begin() + (std::ptrdiff_t)(r * stride));
        std::copy_n(seq.truth[0].begin() + (std::ptrdiff_t)(r * row), row,
                    truth_padded.begin() + (std::ptrdiff_t)(r * stride));
    }
    double p[3];
    ASSERT_EQ(corvane_psnr(padded.data(), stride, truth_padded.data(), stride, WIDTH, HEIGHT, p), CORVANE_OK);
    EXPECT_EQ(std::vector<double>(p, p + 3), psnr_of(tool_frames[0], seq.truth[0], WIDTH, HEIGHT));
}

TEST(SessionPsnr, RefusedArgumentsAndFramesWithoutAnInterior)
{
    constexpr int W = 16, H = 12;
    const Frame a(W * H * 3, 100), b(W * H * 3, 110);
    double p[3] = {1, 2, 3};
    struct Case {
        const char *what;
        const std::uint8_t *rgb, *truth;
        std::size_t stride, truth_stride;
        int width, height;
        double *psnr;
    };
    const Case refused[] = {
        {"null frame", nullptr, b.data(), 3 * W, 3 * W, W, H, p},
        {"null true frame", a.data(), nullptr, 3 * W, 3 * W, W, H, p},
        {"null result", a.data(), b.data(), 3 * W, 3 * W, W, H, nullptr},
        {"width 0", a.data(), b.data(), 3 * W, 3 * W, 0, H, p},
        {"height 0", a.data(), b.data(), 3 * W, 3 * W, W, 0, p},
        {"negative width", a.data(), b.data(), 3 * W, 3 * W, -W, H, p},
        {"short stride", a.data(), b.data(), 3 * W - 1, 3 * W, W, H, p},
        {"short true stride", a.data(), b.data(), 3 * W, 3 * W - 1, W, H, p},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(corvane_psnr(c.rgb, c.stride, c.truth, c.truth_stride, c.width, c.height, c.psnr),
                  CORVANE_E_ARGUMENT);
        EXPECT_EQ(std::vector<double>(p, p + 3), (std::vector<double>{1, 2, 3}));
    }

    // Without its 5-sample border a frame of 10 rows or columns holds nothing.
    struct Size {
        int width, height;
        bool measured;
    };
    const Size sizes[] = {{10, 12, false}, {16, 10, false}, {1, 1, false}, {11, 11, true}, {16, 12, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        ASSERT_EQ(corvane_psnr(a.data(), 3 * W, b.data(), 3 * W, s.width, s.height, p), CORVANE_OK);
        for (double v : p) {
            if (s.measured)
                EXPECT_NEAR(v, 10 * std::log10(65025.0 / 100.0), 1e-5);
            else
                EXPECT_TRUE(std::isnan(v)) << v;
        }
    }
}

}  // namespace
