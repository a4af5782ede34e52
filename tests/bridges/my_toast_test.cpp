// The native toast over the real Java bridge: the phone's JVM with its
// stand-in Android classes and its own UI thread, which builds the toast and
// hands it to the phone's screen. Also run under the thread sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ads/resultmanager.h"
#include "ads/sk_ads.h"
#include "app/app.h"
#include "bridges/my_toast.h"
#include "platform/java/java.h"

namespace pv {
namespace {

/// The ad test scene, where start-up's services (the toast bridge among them) exist.
AppConfig Phone(bool phone = true) {
    AppConfig c;
    c.draw = false;
    c.startScene = "AdTest";
    c.configUrl = c.commonUrl = "http://127.0.0.1:0/none";
    c.phone = phone;
    return c;
}

/// What the toast path shows in the frames' events from now on: toasts, the
/// UI thread's line, error lines, sounds and scene switches (the ad networks'
/// own lines left out).
struct Watch {
    std::vector<std::pair<uint64_t, std::string>> events;
    void Run(App& app, int n) {
        for (int i = 0; i < n; ++i) {
            app.Frame();
            for (const std::string& e : app.last().events)
                if (e.starts_with("toast") || e == "log I Running on UI thread" || e.starts_with("log E") ||
                    e.starts_with("sound") || e.starts_with("scene"))
                    events.emplace_back(app.last().frame, e);
        }
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& [f, e] : events) out.push_back(e);
        return out;
    }
    uint64_t FrameOf(const std::string& e) const {
        for (const auto& [f, x] : events)
            if (x == e) return f;
        return 0;
    }
};

TEST(MyToastTest, ToastsAreMadeOnTheUiThreadAndShownInRequestOrder) {
    App app(Phone());
    app.Frame();
    MyToast* toast = MyToast::mee();
    ASSERT_NE(toast, nullptr);
    // Two requests before the UI thread runs either, and an empty one.
    toast->MyShowToastMethod("Coins_reward");
    toast->MyShowToastMethod("Health_reward");
    toast->MyShowToastMethod("");
    EXPECT_EQ(toast->toastString, "");
    EXPECT_FALSE(toast->currentActivity.isNull());
    Watch w;
    w.Run(app, 400);
    // Each toast is built on the UI thread ("Running on UI thread" from there),
    // then shown after the one before it, about 2 s each.
    std::vector<std::string> toasts, ui;
    for (const std::string& e : w.Texts()) (e.starts_with("toast") ? toasts : ui).push_back(e);
    EXPECT_EQ(toasts, (std::vector<std::string>{"toast Coins_reward", "toast Health_reward", "toast "}));
    EXPECT_EQ(ui, std::vector<std::string>(3, "log I Running on UI thread"));
    const uint64_t first = w.FrameOf("toast Coins_reward");
    EXPECT_EQ(first, w.FrameOf("log I Running on UI thread"));  // the frame after the request
    EXPECT_EQ(first, 2u);
    EXPECT_NEAR(double(w.FrameOf("toast Health_reward") - first), 120, 2);
    EXPECT_EQ(app.phone().pendingToasts(), 0u);
}

TEST(MyToastTest, OffThePhoneARequestDoesNothingAtAll) {
    App app(Phone(false));
    app.Frame();
    MyToast* toast = MyToast::mee();
    ASSERT_NE(toast, nullptr);
    toast->MyShowToastMethod("Coins_reward");
    Watch w;
    w.Run(app, 180);
    EXPECT_TRUE(w.Texts().empty());  // no toast, no line from either thread
    EXPECT_EQ(toast->toastString, "");
    EXPECT_TRUE(toast->currentActivity.isNull());
}

TEST(MyToastTest, AFailingJavaCallEndsTheRequestAndTheGameGoesOn) {
    AppConfig c = Phone();
    c.javaBackend = java::MakeNoJavaBackend();  // a phone whose Java calls all fail
    App app(c);
    app.Frame();
    MyToast::mee()->MyShowToastMethod("Coins_reward");
    Watch w;
    w.Run(app, 150);
    ASSERT_EQ(w.Texts().size(), 1u);
    EXPECT_TRUE(w.Texts()[0].starts_with("log E java.lang.UnsupportedOperationException")) << w.Texts()[0];
}

TEST(MyToastTest, OpenSceneSwitchesAtOnceWithoutSound) {
    App app(Phone());
    app.Frame();
    MyToast::mee()->OpenScene("Menu");
    Watch w;
    w.Run(app, 1);
    EXPECT_EQ(app.engine().sceneName(), "Menu");
    const auto texts = w.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "scene Menu"), texts.end());
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& e) { return e.starts_with("sound"); }),
              0);
    // The services live on in the Menu.
    w.Run(app, 2);
    EXPECT_NE(MyToast::mee(), nullptr);
    EXPECT_NE(Resultmanager::mee(), nullptr);
    EXPECT_NE(SKAds::mee(), nullptr);
}

TEST(MyToastTest, TheRewardToastNamesTheKindAskedForLast) {
    struct Case {
        const char* name;
        void (Resultmanager::*op)();
        int kind;
        std::vector<std::string> toasts;
    };
    const Case cases[] = {
        {"VideoReward, coins", &Resultmanager::VideoReward, 0, {"toast Coins_reward"}},
        {"VideoReward, health", &Resultmanager::VideoReward, 1, {"toast Health_reward"}},
        {"VideoReward, no such kind", &Resultmanager::VideoReward, 7, {}},
        {"coinsVideoReward", &Resultmanager::coinsVideoReward, 1, {"toast Coins_reward"}},
        {"healthVideoReward", &Resultmanager::healthVideoReward, 0, {"toast Health_reward"}},
    };
    App app(Phone());
    app.Frame();
    ASSERT_NE(Resultmanager::mee(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SKAds::mee()->CurrentRewardType = static_cast<RewardType_enum>(c.kind);
        (Resultmanager::mee()->*c.op)();
        Watch w;
        w.Run(app, 130);
        std::vector<std::string> toasts;
        for (const std::string& e : w.Texts())
            if (e.starts_with("toast")) toasts.push_back(e);
        EXPECT_EQ(toasts, c.toasts);
    }
}

}  // namespace
}  // namespace pv
