// Network A, simulated: a global request configuration, initialisation with a
// completion action, a queue of actions for the main loop, and three kinds of
// ad object: banner views (at a position, custom size), interstitials and
// rewarded videos (load, loaded test, show). Objects are shared: the network
// keeps an object alive while it loads or is on screen, so that one replaced
// inside its own notification is freed only after its notifications.
//
// Notifications (delivered on the main loop, never inside the call):
//   banner:       loaded, failed to load (error), opening (tapped), closed
//   interstitial: loaded, failed to load (error), opening, closed
//   rewarded:     loaded, failed to load (error), opening, failed to show (error),
//                 earned reward (reward), closed
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/ads/ads.h"

namespace pv::ads::a {

/// Settings that apply to every request.
struct RequestConfiguration {
    bool tagForChildDirectedTreatment = false;  ///< ads suitable for children only
};

/// Passed to the initialisation's completion action.
struct InitializationStatus {
    bool ready = true;
    std::string ToString() const { return ready ? "ready" : "not ready"; }
};

/// A failure of a load or a show.
struct AdError {
    int code = 0;  ///< 3: no fill; 1: not initialised; 4: not ready; 5: another ad is on screen
    std::string message;
    /// The error's text form: its message.
    std::string ToString() const { return message; }
};

/// What a load asks for: nothing beyond the ad unit (no targeting, no extras).
struct AdRequest {};

/// A banner's size in density-independent pixels.
struct AdSize {
    int width = 320, height = 50;
};

/// Where a banner view sits.
enum class AdPosition { Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight, Center };

/// What a rewarded video grants.
struct Reward {
    std::string type = "coins";
    double amount = 1;
};

class Network;

/// A banner view of one ad unit. It is visible once loaded unless hidden.
class BannerView : public std::enable_shared_from_this<BannerView> {
public:
    Signal<> onLoaded;
    Signal<const AdError&> onFailedToLoad;
    Signal<> onOpening;
    Signal<> onClosed;

    /// Loads an ad (again); the outcome comes later.
    void LoadAd(const AdRequest& request);
    /// Shows the view (it appears once an ad has loaded).
    void Show();
    /// Hides the view.
    void Hide();
    /// Takes the view away for good.
    void Destroy();

    const std::string& adUnitId() const { return unit_; }
    AdSize size() const { return size_; }
    AdPosition position() const { return position_; }
    bool IsLoaded() const { return loaded_; }
    /// True while it is on screen.
    bool onScreen() const { return onScreen_; }

private:
    friend class Network;
    BannerView(std::shared_ptr<Network*> n, std::string unit, AdSize size, AdPosition position);
    void Update();
    std::shared_ptr<Network*> net_;
    std::string unit_;
    AdSize size_;
    AdPosition position_;
    std::string key_;
    uint64_t timer_ = 0;
    bool loaded_ = false, wanted_ = true, onScreen_ = false, destroyed_ = false;
};

/// One full-screen interstitial of one ad unit; it can be shown once.
class InterstitialAd : public std::enable_shared_from_this<InterstitialAd> {
public:
    Signal<> onLoaded;
    Signal<const AdError&> onFailedToLoad;
    Signal<> onOpening;
    Signal<> onClosed;

    /// Loads the ad; the outcome comes later.
    void LoadAd(const AdRequest& request);
    /// True once it has loaded and until it is shown.
    bool IsLoaded() const { return loaded_; }
    /// Shows it when loaded; otherwise nothing happens.
    void Show();
    const std::string& adUnitId() const { return unit_; }

private:
    friend class Network;
    InterstitialAd(std::shared_ptr<Network*> n, std::string unit) : net_(std::move(n)), unit_(std::move(unit)) {}
    std::shared_ptr<Network*> net_;
    std::string unit_;
    bool loading_ = false, loaded_ = false, used_ = false;
};

/// One rewarded video of one ad unit; it can be shown once.
class RewardedAd : public std::enable_shared_from_this<RewardedAd> {
public:
    Signal<> onLoaded;
    Signal<const AdError&> onFailedToLoad;
    Signal<> onOpening;
    Signal<const AdError&> onFailedToShow;
    Signal<const Reward&> onEarnedReward;
    Signal<> onClosed;

    void LoadAd(const AdRequest& request);
    bool IsLoaded() const { return loaded_; }
    /// Shows it when loaded; otherwise it fails to show (notified later).
    void Show();
    const std::string& adUnitId() const { return unit_; }

private:
    friend class Network;
    RewardedAd(std::shared_ptr<Network*> n, std::string unit) : net_(std::move(n)), unit_(std::move(unit)) {}
    std::shared_ptr<Network*> net_;
    std::string unit_;
    bool loading_ = false, loaded_ = false, used_ = false;
};

/// Network A's SDK.
class Network {
public:
    explicit Network(Host& host) : host_(host), self_(std::make_shared<Network*>(this)) {}
    ~Network() { *self_ = nullptr; }
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    /// Sets the configuration that applies to every later request.
    void SetRequestConfiguration(const RequestConfiguration& config) { config_ = config; }
    const RequestConfiguration& requestConfiguration() const { return config_; }
    /// Starts the network; `onComplete` runs on the main loop once it is ready.
    /// Loads made before then wait for it.
    void Initialize(std::function<void(const InitializationStatus&)> onComplete);
    bool initialized() const { return initialized_; }
    /// Queues `action` to run on the main loop in a later frame.
    void RunOnMainLoop(std::function<void()> action);

    /// A banner view for ad unit `unitId` of `size` at `position`; visible until hidden.
    std::shared_ptr<BannerView> CreateBannerView(const std::string& unitId, AdSize size, AdPosition position);
    std::shared_ptr<InterstitialAd> CreateInterstitialAd(const std::string& unitId);
    std::shared_ptr<RewardedAd> CreateRewardedAd(const std::string& unitId);

    /// What is loaded now, for the inspector ("banner, interstitial").
    std::string LoadedSummary() const;
    /// Ad objects alive now (held by the game, or kept while they load or show).
    size_t liveObjects() const;

private:
    friend class BannerView;
    friend class InterstitialAd;
    friend class RewardedAd;
    /// Seconds until a load started now completes (it waits for initialisation).
    double LoadDelay() const;
    /// Runs `done(error)` once a load started now completes; error code 0 when it filled.
    uint64_t StartLoad(std::function<void(const AdError&)> done);
    /// Loads a full-screen ad (`what`: "interstitial" or "rewarded"); it notifies
    /// loaded or failed to load once the load completes.
    template <class Ad>
    static void LoadFullScreen(const std::shared_ptr<Ad>& ad, Kind kind, const char* what);
    void Prune();

    Host& host_;
    std::shared_ptr<Network*> self_;  // the objects' way back; null once the network is gone
    RequestConfiguration config_;
    bool initStarted_ = false, initialized_ = false;
    double readyAt_ = 0;
    int nextBanner_ = 0;
    std::vector<std::weak_ptr<BannerView>> banners_;
    std::vector<std::weak_ptr<InterstitialAd>> interstitials_;
    std::vector<std::weak_ptr<RewardedAd>> rewarded_;
};

}  // namespace pv::ads::a
