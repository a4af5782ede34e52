// The app's worker threads. Every piece of background work of a run goes
// through one TaskService that the app owns and hands to the services that
// need it (Services::tasks), the way a host hands Box2D its task callbacks:
// no library keeps threads of its own.
//
// Two kinds of work:
// - background jobs (Run): loading a library, starting the Java runtime,
//   making sounds and icons, decoding a picture; each gives a future;
// - batches (TaskBatch, ParallelFor): jobs the calling thread waits for and
//   joins in, such as the pictures a new scene needs at once. Workers take
//   batch jobs before background jobs.
//
// Every thread starts with the service: a thread started later would wait for
// the dynamic loader's lock, which a library being loaded on another thread
// holds for milliseconds. The service's end lets the jobs under way finish,
// drops the background jobs that have not started (their futures then hold
// std::future_errc::broken_promise), and joins every thread: nothing the app
// started outlives it.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace pv {

class TaskBatch;

class TaskService {
public:
    /// A service of `workers` threads (at least one), started at once.
    explicit TaskService(size_t workers = DefaultWorkers());
    /// Finishes the jobs under way, drops the queued background jobs, joins every thread.
    ~TaskService();
    TaskService(const TaskService&) = delete;
    TaskService& operator=(const TaskService&) = delete;

    /// Threads for this machine: one fewer than its cores, from 1 to 7.
    static size_t DefaultWorkers();

    /// Runs `job` on a worker thread. Its result, or the exception it threw,
    /// comes through the future. Any thread may call.
    template <class F>
    std::shared_future<std::invoke_result_t<F&>> Run(F job) {
        using R = std::invoke_result_t<F&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
        std::shared_future<R> result = task->get_future().share();
        Enqueue([task] { (*task)(); });
        return result;
    }

    /// Runs job(0) to job(n - 1) spread over the workers and the calling
    /// thread; returns when every one is done. A single job runs on the calling
    /// thread alone. Jobs must not throw.
    void ParallelFor(size_t n, const std::function<void(size_t)>& job);

    /// The number of worker threads.
    size_t workers() const { return count_; }

private:
    friend class TaskBatch;
    void Enqueue(std::function<void()> job);
    void Work();

    const size_t count_;
    mutable std::mutex m_;
    std::condition_variable wake_;  // workers: new work, or the end
    std::condition_variable done_;  // batches: one of their jobs ended
    std::deque<std::function<void()>> background_;
    std::vector<TaskBatch*> batches_;  // batches with jobs not yet taken
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

/// Jobs that the calling thread adds and then waits for, taking some itself:
///     TaskBatch batch(tasks);
///     for (...) batch.Add([&] { ... });
///     batch.Finish();
/// Workers start on the jobs while more are added. Without a service (nullptr)
/// every job runs on the calling thread in Finish. Jobs must not throw.
class TaskBatch {
public:
    explicit TaskBatch(TaskService* service) : service_(service) {}
    /// Finishes the batch.
    ~TaskBatch() { Finish(); }
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;

    /// Queues one job of the batch.
    void Add(std::function<void()> job);
    /// Queues job(0) .. job(n - 1) at once (`job` must outlive Finish), under
    /// one lock and with one wake of the workers for all of them.
    void AddEach(size_t n, const std::function<void(size_t)>& job);
    /// Runs the jobs no worker has taken on this thread, then waits for the
    /// rest. The batch may be used again afterwards.
    void Finish();

private:
    friend class TaskService;
    TaskService* service_;
    std::deque<std::function<void()>> jobs_;  // under the service's lock
    size_t running_ = 0;                      // jobs of this batch under way on workers
};

}  // namespace pv
