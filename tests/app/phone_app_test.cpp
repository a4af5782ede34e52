// The app on the simulated phone: its layer above the game, ads that pause
// the game, toasts from the UI thread, and runs that repeat frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/input_script.h"
#include "no_settings.h"
#include "platform/input/input.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"
#include "trace_text.h"

namespace pv {
namespace {

AppConfig PhoneDemo() {
    AppConfig c;
    c.configUrl = c.commonUrl = test::kNoSettings;
    c.startScene = "PhoneDemo";
    c.width = 540;
    c.height = 960;
    return c;
}

/// Runs the phone demo with `script`; returns every frame's events, in order.
struct DemoRun {
    std::vector<std::vector<std::string>> frames;
    std::vector<bool> paused;
    std::vector<double> gameTime;
    std::string trace;

    DemoRun(const std::string& script, int count, bool draw = false) {
        auto path = std::filesystem::temp_directory_path() / ("pv_phone_app_" + std::to_string(::getpid()) + ".jsonl");
        AppConfig c = PhoneDemo();
        c.draw = draw;
        c.tracePath = path.string();
        {
            App app(c);
            std::string err;
            auto s = InputScript::Parse(script, "demo.txt", &err);
            EXPECT_TRUE(s) << err;
            app.beforeFrame = [&](App& a) { EXPECT_TRUE(s->Apply(a, &err)) << err; };
            for (int i = 0; i < count; ++i) {
                app.Frame();
                frames.push_back(app.last().events);
                paused.push_back(app.paused());
                gameTime.push_back(app.engine().time());
            }
        }
        trace = test::WithoutWallClock(test::ReadTrace(path.string()));
        std::filesystem::remove(path);
    }

