// A few threads for the work a new scene brings at once (its shapes, its
// texts), taking jobs while the caller still adds them. Started for one
// batch and joined at its end; jobs must not touch shared state unguarded.
// The baker reaches it only through RunOnWorkPool (baker.h). Internal to the renderer.
// Depends on: the standard library's threads.
#pragma once
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pv {

class WorkPool {
public:
    /// Up to `threads` threads besides the caller's, started on the first job.
    explicit WorkPool(size_t threads = DefaultThreads()) : most_(threads) {}
    ~WorkPool() { Finish(); }
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Asked of the system once: it reads files in /sys, and a pool is made every frame.
    static size_t DefaultThreads() {
        static const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8) - 1;
        return n;
    }

    void Add(std::function<void()> job) {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
            if (threads_.size() < most_ && threads_.size() < jobs_.size() + busy_)
                threads_.emplace_back([this] { Work(); });
        }
        cv_.notify_one();
    }
    /// Runs what is left on the caller's thread too, then waits for every job.
    void Finish() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
        Work();
        for (auto& t : threads_) t.join();
        threads_.clear();
        closed_ = false;
    }

private:
    void Work() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // closed and nothing left
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            job();
            lock.lock();
            --busy_;
        }
    }

    size_t most_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t busy_ = 0;
    bool closed_ = false;
};

}  // namespace pv
