#include "ads/resultmanager.h"

#include "ads/sk_ads.h"
#include "bridges/my_toast.h"

namespace pv {

void Resultmanager::VideoReward() {
    // The kind is read now, not when the video was asked for: a request for the
    // other kind made in between decides the toast.
    SKAds* ads = SKAds::mee();
    if (!ads) return;
    // 1, 2.
    if (ads->CurrentRewardType == RewardType_enum::Coins_reward) Toast("Coins_reward");
    if (ads->CurrentRewardType == RewardType_enum::Health_reward) Toast("Health_reward");
}

void Resultmanager::coinsVideoReward() { Toast("Coins_reward"); }

void Resultmanager::healthVideoReward() { Toast("Health_reward"); }

void Resultmanager::OnStart() { instance_ = this; }

void Resultmanager::Toast(const char* text) {
    if (MyToast* toast = MyToast::mee()) toast->MyShowToastMethod(text);
}

}  // namespace pv
