// The adapter to the three ad networks: network A ("A"), network I ("I") and
// network U ("U"), each reached through its own SDK (platform/ads/). Before
// its first frame it starts all three; afterwards it offers, per network, a
// banner placed by a position code, an interstitial, and a rewarded video
// that calls back a reward action. It decides nothing of pace or order (the
// scheduler, SKAds, does): it loads, shows and reloads.
//
// There is one adapter for the whole run: the first one created registers
// itself and keeps its object across scene switches; a later one removes its
// own object at once, so the networks are started once per run.
//
// Every network notification reaches its handler on the main loop (the SDKs
// queue them to the frame's due-work step); a handler runs its action first,
// then writes its log line. Network A's ad objects are shared with the SDK,
// which keeps one alive while it loads or is on screen, so an object replaced
// inside its own notification or while shown is freed only after its
// notifications have been handled.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace pv {

namespace ads {
class Networks;
namespace a {
class BannerView;
class InterstitialAd;
class RewardedAd;
struct AdError;
}  // namespace a
namespace i {
struct Error;
struct Placement;
}  // namespace i
}  // namespace ads

/// A parameterless action run when a network grants a reward; may be empty.
using RewardAction = std::function<void()>;

class ADManager : public Component {
public:
    ~ADManager() override;

    // ---- fields ----
    /// Reward action of the last rewarded show that reached a network; never cleared.
    RewardAction localCallback;
    /// Network A's banner: made by the first RequestAdmobBanner, then kept for the run.
    std::shared_ptr<ads::a::BannerView> bannerView;
    /// Network A's current interstitial; every request replaces it.
    std::shared_ptr<ads::a::InterstitialAd> interstitial;
    /// Network A's current rewarded video; every request replaces it.
    std::shared_ptr<ads::a::RewardedAd> rewardedAd;
    std::string ADMOB_bannerID;         ///< network A ad unit of the banner (set in the scene)
    std::string ADMOB_interstitialID;   ///< network A ad unit of the interstitial
    std::string ADMOB_rewardedVideoID;  ///< network A ad unit of the rewarded video
    std::string IRONSOURCE_AppKey;      ///< network I application key
    std::string UNITY_Key;              ///< network U game id
    /// Set when network I reports its banner loaded; from then on its banner requests do nothing.
    bool IronBannerLoaded = false;

    /// The registered adapter. When none is registered it takes the first live
    /// adapter there is and keeps its object across scene switches; nullptr
    /// when there is none at all.
    static ADManager* Instance();

    // ---- banners, by position code "tl", "tm", "tr", "bl", "bm", "br" ----
    // The operations are virtual so that a control (or a test) can stand in
    // for the adapter behind Instance().

    /// Network A: the first call makes, loads and shows a 320 x 100 banner; later calls do nothing.
    virtual void RequestAdmobBanner(const std::string& code);
    /// Network I: loads and displays its banner at top or bottom, until it has once loaded.
    virtual void ShowIronsourceBanner(const std::string& code);
    /// Network U: shows "Banner_Android" at the code's position, every time.
    virtual void ShowUnityBanner(const std::string& code);
    virtual void ShowAdmobBanner();       ///< shows network A's banner, if there is one
    virtual void HideAdmobBanner();       ///< hides network A's banner, if there is one
    virtual void HideIronsourceBanner();  ///< hides network I's banner
    virtual void HideUnityBanner();       ///< hides network U's banner without destroying it

    // ---- interstitials ----
    /// Network A: shows the current interstitial if it has loaded; then always requests the next.
    virtual void ShowAdmobInterstitial();
    /// Network I: shows its ready interstitial, else asks it to load one.
    virtual void ShowIronsourceInterstitial();
    /// Network U: shows "Interstitial_Android" untested, then loads it again.
    virtual void ShowUnityInterstitialAd();

