/*
 * Checks what reaches the log's one sink: level and text, order, replacement, calls made from
 * inside the sink, and lines from several threads. Each test installs a lambda or a
 * test::LogCapture, logs through Log::Info and Log::Error, and compares what was collected. The
 * sink is shared by all threads and a lambda refers to the test's locals, so it is cleared with
 * SetSink(nullptr) before they go. LogCapture without the test prefix is another class: it
 * installs no sink but holds back its own thread's lines until Take and Tell.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "log_capture.h"

namespace pv {
namespace {

using Line = std::pair<LogLevel, std::string>;

TEST(Log, SinkGetsLevelAndExactTextInOrder) {
    {
        test::LogCapture capture;
        Log::Info("Rotating");
        Log::Error("--------");
        // The view covers 15 characters of a longer literal, so the text comes out right only if
        // its length is used, not the terminating NUL.
        Log::Info(std::string_view("numberSpeed1.05 trailing ignored", 15));
        Log::Info("");
        EXPECT_EQ(capture.lines(), (std::vector<Line>{{LogLevel::Info, "Rotating"},
                                                      {LogLevel::Error, "--------"},
                                                      {LogLevel::Info, "numberSpeed1.05"},
                                                      {LogLevel::Info, ""}}));
    }
    // The capture removed its sink: later lines go nowhere and nothing breaks.
    Log::Error("after the sink is gone");
}

TEST(Log, ReplacedSinkNoLongerReceives) {
    std::vector<std::string> first, second;
    Log::SetSink([&](LogLevel, const std::string& t) { first.push_back(t); });
    Log::Info("a");
    Log::SetSink([&](LogLevel, const std::string& t) { second.push_back(t); });
    Log::Info("b");
    Log::SetSink(nullptr);
    Log::Info("c");
    EXPECT_EQ(first, std::vector<std::string>{"a"});
    EXPECT_EQ(second, std::vector<std::string>{"b"});
}

TEST(Log, SinkThatLogsOrResetsDoesNotDeadlock) {
    std::vector<std::string> seen;
    Log::SetSink([&](LogLevel, const std::string& t) {
        seen.push_back(t);
        Log::Error("from inside the sink");  // dropped
        Log::SetSink(nullptr);               // ignored
    });
    Log::Info("one");
    // "two" arrives only if the SetSink(nullptr) made inside the sink during "one" had no effect.
    Log::Info("two");
    Log::SetSink(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

TEST(Log, ConcurrentLinesAreSerialisedAndKeepEachThreadsOrder) {
    constexpr int kThreads = 8, kLines = 2000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> perThread(kThreads);
    Log::SetSink([&](LogLevel, const std::string& t) {
        // fetch_add returns the old count, so anything but 0 means another thread is inside the
        // sink now. The flag is never cleared: one overlap fails the test.
        if (inside.fetch_add(1) != 0) overlapped = true;
        const size_t space = t.find(' ');
        // "3 17" splits at the space into thread 3 and number 17.
        perThread[std::stoi(t.substr(0, space))].push_back(std::stoi(t.substr(space + 1)));
        inside.fetch_sub(1);
    });
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([k] {
            for (int i = 0; i < kLines; ++i) Log::Info(std::to_string(k) + " " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    Log::SetSink(nullptr);

    EXPECT_FALSE(overlapped);
    std::vector<int> expected(kLines);
    for (int i = 0; i < kLines; ++i) expected[i] = i;
    // Threads may interleave freely; only the order within each one is fixed.
    for (int k = 0; k < kThreads; ++k) EXPECT_EQ(perThread[k], expected) << "thread " << k;
}

TEST(Log, ACaptureKeepsItsThreadsLinesUntilTheyAreTold) {
    test::LogCapture sink;
    std::vector<LogLine> kept;
    std::thread worker([&] {
        LogCapture outer;
        Log::Info("decoding");
        {
            LogCapture inner;  // the innermost keeps the lines
            Log::Error("Image: no picture data");
            EXPECT_EQ(inner.Take().size(), 1u);
        }
        Log::Error("Image: too large");
        // Holds "decoding" and "Image: too large"; the inner capture's line was taken there and is
        // in neither place.
        kept = outer.Take();
    });
    Log::Info("on the loop");  // another thread's lines are not kept
    worker.join();
    EXPECT_EQ(sink.lines(), (std::vector<Line>{{LogLevel::Info, "on the loop"}}));
    ASSERT_EQ(kept.size(), 2u);
    // Told on this thread after the join, so the kept lines follow "on the loop" in the order they
    // were logged.
    LogCapture::Tell(kept);
    EXPECT_EQ(sink.lines(), (std::vector<Line>{{LogLevel::Info, "on the loop"},
                                               {LogLevel::Info, "decoding"},
                                               {LogLevel::Error, "Image: too large"}}));
}

}  // namespace
}  // namespace pv
