// The scheduler's decisions, seen at its seam with the network adapter: an
// adapter that records what it is asked to show stands behind
// ADManager::Instance(), so that every rotation, gate, delay and prompt shows
// as the exact sequence of requests. The app around it is real: game time,
// delayed calls, the store, the native dialog and the log.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ads/ad_manager.h"
#include "ads/resultmanager.h"
#include "ads/sk_ads.h"
#include "app/app.h"
#include "gameplay/common.h"
#include "platform/input/input.h"
#include "platform/java/java.h"
#include "platform/store/pref_store.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

/// An adapter that records every request ("A interstitial", "U banner br"),
/// keeps the reward actions it is given, and throws the bridge's error for the
/// shows of the network named in `throwFor`.
class RecordingAdapter : public ADManager {
public:
    std::vector<std::string> calls;
    std::vector<RewardAction> actions;
    char throwFor = 0;

    void OnStart() override {}  // no networks to start
    void RequestAdmobBanner(const std::string& c) override { calls.push_back("A banner " + c); }
    void ShowIronsourceBanner(const std::string& c) override { calls.push_back("I banner " + c); }
    void ShowUnityBanner(const std::string& c) override { calls.push_back("U banner " + c); }
    void ShowAdmobInterstitial() override { Show("A interstitial"); }
    void ShowIronsourceInterstitial() override { Show("I interstitial"); }
    void ShowUnityInterstitialAd() override { Show("U interstitial"); }
    void ShowAdmobRewardedVideo(RewardAction a) override { Reward("A rewarded", std::move(a)); }
    void ShowIronsourceRewarded(RewardAction a) override { Reward("I rewarded", std::move(a)); }
    void ShowUnityRewardedVideo(RewardAction a) override { Reward("U rewarded", std::move(a)); }

    /// The recorded calls since the last Take().
    std::vector<std::string> Take() { return std::exchange(calls, {}); }

private:
    void Show(std::string what) {
        calls.push_back(what);
        if (what[0] == throwFor) throw java::JavaError("java.lang.IllegalStateException", "no activity");
    }
    void Reward(std::string what, RewardAction a) {
        actions.push_back(std::move(a));
        Show(std::move(what));
    }
};

/// A Menu scene with the scheduler and the recording adapter added, one frame run.
struct Rig {
    App app;
    SKAds* ads = nullptr;
    RecordingAdapter* adapter = nullptr;

    /// `settings` runs before the first frame, once the app has its defaults.
    explicit Rig(std::string scene = "Menu", const std::function<void()>& settings = nullptr)
        : app(Config(std::move(scene))) {
        if (settings) settings();
        Engine& e = app.engine();
        ads = &e.CreateObject("SKAds")->Add<SKAds>();
        adapter = &e.CreateObject("ADManager")->Add<RecordingAdapter>();
        e.CreateObject("rewards")->Add<Resultmanager>();
        app.Frame();
        EXPECT_EQ(ADManager::Instance(), adapter);
    }
    static AppConfig Config(std::string scene) {
        AppConfig c;
        c.draw = false;
        c.startScene = std::move(scene);
        c.configUrl = c.commonUrl = "http://127.0.0.1:0/none";
        return c;
    }
    /// Interstitials switched on, with `order` as the interstitial list and no cooldown.
    void Interstitials(std::vector<std::string> order, float gap = 0) {
        SKAds::isinSale = "yes";
        SKAds::showads = "yes";
        SKAds::MAddDelay = gap;
        ads->AdType = std::move(order);
    }
    /// The log lines since `from`.
    std::vector<std::string> LogSince(size_t from) const {
        std::vector<std::string> all = app.logLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    bool Event(std::string_view e) const {
        for (const std::string& x : app.last().events)
            if (x == e) return true;
        return false;
    }
};

void TapShown(App& app, std::string_view name) {
    // The phone's layer (the native dialog) lies over the game.
    SceneObject* el = ui::FindShown(app.phone().layer(), name);
    if (!el) el = ui::FindShown(app.engine(), name);
    ASSERT_NE(el, nullptr) << name;
    app.input().Down(ui::CentreOf(*el));
    app.Frame();
    app.input().Up();
    app.Frame();
}

// ---------------------------------------------------------------- rotations

TEST(Scheduler, RotationsTakeEveryEntryInTurnAndOnlyKnownCodesShow) {
    struct Case {
        const char* name;
        std::vector<std::string> list;
        std::vector<std::string> shows;  // one entry per attempt; "" for none
        std::vector<int> index;          // the index after each attempt
    };
    const Case cases[] = {
        {"A_I_U", {"A", "I", "U"}, {"A", "I", "U", "A", "I", "U", "A"}, {1, 2, 0, 1, 2, 0, 1}},
        {"A__U: the empty entry takes a turn", {"A", "", "U"}, {"A", "", "U", "A"}, {1, 2, 0, 1}},
        {"unknown and lower-case codes", {"A", "X", "u", "AI"}, {"A", "", "", "", "A"}, {1, 2, 3, 0, 1}},
        {"one empty entry", {""}, {"", ""}, {0, 0}},
        {"no list", {}, {"", ""}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Rig rig;
            rig.Interstitials(c.list);
            for (size_t n = 0; n < c.shows.size(); ++n) {
                rig.ads->CallMyAds();
                rig.app.Frame();  // the gate opens again: no cooldown
                const std::vector<std::string> got = rig.adapter->Take();
                EXPECT_EQ(got, c.shows[n].empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.shows[n] + " interstitial"});
                EXPECT_EQ(rig.ads->InPrority, c.index[n]);
            }
        }
        {
            Rig rig;
            rig.ads->Reward_AdType = c.list;
            for (size_t n = 0; n < c.shows.size(); ++n) {
                rig.ads->ShowReward_order(RewardType_enum::Coins_reward);
                const std::vector<std::string> got = rig.adapter->Take();
                EXPECT_EQ(got, c.shows[n].empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.shows[n] + " rewarded"});
                EXPECT_EQ(SKAds::Reward_InPrority, c.index[n]);
            }
        }
    }
}

