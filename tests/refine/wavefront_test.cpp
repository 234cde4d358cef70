// The wavefront lets blocks of neighbouring block rows run at once.  That is
// only sound while no block touches a sample of the target plane that another
// block running beside it writes.  These tests measure what one block really
// touches of the target plane (reads and writes, with guard pages and with
// poisoned samples), hold that to READ_REACH and WRITE_REACH, enumerate every
// pair of blocks the schedule's rule lets run together on real frame sizes,
// and finally run the tool on recorded photographic sequences at several
// thread counts.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "refine/blocks.h"
#include "refine/kernels.h"
#include "refine/wavefront.h"

namespace fs = std::filesystem;

namespace {

const CandidateSites ALL_SITES[] = {CandidateSites::green, CandidateSites::red,
                                    CandidateSites::blue};

const char *sites_name(CandidateSites sites)
{
    return sites == CandidateSites::green ? "green" : sites == CandidateSites::red ? "red" : "blue";
}

std::vector<KernelTable<Plane>> available_kernels()
{
    std::vector<KernelTable<Plane>> tables;
    for (KernelPath path : {KernelPath::plain, KernelPath::baseline, KernelPath::avx2}) {
        KernelTable<Plane> t;
        if (init_kernels(&t, path))
            tables.push_back(t);
    }
    return tables;
}

// A textured scene that moves by a few samples from slot to slot, with some
// noise, so that searches find real matches in every slot and fusions change
// samples.
Plane scene_sample(int slot, int r, int c)
{
    const int x = c + 3 * slot, y = r + (slot * 5) % 7;
    const unsigned h = (unsigned)(x * 73856093u) ^ (unsigned)(y * 19349663u);
    const int v = 90 + 40 * (((x / 5) + (y / 4)) & 1) + (x * 7 + y * 3) % 50 + (int)(h % 9) +
                  (int)((unsigned)(slot * 2654435761u ^ (unsigned)(r * 31 + c)) % 3);
    return (Plane)(v > 255 ? 255 : v);
}

// Five searched slots of one colour, the target among them, as a window in
// the middle of a run holds them.
constexpr int SLOTS = 5;
constexpr int TARGET_SLOT = 2;

std::vector<std::vector<Plane>> scene_slots(int width, int height)
{
    std::vector<std::vector<Plane>> slots(SLOTS, std::vector<Plane>((size_t)width * height));
    for (int s = 0; s < SLOTS; s++)
        for (int r = 0; r < height; r++)
            for (int c = 0; c < width; c++)
                slots[s][(size_t)r * width + c] = scene_sample(s, r, c);
    return slots;
}

std::string block_name(CandidateSites sites, const KernelTable<Plane> &k, int width, int height, int r,
                       int c)
{
    return std::string(sites_name(sites)) + " " + kernel_path_name(k.path) + " " +
           std::to_string(width) + "x" + std::to_string(height) + " block (" + std::to_string(r) +
           ", " + std::to_string(c) + ")";
}

// Failures of a sweep, the first few spelled out.
struct Findings {
    int count = 0;
    std::string first;
    void add(const std::string &what)
    {
        if (count++ < 8)
            first += "  " + what + "\n";
    }
};

// ---------------------------------------------------------------------------
// Every access, by guard pages.
//
// A target plane two pages wide: every row then starts at the same offset in
// its page, so a page boundary falls at one chosen column of every row, and
// the page after it (or before it) can be made unreadable, or read-only, in
// all rows at once.  A page after column x of row y runs into row y + 1 no
// further than column x - 1 - page, and one before it back into row y - 1 no
// further left than x + page: far outside any block's reach, so one probe on
// each side covers every column of every row.
class WideTarget {
public:
    explicit WideTarget(int h) : page_((int)sysconf(_SC_PAGESIZE)), width_(2 * page_), height_(h)
    {
        // A page before the plane and room for a page after its last row.
        bytes_ = (size_t)width_ * height_ + 4 * (size_t)page_;
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        map_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(p);
    }
    ~WideTarget()
    {
        if (map_)
            munmap(map_, bytes_);
    }
    WideTarget(const WideTarget &) = delete;
    WideTarget &operator=(const WideTarget &) = delete;

