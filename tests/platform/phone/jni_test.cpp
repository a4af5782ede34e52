// The Java bridge over a real JVM running the phone's stand-in classes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/input/input.h"
#include "platform/java/jni/java_jni.h"
#include "platform/log/log.h"
#include "platform/phone/phone.h"
#include "platform/screen/screen.h"
#include "platform/tasks/tasks.h"

namespace pv {
namespace {

using java::Class;
using java::JavaError;
using java::Object;

/// A phone and the JNI backend that answers for it, as the app wires them.
struct PhoneRig {
    // The order of declaration matters: members are built top to bottom, and the phone's
    // constructor is handed both the screen and the input.
    Screen screen{540, 960};
    Input input;
    phone::Phone phone;
    double now = 0;

    // Installs a JNI backend answering through this phone's hooks. It becomes the one backend
    // every bridge call uses, so a test has to build its rig before its first Java call.
    // syncUiThread gives the phone a way to wait, for up to five seconds, until the runnables
    // already posted to the UI thread have run.
    explicit PhoneRig(phone::PhoneConfig cfg = {}) : phone(screen, input, std::move(cfg)) {
        java::JniOptions opts;
        opts.hooks = phone.JavaHooks();
        java::SetBackend(java::MakeJniBackend(std::move(opts)));
        phone.syncUiThread = [] { java::AwaitUiThreadIdle(5.0); };
    }
    // A destructor's body runs before the members are destroyed, so the backend holding the
    // phone's hooks is unset while the phone still exists.
    ~PhoneRig() { java::SetBackend(nullptr); }

    // Advances the clock before the phone sees it, so the first frame begins at dt, not at zero.
    // With the default step, 120 frames make two seconds.
    void Frame(double dt = 1.0 / 60) {
        now += dt;
        phone.BeginFrame(now, dt);
        phone.Step();
    }

    // Looks the activity up afresh on each call. With a rig in place this is often a test's first
    // bridge call, so it is also where a JVM still starting is waited for, or a failed start
    // throws JavaError.
    static Object Activity() {
        return Class::Find(java::kPlayerClass).GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
    }
};

/// Runs on the UI thread until released: whatever is posted meanwhile waits behind it.
struct UiGate {
    std::promise<void> open;
    // Built from open, which must therefore be declared first. If the gate is destroyed unopened,
    // the abandoned promise still makes this future ready, so an assertion that leaves the test
    // early does not strand the UI thread.
    std::shared_future<void> opened{open.get_future().share()};
    std::promise<void> entered;

    // Returns only once the UI thread is inside the blocking runnable, so later posts are sure to
    // queue behind it. A gate serves once: a second Post would throw, as a promise gives out its
    // future and takes its value a single time.
    void Post(const Object& activity) {
        // The runnable holds its own copy of the shared future, since it goes on waiting after
        // Post has returned. The entered promise is only pointed to, which is why the gate must
        // outlive the start of the runnable.
        auto f = opened;
        auto* in = &entered;
        activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([f, in] {
                              in->set_value();
                              f.wait();
                          })});
        entered.get_future().wait();
    }
};

/// What the toast bridge does: fetch the activity, post a runnable that makes and shows the toast.
void RequestToast(const std::string& text) {
    Object activity = PhoneRig::Activity();
    // The activity and the text are captured by value because the runnable may run long after this
    // function has returned. Making the toast has to happen inside it: makeText throws when called
    // off the UI thread.
    activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([activity, text] {
                          Object context = activity.CallObject("getApplicationContext", "()Landroid/content/Context;");
                          Class toast = Class::Find("android.widget.Toast");
                          Object jtext =
                              Class::Find("java.lang.String").New("(Ljava/lang/String;)V", {java::NewString(text)});
                          int32_t shortLength = toast.GetStaticIntField("LENGTH_SHORT");
                          Object t = toast.CallStaticObject(
                              "makeText", "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
                              {context, jtext, shortLength});
                          t.CallVoid("show", "()V");
                      })});
}

