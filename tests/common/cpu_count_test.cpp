// How many threads -j 0 takes: the process's CPU affinity and its control
// group's CPU quota.
#include <sched.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"
#include "common/workers.h"
#include "corvane.h"

namespace {

TEST(CpuCount, FollowsTheAffinityOfTheCallingThread)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // The mask may already be narrower than the machine, so the upper bound is the number of CPUs
    // set in it.
    const int allowed = CPU_COUNT(&saved);
    EXPECT_LE(available_cores(), allowed);
    int first = 0;
    // The lowest allowed CPU need not be 0; the loop ends because a successful sched_getaffinity
    // returns a mask with at least one CPU set.
    while (!CPU_ISSET(first, &saved))
        first++;
    // Two cores when there are, as a batch scheduler pins a job.
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    CPU_SET(first, &pinned);
    // Tracks how many CPUs are in the pinned mask: it stays 1 when only one is allowed, so the
    // test also holds on a single core.
    int want = 1;
    for (int cpu = first + 1; cpu < CPU_SETSIZE && want < 2; cpu++)
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &pinned);
            want++;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
    // Both counts are taken while pinned but compared only after the saved mask is back, so the
    // narrowed affinity does not carry over into later tests.
    const int pinned_count = available_cores();
    const int api_count = corvane_cpu_count();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    // A quota may lower it further, never raise it.
    EXPECT_GE(pinned_count, 1);
    EXPECT_LE(pinned_count, want);
    EXPECT_EQ(api_count, pinned_count);
}

// One row of the quota table; cores is the expected result, where 0 means that no limit was found.
struct QuotaCase {
    const char *name;
    const char *proc_cgroup;
    std::vector<std::pair<std::string, std::string>> files;  // path below the root, text
    int cores;
};

TEST(CpuCount, ReadsTheQuotaOfTheGroupAndItsParents)
{
    // Quota divided by period is rounded up: 150000/100000 gives 2 and 50000/100000 gives 1. With
    // nested groups the smallest limit wins, so 1 from a beats 4 from a/b.
    const QuotaCase cases[] = {
        {"v2 two cores", "0::/job\n", {{"job/cpu.max", "200000 100000\n"}}, 2},
        {"v2 rounded up", "0::/job\n", {{"job/cpu.max", "150000 100000\n"}}, 2},
        {"v2 no quota", "0::/job\n", {{"job/cpu.max", "max 100000\n"}}, 0},
        {"v2 parent smaller", "0::/a/b\n",
         {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}}, 1},
        {"v2 under unified", "0::/job\n", {{"unified/job/cpu.max", "300000 100000\n"}}, 3},
        {"v2 group not mounted here: the root's", "0::/elsewhere\n", {{"cpu.max", "250000 100000\n"}}, 3},
        {"v1 cpu,cpuacct", "4:cpu,cpuacct:/job\n",
         {{"cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"}, {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         1},
        {"v1 no quota", "1:cpu:/\n", {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}}, 0},
        {"v1 other controllers only", "4:memory:/job\n", {{"memory/job/cpu.cfs_quota_us", "100000\n"}}, 0},
        {"nothing readable", "0::/job\n", {}, 0},
        {"garbage", "no colons here\n::\n0::/x\n", {{"x/cpu.max", "lots 100000\n"}}, 0},
    };
    for (const QuotaCase &c : cases) {
        // A fresh root for each row keeps one row's files from being found by the next.
        const std::string root = make_scratch_dir();
        ASSERT_FALSE(root.empty());
        for (const auto &[path, text] : c.files) {
            // Opening a file for writing does not create its parent folders, so they come first.
            std::filesystem::create_directories(std::filesystem::path(root + "/" + path).parent_path());
            write_file(root + "/" + path, text);
        }
        EXPECT_EQ(cgroup_cpu_quota(c.proc_cgroup, root), c.cores) << c.name;
        remove_scratch_dir(root);
    }
}

}  // namespace
