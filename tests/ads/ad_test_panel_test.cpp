// The ad test scene: reached on its own or from the Menu with developer
// options, its buttons driving the scheduler with the settings of the moment,
// Back to the Menu, and the ad services made once and kept across scenes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ad_rig.h"
#include "ads/ad_manager.h"
#include "ads/resultmanager.h"
#include "ads/sk_ads.h"
#include "bridges/my_toast.h"
#include "platform/ads/networks.h"

namespace pv {
namespace {

AppConfig Scene(const char* scene, bool developerOptions = false) {
    AppConfig c;
    c.draw = false;
    c.startScene = scene;
    c.configUrl = c.commonUrl = "http://127.0.0.1:0/none";
    c.developerOptions = developerOptions;
    return c;
}

int Count(Engine& e, std::string_view name) {
    int n = 0;
    e.ForEachObject([&](SceneObject& o) { n += o.name == name && !o.removing(); });
    return n;
}

TEST(AdTestPanel, TheMenuLeadsThereOnlyWithDeveloperOptions) {
    for (bool developer : {false, true}) {
        SCOPED_TRACE(developer ? "developer options on" : "developer options off");
        test::AdRun run(Scene("Menu", developer));
        run.Run(2);
        EXPECT_EQ(run.Find("OpenAdTest") != nullptr, developer);
    }
}

TEST(AdTestPanel, ServicesAreMadeOnceAndOutliveTheScenes) {
    test::AdRun run(Scene("Menu", true));
    run.Run(2);
    // The Menu started on its own has no ad services: there were no settings either.
    EXPECT_EQ(SKAds::mee(), nullptr);
    EXPECT_EQ(ADManager::Instance(), nullptr);
    run.Tap("OpenAdTest");
    run.Run(2);
    ASSERT_EQ(run.app.engine().sceneName(), "AdTest");
    SKAds* scheduler = SKAds::mee();
    ADManager* adapter = ADManager::Instance();
    ASSERT_NE(scheduler, nullptr);
    ASSERT_NE(adapter, nullptr);
    ASSERT_NE(Resultmanager::mee(), nullptr);
    ASSERT_NE(MyToast::mee(), nullptr);
    // The receiver and the toast bridge ride on the adapter's object.
    EXPECT_EQ(&Resultmanager::mee()->object(), &adapter->object());
    EXPECT_EQ(&MyToast::mee()->object(), &adapter->object());
    for (int round = 0; round < 2; ++round) {
        run.Tap("AdTest/Back");
        run.Run(1);
        EXPECT_EQ(run.app.engine().sceneName(), "Menu");
        run.Tap("OpenAdTest");
        run.Run(1);
        EXPECT_EQ(run.app.engine().sceneName(), "AdTest");
    }
    EXPECT_EQ(SKAds::mee(), scheduler);
    EXPECT_EQ(ADManager::Instance(), adapter);
    EXPECT_EQ(Count(run.app.engine(), "SKAds"), 1);
    EXPECT_EQ(Count(run.app.engine(), "ADManager"), 1);
}

TEST(AdTestPanel, TheSchedulersLinesAreKeptWhileTheInspectorShows) {
    test::AdRun run(Scene("AdTest"));
    run.Run(2);
    auto& host = run.app.phone().ads().host();
    ASSERT_TRUE(run.app.phone().inspectorShown());
    ASSERT_TRUE(host.inspectorLines().count("SKAds"));
    EXPECT_NE(host.inspectorLines().at("SKAds").find("TempCount 0"), std::string::npos);
    // Hidden, the lines are left as they were; shown again, they are brought up to date.
    run.app.phone().SetInspectorShown(false);
    SKAds::mee()->TempCount = 7;
    run.Run(2);
    EXPECT_NE(host.inspectorLines().at("SKAds").find("TempCount 0"), std::string::npos);
    run.app.phone().SetInspectorShown(true);
    run.Run(1);
    EXPECT_NE(host.inspectorLines().at("SKAds").find("TempCount 7"), std::string::npos);
}

TEST(AdTestPanel, ButtonsDriveTheSchedulerWithTheSettingsOfTheMoment) {
    test::AdRun run(Scene("AdTest"));
    run.Run(2);
    SKAds& ads = *SKAds::mee();
    // LC with an AddDelay below 0.1 s: the page is taken, no run is scheduled.
    SKAds::AddDelay = 0.05f;
    run.Tap("AdTest/LC");
    run.Run(30);
    EXPECT_EQ(ads.Ad_Mpage, "LC");
    EXPECT_EQ(ads.TempCount, 0);
    // LF with its own delay, read at the press.
    SKAds::AddDelay_lf = 0.25f;
    run.Tap("AdTest/LF");
    EXPECT_EQ(ads.Ad_Mpage, "LF");
    run.Run(15);
    EXPECT_EQ(ads.TempCount, 1);
    // The reward buttons, whatever the interstitial switches say (all off here).
    ads.Reward_AdType = {"U"};
    ASSERT_TRUE(run.RunUntil([&] { return run.app.engine().ads().u().IsLoaded("Rewarded_Android"); }, 200));
    const size_t mark = run.events.size();
    run.Tap("AdTest/rewardHealth");
    EXPECT_EQ(ads.CurrentRewardType, RewardType_enum::Health_reward);
    ASSERT_GT(run.RunUntilEvent("toast Health_reward", 600), 0u);
    EXPECT_EQ(run.Since(mark, {"ad U rewarded s", "ad U rewarded f", "toast"}),
              (std::vector<std::string>{"ad U rewarded shown", "ad U rewarded finished", "toast Health_reward"}));
    // Banners: as the settings say.
    SKAds::NeedBannerAd = "yes";
    run.Tap("AdTest/Menu");
    EXPECT_GT(run.RunUntilEvent("ad A banner shown tm", 200), 0u);
}

}  // namespace
}  // namespace pv
