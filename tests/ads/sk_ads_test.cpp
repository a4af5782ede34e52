// The scheduler's start-up part: the ad set-up 6 s of game time after the
// settings, its first-run keys and priority lists, and the scheduler living
// on across scene switches.
#include <gtest/gtest.h>

#include "ads/sk_ads.h"
#include "platform/store/pref_store.h"
#include "startup_rig.h"

namespace pv {
namespace {

/// The frame in which the log line `line` is written, running at most `limit` frames.
int FrameOfLine(App& app, const std::string& line, int limit) {
    for (int n = 0; n < limit; ++n) {
        app.Frame();
        for (const std::string& e : app.last().events)
            if (e == "log I " + line) return int(app.last().frame);
    }
    return -1;
}

TEST(SKAds, AdSetUpComesSixSecondsAfterTheSettingsWhateverTheScene) {
    test::DocServer server;
    server.Set("/game",
               R"({"data":[{"mkey":"ProirtyOrder","mvalues":"A__U"},{"mkey":"RewardProirtyOrder","mvalues":""}]})");
    App app(test::StartupConfig(server.Url("/game"), server.Url("/common")));
    const Ref<SKAds> scheduler(SKAds::mee());
    ASSERT_TRUE(scheduler);
    SKAds::Reward_InPrority = 2;
    // The settings arrive in frame 2 and start-up moves on; then the player goes on to "Play".
    EXPECT_EQ(test::RunUntilScene(app, "Menu", 10), 2);
    app.Run(30);
    app.engine().LoadScene("Play");
    EXPECT_TRUE(scheduler->AdType.empty());  // no lists before the set-up
    EXPECT_EQ(FrameOfLine(app, "Afterload", 400), 2 + 360);
    EXPECT_EQ(app.engine().sceneName(), "Play");
    EXPECT_EQ(app.logLines().back(), "@ show daily reawrds");
    // The one scheduler of the run, carried across both switches.
    EXPECT_TRUE(scheduler);
    EXPECT_EQ(SKAds::mee(), scheduler.get());
    EXPECT_EQ(scheduler->AdType, (std::vector<std::string>{"A", "", "U"}));
    EXPECT_EQ(scheduler->Reward_AdType, std::vector<std::string>{""});  // present but empty: one empty entry
    EXPECT_EQ(SKAds::Reward_InPrority, 2);                              // the rotation goes on where it was
    // The start-up logo went with its scene.
    EXPECT_FALSE(scheduler->logo);
}

TEST(SKAds, FirstRunKeysAreWrittenOnlyWhenAbsent) {
    struct Case {
        const char* name;
        const char* isinSale;  // nullptr: no row
        std::vector<std::pair<const char*, const char*>> stored;
        std::string mfrstinstall, rated;  // after the set-up; "" for absent
    };
    const std::vector<Case> cases = {
        {"first run, no sale switch", nullptr, {}, "done", "false"},
        {"first run on sale", "yes", {}, "", "false"},
        {"Yes is not yes", "Yes", {}, "done", "false"},
        {"earlier values stay", nullptr, {{"Mfrstinstall", "earlier"}, {"rated", "true"}}, "earlier", "true"},
    };
    test::DocServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Set("/game", c.isinSale
                                ? std::string(R"({"data":[{"mkey":"isinSale","mvalues":")") + c.isinSale + R"("}]})"
                                : R"({"data":[]})");
        App app(test::StartupConfig(server.Url("/game"), server.Url("/common")));
        for (const auto& [k, v] : c.stored) app.prefs().SetString(k, v);
        ASSERT_GT(FrameOfLine(app, "Afterload", 400), 0);
        EXPECT_EQ(app.prefs().GetString("Mfrstinstall"), c.mfrstinstall);
        EXPECT_EQ(app.prefs().HasKey("Mfrstinstall"), !c.mfrstinstall.empty());
        EXPECT_EQ(app.prefs().GetString("rated"), c.rated);
        EXPECT_TRUE(SKAds::mee()->AdType.empty());  // no priority string: no list
    }
}

}  // namespace
}  // namespace pv
