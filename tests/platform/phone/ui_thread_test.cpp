// Lines logged on the phone's UI thread: safe beside the main loop's, and
// taken in at the main loop's fixed point, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/log_router.h"
#include "platform/java/jni/java_jni.h"
#include "platform/log/log.h"

namespace pv {
namespace {

TEST(UiThreadTest, LinesLoggedOnTheUiThreadJoinTheMainLoopsAtItsFixedPoint) {
    java::SetBackend(java::MakeJniBackend());
    LogRouter router;
    std::vector<std::string> events;
    router.SetEventSink([&](const std::string& e) { events.push_back(e); });
    Log::SetSink([&](LogLevel level, const std::string& text) { router.Write(level, text); });

    java::Object activity =
        java::Class::Find(java::kPlayerClass).GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
    for (int i = 0; i < 50; ++i) {
        activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V",
                          {java::NewRunnable([i] { Log::Info("ui " + std::to_string(i)); })});
        Log::Info("main " + std::to_string(i));  // at the same time on the main loop
    }
    ASSERT_TRUE(java::AwaitUiThreadIdle(10.0));
    router.Flush();
    Log::SetSink(nullptr);
    java::SetBackend(nullptr);

    std::vector<std::string> expected;
    for (int i = 0; i < 50; ++i) expected.push_back("main " + std::to_string(i));
    for (int i = 0; i < 50; ++i) expected.push_back("ui " + std::to_string(i));
    EXPECT_EQ(router.lines(), expected);
    ASSERT_EQ(events.size(), expected.size());
    EXPECT_EQ(events.front(), "log I main 0");
    EXPECT_EQ(events.back(), "log I ui 49");
}

TEST(UiThreadTest, WorkPostedAfterTheUiThreadWasFoundIdleIsWaitedFor) {
    // The wait is skipped while no bridge call could have posted anything
    // since the UI thread was last found idle; a call from any thread ends that.
    java::SetBackend(java::MakeJniBackend());
    java::Object activity =
        java::Class::Find(java::kPlayerClass).GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
    ASSERT_TRUE(java::AwaitUiThreadIdle(10.0));
    ASSERT_TRUE(java::AwaitUiThreadIdle(10.0));
    for (bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "posted from a worker" : "posted from the main thread");
        std::atomic<bool> ran{false};
        auto post = [&] {
            activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([&ran] {
                                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                  ran = true;
                              })});
        };
        if (fromWorker) std::thread(post).join();
        else post();
        ASSERT_TRUE(java::AwaitUiThreadIdle(10.0));
        EXPECT_TRUE(ran);
        ASSERT_TRUE(java::AwaitUiThreadIdle(10.0));
    }
    java::SetBackend(nullptr);
}

}  // namespace
}  // namespace pv
