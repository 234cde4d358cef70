/*
 * Keeps a fixed set of threads waiting on one mutex-guarded job slot, and works out how many
 * threads are worth starting. A caller fills the slot and raises the job number; each thread
 * compares that number with the last one it saw, runs the task, and counts itself out so the
 * caller can return. The core count combines the affinity mask with the smallest CPU quota found
 * by walking the control group's directories upwards. Starting must come before running, and
 * stopping is done between jobs.
 */
#include "common/workers.h"

#include <sched.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <system_error>

namespace {

void worker_loop(Workers *workers, int worker)
{
    // Matches the initial job number, so a thread that first gets the lock after job 1 was posted
    // still sees 1 != 0 and runs it.
    unsigned long long seen = 0;
    for (;;) {
        WorkerTask task;
        void *context;
        {
            std::unique_lock<std::mutex> hold(workers->lock);
            workers->wake.wait(hold, [&] { return workers->stopping || workers->job != seen; });
            if (workers->stopping)
                return;
            seen = workers->job;
            task = workers->task;
            context = workers->context;
        }
        // Runs with the lock released; otherwise the workers would take turns instead of running
        // in parallel.
        task(context, worker);
        std::lock_guard<std::mutex> hold(workers->lock);
        if (--workers->running == 0)
            workers->idle.notify_one();
    }
}

}  // namespace

namespace {

// The whole file, or "" when it cannot be read.
std::string file_text(const std::string &name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    // Reading through rdbuf leaves the state of `in` alone, so this tests whether the file opened.
    return in ? text.str() : std::string();
}

// Cores a quota of `quota` per `period` microseconds gives, rounded up; 0
// for none (a quota of "max" or -1).
int quota_cores(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    // 150000 per 100000 gives 249999 / 100000 = 2 cores.
    const long long cores = (quota + period - 1) / period;
    return cores > INT_MAX ? INT_MAX : (int)cores;
}

int quota_of_v2(const std::string &dir)
{
    std::istringstream in(file_text(dir + "/cpu.max"));
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max")
        return 0;
    char *end;
    const long long q = std::strtoll(quota.c_str(), &end, 10);
    // Text left over after the digits means the quota is not a plain number, which counts as none.
    return *end == '\0' ? quota_cores(q, period) : 0;
}

int quota_of_v1(const std::string &dir)
{
    long long quota = 0, period = 0;
    std::istringstream q(file_text(dir + "/cpu.cfs_quota_us"));
    std::istringstream p(file_text(dir + "/cpu.cfs_period_us"));
    // A missing file reads as "", so the extraction fails and the group counts as having no quota.
    if (!(q >> quota) || !(p >> period))
        return 0;
    return quota_cores(quota, period);
}

// The smallest quota along `path` and its parents below `mount`.
int smallest_quota(const std::string &mount, std::string path, int (*quota_of)(const std::string &))
{
    int smallest = 0;
    // "/a/b" is tried as "/a/b", "/a" and "", the last being the mount itself.
    for (;;) {
        const int q = quota_of(mount + path);
        if (q > 0 && (smallest == 0 || q < smallest))
            smallest = q;
        if (path.empty() || path == "/")
            return smallest;
        const std::size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

// Whether the comma-separated controller list names the cpu controller.
bool names_cpu(const std::string &controllers)
{
    std::istringstream in(controllers);
    std::string name;
    while (std::getline(in, name, ','))
        if (name == "cpu")
            return true;
    return false;
}

}  // namespace

int cgroup_cpu_quota(const std::string &proc_cgroup, const std::string &root)
{
    int smallest = 0;
    const auto take = [&smallest](int q) {
        if (q > 0 && (smallest == 0 || q < smallest))
            smallest = q;
    };
    std::istringstream lines(proc_cgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy-ID:controller-list:cgroup-path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // Only the first two colons separate fields, so a path containing colons stays whole.
        std::string path = line.substr(second + 1);
        if (!path.empty() && path.back() == '/')
            path.pop_back();
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            take(smallest_quota(root, path, quota_of_v2));
            take(smallest_quota(root + "/unified", path, quota_of_v2));
        } else if (names_cpu(controllers)) {
            take(smallest_quota(root + "/" + controllers, path, quota_of_v1));
            // For a list such as "cpu,cpuacct" the mount may also be reachable as "cpu"; a list of
            // just "cpu" was read above.
            if (controllers != "cpu")
                take(smallest_quota(root + "/cpu", path, quota_of_v1));
        }
    }
    return smallest;
}

int available_cores()
{
    int cores = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (cores <= 0) {
        const unsigned n = std::thread::hardware_concurrency();
        cores = n == 0 ? 1 : (int)n;
    }
    // The quota's texts take memory: without it, the quota cannot be read.
    int quota = 0;
    try {
        quota = cgroup_cpu_quota(file_text("/proc/self/cgroup"), "/sys/fs/cgroup");
    } catch (const std::bad_alloc &) {
        quota = 0;
    }
    // With 8 cores, a quota of 3 gives 3 and a quota of 16 gives 8.
    return quota > 0 && quota < cores ? quota : cores;
}

int start_workers(Workers *workers, int count)
{
    workers->count = 1;
    workers->threads = nullptr;
    workers->task = nullptr;
    workers->context = nullptr;
    workers->job = 0;
    workers->running = 0;
    workers->stopping = false;
    if (count <= 1)
        return 0;
    workers->threads = new (std::nothrow) std::thread[count - 1];
    if (!workers->threads)
        return 1;
    for (int i = 1; i < count; i++) {
        // A thread's start also allocates its state (std::bad_alloc).
        try {
            workers->threads[i - 1] = std::thread(worker_loop, workers, i);
        } catch (const std::exception &) {
            stop_workers(workers);
            return 1;
        }
        // Counts only threads that exist: if the third of three fails to start, count is 3 and
        // stop_workers joins two.
        workers->count = i + 1;
    }
    return 0;
}

void run_on_workers(Workers *workers, WorkerTask task, void *context)
{
    if (workers->count > 1) {
        std::lock_guard<std::mutex> hold(workers->lock);
        workers->task = task;
        workers->context = context;
        // Set together with the new job number under the lock, before any worker can count itself
        // out.
        workers->running = workers->count - 1;
        workers->job++;
        workers->wake.notify_all();
    }
    task(context, 0);
    if (workers->count > 1) {
        std::unique_lock<std::mutex> hold(workers->lock);
        // The predicate also covers workers that finished before this wait began, whose
        // notification has already passed.
        workers->idle.wait(hold, [&] { return workers->running == 0; });
    }
}

void stop_workers(Workers *workers)
{
    if (workers->threads) {
        {
            std::lock_guard<std::mutex> hold(workers->lock);
            workers->stopping = true;
            workers->wake.notify_all();
        }
        // Joined after the lock is released, since a waking worker must take it to see `stopping`.
        // Deleting a still joinable std::thread would terminate the process.
        for (int i = 0; i < workers->count - 1; i++)
            workers->threads[i].join();
        delete[] workers->threads;
    }
    workers->threads = nullptr;
    workers->count = 1;
}
