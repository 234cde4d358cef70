// A run-wide pool of worker threads: started once, handed one job at a time,
// joined at the end.  The caller's own thread takes part as worker 0, so a
// pool of count 1 starts no thread at all.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// A job: `task`(context, worker) runs once on each worker 0 .. count - 1.
using WorkerTask = void (*)(void *context, int worker);

struct Workers {
    int count;                // threads in total, the caller's included
    std::thread *threads;     // count - 1 started threads
    std::mutex lock;
    std::condition_variable wake;  // a new job, or the end
    std::condition_variable idle;  // every started thread has finished the job
    WorkerTask task;
    void *context;
    unsigned long long job;   // number of jobs handed out so far
    int running;              // started threads still inside the current job
    bool stopping;
};

// The number of threads `-j 0` asks for: the cores this process may run on
// (its CPU affinity), fewer when its control group's CPU quota allows less
// (rounded up), at least 1.
int available_cores();

// The CPU quota of the control group named in `proc_cgroup` (the text of
// /proc/self/cgroup) below the cgroup file systems mounted at `root`
// (/sys/fs/cgroup), in whole cores rounded up: the smallest along the group
// and its parents, v2 (cpu.max) or v1 (cpu.cfs_quota_us / cpu.cfs_period_us);
// 0 when none is set or none can be read.
int cgroup_cpu_quota(const std::string &proc_cgroup, const std::string &root);

// Starts count - 1 threads (count >= 1).  0 on success; 1 when a thread cannot
// be started, with none left running.
int start_workers(Workers *workers, int count);

// Runs the job on every worker and returns once all of them have finished it;
// their writes are visible to the caller afterwards.  Allocates nothing.
void run_on_workers(Workers *workers, WorkerTask task, void *context);

// Ends and joins the threads.
void stop_workers(Workers *workers);
