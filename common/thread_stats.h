// Where the threads of a run spend their time, for tools/bench-threads: built
// only with -DCORVANE_THREAD_STATS, so the product's hot path carries none of
// it.  Each figure is a sum of nanoseconds over the run; the report goes to
// standard error when the process ends.
#pragma once

#if defined(CORVANE_THREAD_STATS)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace thread_stats {

enum Figure {
    job_wall,       // wall time inside threaded jobs (the calling thread's view)
    job_busy,       // summed over workers: running blocks or bands inside the jobs
    job_workers,    // summed over jobs: job wall time times the workers
    target_wall,    // wall time of refining targets, from the first job to the last
    FIGURE_COUNT
};

struct Totals {
    std::atomic<long long> ns[FIGURE_COUNT];
    std::atomic<long long> jobs;
    ~Totals()
    {
        const auto ms = [this](int f) { return (double)ns[f].load() * 1e-6; };
        std::fprintf(stderr,
                     "thread stats: %lld jobs, job wall %.1f ms, busy %.1f of %.1f worker-ms "
                     "(idle %.1f %%), targets %.1f ms\n",
                     jobs.load(), ms(job_wall), ms(job_busy), ms(job_workers),
                     ns[job_workers].load() > 0 ? 100.0 * (1.0 - ms(job_busy) / ms(job_workers)) : 0.0,
                     ms(target_wall));
    }
};

inline Totals totals;

inline long long now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The blocks and bands of one job, for a profile of busy workers over its
// time (CORVANE_JOB_PROFILE=n: the n-th job).
struct Span {
    long long start, end;
    int kind;
};
constexpr int MAX_SPANS = 1 << 20;
inline Span spans[MAX_SPANS];
inline std::atomic<int> span_count;
inline std::atomic<bool> profiling;

inline void add_span(long long start, long long end, int kind)
{
    if (!profiling.load(std::memory_order_relaxed))
        return;
    const int i = span_count.fetch_add(1, std::memory_order_relaxed);
    if (i < MAX_SPANS)
        spans[i] = Span{start, end, kind};
}

// Busy workers in steps of `step` ns from `began` to `ended`, and by kind.
inline void print_profile(long long began, long long ended, long long step)
{
    const int n = span_count.load() < MAX_SPANS ? span_count.load() : MAX_SPANS;
    for (long long t = began; t < ended; t += step) {
        double busy[5] = {0, 0, 0, 0, 0};
        for (int i = 0; i < n; i++) {
            const long long a = spans[i].start > t ? spans[i].start : t;
            const long long b = spans[i].end < t + step ? spans[i].end : t + step;
            if (b > a)
                busy[spans[i].kind] += (double)(b - a) / (double)step;
        }
        std::fprintf(stderr, "%6.2f ms: green+red+blue blocks %5.1f (%4.1f %4.1f %4.1f), re-estimate %4.1f, side %4.1f\n",
                     (double)(t - began) * 1e-6, busy[0] + busy[1] + busy[2], busy[0], busy[1], busy[2],
                     busy[3], busy[4]);
    }
}

inline void add(Figure f, long long ns)
{
    totals.ns[f].fetch_add(ns, std::memory_order_relaxed);
}

// One threaded job on `workers` workers, from construction to destruction:
// its wall time, and with CORVANE_JOB_PROFILE=n the profile of the n-th
// job, with CORVANE_JOB_STATS a line for every job.
class JobScope {
public:
    explicit JobScope(int workers)
        : workers_(workers), began_(now()), busy_(totals.ns[job_busy].load())
    {
        const char *profile = std::getenv("CORVANE_JOB_PROFILE");
        profiled_ = profile && std::atoll(profile) == totals.jobs.load();
        profiling.store(profiled_);
    }
    ~JobScope()
    {
        const long long ended = now(), wall = ended - began_;
        if (profiled_) {
            profiling.store(false);
            print_profile(began_, ended, 1000000);
        }
        if (std::getenv("CORVANE_JOB_STATS"))
            std::fprintf(stderr, "job %.2f ms, busy %.1f %%\n", (double)wall * 1e-6,
                         100.0 * (double)(totals.ns[job_busy].load() - busy_) /
                             ((double)wall * workers_));
        add(job_wall, wall);
        add(job_workers, wall * workers_);
        totals.jobs++;
    }

private:
    int workers_;
    long long began_, busy_;
    bool profiled_;
};

// One unit of a job's work on a worker (kind: 0 .. 2 a block of green, red
// or blue, 3 a band of the re-estimate, 4 one of the side work).
class WorkScope {
public:
    explicit WorkScope(int kind) : kind_(kind), began_(now()) {}
    ~WorkScope()
    {
        const long long ended = now();
        add(job_busy, ended - began_);
        add_span(began_, ended, kind_);
    }

private:
    int kind_;
    long long began_;
};

}  // namespace thread_stats

#define THREAD_STATS(...) __VA_ARGS__
#else
#define THREAD_STATS(...)
#endif