    bool ready() const { return map_ != nullptr; }
    int width() const { return width_; }

    // The plane laid out so that column `boundary` of each row starts a page,
    // filled with `content`.
    Plane *place(const std::vector<Plane> &content, int boundary)
    {
        plane_ = map_ + page_ + (page_ - boundary % page_) % page_;
        std::memcpy(plane_, content.data(), content.size());
        return plane_;
    }
    // In every row, the page that starts at column `boundary` (`after`) or
    // ends just before it gets access `prot`.
    void guard(int boundary, bool after, int prot)
    {
        for (int y = 0; y < height_; y++)
            mprotect(plane_ + (size_t)y * width_ + boundary - (after ? 0 : page_), (size_t)page_,
                     prot);
    }
    // Every row outside first .. last gets access `prot` (the plane placed
    // with its rows starting pages).
    void guard_rows(int first, int last, int prot)
    {
        for (int y = 0; y < height_; y++)
            if (y < first || y > last)
                mprotect(plane_ + (size_t)y * width_, (size_t)width_, prot);
    }
    void unguard() { mprotect(map_, bytes_, PROT_READ | PROT_WRITE); }
    // Row and column of an address, counted from the plane's first sample.
    void locate(const void *address, int *row, int *column) const
    {
        const long d = (long)(static_cast<const std::uint8_t *>(address) - plane_);
        *row = (int)(d >= 0 ? d / width_ : -((-d + width_ - 1) / width_));
        *column = (int)(d - (long)*row * width_);
    }

private:
    int page_, width_, height_;
    std::uint8_t *map_ = nullptr;
    size_t bytes_ = 0;
    Plane *plane_ = nullptr;
};

sigjmp_buf probe_exit;
void *volatile fault_address;

void on_fault(int, siginfo_t *info, void *)
{
    fault_address = info->si_addr;
    siglongjmp(probe_exit, 1);
}

// Runs the block with its target guarded; true, and the access's address in
// `fault_address`, when it touched a guarded page.
bool block_faults(const Channel<Plane> &ch, int r, int c)
{
    struct sigaction action, saved;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &saved);
    bool faulted = false;
    if (sigsetjmp(probe_exit, 1) == 0)
        refine_block(ch, r, c);
    else
        faulted = true;
    sigaction(SIGSEGV, &saved, nullptr);
    return faulted;
}

// The references a probe visits in one pass: the first five blocks of the
// first, a middle and the last row, one in the middle, and the last five.
std::vector<std::pair<int, int>> probed_blocks(const Pass &pass, int width, int height)
{
    std::vector<int> rows = {pass.start_row, pass.start_row + 3 * BLOCK_STEP};
    int last_row = pass.start_row;
    while (last_row + BLOCK_STEP < height - 3)
        last_row += BLOCK_STEP;
    rows.push_back(last_row);
    const int n = blocks_in_row(pass.start_column, width);
    std::vector<int> indices = {0, 1, 2, 3, 4, n / 2, n - 5, n - 4, n - 3, n - 2, n - 1};
    std::vector<std::pair<int, int>> blocks;
    for (int r : rows)
        for (int k : indices)
            blocks.emplace_back(r, pass.start_column + k * BLOCK_STEP);
    return blocks;
}

