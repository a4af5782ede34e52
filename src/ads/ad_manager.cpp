#include "ads/ad_manager.h"

#include <algorithm>

#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"

namespace pv {

class ADManager::UnityListener {};

ADManager::~ADManager() = default;

// ---------------------------------------------------------------- the single adapter

ADManager* ADManager::Instance() {
    if (!instance_) {
        all_.erase(std::remove_if(all_.begin(), all_.end(), [](const Ref<ADManager>& r) { return !r || r->duplicate_; }),
                   all_.end());
        if (!all_.empty()) {
            instance_ = all_.front();
            instance_->engine().KeepAcrossScenes(&instance_->object());
        }
    }
    return instance_.get();
}

void ADManager::OnCreated() {
    if (!instance_) {
        instance_ = this;
        engine().KeepAcrossScenes(&object());
    } else {
        // Only the first adapter of the run starts the networks; a later one goes with its object.
        duplicate_ = true;
        engine().Remove(&object());
    }
    all_.push_back(this);
}

void ADManager::OnStart() {
    if (duplicate_) return;
}

ads::Networks* ADManager::networks() {
    if (!saidNoNetworks_) {
        saidNoNetworks_ = true;
        Log::Error("ADManager: this platform has no ad networks; ads are not shown");
    }
    return nullptr;
}

void ADManager::RequestAdmobBanner(const std::string&) { networks(); }
void ADManager::ShowIronsourceBanner(const std::string&) { networks(); }
void ADManager::ShowUnityBanner(const std::string&) { networks(); }
void ADManager::ShowAdmobBanner() {}
void ADManager::HideAdmobBanner() {}
void ADManager::HideIronsourceBanner() {}
void ADManager::HideUnityBanner() {}
void ADManager::ShowAdmobInterstitial() { networks(); }
void ADManager::ShowIronsourceInterstitial() { networks(); }
void ADManager::ShowUnityInterstitialAd() { networks(); }
void ADManager::ShowAdmobRewardedVideo(RewardAction) { networks(); }
void ADManager::ShowIronsourceRewarded(RewardAction) { networks(); }
void ADManager::ShowUnityRewardedVideo(RewardAction) { networks(); }
void ADManager::ShowAdmobRe() { ShowAdmobRewardedVideo({}); }
void ADManager::ShowIRRe() { ShowIronsourceRewarded({}); }
void ADManager::ShowUnityRe() { ShowUnityRewardedVideo({}); }
void ADManager::RequestAdmobRewardBasedVideo() {}
bool ADManager::isRewardedVideoAvailable() const { return false; }
void ADManager::InitilizeAdmob() {}
void ADManager::InitilizeIronSource() {}
void ADManager::InitilizeUnityAd() {}
void ADManager::HandleInitCompleteAction() {}
void ADManager::RequestAdmobInterstitial() {}
void ADManager::LoadUnityBanner() {}
void ADManager::LoadUnityInterstitial() {}
void ADManager::LoadUnityRewarded() {}
void ADManager::OnBannerLoaded() { Log::Info("Banner loaded"); }
void ADManager::OnBannerError(const std::string& message) {
    LoadUnityBanner();
    Log::Info("Banner Error: " + message);
}
void ADManager::Reward() {
    if (localCallback) localCallback();
}

void ADManager::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "IronBannerLoaded", IronBannerLoaded);
    trace::Add(out, "localCallback", static_cast<bool>(localCallback));
}

}  // namespace pv
