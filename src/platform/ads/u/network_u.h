// Network U, simulated: initialisation with a game id, a test-mode flag, a
// per-placement-loading flag and a listener; ads addressed by placement id
// (load, loaded test, show with a listener for the show's result); one banner
// with a position, load options (loaded, error) and show options (clicked,
// hidden, shown). A placement whose id contains "Rewarded" is a rewarded
// video, any other an interstitial. Notifications run on the main loop,
// never inside the call that caused them.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ads/ads.h"

namespace pv::ads::u {

enum class InitError { Internal, InvalidArgument };
enum class LoadError { NotInitialized, NoFill, InvalidArgument, Internal };
enum class ShowError { NotInitialized, NotReady, AlreadyShowing, Internal };
/// How a show ended: watched to the end, closed early, or not known.
enum class ShowCompletion { Completed, Skipped, Unknown };
enum class BannerPosition { TopLeft, TopCenter, TopRight, BottomLeft, BottomCenter, BottomRight, Center };

/// Receives network U's notifications; override what you need. The network
/// holds a listener until the notifications it was given for are delivered.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void OnInitializationComplete() {}
    virtual void OnInitializationFailed(InitError, const std::string& /*message*/) {}
    virtual void OnPlacementLoaded(const std::string& /*placementId*/) {}
    virtual void OnPlacementFailedToLoad(const std::string& /*placementId*/, LoadError,
                                         const std::string& /*message*/) {}
    /// Without per-placement loading, a loaded placement is also announced to the initialisation listener.
    virtual void OnPlacementReady(const std::string& /*placementId*/) {}
    virtual void OnShowStart(const std::string& /*placementId*/) {}
    virtual void OnShowClick(const std::string& /*placementId*/) {}
    virtual void OnShowFailure(const std::string& /*placementId*/, ShowError, const std::string& /*message*/) {}
    virtual void OnShowComplete(const std::string& /*placementId*/, ShowCompletion) {}
    virtual void OnError(const std::string& /*message*/) {}
};

/// What a banner load reports.
struct BannerLoadOptions {
    std::function<void()> loadCallback;
    std::function<void(const std::string& message)> errorCallback;
};

/// What a shown banner reports.
struct BannerOptions {
    std::function<void()> clickCallback;
    std::function<void()> hideCallback;
    std::function<void()> showCallback;
};

/// Network U's SDK.
class Network {
public:
    explicit Network(Host& host) : host_(host) {}
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    /// Starts the network with game id `gameId`; `listener` hears how it went.
    void Initialize(const std::string& gameId, bool testMode, bool enablePerPlacementLoad,
                    std::shared_ptr<Listener> listener);
    bool initialized() const { return initialized_; }
    bool testMode() const { return testMode_; }

    /// Loads placement `placementId`; `listener` hears whether it loaded.
    void Load(const std::string& placementId, std::shared_ptr<Listener> listener = nullptr);
    /// True once the placement has loaded and until it is shown.
    bool IsLoaded(const std::string& placementId) const;
    /// Shows placement `placementId`; `listener` hears its start, clicks, failure and end.
    void Show(const std::string& placementId, std::shared_ptr<Listener> listener = nullptr);

    /// Where the next banner show puts the banner.
    void SetBannerPosition(BannerPosition position) { bannerPosition_ = position; }
    /// Loads banner placement `placementId`.
    void LoadBanner(const std::string& placementId, BannerLoadOptions options = {});
    /// Shows the banner at the current position (loading it first when needed).
    void ShowBanner(const std::string& placementId, BannerOptions options = {});
    /// Hides the banner; `destroy` also drops what was loaded.
    void HideBanner(bool destroy = false);

    /// What is loaded now, for the inspector.
    std::string LoadedSummary() const;

private:
    enum class State { None, Loading, Loaded };
    struct Placement {
        State state = State::None;
        std::vector<std::shared_ptr<Listener>> waiting;  // load listeners to tell
    };
    double LoadDelay() const;
    void UpdateBanner();

    Host& host_;
    std::string gameId_;
    bool testMode_ = false, perPlacement_ = true;
    bool initStarted_ = false, initialized_ = false;
    double readyAt_ = 0;
    std::shared_ptr<Listener> initListener_;
    std::map<std::string, Placement> placements_;

    BannerPosition bannerPosition_ = BannerPosition::BottomCenter;
    std::string bannerPlacement_;
    uint64_t bannerTimer_ = 0;
    bool bannerLoaded_ = false, bannerWanted_ = false, bannerOnScreen_ = false;
    Slot bannerSlot_ = Slot::BottomCenter;
    BannerOptions bannerOptions_;
};

}  // namespace pv::ads::u
