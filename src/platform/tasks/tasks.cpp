#include "platform/tasks/tasks.h"

#include <pthread.h>

#include <algorithm>

namespace pv {

size_t TaskService::DefaultWorkers() {
    // Asked of the system once: it reads files in /sys.
    static const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8) - 1;
    return n;
}

TaskService::TaskService(size_t workers) : count_(std::max<size_t>(workers, 1)) {
    // All now, before any library is loaded on one of them (see tasks.h).
    std::lock_guard lock(m_);
    while (threads_.size() < count_) threads_.emplace_back([this] { Work(); });
}

TaskService::~TaskService() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_);
        stopping_ = true;
        dropped.swap(background_);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    // Dropped outside the lock: a dropped job's future turns ready, and whoever
    // waits on it may run at once.
    dropped.clear();
}

void TaskService::Enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(m_);
        background_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TaskService::Work() {
    pthread_setname_np(pthread_self(), "pv-worker");
    std::unique_lock lock(m_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !batches_.empty() || !background_.empty(); });
        if (!batches_.empty()) {
            // A batch's job first: its caller is waiting for it.
            TaskBatch* batch = batches_.front();
            std::function<void()> job = std::move(batch->jobs_.front());
            batch->jobs_.pop_front();
            if (batch->jobs_.empty()) batches_.erase(batches_.begin());
            ++batch->running_;
            lock.unlock();
            job();
            lock.lock();
            --batch->running_;
            done_.notify_all();
            continue;
        }
        if (stopping_) return;  // queued background jobs were dropped
        std::function<void()> job = std::move(background_.front());
        background_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

void TaskService::ParallelFor(size_t n, const std::function<void(size_t)>& job) {
    // One job runs here: nothing would run beside it, and waking a worker for it
    // costs two context switches (the baker asks for one job nearly every frame).
    if (n <= 1) {
        if (n == 1) job(0);
        return;
    }
    TaskBatch batch(this);
    for (size_t i = 0; i < n; ++i) batch.Add([&job, i] { job(i); });
    batch.Finish();
}

void TaskBatch::Add(std::function<void()> job) {
    if (!service_) {
        jobs_.push_back(std::move(job));
        return;
    }
    {
        std::lock_guard lock(service_->m_);
        if (jobs_.empty()) service_->batches_.push_back(this);
        jobs_.push_back(std::move(job));
    }
    service_->wake_.notify_one();
}

void TaskBatch::AddEach(size_t n, const std::function<void(size_t)>& job) {
    if (n == 0) return;
    if (!service_) {
        for (size_t i = 0; i < n; ++i) jobs_.push_back([&job, i] { job(i); });
        return;
    }
    {
        std::lock_guard lock(service_->m_);
        if (jobs_.empty()) service_->batches_.push_back(this);
        for (size_t i = 0; i < n; ++i) jobs_.push_back([&job, i] { job(i); });
    }
    if (n == 1) service_->wake_.notify_one();
    else service_->wake_.notify_all();
}

void TaskBatch::Finish() {
    if (!service_) {
        while (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            job();
        }
        return;
    }
    TaskService& s = *service_;
    std::unique_lock lock(s.m_);
    for (;;) {
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            if (jobs_.empty()) std::erase(s.batches_, this);
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (running_ == 0) return;
        s.done_.wait(lock);
    }
}

}  // namespace pv