// No block reads a sample of the target plane more than READ_REACH columns
// from its reference, nor writes one more than WRITE_REACH away: not even a
// vector load whose extra lanes are ignored, nor a write of an unchanged
// value, since another block may be writing there at that moment.  On planes
// two pages wide, every kernel path, blocks by both borders and inside.
TEST(WavefrontFootprint, BlocksTouchTheTargetOnlyWithinTheReach)
{
    const int height = 48;
    WideTarget target(height);
    ASSERT_TRUE(target.ready());
    const int width = target.width();
    std::vector<std::vector<Plane>> slots = scene_slots(width, height);

    struct Probe {
        const char *what;
        int reach;
        bool after;
        int prot;
    };
    const Probe probes[] = {{"read", READ_REACH, true, PROT_NONE},
                            {"read", READ_REACH, false, PROT_NONE},
                            {"wrote", WRITE_REACH, true, PROT_READ},
                            {"wrote", WRITE_REACH, false, PROT_READ}};
    Findings findings;
    int probed = 0;
    for (const KernelTable<Plane> &kernels : available_kernels())
        for (CandidateSites sites : ALL_SITES) {
            Plane *planes[SLOTS];
            for (int s = 0; s < SLOTS; s++)
                planes[s] = slots[s].data();
            Channel<Plane> ch{BlockSearch<Plane>{planes, 0, SLOTS, nullptr, width, height, sites}, nullptr, &kernels, nullptr};
            const PassList list = passes_of(sites);
            for (int p = 0; p < list.count; p++)
                for (auto [r, c] : probed_blocks(list.passes[p], width, height))
                    for (const Probe &probe : probes) {
                        // The first column beyond the reach on the probe's
                        // side, or the row's end.
                        const int boundary = probe.after ? std::min(c + probe.reach + 1, width)
                                                         : std::max(c - probe.reach, 0);
                        Plane *plane = target.place(slots[TARGET_SLOT], boundary);
                        planes[TARGET_SLOT] = plane;
                        ch.target = plane;
                        ch.search.reference = plane;
                        target.guard(boundary, probe.after, probe.prot);
                        const bool faulted = block_faults(ch, r, c);
                        target.unguard();
                        probed++;
                        if (faulted) {
                            int row, column;
                            target.locate(fault_address, &row, &column);
                            findings.add(block_name(sites, kernels, width, height, r, c) + " " +
                                         probe.what + " row " + std::to_string(row) + ", column " +
                                         std::to_string(column) + " (reach " +
                                         std::to_string(probe.reach) + ")");
                        }
                    }
        }
    EXPECT_GT(probed, 0);
    EXPECT_EQ(findings.count, 0) << findings.count
                                 << " probes touched the target beyond the reach, among them:\n"
                                 << findings.first;
}

// The same in rows: no block reads a row more than BLOCK_READ_ROWS from its
// reference, nor writes one more than BLOCK_WRITE_ROWS away, which is what
// red and blue's wait for the re-estimate of the rows they read rests on.
TEST(WavefrontFootprint, BlocksTouchTheTargetOnlyWithinTheRowReach)
{
    const int height = 64;
    WideTarget target(height);
    ASSERT_TRUE(target.ready());
    const int width = target.width();
    std::vector<std::vector<Plane>> slots = scene_slots(width, height);
    struct Probe {
        const char *what;
        int reach;
        int prot;
    };
    const Probe probes[] = {{"read", BLOCK_READ_ROWS, PROT_NONE}, {"wrote", BLOCK_WRITE_ROWS, PROT_READ}};
    Findings findings;
    int probed = 0;
    for (const KernelTable<Plane> &kernels : available_kernels())
        for (CandidateSites sites : ALL_SITES) {
            Plane *planes[SLOTS];
            for (int s = 0; s < SLOTS; s++)
                planes[s] = slots[s].data();
            Plane *plane = target.place(slots[TARGET_SLOT], 0);
            planes[TARGET_SLOT] = plane;
            const Channel<Plane> ch{BlockSearch<Plane>{planes, 0, SLOTS, plane, width, height, sites}, plane, &kernels, nullptr};
            const PassList list = passes_of(sites);
            for (int p = 0; p < list.count; p++)
                for (int r = list.passes[p].start_row; r < height - 3; r += BLOCK_STEP)
                    for (int c : {list.passes[p].start_column, list.passes[p].start_column + 60 * BLOCK_STEP})
                        for (const Probe &probe : probes) {
                            // Each probe starts from the same target.
                            target.place(slots[TARGET_SLOT], 0);
                            target.guard_rows(r - probe.reach, r + probe.reach, probe.prot);
                            const bool faulted = block_faults(ch, r, c);
                            target.unguard();
                            probed++;
                            if (faulted) {
                                int row, column;
                                target.locate(fault_address, &row, &column);
                                findings.add(block_name(sites, kernels, width, height, r, c) + " " +
                                             probe.what + " row " + std::to_string(row) + " (reach " +
                                             std::to_string(probe.reach) + " rows)");
                            }
                        }
        }
    EXPECT_GT(probed, 0);
    EXPECT_EQ(findings.count, 0) << findings.count
                                 << " probes touched rows of the target beyond the reach, among them:\n"
                                 << findings.first;
}

