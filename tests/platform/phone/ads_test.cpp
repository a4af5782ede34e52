// The simulated ad networks on the phone's screen layer: notification order,
// failures reported later, bounded retries, rewarded videos finished or skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/input/input.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

using Events = std::vector<std::string>;

/// A phone stepped frame by frame at 60 Hz; notifications are delivered at
/// the start of each frame, the way the app's due-work step does.
struct Rig {
    Screen screen{540, 960};
    Input input;
    // Declared after the screen and the input because its constructor takes both, and members are
    // built in the order they are declared.
    phone::Phone phone;
    // Seconds since the rig began. Frame alone moves it on, so the tests follow this clock and not
    // the wall clock.
    double now = 0;
    Events heard;  // notifications, in delivery order
    Events trace;  // "ad ..." events

    // The defaults let the loads succeed after half a second; a `fill` of 0 makes them fail. The
    // event handler keeps `this`, so a rig must stay where it was built and not be copied or
    // moved.
    explicit Rig(double fill = 1.0, double load = 0.5) : phone(screen, input, Config(fill, load)) {
        phone.onEvent = [this](const std::string& e) { trace.push_back(e); };
    }

    // Gives the three networks the same timings. The tests' Run lengths are reckoned from these:
    // initialisation 0.25 s plus the default load 0.5 s is done within Run(1.0), the close button
    // is up after 1 s and a video is over after 3 s. Static, since it runs in the initialiser list
    // before `phone` exists.
    static phone::PhoneConfig Config(double fill, double load) {
        phone::PhoneConfig c;
        for (char n : {'A', 'I', 'U'}) {
            auto& p = c.ads.of(n);
            p.fillRate = fill;
            p.loadSeconds = load;
            p.initSeconds = 0.25;
            p.adSeconds = 3.0;
            p.closeSeconds = 1.0;
        }
        return c;
    }

    ads::Networks& ads() { return phone.ads(); }
    // Keeps its own copy of the text, so a temporary may be passed, but only a pointer to the rig,
    // which must still be there when the handler is called. It fits signals without arguments; the
    // others need a lambda of their own.
    std::function<void()> Hear(std::string what) {
        return [this, what] { heard.push_back(what); };
    }

    // The order matters: the clock and the input are set before the phone reads them, and queued
    // notifications go out before Step. What Step queues is therefore heard in the next frame at
    // the earliest.
    void Frame() {
        now += 1.0 / 60;
        input.BeginFrame();
        phone.BeginFrame(now, 1.0 / 60);
        ads().host().DeliverQueued();
        phone.Step();
    }
    void Run(double seconds) {
        // Adding 0.5 rounds to the nearest whole frame, so a product that falls just under a whole
        // number does not lose one: 3.1 s gives 186 frames, 0.45 s gives 27.
        for (int n = static_cast<int>(seconds * 60 + 0.5); n > 0; --n) Frame();
    }
    /// Taps the shown element `name` of the phone's layer (down in one frame, up in the next).
    void Tap(const std::string& name) {
        SceneObject* el = ui::FindShown(phone.layer(), name);
        // A failed ASSERT leaves only this function; the calling test carries on with the failure
        // recorded.
        ASSERT_NE(el, nullptr) << name << " is not shown";
        // The press and the release each get a frame, so a tap also moves the clock by 2/60 s and
        // delivers notifications twice.
        input.Down(ui::CentreOf(*el));
        Frame();
        input.Up();
        Frame();
    }
    /// Runs until the notifications heard include `what` (at most `seconds`).
    void RunUntilHeard(const std::string& what, double seconds = 10) {
        // Looks before stepping, so something already in `heard` returns at once without a frame.
        // To wait for a second notification of the same name, clear `heard` first.
        for (int n = 0; n < seconds * 60; ++n) {
            for (auto& h : heard)
                if (h == what) return;
            Frame();
        }
        FAIL() << "never heard " << what;
    }
};