TEST(Scheduler, EachAttemptLogsItsNetworkBeforeTheShow) {
    Rig rig;
    rig.Interstitials({"A", "I", "U", "Z"});
    rig.ads->Reward_AdType = {"U", "I", "A", "Z"};
    const size_t from = rig.app.logLines().size();
    for (int n = 0; n < 4; ++n) {
        rig.ads->CallMyAds();
        rig.ads->ShowReward_order(RewardType_enum::Health_reward);
        rig.app.Frame();
    }
    EXPECT_EQ(rig.LogSince(from), (std::vector<std::string>{"-0.01666667", "Admob ad", "Reward Unity ad", "-0.01666667",
                                                            "Iron ad", "Reward Iron ad", "-0.01666667", "Unity ad",
                                                            "Reward Admob ad", "-0.01666667"}));
}

TEST(Scheduler, ABridgeErrorInAShowIsLoggedAndTheTurnStillPasses) {
    Rig rig;
    rig.adapter->throwFor = 'I';
    rig.Interstitials({"I", "U"});
    rig.ads->Reward_AdType = {"I", "A"};
    const size_t from = rig.app.logLines().size();
    rig.ads->CallMyAds();
    rig.ads->ShowReward_order(RewardType_enum::Coins_reward);
    rig.app.Frame();
    rig.ads->CallMyAds();
    rig.ads->ShowReward_order(RewardType_enum::Coins_reward);
    EXPECT_EQ(rig.adapter->Take(),
              (std::vector<std::string>{"I interstitial", "I rewarded", "U interstitial", "A rewarded"}));
    EXPECT_EQ(
        rig.LogSince(from),
        (std::vector<std::string>{"-0.01666667", "Iron ad", "error came java.lang.IllegalStateException: no activity",
                                  "Reward Iron ad", "error came java.lang.IllegalStateException: no activity",
                                  "-0.01666667", "Unity ad", "Reward Admob ad"}));
    EXPECT_EQ(rig.ads->InPrority, 0);
    EXPECT_EQ(SKAds::Reward_InPrority, 0);
}

// ---------------------------------------------------------------- pacing