TEST(JniTest, ABridgeCallMadeBeforeTheJvmIsReadyWaitsForItAndSucceeds) {
    // Each test runs in a process of its own: no JVM runs yet.
    ASSERT_FALSE(java::JvmRunning());
    TaskService tasks;
    auto started = tasks.Run([] { java::StartJvm(); });  // as the app does at launch
    PhoneRig rig;
    // Sampled before the first bridge call, which does not return until the JVM is up; read any
    // later, it would be true and prove nothing about the waiting.
    const bool readyBefore = java::JvmRunning();  // the start takes tens of milliseconds
    const Object activity = PhoneRig::Activity();
    EXPECT_FALSE(readyBefore);
    EXPECT_FALSE(activity.isNull());
    EXPECT_TRUE(java::JvmRunning());
    // One start, on the worker: the JVM runs before StartJvm returns there, so its job may still be ending.
    EXPECT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_GT(java::JvmStartSeconds(), 0.0);
}

TEST(JniTest, AStartAheadThatFailsIsToldByTheFirstBridgeCall) {
    ASSERT_FALSE(java::JvmRunning());
    std::vector<std::string> lines;
    std::mutex m;
    // The sink may be called from the worker as well as from this thread, so the lines are added
    // under a lock.
    Log::SetSink([&](LogLevel, const std::string& t) {
        std::lock_guard lock(m);
        lines.push_back(t);
    });
    {
        TaskService tasks;
        // Waiting for the job makes sure the start has already failed before the sink is checked.
        // get() would rethrow an exception from the job, so the test also shows that StartJvm
        // keeps the failure to itself.
        tasks.Run([] { java::StartJvm("/nonexistent/pellavine-android.jar"); }).get();
    }
    EXPECT_TRUE(lines.empty());  // kept, not told from the worker
    PhoneRig rig;
    // Both calls must throw, yet only one line may be logged: the failure is remembered for every
    // call but reported once.
    for (int call = 0; call < 2; ++call) {
        try {
            (void)PhoneRig::Activity();
            ADD_FAILURE() << "a bridge call succeeded without a JVM";
        } catch (const JavaError& e) { EXPECT_EQ(e.javaClass(), "java.lang.NoClassDefFoundError"); }
    }
    Log::SetSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);  // told once, by the first call
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // message is left open.
    EXPECT_EQ(lines[0].rfind("The Java runtime is not available: java.lang.NoClassDefFoundError: ", 0), 0u) << lines[0];
}

TEST(JniTest, ToastsRequestedBeforeTheUiThreadRunsShowInRequestOrder) {
    PhoneRig rig;
    std::vector<std::string> events;
    rig.phone.onEvent = [&](const std::string& e) { events.push_back(e); };
    UiGate gate;
    gate.Post(PhoneRig::Activity());  // the UI thread is busy until the gate opens
    RequestToast("Coins_reward");
    RequestToast("Health_reward");
    // Both requests have returned, but their runnables are still queued behind the gate, so no
    // toast has been made.
    EXPECT_EQ(rig.phone.pendingToasts(), 0u);  // nothing has reached the screen yet
    gate.open.set_value();
    // The gate opened only a moment ago, so this frame must let both runnables finish before it
    // shows a toast; otherwise the event would depend on thread timing.
    rig.Frame();
    ASSERT_EQ(events, std::vector<std::string>{"toast Coins_reward"});
    // The first stays its two seconds; then the second takes its place.
    for (int i = 0; i < 119; ++i) rig.Frame();
    EXPECT_EQ(events.size(), 1u);
    rig.Frame();
    EXPECT_EQ(events, (std::vector<std::string>{"toast Coins_reward", "toast Health_reward"}));
}