// ---------------------------------------------------------------------------
// The samples that decide a block's output, on real frame sizes.
//
// Along the plain visiting order, each block runs once on the target as the
// scan leaves it and once with every sample more than READ_REACH columns away
// changed: what it writes must be the same, the changed samples must stay as
// they are, and every sample it changes lies within WRITE_REACH columns.  The
// same in rows, with BLOCK_READ_ROWS and BLOCK_WRITE_ROWS, on which red and
// blue's wait for the re-estimate rests.  Narrow frames take the mirrored
// paths that wide ones never reach.
TEST(WavefrontFootprint, OnlySamplesWithinTheReachDecideABlock)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{23, 19}, {44, 38}, {64, 30}, {97, 61}};
    Findings findings;
    int changed_blocks = 0;
    for (const Size &size : sizes) {
        const int width = size.width, height = size.height;
        std::vector<std::vector<Plane>> slots = scene_slots(width, height);
        for (const KernelTable<Plane> &kernels : available_kernels())
            for (CandidateSites sites : ALL_SITES)
                for (bool by_rows : {false, true}) {
                    std::vector<Plane> state = slots[TARGET_SLOT], poisoned;
                    Plane *planes[SLOTS];
                    for (int s = 0; s < SLOTS; s++)
                        planes[s] = slots[s].data();
                    std::mt19937 rng(1234u + (unsigned)width);
                    const PassList list = passes_of(sites);
                    for (int p = 0; p < list.count; p++)
                        for (int r = list.passes[p].start_row; r < height - 3; r += BLOCK_STEP)
                            for (int c = list.passes[p].start_column; c < width - 3; c += BLOCK_STEP) {
                                // How far (y, x) lies from the reference along the axis.
                                const auto apart = [&](int y, int x) {
                                    return by_rows ? std::abs(y - r) : std::abs(x - c);
                                };
                                const int read_reach = by_rows ? BLOCK_READ_ROWS : READ_REACH;
                                const int write_reach = by_rows ? BLOCK_WRITE_ROWS : WRITE_REACH;
                                const std::vector<Plane> before = state;
                                poisoned = state;
                                for (int y = 0; y < height; y++)
                                    for (int x = 0; x < width; x++)
                                        if (apart(y, x) > read_reach)
                                            poisoned[(size_t)y * width + x] ^= (Plane)(1 + rng() % 255);
                                const std::vector<Plane> poisoned_before = poisoned;

                                for (std::vector<Plane> *t : {&poisoned, &state}) {
                                    planes[TARGET_SLOT] = t->data();
                                    refine_block(Channel<Plane>{BlockSearch<Plane>{planes, 0, SLOTS, t->data(), width, height, sites}, t->data(), &kernels, nullptr},
                                                 r, c);
                                }

                                auto add = [&](const std::string &what, int y, int x) {
                                    findings.add(block_name(sites, kernels, width, height, r, c) +
                                                 (by_rows ? " (rows) " : " ") + what + " at row " +
                                                 std::to_string(y) + ", column " + std::to_string(x));
                                };
                                bool changed = false;
                                for (int y = 0; y < height; y++)
                                    for (int x = 0; x < width; x++) {
                                        const size_t at = (size_t)y * width + x;
                                        if (state[at] != before[at]) {
                                            changed = true;
                                            if (apart(y, x) > write_reach)
                                                add("wrote", y, x);
                                        }
                                        if (apart(y, x) > read_reach) {
                                            if (poisoned[at] != poisoned_before[at])
                                                add("wrote a far sample", y, x);
                                        } else if (poisoned[at] != state[at]) {
                                            add("depends on far samples: it wrote " +
                                                    std::to_string(poisoned[at]) + " instead of " +
                                                    std::to_string(state[at]),
                                                y, x);
                                        }
                                    }
                                changed_blocks += changed;
                            }
                }
    }
    // The scene must make blocks write something, or nothing is shown.
    EXPECT_GT(changed_blocks, 1000);
    EXPECT_EQ(findings.count, 0) << findings.count << " findings, among them:\n" << findings.first;
}

