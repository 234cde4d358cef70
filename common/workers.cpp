#include "common/workers.h"

#include <new>
#include <system_error>

namespace {

void worker_loop(Workers *workers, int worker)
{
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
        task(context, worker);
        std::lock_guard<std::mutex> hold(workers->lock);
        if (--workers->running == 0)
            workers->idle.notify_one();
    }
}

}  // namespace

int available_cores()
{
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : (int)n;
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
        try {
            workers->threads[i - 1] = std::thread(worker_loop, workers, i);
        } catch (const std::system_error &) {
            stop_workers(workers);
            return 1;
        }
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
        workers->running = workers->count - 1;
        workers->job++;
        workers->wake.notify_all();
    }
    task(context, 0);
    if (workers->count > 1) {
        std::unique_lock<std::mutex> hold(workers->lock);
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
        for (int i = 0; i < workers->count - 1; i++)
            workers->threads[i].join();
        delete[] workers->threads;
    }
    workers->threads = nullptr;
    workers->count = 1;
}