TEST(AdsTest, NetworkAInterstitialAndRewardedNotifyInOrder) {
    Rig rig;
    auto& a = rig.ads().a();
    a.Initialize([&](const ads::a::InitializationStatus&) { rig.heard.push_back("init"); });
    auto inter = a.CreateInterstitialAd("unit-i");
    inter->onLoaded.Connect(rig.Hear("loaded"));
    inter->onFailedToLoad.Connect([&](const ads::a::AdError& e) { rig.heard.push_back("failed " + e.ToString()); });
    inter->onOpening.Connect(rig.Hear("opening"));
    inter->onClosed.Connect(rig.Hear("closed"));
    inter->LoadAd({});  // before initialisation completes: it waits for it
    rig.RunUntilHeard("loaded");
    EXPECT_EQ(rig.heard, (Events{"init", "loaded"}));
    EXPECT_TRUE(inter->IsLoaded());

    inter->Show();
    EXPECT_EQ(rig.heard.size(), 2u);  // nothing from inside the call
    // Covering the screen and using up the loaded ad both happen inside Show; only the
    // notification waits for a frame.
    EXPECT_TRUE(rig.phone.covered());
    EXPECT_FALSE(inter->IsLoaded());
    rig.Frame();
    EXPECT_EQ(ui::FindShown(rig.phone.layer(), "Ad/Close"), nullptr);  // the close button comes after a moment
    // With the frame above this makes 61 frames, just past the 1 s after which the close button
    // appears.
    rig.Run(1.0);
    rig.Tap("Ad/Close");
    EXPECT_FALSE(rig.phone.covered());
    EXPECT_EQ(rig.heard, (Events{"init", "loaded", "opening", "closed"}));
    // The phone's own trace is compared whole, so an extra event would fail too. Initialisation
    // leaves no entry in it.
    EXPECT_EQ(rig.trace, (Events{"ad A interstitial loaded", "ad A interstitial shown", "ad A interstitial closed"}));

    // A rewarded video watched to the end earns its reward before it closes.
    rig.heard.clear();
    auto rew = a.CreateRewardedAd("unit-r");
    rew->onLoaded.Connect(rig.Hear("loaded"));
    rew->onOpening.Connect(rig.Hear("opening"));
    rew->onFailedToShow.Connect([&](const ads::a::AdError& e) { rig.heard.push_back("failed to show " + e.message); });
    rew->onEarnedReward.Connect([&](const ads::a::Reward&) { rig.heard.push_back("reward"); });
    rew->onClosed.Connect(rig.Hear("closed"));
    // The refusal is queued here and heard in the first frame of the wait below, well before the
    // load's half second is over. That is why it comes ahead of "loaded" in the list at the end.
    rew->Show();  // not loaded yet: fails to show, later
    EXPECT_TRUE(rig.heard.empty());
    rew->LoadAd({});
    rig.RunUntilHeard("loaded");
    rew->Show();
    // The video lasts 3 s; the other 0.1 s is six frames for the last notifications. Nobody taps:
    // a video watched to its end closes by itself.
    rig.Run(3.1);
    EXPECT_EQ(rig.heard, (Events{"failed to show The ad is not ready.", "loaded", "opening", "reward", "closed"}));
}

TEST(AdsTest, NetworkINotifiesInOrderAndMakesRewardedVideosAvailableByItself) {
    Rig rig;
    auto& i = rig.ads().i();
    i.SetClientSideCallbacks(true);
    i.Init("key");
    // Connecting after Init loses nothing, because notifications are delivered only once frames
    // run.
    i.interstitialReady.Connect(rig.Hear("interstitial ready"));
    i.interstitialShowSucceeded.Connect(rig.Hear("show succeeded"));
    i.interstitialOpened.Connect(rig.Hear("opened"));
    i.interstitialClosed.Connect(rig.Hear("closed"));
    i.rewardedVideoAvailabilityChanged.Connect([&](bool on) { rig.heard.push_back(on ? "available" : "unavailable"); });
    i.rewardedVideoOpened.Connect(rig.Hear("rv opened"));
    i.rewardedVideoStarted.Connect(rig.Hear("rv started"));
    i.rewardedVideoEnded.Connect(rig.Hear("rv ended"));
    i.rewardedVideoRewarded.Connect([&](const ads::i::Placement& p) { rig.heard.push_back("rewarded " + p.name); });
    i.rewardedVideoClosed.Connect(rig.Hear("rv closed"));
    i.LoadInterstitial();
    i.LoadInterstitial();  // one at a time: the second changes nothing
    // Long enough for initialisation and load together, 0.25 + 0.5 s. The rewarded video becomes
    // available in the same time although no call asked for it.
    rig.Run(1.0);
    EXPECT_EQ(rig.heard, (Events{"interstitial ready", "available"}));
    EXPECT_TRUE(i.IsInterstitialReady());
    i.ShowInterstitial();
    rig.Run(1.0);
    rig.Tap("Ad/Close");
    i.ShowRewardedVideo();
    rig.Run(3.1);
    rig.Run(0.6);  // it loads the next one by itself
    // The last "available" follows "rv closed". A load takes 0.5 s and the video 3 s, so a load
    // begun when the show started would have put it earlier. The reward carries the default
    // placement's name, as the show named none.
    EXPECT_EQ(rig.heard, (Events{"interstitial ready", "available", "opened", "show succeeded", "closed", "rv opened",
                                 "unavailable", "rv started", "rv ended", "rewarded DefaultRewardedVideo", "rv closed",
                                 "available"}));
}