// ---------------------------------------------------------------------------
// What the schedule lets run together.
//
// Within a colour, block k of a row runs after block k - 1 of it, one block of
// a row at a time, and only once block_may_start allows it against the row
// before.  Two blocks may then be in flight at once, or the later one in
// visiting order may run before the earlier one, exactly when some state of
// the rows' progress allows both: with block j of row u running, row u - 1 has
// finished at least the fewest blocks block_may_start asks for, the row before
// that at least what the last block started in row u - 1 asked for, and so
// on; in each row t above, every block from that count on may be running
// while rows above t have gone as far as they like.

// The fewest blocks the row before must have finished for block `next` to
// start; -1 if even all of them are not enough.
int blocks_needed(int next, int before_blocks, int lag)
{
    for (int done = 0; done <= before_blocks; done++)
        if (block_may_start(next, done, before_blocks, lag))
            return done;
    return -1;
}

// Blocks whose footprints meet: one writes where the other reads or writes.
// By columns alone, whatever their rows, as the schedule keeps blocks apart.
bool footprints_meet(int column_a, int column_b)
{
    const int apart = std::abs(column_a - column_b);
    return apart <= WRITE_REACH + READ_REACH || apart <= 2 * WRITE_REACH;
}

// Adds every pair of blocks of one colour on one frame size that may run
// together under `lag` and whose footprints meet.
void find_meeting_blocks(int width, int height, CandidateSites sites, int lag, Findings &found)
{
    const PassList list = passes_of(sites);
    std::vector<BlockRow> rows((size_t)max_block_rows(height));
    const int n = list_block_rows(list.passes, list.count, width, height, rows.data());
    const std::string frame = std::string(sites_name(sites)) + " " + std::to_string(width) + "x" +
                              std::to_string(height) + ", lag " + std::to_string(lag) + ": ";
    auto block = [&](int t, int k) {
        return "block " + std::to_string(k) + " of row " + std::to_string(t) + " (" +
               std::to_string(rows[t].row) + ", " +
               std::to_string(rows[t].column + k * BLOCK_STEP) + ")";
    };
    for (int u = 1; u < n; u++)
        for (int j = 0; j < rows[u].blocks; j++) {
            const int column = rows[u].column + j * BLOCK_STEP;
            int need = blocks_needed(j, rows[u - 1].blocks, lag);
            if (need < 0) {
                found.add(frame + block(u, j) + " can never start");
                continue;
            }
            for (int t = u - 1; t >= 0; t--) {
                // Blocks need .. blocks - 1 of row t may be running; only those
                // near `column` can meet it.
                const int reach = READ_REACH + WRITE_REACH;
                const int near = (column - rows[t].column) / BLOCK_STEP;
                const int low = std::max(need, near - reach / BLOCK_STEP - 2);
                const int high = std::min(rows[t].blocks - 1, near + reach / BLOCK_STEP + 2);
                for (int k = low; k <= high; k++)
                    if (footprints_meet(column, rows[t].column + k * BLOCK_STEP))
                        found.add(frame + block(u, j) + " may run beside " + block(t, k));
                if (t == 0)
                    break;
                // Row t started block need - 1 once row t - 1 allowed it.
                need = need > 0 ? blocks_needed(need - 1, rows[t - 1].blocks, lag) : 0;
                if (need < 0) {
                    found.add(frame + block(t, 0) + " can never start");
                    break;
                }
            }
        }
}

