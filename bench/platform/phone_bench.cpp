// The simulated phone: the first Java bridge call (the JVM starting), one
// toast request, and a frame with a banner of each ad network drawn.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/app.h"
#include "benchmark_main.h"
#include "offline.h"
#include "platform/input/input.h"
#include "platform/java/jni/java_jni.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"

namespace pv {
namespace {

java::Object Activity() {
    return java::Class::Find(java::kPlayerClass).GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
}

// Runs once per process: only the first call starts the JVM.
void BM_FirstBridgeCall(benchmark::State& state) {
    java::SetBackend(java::MakeJniBackend());
    for (auto _ : state) {
        if (java::JvmRunning()) {
            state.SkipWithError("the JVM already runs in this process");
            break;
        }
        auto t0 = std::chrono::steady_clock::now();
        java::Object a = Activity();
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(a);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["jvm_create_ms"] = java::JvmStartSeconds() * 1000;
    java::SetBackend(nullptr);
}
BENCHMARK(BM_FirstBridgeCall)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// What a toast request does on the main loop: the activity, a runnable, runOnUiThread.
void RequestToast(const std::string& text) {
    java::Object activity = Activity();
    activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([activity, text] {
                          java::Object context =
                              activity.CallObject("getApplicationContext", "()Landroid/content/Context;");
                          java::Class toast = java::Class::Find("android.widget.Toast");
                          java::Object t = toast.CallStaticObject(
                              "makeText", "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
                              {context, java::NewString(text), toast.GetStaticIntField("LENGTH_SHORT")});
                          t.CallVoid("show", "()V");
                      })});
}

struct PhoneRig {
    Screen screen{576, 1024};
    Input input;
    phone::Phone phone{screen, input, {}};
    PhoneRig() {
        java::JniOptions o;
        o.hooks = phone.JavaHooks();
        java::SetBackend(java::MakeJniBackend(std::move(o)));
    }
    ~PhoneRig() { java::SetBackend(nullptr); }
};

// The main loop's part of one toast request (the UI thread does the rest meanwhile).
void BM_ToastRequest(benchmark::State& state) {
    PhoneRig rig;
    for (auto _ : state) RequestToast("Coins_reward");
    java::AwaitUiThreadIdle(10);
}
BENCHMARK(BM_ToastRequest)->Unit(benchmark::kMicrosecond);

// One toast request until the UI thread has made and shown it (handed to the screen).
void BM_ToastRequestToScreen(benchmark::State& state) {
    PhoneRig rig;
    for (auto _ : state) {
        RequestToast("Coins_reward");
        java::AwaitUiThreadIdle(10);
    }
}
BENCHMARK(BM_ToastRequestToScreen)->Unit(benchmark::kMicrosecond);

/// The phone demo at 576 x 1024 with a banner of each network on screen.
struct AppRig {
    App app;
    explicit AppRig(bool banners) : app(Config()) {
        app.Run(150);
        if (!banners) {
            auto& n = app.phone().ads();
            n.i().HideBanner();
            n.u().HideBanner();
        }
    }
    static AppConfig Config() {
        AppConfig c;
        c.startScene = "PhoneDemo";
        c.width = 576;
        c.height = 1024;
        c.configUrl = c.commonUrl = bench::kUnansweredUrl;
        return c;
    }
};

void BM_FramePhoneDemoThreeBanners(benchmark::State& state) {
    AppRig rig(true);
    for (auto _ : state) rig.app.Frame();
    state.counters["layer_objects"] = static_cast<double>(rig.app.phone().layer().roots().size());
}
BENCHMARK(BM_FramePhoneDemoThreeBanners)->Unit(benchmark::kMicrosecond);

// The same frame with only network A's banner: what two more banners cost.
void BM_FramePhoneDemoOneBanner(benchmark::State& state) {
    AppRig rig(false);
    for (auto _ : state) rig.app.Frame();
}
BENCHMARK(BM_FramePhoneDemoOneBanner)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pv

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