// Writes the network's callbacks into one list together with their placement ids, so a single
// comparison checks both their content and their order.
struct UListener final : ads::u::Listener {
    // Not owned. It points at the rig's `heard`, which must exist whenever a notification arrives.
    Events* heard;
    explicit UListener(Events* h) : heard(h) {}
    void OnInitializationComplete() override { heard->push_back("init"); }
    void OnPlacementLoaded(const std::string& id) override { heard->push_back("loaded " + id); }
    void OnPlacementFailedToLoad(const std::string& id, ads::u::LoadError, const std::string& m) override {
        heard->push_back("failed " + id + ": " + m);
    }
    void OnShowStart(const std::string& id) override { heard->push_back("start " + id); }
    void OnShowFailure(const std::string& id, ads::u::ShowError, const std::string& m) override {
        heard->push_back("show failed " + id + ": " + m);
    }
    // Any ending other than Completed is written as skipped.
    void OnShowComplete(const std::string& id, ads::u::ShowCompletion c) override {
        heard->push_back("complete " + id + (c == ads::u::ShowCompletion::Completed ? " completed" : " skipped"));
    }
};

TEST(AdsTest, NetworkUNotifiesItsListenersInOrder) {
    Rig rig;
    auto& u = rig.ads().u();
    auto l = std::make_shared<UListener>(&rig.heard);
    u.Initialize("game", false, true, l);
    rig.Run(0.5);
    // This failure needs no load time, so it is heard before the "loaded" of the Load that
    // follows, which takes half a second.
    u.Show("Interstitial_Android", l);  // not loaded: the show fails, later
    u.Load("Interstitial_Android", l);
    rig.Run(0.6);
    u.Show("Interstitial_Android", l);
    rig.Run(1.0);
    rig.Tap("Ad/Close");
    // An interstitial closed with its button counts as completed, whereas a rewarded video closed
    // early counts as skipped.
    EXPECT_EQ(rig.heard,
              (Events{"init", "show failed Interstitial_Android: Placement Interstitial_Android is not ready",
                      "loaded Interstitial_Android", "start Interstitial_Android",
                      "complete Interstitial_Android completed"}));
    // The banner: loaded action, then shown; hidden on request.
    rig.heard.clear();
    u.SetBannerPosition(ads::u::BannerPosition::TopRight);
    u.LoadBanner("Banner_Android", {rig.Hear("banner loaded"), nullptr});
    // Asked for before the banner has loaded, yet "banner shown" must come after "banner loaded".
    // The callbacks are filled by position, hidden before shown, and a null one is simply not
    // wanted here.
    u.ShowBanner("Banner_Android", {nullptr, rig.Hear("banner hidden"), rig.Hear("banner shown")});
    rig.Run(0.6);
    u.HideBanner();
    rig.Frame();
    EXPECT_EQ(rig.heard, (Events{"banner loaded", "banner shown", "banner hidden"}));
    EXPECT_EQ(rig.trace.back(), "ad U banner hidden");
    // "tr" is the TopRight position set above. The event is searched for because its place among
    // the earlier ones does not matter here.
    EXPECT_NE(std::find(rig.trace.begin(), rig.trace.end(), "ad U banner shown tr"), rig.trace.end());
}