struct FrameSize {
    int width, height;
};

// Widths of every remainder by the block step, frames with one or two block
// rows per pass (where most rows follow a row of another pass, shifted by a
// column), frames narrower than the lag and the photographic sizes.
const FrameSize SCHEDULE_SIZES[] = {
    {6, 6},   {13, 11}, {31, 17}, {40, 8},   {47, 9},    {53, 14},   {44, 38},  {64, 48},
    {65, 20}, {75, 25}, {97, 61}, {100, 30}, {161, 121}, {200, 150}, {402, 33},
};

TEST(WavefrontSchedule, BlocksThatMayRunTogetherStayOutOfEachOthersReach)
{
    Findings found;
    for (const FrameSize &size : SCHEDULE_SIZES)
        for (CandidateSites sites : ALL_SITES)
            find_meeting_blocks(size.width, size.height, sites, LAG, found);
    EXPECT_EQ(found.count, 0) << found.count << " pairs, among them:\n" << found.first;
}

// The check itself: reads reach 22 columns and writes 2, and a lag of four
// blocks keeps neighbouring rows' blocks only 24 columns apart (23 across a
// pass that starts one column further right), so shorter lags must be caught.
TEST(WavefrontSchedule, ShorterLagsLetBlocksMeet)
{
    for (int lag : {3, 4}) {
        Findings found;
        for (const FrameSize &size : SCHEDULE_SIZES)
            for (CandidateSites sites : ALL_SITES)
                find_meeting_blocks(size.width, size.height, sites, lag, found);
        EXPECT_GT(found.count, 0) << "lag " << lag;
    }
}

// ---------------------------------------------------------------------------
// The whole tool on recorded photographic sequences, whose near-ties make a
// race show in the bytes now and then: every thread count gives the recorded
// standard output and frames.  Each threaded count runs three times.
class WavefrontRuns : public ScratchTest {};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(WavefrontRuns, PhotographicSequencesGiveTheRecordedBytesForEveryThreadCount)
{
    const char *cases[] = {"full-photo-44x38-noise", "full-photo-64x48-drift",
                           "full-photo-97x61-roll"};
    int run_number = 0;
    for (const char *name : cases) {
        const std::string recorded = std::string(CORVANE_FIXTURES) + "/runs/" + name;
        const std::vector<std::string> case_args = lines_of(read_file(recorded + "/args"));
        ASSERT_FALSE(case_args.empty()) << recorded;
        const std::string want_output = mask_time(read_file(recorded + "/stdout"));
        const int want_status = std::atoi(read_file(recorded + "/status").c_str());
        const std::vector<std::string> frames = names_in(recorded + "/expected");
        ASSERT_FALSE(frames.empty()) << name;
        for (int threads : {1, 4, 8, 15})
            for (int repeat = 0; repeat < (threads == 1 ? 1 : 3); repeat++) {
                const std::string label = std::string(name) + ", -j " + std::to_string(threads);
                const std::string work = path("run" + std::to_string(run_number++));
                fs::create_directories(work + "/out");
                fs::create_directory_symlink(recorded + "/in", work + "/in");
                std::vector<std::string> args = {"-j", std::to_string(threads)};
                args.insert(args.end(), case_args.begin(), case_args.end());
                const ToolRun r = run_tool(work, args);
                EXPECT_EQ(r.status, want_status) << label;
                EXPECT_EQ(mask_time(r.output), want_output) << label;
                EXPECT_EQ(names_in(work + "/out"), frames) << label;
                for (const std::string &frame : frames)
                    EXPECT_TRUE(read_file(work + "/out/" + frame) ==
                                read_file(recorded + "/expected/" + frame))
                        << label << ": " << frame << " differs";
            }
    }
}

}  // namespace
