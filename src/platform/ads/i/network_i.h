// Network I, simulated: one agent for the whole app. Client-side callbacks,
// an integration check, a user id, initialisation with the app key; one
// interstitial at a time (load, ready test, show); rewarded videos that the
// network makes available by itself (when its profile says so); one banner
// (load at top or bottom, display, hide). Twenty notifications, delivered on
// the main loop, never inside the call that caused them.
#pragma once
#include <string>

#include "platform/ads/ads.h"

namespace pv::ads::i {

/// Banner positions as network I numbers them; any other number is invalid.
enum BannerPosition : int { kTop = 1, kBottom = 2 };

/// A banner size in density-independent pixels.
struct BannerSize {
    int width = 320, height = 50;
    /// The standard banner.
    static BannerSize Banner() { return {320, 50}; }
};

/// A failure of a load or a show.
struct Error {
    int code = 0;
    std::string description;
    /// The error's text form: its description.
    std::string ToString() const { return description; }
};

/// The placement a rewarded video was watched in, and what it grants.
struct Placement {
    std::string name = "DefaultRewardedVideo";
    std::string rewardName = "Virtual Item";
    int rewardAmount = 1;
};

/// Network I's SDK.
class Network {
public:
    explicit Network(Host& host) : host_(host) {}
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // ---- set-up ----
    /// With client-side callbacks on, a watched rewarded video notifies the
    /// app (rewarded); off, the network would tell only the app's server.
    void SetClientSideCallbacks(bool on) { clientSide_ = on; }
    bool clientSideCallbacks() const { return clientSide_; }
    /// Checks the integration (adapters present, keys set); the result shows in the inspector.
    void ValidateIntegration();
    bool integrationChecked() const { return integrationChecked_; }
    /// The user id that rewards are credited to.
    void SetUserId(const std::string& id) { userId_ = id; }
    const std::string& userId() const { return userId_; }
    /// Starts the network with application key `appKey`; loads made before it completes wait.
    void Init(const std::string& appKey);
    bool initialized() const { return initialized_; }

    // ---- interstitial ----
    /// Loads an interstitial unless one is loading or ready.
    void LoadInterstitial();
    bool IsInterstitialReady() const { return interstitial_ == State::Ready; }
    /// Shows the ready interstitial; without one it fails to show (notified later).
    void ShowInterstitial();

    // ---- rewarded video ----
    /// True while a rewarded video is available to show.
    bool IsRewardedVideoAvailable() const { return rewardedAvailable_; }
    /// Shows the available rewarded video; without one it fails to show.
    void ShowRewardedVideo();
    /// Loads a rewarded video by hand (the network also does so by itself when its profile says so).
    void LoadRewardedVideo();

    // ---- banner ----
    /// Loads a banner of `size` at `position` (kTop or kBottom), replacing the one there was.
    void LoadBanner(BannerSize size, int position);
    /// Shows the banner once it has loaded.
    void DisplayBanner();
    /// Hides the banner.
    void HideBanner();
    /// Takes the banner away for good.
    void DestroyBanner();

    // ---- notifications, in the order an adapter subscribes to them ----
    Signal<> bannerLoaded;
    Signal<const Error&> bannerLoadFailed;
    Signal<> bannerClicked;
    Signal<> bannerScreenPresented;
    Signal<> bannerScreenDismissed;
    Signal<> bannerLeftApplication;
    Signal<> interstitialReady;
    Signal<const Error&> interstitialLoadFailed;
    Signal<> interstitialShowSucceeded;
    Signal<const Error&> interstitialShowFailed;
    Signal<> interstitialClicked;
    Signal<> interstitialOpened;
    Signal<> interstitialClosed;
    Signal<> rewardedVideoOpened;
    Signal<> rewardedVideoClosed;
    Signal<bool> rewardedVideoAvailabilityChanged;
    Signal<> rewardedVideoStarted;
    Signal<> rewardedVideoEnded;
    Signal<const Placement&> rewardedVideoRewarded;
    Signal<const Error&> rewardedVideoShowFailed;

    /// What is loaded now, for the inspector.
    std::string LoadedSummary() const;

private:
    enum class State { None, Loading, Ready };
    double LoadDelay() const;
    /// Error when a load that completes now cannot fill (code 0: it fills).
    Error LoadOutcome();
    void UpdateBanner();
    void AutoLoadRewarded();

    Host& host_;
    bool clientSide_ = false, integrationChecked_ = false;
    std::string userId_, appKey_;
    bool initStarted_ = false, initialized_ = false;
    double readyAt_ = 0;
    State interstitial_ = State::None;
    bool rewardedAvailable_ = false, rewardedLoading_ = false;
    uint64_t bannerTimer_ = 0;
    bool bannerLoaded_ = false, bannerWanted_ = false, bannerOnScreen_ = false;
    BannerSize bannerSize_;
    int bannerPosition_ = kBottom;
};

}  // namespace pv::ads::i