TEST(AdsTest, AFailedLoadIsReportedLaterNeverInsideTheCall) {
    Rig rig(/*fill=*/0.0, /*load=*/0.5);
    auto& a = rig.ads().a();
    a.Initialize(nullptr);
    // Finishes initialisation first, so that the times below measure the load alone.
    rig.Run(0.5);
    auto inter = a.CreateInterstitialAd("unit");
    inter->onFailedToLoad.Connect([&](const ads::a::AdError& e) { rig.heard.push_back(e.ToString()); });
    inter->LoadAd({});
    EXPECT_TRUE(rig.heard.empty());
    EXPECT_EQ(rig.ads().host().pendingNotifications(), 0u);  // not even queued yet: it takes its load time
    // 27 frames, short of the 30 that a half-second load takes. The six frames further down bring
    // it to 33, so the failure has to arrive between the two checks.
    rig.Run(0.45);
    EXPECT_TRUE(rig.heard.empty());
    rig.Run(0.1);
    EXPECT_EQ(rig.heard, Events{"No fill."});
    EXPECT_EQ(rig.ads().status('A').lastError, "No fill.");
    EXPECT_EQ(rig.ads().status('A').lastNotification, "interstitial failed to load");

    // Network I and U the same way.
    rig.heard.clear();
    auto& i = rig.ads().i();
    i.interstitialLoadFailed.Connect([&](const ads::i::Error& e) { rig.heard.push_back("I " + e.ToString()); });
    i.Init("key");
    i.LoadInterstitial();
    auto& u = rig.ads().u();
    // No listener for the initialisation, hence no "init" in the list below; the load brings its
    // own.
    u.Initialize("game", false, true, nullptr);
    auto l = std::make_shared<UListener>(&rig.heard);
    u.Load("Rewarded_Android", l);
    EXPECT_TRUE(rig.heard.empty());
    rig.Run(1.0);
    EXPECT_EQ(rig.heard,
              (Events{"I No ads to show", "failed Rewarded_Android: No fill for placement Rewarded_Android"}));
}

TEST(AdsTest, AFailingNetworkRetriedAtOnceStaysBounded) {
    // Every load fails at once; each failure handler asks again straight away,
    // as an adapter that retries without limit does.
    Rig rig(/*fill=*/0.0, /*load=*/0.0);
    auto& h = rig.ads().host();
    int failures = 0;
    // Holds just the newest ad. Each request replaces it, and liveObjects below shows whether the
    // earlier ones really go away.
    std::shared_ptr<ads::a::InterstitialAd> current;
    // A named std::function, because the handler inside calls it again. It is captured by
    // reference and so must live as long as frames are run.
    std::function<void()> requestA = [&] {
        current = rig.ads().a().CreateInterstitialAd("unit");
        current->onFailedToLoad.Connect([&](const ads::a::AdError&) { ++failures, requestA(); });
        current->LoadAd({});
    };
    rig.ads().a().Initialize([&](const ads::a::InitializationStatus&) { requestA(); });
    auto& i = rig.ads().i();
    i.Init("key");
    i.interstitialLoadFailed.Connect([&](const ads::i::Error&) {
        ++failures;
        // With a fill of 0 no interstitial becomes ready, so each failure leads to another load.
        if (!i.IsInterstitialReady()) i.LoadInterstitial();
    });
    i.LoadInterstitial();
    std::function<void()> loadBanner = [&] {
        rig.ads().u().LoadBanner("Banner_Android", {nullptr, [&](const std::string&) { ++failures, loadBanner(); }});
    };
    // Starts the banner loads once the network is initialised. `f` is set after construction and
    // must be set before frames run, since calling an empty std::function throws.
    struct Init final : ads::u::Listener {
        std::function<void()> f;
        void OnInitializationComplete() override { f(); }
    };
    auto init = std::make_shared<Init>();
    init->f = loadBanner;
    rig.ads().u().Initialize("game", false, true, init);

    const int frames = 3000;
    size_t most = 0;
    for (int n = 0; n < frames; ++n) {
        rig.Frame();
        // The highest value that any of the three counts reaches in any frame, so one limit below
        // covers timers, queued notifications and live ads alike.
        most = std::max({most, h.pendingTimers(), h.pendingNotifications(), rig.ads().a().liveObjects()});
    }
    // About one attempt per network and frame: no recursion, no pile-up.
    EXPECT_GT(failures, frames);
    // Three networks with one attempt a frame make at most 3 * 3000 = 9000 failures. The lower
    // bound of more than 3000 is beyond what one network could reach alone at that rate.
    EXPECT_LE(failures, 3 * frames);
    EXPECT_LE(most, 4u);
    EXPECT_LE(rig.trace.size(), static_cast<size_t>(4 * frames));
}

