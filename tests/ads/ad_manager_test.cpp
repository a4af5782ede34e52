// The network adapter on the phone's three simulated networks: one adapter
// per run, banner positions and repeat rules, interstitials and rewarded
// videos with their replacements, reloads and not-ready rules, the reward
// action, and the notification handlers' log lines. The ad test scene brings
// the adapter, the scheduler and the reward receiver, as start-up would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad_rig.h"
#include "ads/ad_manager.h"
#include "ads/sk_ads.h"
#include "platform/ads/networks.h"

namespace pv {
namespace {

using test::AdRun;

AppConfig AdTestScene(ads::Profiles profiles = {}) {
    AppConfig c;
    c.draw = false;
    c.startScene = "AdTest";
    c.configUrl = c.commonUrl = "http://127.0.0.1:0/none";
    c.adProfiles = profiles;
    return c;
}

ADManager& Adapter() {
    ADManager* ad = ADManager::Instance();
    EXPECT_NE(ad, nullptr);
    return *ad;
}

bool Logged(const App& app, std::string_view line) {
    const auto lines = app.logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

ptrdiff_t CountLogged(const App& app, std::string_view line) {
    const auto lines = app.logLines();
    return std::count(lines.begin(), lines.end(), line);
}

// ---------------------------------------------------------------- one adapter

TEST(Adapter, OneAdapterPerRunStartsTheNetworksOnceAndOutlivesScenes) {
    AdRun run(AdTestScene());
    run.Frame();
    ADManager* first = ADManager::Instance();
    ASSERT_NE(first, nullptr);
    run.app.engine().LoadScene("Menu");
    run.Frame();
    // A second adapter in a later scene takes its whole object with it.
    SceneObject* second = run.app.engine().CreateObject("second adapter");
    second->Add<ADManager>().UNITY_Key = "another";
    run.Run(2);
    EXPECT_EQ(run.app.engine().FindByName("second adapter"), nullptr);
    EXPECT_EQ(ADManager::Instance(), first);
    EXPECT_EQ(run.app.engine().FindByName("ADManager"), &first->object());
    // Each network was started once: one initialisation completes per network.
    run.Run(120);
    ads::Networks& n = run.app.engine().ads();
    EXPECT_TRUE(n.status('A').initialised && n.status('I').initialised && n.status('U').initialised);
    EXPECT_TRUE(n.a().requestConfiguration().tagForChildDirectedTreatment);
    EXPECT_TRUE(n.i().clientSideCallbacks());
    EXPECT_TRUE(n.i().integrationChecked());
    EXPECT_EQ(n.i().userId(), "sim-0001");
    EXPECT_FALSE(n.u().testMode());
    EXPECT_EQ(run.Since(0, {"ad A interstitial loaded"}).size(), 1u);
    EXPECT_EQ(run.Since(0, {"ad A rewarded loaded"}).size(), 1u);
    EXPECT_EQ(run.Since(0, {"ad I interstitial loaded"}).size(), 1u);
    // Network U's banner, interstitial and rewarded video load once it is ready.
    EXPECT_EQ(run.Since(0, {"ad U "}),
              (std::vector<std::string>{"ad U banner loaded", "ad U interstitial loaded", "ad U rewarded loaded"}));
    EXPECT_EQ(CountLogged(run.app, "Banner loaded"), 1);
}

// ---------------------------------------------------------------- banners

TEST(Adapter, BannerPositionsOfEachNetwork) {
    struct Case {
        const char* code;
        const char *a, *i, *u;  // the slot each network shows its banner at; i nullptr: none
    };
    const Case cases[] = {
        {"tl", "tl", "tm", "tl"}, {"tm", "tm", "tm", "tm"}, {"tr", "tr", "tm", "tr"},    {"bl", "bl", "bm", "bl"},
        {"bm", "bm", "bm", "bm"}, {"br", "br", "bm", "br"}, {"xx", "tm", nullptr, "tl"}, {"TL", "tm", nullptr, "tl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        AdRun run(AdTestScene());
        run.Frame();
        ADManager& ad = Adapter();
        ad.RequestAdmobBanner(c.code);
        ad.ShowIronsourceBanner(c.code);
        ad.ShowUnityBanner(c.code);
        run.Run(150);
        EXPECT_EQ(run.Since(0, {"ad A banner shown"}),
                  std::vector<std::string>{std::string("ad A banner shown ") + c.a});
        EXPECT_EQ(ad.bannerView->size().width, 320);
        EXPECT_EQ(ad.bannerView->size().height, 100);
        if (c.i) {
            EXPECT_EQ(run.Since(0, {"ad I banner shown"}),
                      std::vector<std::string>{std::string("ad I banner shown ") + c.i});
        } else {
            // Position 0 is neither of network I's two: it refuses the banner.
            EXPECT_TRUE(run.Since(0, {"ad I banner shown"}).empty());
            EXPECT_EQ(run.Since(0, {"ad I banner failed"}),
                      std::vector<std::string>{"ad I banner failed Invalid banner position 0 (top is 1, bottom 2)"});
        }
        EXPECT_EQ(run.Since(0, {"ad U banner shown"}),
                  std::vector<std::string>{std::string("ad U banner shown ") + c.u});
    }
}

TEST(Adapter, BannerRepeatRules) {
    AdRun run(AdTestScene());
    run.Frame();
    ADManager& ad = Adapter();
    // Network A keeps its first banner: a later request neither moves nor shows it again.
    ad.RequestAdmobBanner("br");
    run.Run(120);
    const auto banner = ad.bannerView;
    size_t mark = run.events.size();
    ad.RequestAdmobBanner("tl");
    run.Run(120);
    EXPECT_EQ(ad.bannerView, banner);
    EXPECT_TRUE(run.Since(mark, {"ad A banner"}).empty());
    // Network I loads and displays at every request until its banner has loaded once ...
    ad.ShowIronsourceBanner("tl");
    run.Run(10);
    ad.ShowIronsourceBanner("bl");  // before the first load completes: loaded again, at the bottom
    run.Run(120);
    EXPECT_TRUE(ad.IronBannerLoaded);
    EXPECT_EQ(run.Since(mark, {"ad I banner"}),
              (std::vector<std::string>{"ad I banner loaded", "ad I banner shown bm"}));
    // ... and after that, whatever the code, nothing.
    mark = run.events.size();
    ad.ShowIronsourceBanner("tm");
    ad.ShowIronsourceBanner("xx");
    run.Run(120);
    EXPECT_TRUE(run.Since(mark, {"ad I banner"}).empty());
    // Network U shows again at every request, at the position given.
    ad.ShowUnityBanner("tl");
    run.Run(60);
    ad.ShowUnityBanner("br");
    run.Run(60);
    EXPECT_EQ(run.Since(mark, {"ad U banner"}),
              (std::vector<std::string>{"ad U banner shown tl", "ad U banner shown br"}));
    EXPECT_EQ(run.app.engine().ads().u().LoadedSummary().find("Banner_Android"), 0u);
}

TEST(Adapter, AFailingNetworkABannerStaysAndIsOnlyLogged) {
    ads::Profiles p;
    p.a.fillRate = 0;
    AdRun run(AdTestScene(p));
    run.Frame();
    Adapter().RequestAdmobBanner("tm");
    const auto banner = Adapter().bannerView;
    run.Run(240);
    EXPECT_EQ(Adapter().bannerView, banner);
    EXPECT_EQ(CountLogged(run.app, "HandleFailedToReceiveAd event received with message: No fill."),
              1 + ptrdiff_t(run.Since(0, {"ad A interstitial failed"}).size()));
    EXPECT_EQ(run.Since(0, {"ad A banner failed"}).size(), 1u);
}

// ---------------------------------------------------------------- interstitials

TEST(Adapter, NetworkAInterstitialIsReplacedWhileOnScreenAndAgainWhenClosed) {
    AdRun run(AdTestScene());
    ASSERT_GT(run.RunUntilEvent("ad A interstitial loaded", 200), 0u);
    run.Frame();  // the loaded notification
    EXPECT_TRUE(Logged(run.app, "HandleAdLoaded event received"));
    ADManager& ad = Adapter();
    const ads::a::InterstitialAd* shown = ad.interstitial.get();
    const size_t mark = run.events.size();
    ad.ShowAdmobInterstitial();
    // Shown, and at once its successor loads in its place; the network keeps the shown one.
    EXPECT_NE(ad.interstitial.get(), shown);
    EXPECT_FALSE(ad.interstitial->IsLoaded());
    EXPECT_EQ(run.app.engine().ads().a().liveObjects(), 3u);
    const ads::a::InterstitialAd* successor = ad.interstitial.get();
    run.Frame();
    run.TapWhenShown("Ad/Close", 200);
    run.Run(3);
    // The successor loaded while the ad was up (the networks run on the platform's
    // clock); the game heard of it, and of the close, once it resumed.
    EXPECT_EQ(run.Since(mark, {"ad A interstitial", "log I Handle"}),
              (std::vector<std::string>{"ad A interstitial shown", "ad A interstitial loaded",
                                        "ad A interstitial closed", "log I HandleAdOpened event received",
                                        "log I HandleAdLoaded event received", "log I HandleAdClosed event received"}));
    // The close asked for another one at once: the loaded successor was replaced too.
    EXPECT_NE(ad.interstitial.get(), successor);
    run.Run(60);
    EXPECT_EQ(run.Since(mark, {"ad A interstitial loaded"}).size(), 2u);
    EXPECT_TRUE(ad.interstitial->IsLoaded());
    // Nothing is left of the shown one and its successor: the interstitial and the rewarded video.
    EXPECT_EQ(run.app.engine().ads().a().liveObjects(), 2u);
}

TEST(Adapter, InterstitialsWithNothingReady) {
    ads::Profiles p;
    p.a.initSeconds = p.i.initSeconds = p.u.initSeconds = 2;
    AdRun run(AdTestScene(p));
    run.Run(2);
    ADManager& ad = Adapter();
    // Before network A is ready there is no interstitial: nothing shown, one requested.
    EXPECT_EQ(ad.interstitial, nullptr);
    ad.ShowAdmobInterstitial();
    EXPECT_NE(ad.interstitial, nullptr);
    // Network I: a load is asked for (one is already under way), nothing shown.
    ad.ShowIronsourceInterstitial();
    // Network U: the show is tried untested and fails; a load follows.
    ad.ShowUnityInterstitialAd();
    run.Run(300);
    EXPECT_TRUE(
        run.Since(0, {"ad A interstitial shown", "ad I interstitial shown", "ad U interstitial shown"}).empty());
    EXPECT_EQ(run.Since(0, {"ad U interstitial"}),
              (std::vector<std::string>{
                  "ad U interstitial failed Network U is not initialised: call Initialize with the game id first",
                  "ad U interstitial loaded"}));
    EXPECT_EQ(run.Since(0, {"ad I interstitial"}), std::vector<std::string>{"ad I interstitial loaded"});
    // Once ready, networks I and U show.
    ad.ShowIronsourceInterstitial();
    run.Frame();
    run.TapWhenShown("Ad/Close", 200);
    ad.ShowUnityInterstitialAd();
    run.Frame();
    run.TapWhenShown("Ad/Close", 200);
    run.Run(120);
    EXPECT_EQ(run.Since(0, {"ad I interstitial", "ad U interstitial"}),
              (std::vector<std::string>{
                  "ad U interstitial failed Network U is not initialised: call Initialize with the game id first",
                  "ad U interstitial loaded", "ad I interstitial loaded", "ad I interstitial shown",
                  "ad I interstitial closed", "ad U interstitial shown", "ad U interstitial loaded",
                  "ad U interstitial closed", "ad I interstitial loaded"}));
}

// ---------------------------------------------------------------- rewarded videos

TEST(Adapter, NetworkURewardsOnlyAVideoWatchedToTheEnd) {
    struct Case {
        const char* name;
        bool closeEarly;
        int rewards;
    };
    for (const Case& c : {Case{"skipped", true, 0}, Case{"finished", false, 1}}) {
        SCOPED_TRACE(c.name);
        AdRun run(AdTestScene());
        ASSERT_GT(run.RunUntilEvent("ad U rewarded loaded", 200), 0u);
        int rewards = 0;
        Adapter().ShowUnityRewardedVideo([&] { ++rewards; });
        run.Frame();
        if (c.closeEarly) run.TapWhenShown("Ad/Close", 200);
        run.Run(400);
        EXPECT_EQ(rewards, c.rewards);
        // Loaded again at once: the next video is ready before this one ends.
        EXPECT_EQ(run.Since(0, {"ad U rewarded"}),
                  (std::vector<std::string>{"ad U rewarded loaded", "ad U rewarded shown", "ad U rewarded loaded",
                                            c.closeEarly ? "ad U rewarded skipped" : "ad U rewarded finished",
                                            "ad U rewarded closed"}));
        EXPECT_TRUE(Adapter().localCallback);  // kept after the show
    }
}

TEST(Adapter, NetworkARewardGoesToTheActionOfTheShowThatReachedIt) {
    AdRun run(AdTestScene());
    ASSERT_GT(run.RunUntilEvent("ad A rewarded loaded", 200), 0u);
    run.Frame();
    ADManager& ad = Adapter();
    EXPECT_TRUE(ad.isRewardedVideoAvailable());
    std::vector<std::string> rewards;
    ad.ShowAdmobRewardedVideo([&] { rewards.push_back("first"); });
    EXPECT_FALSE(ad.isRewardedVideoAvailable());
    // While it plays there is nothing loaded: this show stores nothing and asks for a new video.
    const auto playing = ad.rewardedAd;
    ad.ShowAdmobRewardedVideo([&] { rewards.push_back("second"); });
    EXPECT_NE(ad.rewardedAd, playing);
    run.Run(420);
    EXPECT_EQ(rewards, std::vector<std::string>{"first"});
    const std::vector<std::string> lines = run.app.logLines();
    std::vector<std::string> handled;
    for (const std::string& l : lines)
        if (l.starts_with("HandleRewarded")) handled.push_back(l);
    EXPECT_EQ(handled, (std::vector<std::string>{
                           "HandleRewardedAdLoaded event received", "HandleRewardedAdOpening event received",
                           "HandleRewardedAdLoaded event received", "HandleRewardedAdClosed event received",
                           "HandleRewardedAdLoaded event received"}));
    // An empty action from ShowAdmobRe: the next reward invokes nothing.
    ad.ShowAdmobRe();
    EXPECT_FALSE(ad.localCallback);
    run.Run(420);
    EXPECT_EQ(rewards, std::vector<std::string>{"first"});
    EXPECT_EQ(run.Since(0, {"ad A rewarded finished"}).size(), 2u);
}

TEST(Adapter, RewardedShowsWithNothingReady) {
    ads::Profiles p;
    p.i.rewardedAuto = false;  // network I never makes a video available
    p.a.fillRate = 0;
    AdRun run(AdTestScene(p));
    run.Run(120);
    ADManager& ad = Adapter();
    int rewards = 0;
    ad.localCallback = [&] { ++rewards; };
    ad.ShowIronsourceRewarded([] {});
    ad.ShowAdmobRewardedVideo([] {});
    ad.ShowIRRe();
    // Neither reached its network: the earlier action is still the one stored.
    ASSERT_TRUE(ad.localCallback);
    ad.localCallback();
    EXPECT_EQ(rewards, 1);
    run.Run(120);
    EXPECT_TRUE(run.Since(0, {"ad A rewarded shown", "ad I rewarded shown"}).empty());
    // Network A's failures reload at once, each after its load time: bounded, never a burst.
    const auto failed = CountLogged(run.app, "HandleRewardedAdFailedToLoad event received with message: No fill.");
    EXPECT_GE(failed, 4);
    EXPECT_LE(failed, 12);
    EXPECT_LE(run.app.engine().ads().a().liveObjects(), 4u);
}

TEST(Adapter, NetworkUBannerErrorsLoadItAgainThenLog) {
    ads::Profiles p;
    p.u.fillRate = 0;
    AdRun run(AdTestScene(p));
    run.Run(300);
    const auto errors = CountLogged(run.app, "Banner Error: No fill for placement Banner_Android");
    EXPECT_GE(errors, 4);
    EXPECT_LE(errors, 10);
    EXPECT_FALSE(Logged(run.app, "Banner loaded"));
}

}  // namespace
}  // namespace pv
