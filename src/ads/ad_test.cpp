/*
 * Forwards each button press to the registered scheduler; without one, a press does nothing.
 */
#include "ads/ad_test.h"

#include "ads/sk_ads.h"

namespace pv {

void AdTest::Menu() {
    if (SKAds* ads = SKAds::mee()) ads->showBannerAd();
}

void AdTest::LC() {
    if (SKAds* ads = SKAds::mee()) ads->Show_Ad(SKAds::AddDelay, "LC");
}

void AdTest::LF() {
    // While "LF" is the latest page code, even a pending "LC" run cannot raise the rate prompt.
    if (SKAds* ads = SKAds::mee()) ads->Show_Ad(SKAds::AddDelay_lf, "LF");
}

void AdTest::rewardCoins() {
    if (SKAds* ads = SKAds::mee()) ads->ShowReward_order(RewardType_enum::Coins_reward);
}

void AdTest::rewardHealth() {
    if (SKAds* ads = SKAds::mee()) ads->ShowReward_order(RewardType_enum::Health_reward);
}

}  // namespace pv
