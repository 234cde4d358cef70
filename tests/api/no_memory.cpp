// The library when memory runs out, through the public API.  This binary
// replaces operator new with one that can be made to refuse: a session
// allocates everything it uses when it opens, so that once it is open every
// push, pull and finish runs as with memory to spare, on one thread or
// several, at 8 and 16 bits; an open that runs out of memory anywhere
// returns a status.  No call lets an exception out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "corvane.h"
#include "tools/scene.h"

namespace {

// -1: every allocation is served; n >= 0: n more are, then none.
std::atomic<long> allowed{-1};
std::atomic<long> refused{0};

bool may_allocate()
{
    long left = allowed.load();
    while (left >= 0) {
        if (left == 0) {
            refused++;
            return false;
        }
        if (allowed.compare_exchange_weak(left, left - 1))
            return true;
    }
    return true;
}

void *allocate(std::size_t size)
{
    void *p = may_allocate() ? std::malloc(size ? size : 1) : nullptr;
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *allocate_aligned(std::size_t size, std::align_val_t align)
{
    const std::size_t a = (std::size_t)align;
    void *p = may_allocate() ? std::aligned_alloc(a, (size + a - 1) / a * a) : nullptr;
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}
void *operator new(std::size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void *operator new[](std::size_t size, std::align_val_t align)
{
    return allocate_aligned(size, align);
}
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &) noexcept
{
    try {
        return allocate_aligned(size, align);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &tag) noexcept
{
    return operator new(size, align, tag);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace {

// Allocation refused from here on, served again when it ends.
struct NoMemory {
    explicit NoMemory(long served = 0) { allowed = served; }
    ~NoMemory() { allowed = -1; }
};

constexpr int WIDTH = 48, HEIGHT = 40, FRAMES = 12;
constexpr int MAX_CALLS = 64;

corvane_options options_of(int max_value, int threads, int kernels)
{
    corvane_options o;
    corvane_options_init(&o);
    o.width = WIDTH;
    o.height = HEIGHT;
    o.max_value = max_value;
    o.threads = threads;
    o.kernels = kernels;
    return o;
}

// The mosaics of a moving scene, at max_value (8 bits at 255, 16 otherwise).
std::vector<std::vector<std::uint16_t>> scene_mosaics(int max_value)
{
    std::vector<std::vector<std::uint16_t>> frames;
    std::vector<std::uint8_t> mosaic((std::size_t)WIDTH * HEIGHT);
    for (int f = 0; f < FRAMES; f++) {
        render_scene_frame(f, WIDTH, HEIGHT, 9, 6, nullptr, mosaic.data());
        std::vector<std::uint16_t> wide;
        for (std::size_t i = 0; i < mosaic.size(); i++)
            wide.push_back((std::uint16_t)std::min<long>(
                max_value, (mosaic[i] * max_value + (long)(i % 7) * (max_value / 255)) / 255));
        frames.push_back(std::move(wide));
    }
    return frames;
}

// What a session gave: every call's status in order, and the pulled frames.
// Room for everything is made before the session is driven, so that driving
// it allocates nothing here.
struct Record {
    int statuses[MAX_CALLS];
    int calls = 0;
    std::vector<std::uint8_t> pulled;  // frame after frame, 8- or 16-bit samples
    int frames = 0;
    Record() : pulled((std::size_t)(FRAMES + 1) * WIDTH * HEIGHT * 6) {}
};

// Pushes every frame (pulling what is ready after each), finishes, pulls the
// rest, then pushes once more and pulls once more, through the 8-bit calls
// at max_value 255 and the 16-bit ones otherwise.
void drive(corvane_session *s, bool wide, const std::vector<std::vector<std::uint8_t>> &cfa8,
           const std::vector<std::vector<std::uint16_t>> &cfa16, Record &r)
{
    const std::size_t frame_bytes = (std::size_t)WIDTH * HEIGHT * (wide ? 6 : 3);
    auto note = [&](int status) {
        if (r.calls < MAX_CALLS)
            r.statuses[r.calls++] = status;
        return status;
    };
    auto push = [&](int f) {
        return note(wide ? corvane_push16(s, cfa16[(std::size_t)f].data(), WIDTH * 2)
                         : corvane_push(s, cfa8[(std::size_t)f].data(), WIDTH));
    };
    auto pull_all = [&] {
        while (r.frames <= FRAMES) {
            std::uint8_t *out = r.pulled.data() + (std::size_t)r.frames * frame_bytes;
            const int status =
                note(wide ? corvane_pull16(s, reinterpret_cast<std::uint16_t *>(out), WIDTH * 6)
                          : corvane_pull(s, out, WIDTH * 3));
            if (status != 1)
                return;
            r.frames++;
        }
    };
    for (int f = 0; f < FRAMES; f++) {
        push(f);
        pull_all();
    }
    note(corvane_finish(s));
    pull_all();
    push(0);
    pull_all();
}

std::string statuses_of(const Record &r)
{
    std::string text;
    for (int k = 0; k < r.calls; k++)
        text += std::to_string(r.statuses[k]) + " ";
    return text;
}

std::vector<int> available_kernels()
{
    std::vector<int> kernels;
    for (int k : {CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE, CORVANE_KERNELS_AVX2})
        if (corvane_kernels_available(k))
            kernels.push_back(k);
    return kernels;
}

}  // namespace

// Every kernel path, 8 bits and 16 (12 and 16 bits: with and without the
// coarse search's twins), refined or not, on 1 and 4 threads: with no
// allocation served after the open, the session gives the statuses and
// bytes it gives with memory, and asks for none.
TEST(SessionNoMemory, PushPullAndFinishNeedNoMemoryAfterOpen)
{
    for (int max_value : {255, 4095, 65535}) {
        const auto cfa16 = scene_mosaics(max_value);
        std::vector<std::vector<std::uint8_t>> cfa8;
        for (const auto &f : cfa16)
            cfa8.emplace_back(f.begin(), f.end());
        const bool wide = max_value != 255;
        for (int kernels : available_kernels())
            for (int refine : {1, 0})
                for (int threads : {1, 4}) {
                    const std::string name = "max_value " + std::to_string(max_value) + ", kernels " +
                                             std::to_string(kernels) + ", refine " +
                                             std::to_string(refine) + ", threads " +
                                             std::to_string(threads);
                    corvane_options o = options_of(max_value, threads, kernels);
                    o.refine = refine;
                    Record want, got;
                    corvane_session *s = nullptr;
                    ASSERT_EQ(corvane_open(&o, &s), CORVANE_OK) << name;
                    drive(s, wide, cfa8, cfa16, want);
                    corvane_close(s);
                    ASSERT_EQ(corvane_open(&o, &s), CORVANE_OK) << name;
                    refused = 0;
                    {
                        NoMemory none;
                        drive(s, wide, cfa8, cfa16, got);
                    }
                    corvane_close(s);
                    EXPECT_EQ(refused.load(), 0) << name << ": allocations asked for after the open";
                    ASSERT_EQ(want.frames, FRAMES) << name;
                    EXPECT_EQ(statuses_of(got), statuses_of(want)) << name;
                    EXPECT_EQ(got.frames, want.frames) << name;
                    EXPECT_TRUE(got.pulled == want.pulled) << name;
                }
    }
}

// Memory that ends at any point of an open (the first allocation, the
// second, and so on until one is enough): a status and no session each
// time, whichever allocation was refused, for every core (threads 0) too.
TEST(SessionNoMemory, OpenThatRunsOutReturnsAStatus)
{
    for (int max_value : {255, 65535})
        for (int threads : {1, 4, 0}) {
            const corvane_options o = options_of(max_value, threads, CORVANE_KERNELS_AUTO);
            const std::string name =
                "max_value " + std::to_string(max_value) + ", threads " + std::to_string(threads);
            int refusals = 0;
            for (long served = 0;; served++) {
                ASSERT_LT(served, 10000) << name;
                corvane_session *s = reinterpret_cast<corvane_session *>(1);
                int status;
                {
                    NoMemory some(served);
                    status = corvane_open(&o, &s);
                }
                if (status == CORVANE_OK) {
                    ASSERT_NE(s, nullptr) << name;
                    corvane_close(s);
                    break;
                }
                refusals++;
                EXPECT_TRUE(status == CORVANE_E_NOMEM || status == CORVANE_E_THREADS)
                    << name << ", " << served << " served: " << status;
                EXPECT_EQ(s, nullptr) << name << ", " << served << " served";
            }
            EXPECT_GT(refusals, 0) << name;
        }
    int cores;
    {
        NoMemory none;
        cores = corvane_cpu_count();
    }
    EXPECT_GE(cores, 1);
}