TEST(AdsTest, RewardedVideosClosedEarlyAreSkippedAndWatchedOnesFinished) {
    struct Case {
        char network;
        bool watch;
        const char* ending;
    };
    const Case cases[] = {{'A', true, "finished"}, {'A', false, "skipped"}, {'I', true, "finished"},
                          {'I', false, "skipped"}, {'U', true, "finished"}, {'U', false, "skipped"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.network) + (c.watch ? " watched" : " closed early"));
        // A new rig for each case, so clock, trace and `heard` start empty.
        Rig rig;
        int rewards = 0;
        // Declared outside the switch so that the ad stays alive until the case ends; the handlers
        // of the other networks do not need it.
        std::shared_ptr<ads::a::RewardedAd> a;
        auto l = std::make_shared<UListener>(&rig.heard);
        switch (c.network) {
            case 'A':
                rig.ads().a().Initialize(nullptr);
                a = rig.ads().a().CreateRewardedAd("unit");
                a->onEarnedReward.Connect([&](const ads::a::Reward&) { ++rewards; });
                a->LoadAd({});
                rig.Run(1.0);
                a->Show();
                break;
            case 'I':
                rig.ads().i().SetClientSideCallbacks(true);
                rig.ads().i().rewardedVideoRewarded.Connect([&](const ads::i::Placement&) { ++rewards; });
                rig.ads().i().Init("key");
                rig.Run(1.0);
                rig.ads().i().ShowRewardedVideo();
                break;
            default:
                rig.ads().u().Initialize("game", false, true, nullptr);
                rig.ads().u().Load("Rewarded_Android");
                rig.Run(1.0);
                // The listener is given to the show only, so `heard` holds nothing from the
                // initialisation or the load.
                rig.ads().u().Show("Rewarded_Android", l);
                break;
        }
        // An ASSERT here ends the whole test, so the cases after a failing one are not run.
        ASSERT_TRUE(rig.phone.covered());
        if (c.watch) {
            rig.Run(3.0);
        } else {
            // Past the 1 s at which the close button appears and well before the video's end at 3
            // s.
            rig.Run(1.2);
            rig.Tap("Ad/Close");
        }
        rig.Run(0.1);
        EXPECT_FALSE(rig.phone.covered());
        std::string prefix = std::string("ad ") + c.network + " rewarded ";
        auto shown = std::find(rig.trace.begin(), rig.trace.end(), prefix + "shown");
        ASSERT_NE(shown, rig.trace.end());
        // Makes sure that the entries at shown[1] and shown[2] exist before they are read. Later
        // entries are allowed.
        ASSERT_GE(rig.trace.end() - shown, 3);
        EXPECT_EQ(shown[1], prefix + c.ending);
        EXPECT_EQ(shown[2], prefix + "closed");
        // Network U tells the ending through its listener, the other two by whether a reward came.
        if (c.network == 'U')
            EXPECT_EQ(rig.heard.back(),
                      std::string("complete Rewarded_Android ") + (c.watch ? "completed" : "skipped"));
        else EXPECT_EQ(rewards, c.watch ? 1 : 0);
    }
}

TEST(AdsTest, TheInspectorShowsEachNetworkAndTheGamesOwnLines) {
    Rig rig;
    rig.phone.SetInspectorShown(true);
    rig.ads().a().Initialize(nullptr);
    auto inter = rig.ads().a().CreateInterstitialAd("unit");
    inter->LoadAd({});
    rig.ads().host().SetInspectorLine("SKAds", "InPrority 1");
    rig.Run(1.0);
    // Joins the inspector's labels, one a line. When the inspector is not shown it gives an empty
    // string, so the searches below fail with a message and no null pointer is followed.
    auto text = [&] {
        std::string all;
        SceneObject* root = ui::FindShown(rig.phone.layer(), "Inspector");
        if (!root) return all;
        for (SceneObject* c : root->children()) all += c->Get<TextLabel>()->text + "\n";
        return all;
    };
    std::string shown = text();
    EXPECT_NE(shown.find("A  initialised  |  shows 0  |  loaded: interstitial"), std::string::npos) << shown;
    EXPECT_NE(shown.find("last: interstitial loaded"), std::string::npos) << shown;
    EXPECT_NE(shown.find("I  not initialised"), std::string::npos) << shown;
    EXPECT_NE(shown.find("SKAds: InPrority 1"), std::string::npos) << shown;
    rig.phone.SetInspectorShown(false);
    rig.Frame();
    EXPECT_EQ(ui::FindShown(rig.phone.layer(), "Inspector"), nullptr);
}

