// The task service: background jobs with results, batches the caller joins
// in, and an end that joins every thread and drops what never started.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tasks/tasks.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

/// A job that holds a worker until the test lets it go.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, entered = false;
    void Hold() {
        std::unique_lock lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void AwaitEntered() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return entered; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
};

TEST(TaskServiceTest, BackgroundJobsGiveTheirResultOrTheirException) {
    TaskService tasks(2);
    auto sum = tasks.Run([] { return 40 + 2; });
    auto fails = tasks.Run([]() -> int { throw std::runtime_error("no picture data"); });
    auto onWorker = tasks.Run([] { return std::this_thread::get_id(); });
    EXPECT_EQ(sum.get(), 42);
    EXPECT_THROW(fails.get(), std::runtime_error);
    EXPECT_NE(onWorker.get(), std::this_thread::get_id());
    EXPECT_EQ(tasks.workers(), 2u);
}

TEST(TaskServiceTest, ABatchRunsEveryJobOnceAndItsCallerJoinsIn) {
    // The one worker is held by a background job: the caller must do the batch alone.
    TaskService tasks(1);
    Gate gate;
    auto held = tasks.Run([&] { gate.Hold(); });
    gate.AwaitEntered();
    std::vector<std::atomic<int>> runs(100);
    std::set<std::thread::id> threads;
    std::mutex m;
    tasks.ParallelFor(runs.size(), [&](size_t i) {
        ++runs[i];
        std::lock_guard lock(m);
        threads.insert(std::this_thread::get_id());
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    gate.Open();
    held.get();

    // With free workers they take part, and a batch can be used again after Finish.
    TaskService wide(4);
    TaskBatch batch(&wide);
    std::atomic<int> done{0};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 64; ++i)
            batch.Add([&] {
                std::this_thread::sleep_for(100us);
                ++done;
            });
        batch.Finish();
        EXPECT_EQ(done.load(), 64 * (round + 1));
    }
}

TEST(TaskServiceTest, JobsAddedAtOnceRunOnceEachAndWakeTheWorkers) {
    TaskService tasks(3);
    TaskBatch batch(&tasks);
    for (size_t n : {1u, 2u, 7u, 64u}) {
        std::vector<std::atomic<int>> runs(n);
        const std::function<void(size_t)> job = [&](size_t i) { ++runs[i]; };
        batch.AddEach(n, job);
        batch.Finish();
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i << " of " << n;
    }
    // Job 0 waits for job 1. Without a worker woken by the add, the caller would run both in
    // turn (job 0 timing out first); woken, one runs on a worker beside the other (the workers
    // are given time to go back to sleep first). Which of the two the caller takes is a race.
    std::this_thread::sleep_for(50ms);
    std::mutex m;
    std::condition_variable cv;
    bool second = false, sawSecond = false;
    std::thread::id firstOn, secondOn;
    const std::function<void(size_t)> pair = [&](size_t i) {
        std::unique_lock lock(m);
        if (i == 1) {
            second = true, secondOn = std::this_thread::get_id();
            cv.notify_all();
            return;
        }
        firstOn = std::this_thread::get_id();
        sawSecond = cv.wait_for(lock, 10s, [&] { return second; });
    };
    batch.AddEach(2, pair);
    batch.Finish();
    EXPECT_TRUE(sawSecond) << "no worker took the second job";
    EXPECT_NE(firstOn, secondOn);
    // Without a service, in order on the caller.
    TaskBatch alone(nullptr);
    std::vector<size_t> order;
    const std::function<void(size_t)> note = [&](size_t i) { order.push_back(i); };
    alone.AddEach(3, note);
    alone.Finish();
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
}

TEST(TaskServiceTest, ASingleJobRunsOnTheCallerWithoutWakingAWorker) {
    // Workers are free, yet a one-job batch (the baker's texts, nearly every frame) stays here.
    TaskService tasks(4);
    for (int round = 0; round < 50; ++round) {
        std::thread::id ranOn;
        tasks.ParallelFor(1, [&](size_t i) {
            EXPECT_EQ(i, 0u);
            ranOn = std::this_thread::get_id();
        });
        ASSERT_EQ(ranOn, std::this_thread::get_id()) << "round " << round;
    }
    int calls = 0;
    tasks.ParallelFor(0, [&](size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(TaskServiceTest, ABatchWithoutAServiceRunsOnTheCaller) {
    TaskBatch batch(nullptr);
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) batch.Add([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());  // nothing before Finish
    batch.Finish();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskServiceTest, ItsEndFinishesTheJobUnderWayAndDropsTheQueued) {
    Gate gate;
    std::atomic<bool> finished{false}, ranQueued{false};
    std::shared_future<void> underWay, queued;
    std::thread opener;
    {
        TaskService tasks(1);
        underWay = tasks.Run([&] {
            gate.Hold();
            finished = true;
        });
        gate.AwaitEntered();
        queued = tasks.Run([&] { ranQueued = true; });
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.Open();
        });
    }  // waits for the job under way, then joins
    EXPECT_TRUE(finished);
    EXPECT_FALSE(ranQueued);
    underWay.get();
    try {
        queued.get();
        ADD_FAILURE() << "a dropped job reported a result";
    } catch (const std::future_error& e) { EXPECT_EQ(e.code(), std::future_errc::broken_promise); }
    opener.join();
}

}  // namespace
}  // namespace pv