TEST(Scheduler, ShowAdSchedulesOneRunPerCallFromATenthOfASecond) {
    struct Case {
        const char* name;
        float delay;
        int calls;
        int runsAfter5, runsAfter6;  // frames of 1/60 s
    };
    const Case cases[] = {
        {"0.05 s is dropped", 0.05f, 1, 0, 0},
        {"0 is dropped", 0.0f, 1, 0, 0},
        {"NaN is dropped", std::numeric_limits<float>::quiet_NaN(), 1, 0, 0},
        {"0.1 s runs after 6 frames", 0.1f, 1, 0, 1},
        {"three calls give three runs", 0.1f, 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (int n = 0; n < c.calls; ++n) rig.ads->Show_Ad(c.delay, "LF");
        EXPECT_EQ(rig.ads->Ad_Mpage, "LF");  // the page is taken even when the request is dropped
        rig.app.Run(5);
        EXPECT_EQ(rig.ads->TempCount, c.runsAfter5);
        rig.app.Run(1);
        EXPECT_EQ(rig.ads->TempCount, c.runsAfter6);
        rig.app.Run(60);
        EXPECT_EQ(rig.ads->TempCount, c.runsAfter6);
    }
}

TEST(Scheduler, ACooldownOfThirtySecondsOnlyCountsAndLogsUntilItEnds) {
    Rig rig;
    rig.Interstitials({"A", "I", "U"}, 30);
    rig.ads->CallMyAds();
    EXPECT_EQ(rig.adapter->Take(), std::vector<std::string>{"A interstitial"});
    EXPECT_FALSE(rig.ads->CanShowAd);
    EXPECT_EQ(rig.ads->Addtoadddelay, 30.0f);
    const size_t from = rig.app.logLines().size();
    // One run per frame: 29.9 s of frames show nothing more.
    int frames = 0;
    for (; frames < 1794; ++frames) {
        rig.app.Frame();
        rig.ads->CallMyAds();
    }
    EXPECT_TRUE(rig.adapter->Take().empty());
    EXPECT_EQ(rig.ads->TempCount, 1 + 1794);
    const std::vector<std::string> logged = rig.LogSince(from);
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0], "29.98333");  // the countdown, as the platform writes a float
    EXPECT_EQ(logged[1], "29.96667");
    // The first run once the countdown is over goes to the next network.
    while (rig.adapter->calls.empty() && frames < 1900) {
        rig.app.Frame();
        rig.ads->CallMyAds();
        ++frames;
    }
    EXPECT_GE(frames, 1800);
    EXPECT_LE(frames, 1801);
    EXPECT_EQ(rig.adapter->Take(), std::vector<std::string>{"I interstitial"});
}