    // ---- rewarded videos ----
    /// Network A: with a loaded video, stores `action` and shows it; else requests a new one (action dropped).
    virtual void ShowAdmobRewardedVideo(RewardAction action);
    /// Network I: with a video available, stores `action` and shows it; else nothing.
    virtual void ShowIronsourceRewarded(RewardAction action);
    /// Network U: stores `action`, shows "Rewarded_Android" untested, then loads it again.
    virtual void ShowUnityRewardedVideo(RewardAction action);
    void ShowAdmobRe();  ///< ShowAdmobRewardedVideo with an empty action
    void ShowIRRe();     ///< ShowIronsourceRewarded with an empty action
    void ShowUnityRe();  ///< ShowUnityRewardedVideo with an empty action
    /// Network A: a new rewarded video replaces the current one and loads.
    void RequestAdmobRewardBasedVideo();
    /// Whether network A's current rewarded video has finished loading.
    bool isRewardedVideoAvailable() const;

    // ---- platform call-ins ----
    void OnCreated() override;
    /// Before the first frame: starts networks A, I and U, in that order.
    void OnStart() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    class UnityListener;

    /// The phone's ad networks, or nullptr on a platform without them (logged once).
    ads::Networks* networks();

    void InitilizeAdmob();
    void InitilizeIronSource();
    void InitilizeUnityAd();
    void HandleInitCompleteAction();
    void RequestAdmobInterstitial();
    void LoadUnityBanner();
    void LoadUnityInterstitial();
    void LoadUnityRewarded();
    void OnBannerLoaded();
    void OnBannerError(const std::string& message);
    void OnBannerClicked() {}
    void OnBannerShown() {}
    void OnBannerHidden() {}
    void HideBannerAd() { HideUnityBanner(); }
    /// Runs localCallback if it is set.
    void Reward();

    // ---- network A's notifications: the action, then the log line ----
    void HandleOnAdLoaded();
    void HandleOnAdFailedToLoad(const ads::a::AdError& args);
    void HandleOnAdOpened();
    void HandleOnAdClosed();
    void HandleInterstitialOnAdLoaded();
    void HandleInterstitialOnAdFailedToLoad(const ads::a::AdError& args);
    void HandleInterstitialOnAdOpened();
    void HandleInterstitialOnAdClosed();
    void HandleRewardedAdLoaded();
    void HandleRewardedAdFailedToLoad(const ads::a::AdError& args);
    void HandleRewardedAdOpening();
    void HandleRewardedAdFailedToShow(const ads::a::AdError& args);
    void HandleUserEarnedReward();
    void HandleRewardedAdClosed();

    // ---- network I's notifications (no log lines), in the order they are subscribed ----
    void BannerAdLoadedEvent();
    void BannerAdLoadFailedEvent(const ads::i::Error&) {}
    void BannerAdClickedEvent() {}
    void BannerAdScreenPresentedEvent() {}
    void BannerAdScreenDismissedEvent() {}
    void BannerAdLeftApplicationEvent() {}
    void InterstitialAdReadyEvent() {}
    void InterstitialAdLoadFailedEvent(const ads::i::Error& error);
    void InterstitialAdShowSucceededEvent() {}
    void InterstitialAdShowFailedEvent(const ads::i::Error&) {}
    void InterstitialAdClickedEvent() {}
    void InterstitialAdOpenedEvent() {}
    void InterstitialAdClosedEvent();
    void RewardedVideoAdOpenedEvent() {}
    void RewardedVideoAdClosedEvent() {}
    void RewardedVideoAvailabilityChangedEvent(bool) {}
    void RewardedVideoAdStartedEvent() {}
    void RewardedVideoAdEndedEvent() {}
    void RewardedVideoAdRewardedEvent(const ads::i::Placement& placement);
    void RewardedVideoAdShowFailedEvent(const ads::i::Error&) {}
    /// Network I asks for an interstitial unless it reports one ready.
    void ReloadIronsourceInterstitial();

    static inline Ref<ADManager> instance_;
    static inline std::vector<Ref<ADManager>> all_;  // live adapters, oldest first (for Instance)
    bool duplicate_ = false;                         // a later adapter, removing its object
    bool saidNoNetworks_ = false;                    // "no ad networks" logged
    std::shared_ptr<UnityListener> unityListener_;
};

}  // namespace pv