TEST(AdsTest, TheInspectorKeepsWithinItsPanelUnderFullScreenAdsWithWhatTheNetworksSentLast) {
    Rig rig;
    // The game paused under a full-screen ad: its notifications wait.
    std::vector<std::function<void()>> held;
    // Takes over the delivery: the host's notifications pile up in `held` until the test runs
    // them.
    rig.ads().host().post = [&](std::function<void()> w) { held.push_back(std::move(w)); };
    rig.phone.SetInspectorShown(true);
    rig.ads().a().Initialize(nullptr);
    // The returned ad is let go at the end of this statement, and the load is still expected to
    // complete.
    rig.ads().a().CreateInterstitialAd("unit")->LoadAd({});
    rig.ads().host().SetInspectorLine("Settings promotion apps",
                                      "com.pellavine.wordwheel  com.pellavine.numberrush  com.pellavine.another");
    rig.ads().host().SetInspectorLine("Settings promotion picture",
                                      "https://pellavine.example/promo/a/very/long/path/to/the/promoted/picture.png");
    rig.Run(1.0);
    auto lines = [&] {
        std::string all;
        if (SceneObject* root = ui::FindShown(rig.phone.layer(), "Inspector"))
            for (SceneObject* c : root->children()) all += c->Get<TextLabel>()->text + "\n";
        return all;
    };
    // What the network sent last, and that the game has not heard it.
    EXPECT_NE(lines().find("last: interstitial loaded (2 not heard by the game yet)"), std::string::npos)
        << lines();  // the initialisation's and the load's
    // None of these may post again while the loop runs, as that would grow `held` under its
    // iterators.
    for (auto& w : held) w();
    held.clear();
    rig.Frame();
    // The bar directly after "loaded" shows that the count of unheard notifications is gone.
    EXPECT_NE(lines().find("last: interstitial loaded  |"), std::string::npos) << lines();

    // Drawn alone, nothing of the inspector lies outside its panel.
    SceneObject* root = ui::FindShown(rig.phone.layer(), "Inspector");
    ASSERT_NE(root, nullptr);
    const ui::PixelRect panel = ui::RectOf(*root);
    // A new renderer for each picture, so nothing is carried over from the one before.
    auto draw = [&] {
        auto r = MakeSoftwareRenderer();
        r->DrawFrame(rig.phone.layer());
        return r->ReadPixels();
    };
    const Image with = draw();
    const int w = with.width, h = with.height;
    // The first pixel stands for the background, which holds as long as the panel does not reach
    // that corner.
    const uint8_t* corner = &with.rgba[0];
    int outside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Image rows run from the top down, the panel's coordinates from the bottom up, so y
            // is flipped, and 0.5 takes the pixel's centre. With a height of 960, row 0 lies at
            // 959.5 and row 959 at 0.5.
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(h - 1 - y) + 0.5f;
            // One pixel of margin on each side lets through edge pixels that straddle the panel's
            // border.
            if (px >= panel.x - 1 && px <= panel.x + panel.w + 1 && py >= panel.y - 1 && py <= panel.y + panel.h + 1)
                continue;
            // Four bytes a pixel, of which the first three are compared and the alpha is left out.
            // In a picture 540 wide, x = 2 and y = 1 start at byte (540 + 2) * 4 = 2168.
            const uint8_t* p = &with.rgba[(static_cast<size_t>(y) * w + x) * 4];
            outside += std::equal(p, p + 3, corner) ? 0 : 1;
        }
    EXPECT_EQ(outside, 0) << "pixels of the inspector's text off its panel";

    // A full-screen ad covers it whole: its pixels are the same with the inspector on or off.
    ads::FullScreenSpec spec;
    spec.label = "Test ad";
    // Must succeed, or the two pictures below would differ by the inspector itself.
    ASSERT_TRUE(rig.phone.ShowFullScreen(spec));
    rig.Frame();
    const Image covered = draw();
    rig.phone.SetInspectorShown(false);
    rig.Frame();
    // Compares each byte, alpha included, so a single inspector pixel showing over the ad would
    // fail it.
    EXPECT_EQ(covered.rgba, draw().rgba);
}

}  // namespace
}  // namespace pv