TEST(Scheduler, TheGateNeedsBothSwitchesAndTheCooldownButRewardsDoNot) {
    struct Case {
        const char* name;
        SettingText isinSale, showads;
        bool shown;
    };
    const Case cases[] = {
        {"both on", "yes", "yes", true},
        {"showads no", "yes", "no", false},
        {"isinSale absent", std::nullopt, "yes", false},
        {"Yes is not yes", "yes", "Yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Interstitials({"A"}, 30);
        SKAds::isinSale = c.isinSale;
        SKAds::showads = c.showads;
        rig.ads->Reward_AdType = {"U"};
        const float before = rig.ads->Addtoadddelay;
        rig.ads->CallMyAds();
        EXPECT_EQ(rig.adapter->Take(),
                  c.shown ? std::vector<std::string>{"A interstitial"} : std::vector<std::string>{});
        EXPECT_EQ(rig.ads->CanShowAd, !c.shown);
        EXPECT_EQ(rig.ads->Addtoadddelay, c.shown ? 30.0f : before);
        // Rewarded videos: whatever the switches and the cooldown say.
        rig.ads->ShowReward_order(RewardType_enum::Health_reward);
        rig.ads->ShowReward_order(RewardType_enum::Coins_reward);
        EXPECT_EQ(rig.adapter->Take(), (std::vector<std::string>{"U rewarded", "U rewarded"}));
        EXPECT_EQ(rig.ads->CurrentRewardType, RewardType_enum::Coins_reward);
    }
}

TEST(Scheduler, TheRewardKindIsSetFirstEvenWithoutAList) {
    Rig rig;
    rig.ads->ShowReward_order(RewardType_enum::Health_reward);
    EXPECT_EQ(rig.ads->CurrentRewardType, RewardType_enum::Health_reward);
    EXPECT_TRUE(rig.adapter->Take().empty());
    EXPECT_EQ(SKAds::Reward_InPrority, 0);
}

// ---------------------------------------------------------------- the rate prompt

TEST(Scheduler, TheRatePromptComesOnceAtItsCountOnTheGameOverPage) {
    struct Case {
        const char* name;
        std::vector<const char*> pages;  // page code of each run, from the first
        const char* rated;               // stored "rated"; nullptr: absent
        int dialogAt;                    // 1-based run that shows the dialog; 0: none
    };
    const Case cases[] = {
        {"third run on LC", {"LC", "LC", "LC", "LC", "LC"}, "false", 3},
        {"third run on LF: not then, not later", {"LC", "LC", "LF", "LC", "LC"}, "false", 0},
        {"rated is not false", {"LC", "LC", "LC"}, "true", 0},
        {"rated absent", {"LC", "LC", "LC"}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Interstitials({"A"});
        SKAds::NeedRate = "yes";
        SKAds::RateAtNum = 3;
        if (c.rated) rig.app.prefs().SetString("rated", c.rated);
        for (size_t n = 0; n < c.pages.size(); ++n) {
            rig.ads->Show_Ad(0.1f, c.pages[n]);
            rig.app.Run(6);
            const bool dialog = ui::FindShown(rig.app.phone().layer(), "Dialog") != nullptr;
            const bool wanted = int(n) + 1 == c.dialogAt;
            EXPECT_EQ(dialog, wanted) << "run " << n + 1;
            // The prompt's run shows no interstitial and leaves the cooldown as it was.
            EXPECT_EQ(rig.adapter->Take().size(), wanted ? 0u : 1u) << "run " << n + 1;
            if (dialog) {
                EXPECT_TRUE(rig.ads->CanShowAd);
                TapShown(rig.app, "Dialog/No");
            }
        }
        EXPECT_EQ(rig.app.prefs().GetString("rated"), c.rated ? c.rated : "");
    }
}

TEST(Scheduler, TheRatePromptsAnswersLogAndYesOpensTheGamesStorePage) {
    for (const char* answer : {"Yes", "No"}) {
        SCOPED_TRACE(answer);
        Rig rig;
        SKAds::NeedRate = "yes";
        SKAds::RateAtNum = 1;
        rig.app.prefs().SetString("rated", "false");
        rig.ads->Show_Ad(0.1f, "LC");
        rig.app.Run(6);
        ASSERT_TRUE(ui::FindShown(rig.app.phone().layer(), "Dialog/Yes"));
        const size_t from = rig.app.logLines().size();
        TapShown(rig.app, std::string("Dialog/") + answer);
        EXPECT_EQ(rig.LogSince(from), std::vector<std::string>{answer});
        EXPECT_EQ(rig.app.openedUrls(), std::string(answer) == "Yes"
                                            ? std::vector<std::string>{"market://details?id=com.pellavine.game"}
                                            : std::vector<std::string>{});
        EXPECT_EQ(rig.app.prefs().GetString("rated"), "false");
        EXPECT_FALSE(ui::FindShown(rig.app.phone().layer(), "Dialog"));
    }
}

// ---------------------------------------------------------------- banners

TEST(Scheduler, BannersFollowEachNetworksOwnSetting) {
    struct Case {
        const char* name;
        SettingText need, a, i, u;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"all three at tm", "yes", "yes_tm", "yes_tm", "yes_tm", {"A banner tm", "I banner tm", "U banner tm"}},
        {"the sample's positions", "yes", "yes_tm", "yes_bl", "yes_br", {"A banner tm", "I banner bl", "U banner br"}},
        {"banners off", "no", "yes_tm", "yes_bl", "yes_br", {}},
        {"Yes is not yes", "Yes", "yes_tm", "yes_bl", "yes_br", {}},
        {"only the default of network A", "yes", "yes_tm", std::nullopt, std::nullopt, {"A banner tm"}},
        {"off, no, and an unknown code", "yes", "no_tm", "yes_xx", "Yes_br", {"I banner xx"}},
        {"no position: the empty code", "yes", "yes", "yes_", std::nullopt, {"A banner ", "I banner "}},
        {"extra pieces", "yes", "yes_br_tl", std::nullopt, "yes_bm_x", {"A banner br", "U banner bm"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        SKAds::NeedBannerAd = c.need;
        SKAds::admobBanner = c.a;
        SKAds::ironBanner = c.i;
        SKAds::unityBanner = c.u;
        rig.ads->showBannerAd();
        EXPECT_EQ(rig.adapter->Take(), c.calls);
    }
}

// ---------------------------------------------------------------- the screen controller's hooks

TEST(Scheduler, ScreenStartsAskForBannersAndEveryGameOverFrameForAnInterstitial) {
    // Settings as the download leaves them, applied before the scene's first frame.
    Rig rig("Play", [] {
        SKAds::NeedBannerAd = "yes";
        SKAds::unityBanner = "yes_br";
    });
    EXPECT_EQ(rig.adapter->Take(), (std::vector<std::string>{"A banner tm", "U banner br"}));
    rig.Interstitials({"A", "I", "U"}, 30);
    SKAds::AddDelay = 0.5f;
    rig.app.Run(10);
    EXPECT_EQ(rig.ads->TempCount, 0);
    Common::ShareInstance()->isGameover = true;
    // One request per game-over frame, each run 0.5 s (30 frames) after its own frame;
    // the cooldown lets the first through only.
    rig.app.Run(90);
    EXPECT_EQ(rig.ads->TempCount, 90 - 30);
    EXPECT_EQ(rig.ads->Ad_Mpage, "LC");
    EXPECT_EQ(rig.adapter->Take(), std::vector<std::string>{"A interstitial"});
    // Replay: a fresh "Play" starts with its banners again; the runs already asked for
    // still come (the old scene asks once more in the frame of the switch).
    rig.app.engine().LoadScene("Play");
    rig.app.Run(2);
    EXPECT_EQ(rig.adapter->Take(), (std::vector<std::string>{"A banner tm", "U banner br"}));
    const int32_t before = rig.ads->TempCount;
    rig.app.Run(40);
    EXPECT_EQ(rig.ads->TempCount, before + 29);
}

}  // namespace
}  // namespace pv
