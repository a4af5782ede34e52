// A whole run with the sample settings served by the real configuration
// server: start-up, the banners in the menu and in play, a game that ends,
// the interstitial that the game over brings after AddDelay_lc, closed with
// Ad/Close, the rate prompt at its count, then the ad test panel's rewarded
// videos and their toasts. The trace's ad logs, shows, closes and toasts come
// in one exact sequence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad_rig.h"
#include "ads/sk_ads.h"
#include "gameplay/common.h"
#include "startup_rig.h"

namespace pv {
namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(AdFlow, AGameOverRunWithTheSampleSettings) {
    // The samples' promotion picture is moved onto loopback (where it is missing:
    // the panel shows the game's own stand-in), so that nothing leaves this machine.
    test::DocServer pictures;
    test::ConfigServerProcess server(
        CONFIG_SERVER_BINARY, SAMPLE_CONFIG_DIR, [&](const std::string&, std::string text) {
            return Replace(std::move(text), "http://127.0.0.1:8787/assets/promo/wordwheel.png",
                           pictures.Url("/wordwheel.png"));
        });
    AppConfig config =
        test::StartupConfig(server.DocumentUrl("demo-game"), server.DocumentUrl("demo-common"), kWebTimeoutSeconds);
    config.developerOptions = true;
    test::AdRun run(config);

    // Start-up: the promotion panel, closed; the Menu with its banner; the ad set-up.
    run.TapWhenShown("CloseMenuad", 120);
    ASSERT_TRUE(run.RunUntil([&] { return run.app.engine().sceneName() == "Menu"; }, 10));
    ASSERT_GT(run.RunUntilEvent("log I Afterload", 500), 0u);
    EXPECT_EQ(SKAds::mee()->AdType, (std::vector<std::string>{"A", "I", "U"}));

    // A game without input, until it ends.
    run.Tap("PlayGame");
    ASSERT_TRUE(run.RunUntil([&] { return run.app.engine().sceneName() == "Play"; }, 20));
    ASSERT_TRUE(run.RunUntil([&] { return Common::ShareInstance() && Common::ShareInstance()->isGameover; }, 3000));
    // The landing ends the game in this frame's physics; the panel and the hook come from the next.
    const uint64_t firstOverFrame = run.app.engine().frameCount() + 1;

    // AddDelay_lc (1.5 s) after the first game-over frame, network A's interstitial.
    const uint64_t shown = run.RunUntilEvent("ad A interstitial shown", 200);
    EXPECT_EQ(shown, firstOverFrame + 90);
    run.TapWhenShown("Ad/Close", 200);
    // The runs asked for in the frames since come one a frame: the third is the rate prompt.
    ASSERT_GT(run.RunUntilEvent("dialog Rate US", 10), 0u);
    run.Tap("Dialog/No");
    run.Run(30);
    // One run in each of the 32 frames since: each only counts and logs, the cooldown holds.
    EXPECT_EQ(SKAds::mee()->TempCount, 3 + 32);

    // To the ad test panel, through the Menu.
    run.Tap("gameoverPopup/Menu");
    ASSERT_TRUE(run.RunUntil([&] { return run.app.engine().sceneName() == "Menu"; }, 20));
    run.Tap("OpenAdTest");
    ASSERT_TRUE(run.RunUntil([&] { return run.app.engine().sceneName() == "AdTest"; }, 5));
    run.Tap("AdTest/rewardCoins");
    ASSERT_GT(run.RunUntilEvent("toast Coins_reward", 600), 0u);
    run.Tap("AdTest/rewardHealth");
    ASSERT_GT(run.RunUntilEvent("toast Health_reward", 600), 0u);

    EXPECT_EQ(run.Since(0, {"ad A banner shown", "ad I banner shown", "ad U banner shown"}),
              (std::vector<std::string>{"ad I banner shown bm"}));
    EXPECT_EQ(run.Since(0, {"log I Admob ad",
                            "log I Iron ad",
                            "log I Unity ad",
                            "log I Reward ",
                            "ad A interstitial s",
                            "ad A interstitial c",
                            "ad I interstitial s",
                            "ad U interstitial s",
                            "ad A rewarded s",
                            "ad A rewarded f",
                            "ad A rewarded c",
                            "ad I rewarded s",
                            "ad I rewarded f",
                            "ad I rewarded c",
                            "ad U rewarded s",
                            "toast",
                            "dialog",
                            "log I Yes",
                            "log I No",
                            "scene"}),
              (std::vector<std::string>{"scene Start",
                                        "scene Menu",
                                        "scene Play",
                                        "log I Admob ad",
                                        "ad A interstitial shown",
                                        "ad A interstitial closed",
                                        "dialog Rate US",
                                        "log I No",
                                        "scene Menu",
                                        "scene AdTest",
                                        "log I Reward Admob ad",
                                        "ad A rewarded shown",
                                        "ad A rewarded finished",
                                        "ad A rewarded closed",
                                        "toast Coins_reward",
                                        "log I Reward Iron ad",
                                        "ad I rewarded shown",
                                        "ad I rewarded finished",
                                        "ad I rewarded closed",
                                        "toast Health_reward"}));
    // The banner stayed up from the Menu on, through every scene.
    EXPECT_TRUE(run.Since(0, {"ad A banner hidden", "ad I banner hidden", "ad U banner hidden"}).empty());
    // Each reward was announced after its video ended.
    EXPECT_LT(run.FrameOf("ad A rewarded finished"), run.FrameOf("toast Coins_reward"));
    EXPECT_LT(run.FrameOf("ad I rewarded finished"), run.FrameOf("toast Health_reward"));
}

}  // namespace
}  // namespace pv