TEST(JniTest, JavaExceptionsArriveWithTheirClassAndMessage) {
    PhoneRig rig;
    struct Case {
        std::function<void()> call;
        const char* cls;
        const char* message;
    };
    const Case cases[] = {
        // Made off the UI thread, as the phone forbids.
        {[] {
             Object context = PhoneRig::Activity().CallObject("getApplicationContext", "()Landroid/content/Context;");
             Class::Find("android.widget.Toast")
                 .CallStaticObject("makeText",
                                   "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
                                   {context, java::NewString("x"), int32_t{0}});
         },
         "java.lang.IllegalStateException",
         "Toast.makeText needs the UI thread; post the work with Activity.runOnUiThread"},
        {[] { Class::Find("android.widget.Nothing"); }, "java.lang.NoClassDefFoundError", "android/widget/Nothing"},
        {[] {
             PhoneRig::Activity()
                 .CallObject("getPackageManager", "()Landroid/content/pm/PackageManager;")
                 .CallObject("getLaunchIntentForPackage", "(Ljava/lang/String;)Landroid/content/Intent;", {Object{}});
         },
         "java.lang.NullPointerException", "packageName"},
        {[] { PhoneRig::Activity().CallVoid("noSuchMethod", "()V"); }, "java.lang.NoSuchMethodError", "noSuchMethod"},
        {[] {
             // Parsing "7" succeeds and yields an int, but the caller asked for an object, so the
             // error comes from the bridge's check of the result and not from parseInt.
             Class::Find("java.lang.Integer")
                 .CallStaticObject("parseInt", "(Ljava/lang/String;)I", {java::NewString("7")});
         },
         "java.lang.IllegalArgumentException", "the result of parseInt has another type than asked for"},
        {[] { (void)Class::Find("java.lang.Integer").New("(Ljava/lang/String;)V", {java::NewString("seven")}); },
         "java.lang.NumberFormatException", "For input string: \"seven\""},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no exception for " << c.cls;
        } catch (const JavaError& e) {
            // Class names arrive with dots even where the message keeps the JVM's slashes, as in
            // android/widget/Nothing.
            EXPECT_EQ(e.javaClass(), c.cls);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The bridge goes on working after each: every exception was cleared.
    EXPECT_EQ(java::NewString("still fine \u00e9\U0001F600").Text(), "still fine \u00e9\U0001F600");
}

TEST(JniTest, LaunchIntentsAnswerFromTheInstalledApps) {
    phone::PhoneConfig cfg;
    cfg.packageId = "com.pellavine.game";
    // The flag says whether the app has a launch entry; being installed is not enough to get an
    // intent.
    cfg.installedApps = {{"com.example.game", true}, {"com.example.service", false}};
    PhoneRig rig(cfg);
    Object pm = PhoneRig::Activity().CallObject("getPackageManager", "()Landroid/content/pm/PackageManager;");
    auto intent = [&](const std::string& id) {
        return pm.CallObject("getLaunchIntentForPackage", "(Ljava/lang/String;)Landroid/content/Intent;",
                             {java::NewString(id)});
    };
    Object game = intent("com.example.game");
    ASSERT_FALSE(game.isNull());
    EXPECT_EQ(game.CallObject("getPackage", "()Ljava/lang/String;").Text(), "com.example.game");
    EXPECT_FALSE(intent("com.pellavine.game").isNull());  // the app itself
    EXPECT_TRUE(intent("com.example.service").isNull());  // installed, no launch entry
    EXPECT_TRUE(intent("com.example.missing").isNull());
    // An empty id is simply not found and gives null, whereas a null id throws, as the exception
    // cases show.
    EXPECT_TRUE(intent("").isNull());
}

TEST(JniTest, RunnablesRunOnTheUiThreadInPostOrderAndFailuresAreLogged) {
    PhoneRig rig;
    std::mutex m;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<std::string> logs;
    Log::SetSink([&](LogLevel, const std::string& t) {
        std::lock_guard lock(m);
        logs.push_back(t);
    });
    Object activity = PhoneRig::Activity();
    for (int i = 0; i < 20; ++i)
        activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([&, i] {
                              std::lock_guard lock(m);
                              order.push_back(i);
                              threads.push_back(std::this_thread::get_id());
                          })});
    activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V",
                      {java::NewRunnable([] { throw std::runtime_error("boom"); })});
    // Posting from another thread attaches it to the JVM.
    std::thread([&] {
        // Joined before the wait below, so 99 is posted after the throwing runnable; its arrival
        // shows that the UI thread outlives an exception.
        activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {java::NewRunnable([&] {
                              std::lock_guard lock(m);
                              order.push_back(99);
                          })});
    }).join();
    // The runnables refer to this test's locals, so all of them must have run before the results
    // are read without the lock.
    ASSERT_TRUE(java::AwaitUiThreadIdle(5.0));
    Log::SetSink(nullptr);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    expected.push_back(99);
    EXPECT_EQ(order, expected);
    // Only the twenty runnables of the loop record their thread; the one adding 99 does not.
    for (auto& t : threads) EXPECT_EQ(t, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    EXPECT_EQ(logs, std::vector<std::string>{"Uncaught exception in native work run from Java: boom"});
}

}  // namespace
}  // namespace pv