    /// The first frame (from 1) whose events hold `e`, or 0.
    size_t FrameOf(const std::string& e, size_t from = 1) const {
        for (size_t i = from - 1; i < frames.size(); ++i)
            if (std::find(frames[i].begin(), frames[i].end(), e) != frames[i].end()) return i + 1;
        return 0;
    }
};

const char* kDemoScript =
    "60 tap Toast\n"
    "200 tap Interstitial\n"
    "300 tap Ad/Close\n"
    "360 tap Rewarded\n";

TEST(PhoneAppTest, TheDemoShowsAToastBannersAnInterstitialAndARewardedVideoAndRepeats) {
    DemoRun a(kDemoScript, 720), b(kDemoScript, 720);
    EXPECT_EQ(a.trace, b.trace);  // the UI thread's work lands in the same frames every run
    for (const char* e :
         {"toast Hello from the phone", "log I Toast made on the UI thread", "ad A banner shown tm",
          "ad I banner shown bm", "ad U banner shown bl", "ad A interstitial shown", "ad A interstitial closed",
          "ad U rewarded shown", "ad U rewarded finished", "ad U rewarded closed", "toast Coins_reward"})
        EXPECT_GT(a.FrameOf(e), 0u) << e;
    // The toast made on the UI thread shows in the frame it was asked for.
    EXPECT_EQ(a.FrameOf("toast Hello from the phone"), a.FrameOf("log I Toast made on the UI thread"));
    EXPECT_LT(a.FrameOf("ad U rewarded finished"), a.FrameOf("toast Coins_reward"));
}

TEST(PhoneAppTest, AFullScreenAdPausesTheGameAndKeepsItsTaps) {
    // The interstitial covers the game; taps on it land where the game's buttons are.
    DemoRun r("200 tap Interstitial\n230 tap 270 400\n240 tap 270 560\n300 tap Ad/Close\n", 330);
    size_t shown = r.FrameOf("ad A interstitial shown"), closed = r.FrameOf("ad A interstitial closed");
    ASSERT_GT(shown, 0u);
    ASSERT_GT(closed, shown);
    EXPECT_FALSE(r.paused[shown - 1]);  // the pause step comes at the start of the next frame
    for (size_t f = shown + 1; f <= closed; ++f) {
        EXPECT_TRUE(r.paused[f - 1]) << f;
        EXPECT_EQ(r.gameTime[f - 1], r.gameTime[shown - 1]) << f;  // game time stands still
    }
    EXPECT_FALSE(r.paused[closed]);
    // Neither tap reached the game's buttons under the ad.
    EXPECT_EQ(r.FrameOf("ad U rewarded shown"), 0u);
    EXPECT_EQ(r.FrameOf("log I toast failed"), 0u);
    EXPECT_EQ(r.FrameOf("toast Hello from the phone"), 0u);
    // The close notification waits for the game to resume, then arrives.
    EXPECT_EQ(r.FrameOf("log I A interstitial closed"), closed + 1);
}

TEST(PhoneAppTest, ABannerTakesItsTapsAwayFromTheGame) {
    App app(PhoneDemo());
    app.Run(150);
    SceneObject* banner = ui::FindShown(app.phone().layer(), "AdBanner_A");
    ASSERT_NE(banner, nullptr);
    app.input().Down(ui::CentreOf(*banner));
    app.Run(1);
    EXPECT_FALSE(app.input().ButtonPressed());
    EXPECT_TRUE(app.input().pressTaken());
    app.input().Up();
    app.Run(2);
    EXPECT_EQ(app.phone().ads().status('A').lastNotification, "banner closed");  // opened, and back
}

TEST(PhoneAppTest, ScreenshotsShowThePhonesLayerOverTheGame) {
    AppConfig c = PhoneDemo();
    App app(c);
    app.Run(199);
    Image before = app.Screenshot();
    std::string err;
    auto s = InputScript::Parse("200 tap Interstitial\n", "s.txt", &err);
    app.beforeFrame = [&](App& a) { s->Apply(a, &err); };
    app.Run(3);
    Image covered = app.Screenshot();
    ASSERT_EQ(before.width, covered.width);
    // The middle of the screen: the game's button before, the ad's creative after.
    auto px = [](const Image& im, int x, int y) {
        size_t i = (static_cast<size_t>(y) * im.width + x) * 4;
        return std::array<int, 3>{im.rgba[i], im.rgba[i + 1], im.rgba[i + 2]};
    };
    EXPECT_NE(px(before, 20, 480), px(covered, 20, 480));
    EXPECT_TRUE(ui::FindShown(app.phone().layer(), "Ad"));
}

TEST(PhoneAppTest, ABottomBannerLiftsThePlayAreaAndLeavesTheGameAsItWas) {
    // One game with a standard banner at the bottom edge from the start, one without.
    struct Run {
        std::vector<std::string> frames;  // each frame's events and world objects (the clouds apart)
        float wheelBottomPx = 0, labelBottomPx = 0, covered = 0;
    };
    auto play = [](bool banner) {
        AppConfig c;
        c.configUrl = c.commonUrl = test::kNoSettings;
        c.startScene = "Play";
        c.width = 576;
        c.height = 1024;
        App app(c);
        if (banner) {
            ads::BannerSpec b;
            b.key = "test";
            b.slot = ads::Slot::BottomCenter;
            b.label = "Test banner";
            app.phone().ShowBanner(b);
        }
        Run r;
        for (int f = 0; f < 420; ++f) {
            app.Frame(1.0 / 60);
            std::ostringstream line;
            for (const std::string& e : app.last().events) line << e << ";";
            app.engine().ForEachObject([&](SceneObject& o) {
                if (o.space != Space::World || !o.activeInHierarchy() || o.Get<Camera>()) return;
                for (const SceneObject* p = &o; p; p = p->parent())
                    if (p->name.rfind("cloud", 0) == 0) return;
                const Vec3 at = o.position();
                line << o.name << "@" << at.x << "," << at.y << " ";
            });
            r.frames.push_back(line.str());
        }
        const Camera* cam = app.engine().mainCamera();
        const SceneObject* wheel = app.engine().FindByName("circle");
        if (!cam || !wheel) return r;
        r.wheelBottomPx = cam->WorldToScreen(wheel->position() + Vec3{0, -2.3f, 0}).y;
        // The lowest of the labels, and how far its digits reach below its middle.
        float lowest = 1e9f;
        app.engine().ForEachObject([&](SceneObject& o) {
            if (o.name.rfind("label", 0) == 0 && o.Get<TextLabel>()) lowest = std::min(lowest, o.position().y - 0.39f);
        });
        r.labelBottomPx = cam->WorldToScreen({0, lowest, 0}).y;
        r.covered = app.screen().coveredBottom();
        return r;
    };
    const Run plain = play(false), lifted = play(true);
    EXPECT_EQ(plain.covered, 0);
    EXPECT_NEAR(lifted.covered, 150 * 1024.0f / 1920, 0.5f);  // 50 dp of 3 reference pixels
    EXPECT_LT(plain.labelBottomPx, lifted.covered) << "without the lift the banner would cover the label";
    EXPECT_GE(lifted.wheelBottomPx, lifted.covered - 0.5f) << "the wheel rests on the banner";
    EXPECT_GE(lifted.labelBottomPx, lifted.covered);
    // The same game: every event and world position, frame by frame.
    ASSERT_EQ(plain.frames.size(), lifted.frames.size());
    for (size_t f = 0; f < plain.frames.size(); ++f) ASSERT_EQ(plain.frames[f], lifted.frames[f]) << "frame " << f + 1;
}

}  // namespace
}  // namespace pv
