#include "ads/ad_manager.h"

#include <algorithm>

#include "platform/ads/networks.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"

namespace pv {

namespace {

// Network U's placements.
constexpr const char* kUnityBanner = "Banner_Android";
constexpr const char* kUnityInterstitial = "Interstitial_Android";
// OnShowComplete compares against this name to recognise a rewarded show, so loading, showing and
// the reward test must all use the same constant.
constexpr const char* kUnityRewarded = "Rewarded_Android";

/// Network A's banner size, in its density-independent units.
constexpr ads::a::AdSize kAdmobBannerSize{320, 100};

ads::a::AdPosition AdmobPosition(const std::string& code) {
    using P = ads::a::AdPosition;
    // The first letter of a code is top or bottom, the second left, middle or right: "br" is
    // BottomRight. An unknown or empty code falls back to Top.
    if (code == "tl") return P::TopLeft;
    if (code == "tm") return P::Top;
    if (code == "tr") return P::TopRight;
    if (code == "bl") return P::BottomLeft;
    if (code == "bm") return P::Bottom;
    if (code == "br") return P::BottomRight;
    return P::Top;
}

/// Network I knows top and bottom only; an unknown code gives 0, which is neither.
int IronsourcePosition(const std::string& code) {
    // The left, middle and right part of the code is dropped here: "tl" and "tr" both give kTop.
    if (code == "tl" || code == "tm" || code == "tr") return ads::i::kTop;
    if (code == "bl" || code == "bm" || code == "br") return ads::i::kBottom;
    return 0;
}

ads::u::BannerPosition UnityPosition(const std::string& code) {
    using P = ads::u::BannerPosition;
    // The same codes as for network A, but an unknown one falls back to TopLeft rather than the
    // middle of the top edge.
    if (code == "tl") return P::TopLeft;
    if (code == "tm") return P::TopCenter;
    if (code == "tr") return P::TopRight;
    if (code == "bl") return P::BottomLeft;
    if (code == "bm") return P::BottomCenter;
    if (code == "br") return P::BottomRight;
    return P::TopLeft;
}

/// A handler of the adapter for a notification: runs `f` on the adapter while it lives.
template <class F>
auto On(ADManager* self, F f) {
    // The lambda keeps a Ref, not a bare pointer, because a network can hold the handler longer
    // than the adapter exists. Arguments are passed on as lvalues, so a handler cannot take an
    // rvalue reference.
    return [ref = Ref<ADManager>(self), f](auto&&... args) {
        if (ADManager* m = ref.get()) (m->*f)(args...);
    };
}

}  // namespace

/// The adapter as network U's listener: initialisation and the end of a show.
class ADManager::UnityListener final : public ads::u::Listener {
public:
    // The listener is shared with the network and may outlive the adapter, so the owner is held by
    // Ref and tested at each notification.
    explicit UnityListener(ADManager* owner) : owner_(owner) {}
    // The first loads for network U start here, because InitilizeUnityAd only asks for
    // initialisation and returns before anything is loaded.
    void OnInitializationComplete() override {
        ADManager* m = owner_.get();
        if (!m) return;
        m->LoadUnityBanner();
        m->LoadUnityInterstitial();
        m->LoadUnityRewarded();
    }
    // Both conditions are needed: an interstitial watched to its end is also Completed, but
    // carries another placement name and must not pay out.
    void OnShowComplete(const std::string& placementId, ads::u::ShowCompletion result) override {
        // Watched to the end; a skipped or failed show grants nothing.
        if (placementId == kUnityRewarded && result == ads::u::ShowCompletion::Completed)
            if (ADManager* m = owner_.get()) m->Reward();
    }

private:
    Ref<ADManager> owner_;
};

ADManager::~ADManager() = default;

// ---------------------------------------------------------------- the single adapter

namespace {

/// Drops the adapters that are gone or on their way out.
void Prune(std::vector<Ref<ADManager>>& all, bool (*leaving)(const ADManager&)) {
    // The null test comes first, since the predicate dereferences the Ref. remove_if keeps the
    // order of the rest, so the front of the list stays the oldest surviving adapter.
    all.erase(std::remove_if(all.begin(), all.end(), [&](const Ref<ADManager>& r) { return !r || leaving(*r); }),
              all.end());
}

}  // namespace

// Normally returns the adapter that OnCreated chose. If that one has gone, the oldest remaining
// adapter not marked as a duplicate takes over and is kept across scenes in its turn; with none
// left the result is null, so callers must test it.
ADManager* ADManager::Instance() {
    if (!instance_) {
        // Must come before front() is read: the list can still hold dead entries, and duplicates
        // whose objects are already being removed.
        Prune(all_, [](const ADManager& m) { return m.duplicate_; });
        if (!all_.empty()) {
            instance_ = all_.front();
            instance_->engine().KeepAcrossScenes(&instance_->object());
        }
    }
    return instance_.get();
}

void ADManager::OnCreated() {
    if (!instance_) {
        // Set before anything else is created, so that a second adapter finds it taken and marks
        // itself as the duplicate.
        instance_ = this;
        engine().KeepAcrossScenes(&object());
    } else {
        // Only the first adapter of the run starts the networks; a later one goes with its object.
        duplicate_ = true;
        engine().Remove(&object());
    }
    // Only dead entries are dropped here. A duplicate is still added to the list below, and
    // Instance filters it out by its flag.
    Prune(all_, [](const ADManager&) { return false; });
    all_.push_back(this);
}

// The one way to the networks. Null means the platform has none, so each caller tests the result
// and returns; the flag keeps the error to a single line however often ads are asked for.
ads::Networks* ADManager::networks() {
    if (ads::Networks* n = engine().services().ads) return n;
    if (!saidNoNetworks_) {
        saidNoNetworks_ = true;
        Log::Error("ADManager: this platform has no ad networks; no ads are shown");
    }
    return nullptr;
}

// ---------------------------------------------------------------- start-up

void ADManager::OnStart() {
    // A duplicate must not initialise the networks again or connect a second set of handlers.
    if (duplicate_) return;
    // Nothing waits for the networks: shows asked for early follow the not-ready rules.
    InitilizeAdmob();
    InitilizeIronSource();
    InitilizeUnityAd();
}

void ADManager::InitilizeAdmob() {
    ads::Networks* n = networks();
    if (!n) return;
    ads::a::RequestConfiguration config;
    config.tagForChildDirectedTreatment = true;
    // Set before Initialize, so that the child-directed tag is already in place when the first ad
    // is requested.
    n->a().SetRequestConfiguration(config);
    // Initialisation reports back later, possibly after the adapter has gone, hence the Ref. The
    // status itself is ignored: loading begins whatever it says.
    n->a().Initialize([self = Ref<ADManager>(this)](const ads::a::InitializationStatus&) {
        if (ADManager* m = self.get()) m->HandleInitCompleteAction();
    });
}

void ADManager::HandleInitCompleteAction() {
    ads::Networks* n = networks();
    if (!n) return;
    // The first interstitial and rewarded video, from the network's main-loop queue.
    n->a().RunOnMainLoop([self = Ref<ADManager>(this)] {
        // Tested again because the adapter can go between queuing this and its turn on the main
        // loop.
        ADManager* m = self.get();
        if (!m) return;
        m->RequestAdmobInterstitial();
        m->RequestAdmobRewardBasedVideo();
    });
}

void ADManager::InitilizeIronSource() {
    ads::Networks* n = networks();
    if (!n) return;
    ads::i::Network& i = n->i();
    i.SetClientSideCallbacks(true);
    i.ValidateIntegration();
    // The platform may offer no system service; then the network is initialised without a user id.
    if (engine().services().system) i.SetUserId(engine().system().deviceId());
    i.Init(IRONSOURCE_AppKey);
    i.LoadInterstitial();
    // Of the handlers below, the loaded banner sets IronBannerLoaded, a failed or closed
    // interstitial goes to ReloadIronsourceInterstitial, and the reward goes to Reward.
    i.bannerLoaded.Connect(On(this, &ADManager::BannerAdLoadedEvent));
    i.bannerLoadFailed.Connect(On(this, &ADManager::BannerAdLoadFailedEvent));
    i.bannerClicked.Connect(On(this, &ADManager::BannerAdClickedEvent));
    i.bannerScreenPresented.Connect(On(this, &ADManager::BannerAdScreenPresentedEvent));
    i.bannerScreenDismissed.Connect(On(this, &ADManager::BannerAdScreenDismissedEvent));
    i.bannerLeftApplication.Connect(On(this, &ADManager::BannerAdLeftApplicationEvent));
    i.interstitialReady.Connect(On(this, &ADManager::InterstitialAdReadyEvent));
    i.interstitialLoadFailed.Connect(On(this, &ADManager::InterstitialAdLoadFailedEvent));
    i.interstitialShowSucceeded.Connect(On(this, &ADManager::InterstitialAdShowSucceededEvent));
    i.interstitialShowFailed.Connect(On(this, &ADManager::InterstitialAdShowFailedEvent));
    i.interstitialClicked.Connect(On(this, &ADManager::InterstitialAdClickedEvent));
    i.interstitialOpened.Connect(On(this, &ADManager::InterstitialAdOpenedEvent));
    i.interstitialClosed.Connect(On(this, &ADManager::InterstitialAdClosedEvent));
    i.rewardedVideoOpened.Connect(On(this, &ADManager::RewardedVideoAdOpenedEvent));
    i.rewardedVideoClosed.Connect(On(this, &ADManager::RewardedVideoAdClosedEvent));
    i.rewardedVideoAvailabilityChanged.Connect(On(this, &ADManager::RewardedVideoAvailabilityChangedEvent));
    i.rewardedVideoStarted.Connect(On(this, &ADManager::RewardedVideoAdStartedEvent));
    i.rewardedVideoEnded.Connect(On(this, &ADManager::RewardedVideoAdEndedEvent));
    i.rewardedVideoRewarded.Connect(On(this, &ADManager::RewardedVideoAdRewardedEvent));
    i.rewardedVideoShowFailed.Connect(On(this, &ADManager::RewardedVideoAdShowFailedEvent));
}

void ADManager::InitilizeUnityAd() {
    ads::Networks* n = networks();
    if (!n) return;
    // One listener serves initialisation, loads and rewarded shows. It is created before
    // Initialize because the completion notification leads straight to loads that pass it on.
    if (!unityListener_) unityListener_ = std::make_shared<UnityListener>(this);
    // With per-placement loading on, placements are loaded by explicit Load calls, which is why
    // the completion handler and each show ask for them.
    n->u().Initialize(UNITY_Key, /*testMode=*/false, /*enablePerPlacementLoad=*/true, unityListener_);
}

// ---------------------------------------------------------------- banners

void ADManager::RequestAdmobBanner(const std::string& code) {
    // The first banner stays for the run: later requests neither move nor show it again.
    if (bannerView) return;
    ads::Networks* n = networks();
    if (!n) return;
    bannerView = n->a().CreateBannerView(ADMOB_bannerID, kAdmobBannerSize, AdmobPosition(code));
    // Handlers are connected before LoadAd, so that no outcome can arrive unheard.
    bannerView->onLoaded.Connect(On(this, &ADManager::HandleOnAdLoaded));
    bannerView->onFailedToLoad.Connect(On(this, &ADManager::HandleOnAdFailedToLoad));
    bannerView->onOpening.Connect(On(this, &ADManager::HandleOnAdOpened));
    bannerView->onClosed.Connect(On(this, &ADManager::HandleOnAdClosed));
    bannerView->LoadAd(ads::a::AdRequest{});
    bannerView->Hide();
    bannerView->Show();
}

void ADManager::ShowIronsourceBanner(const std::string& code) {
    // Set by BannerAdLoadedEvent. From then on a request returns here, so a different position
    // code no longer has any effect.
    if (IronBannerLoaded) return;
    ads::Networks* n = networks();
    if (!n) return;
    // Every request before the first loaded notification loads and displays again.
    n->i().LoadBanner(ads::i::BannerSize::Banner(), IronsourcePosition(code));
    n->i().DisplayBanner();
}

void ADManager::ShowUnityBanner(const std::string& code) {
    ads::Networks* n = networks();
    if (!n) return;
    ads::u::BannerOptions options;
    options.clickCallback = On(this, &ADManager::OnBannerClicked);
    options.hideCallback = On(this, &ADManager::OnBannerHidden);
    options.showCallback = On(this, &ADManager::OnBannerShown);
    // The position is set before ShowBanner, for it is not part of the options. There is no guard
    // as for the other two networks: each call applies its code and shows again.
    n->u().SetBannerPosition(UnityPosition(code));
    n->u().ShowBanner(kUnityBanner, std::move(options));
}

void ADManager::LoadUnityBanner() {
    ads::Networks* n = networks();
    if (!n) return;
    // A starting position only; ShowUnityBanner replaces it with the one for its own code.
    n->u().SetBannerPosition(ads::u::BannerPosition::TopCenter);
    ads::u::BannerLoadOptions options;
    options.loadCallback = On(this, &ADManager::OnBannerLoaded);
    options.errorCallback = On(this, &ADManager::OnBannerError);
    n->u().LoadBanner(kUnityBanner, std::move(options));
}

void ADManager::OnBannerLoaded() { Log::Info("Banner loaded"); }

void ADManager::OnBannerError(const std::string& message) {
    // Loaded again at once; the network reports the outcome after its load time.
    LoadUnityBanner();
    Log::Info("Banner Error: " + message);
}

void ADManager::ShowAdmobBanner() {
    // Does nothing until RequestAdmobBanner has created the view. Hiding keeps the view, so this
    // can bring it back without a new load.
    if (bannerView) bannerView->Show();
}

void ADManager::HideAdmobBanner() {
    if (bannerView) bannerView->Hide();
}

void ADManager::HideIronsourceBanner() {
    if (ads::Networks* n = networks()) n->i().HideBanner();
}

void ADManager::HideUnityBanner() {
    // Not destroyed, so that a later ShowUnityBanner can use the banner again.
    if (ads::Networks* n = networks()) n->u().HideBanner(/*destroy=*/false);
}

// ---------------------------------------------------------------- interstitials

void ADManager::RequestAdmobInterstitial() {
    ads::Networks* n = networks();
    if (!n) return;
    // The one it replaces is kept by the network while it loads or shows.
    interstitial = n->a().CreateInterstitialAd(ADMOB_interstitialID);
    // A new ad object has no handlers of its own, so they are connected for each request, and
    // before the load starts.
    interstitial->onLoaded.Connect(On(this, &ADManager::HandleInterstitialOnAdLoaded));
    interstitial->onFailedToLoad.Connect(On(this, &ADManager::HandleInterstitialOnAdFailedToLoad));
    interstitial->onOpening.Connect(On(this, &ADManager::HandleInterstitialOnAdOpened));
    interstitial->onClosed.Connect(On(this, &ADManager::HandleInterstitialOnAdClosed));
    interstitial->LoadAd(ads::a::AdRequest{});
}

void ADManager::ShowAdmobInterstitial() {
    // Show must come before the request below, which replaces the member with an ad that has not
    // loaded yet.
    if (interstitial && interstitial->IsLoaded()) interstitial->Show();
    // Shown or not, its successor starts loading now.
    RequestAdmobInterstitial();
}

void ADManager::ShowIronsourceInterstitial() {
    ads::Networks* n = networks();
    if (!n) return;
    // A call that finds nothing ready only starts a load. The interstitial is not shown when that
    // load ends; the caller has to ask again.
    if (n->i().IsInterstitialReady()) n->i().ShowInterstitial();
    else n->i().LoadInterstitial();
}

void ADManager::ShowUnityInterstitialAd() {
    ads::Networks* n = networks();
    if (!n) return;
    // Not tested for readiness: a show that fails is not handled.
    n->u().Show(kUnityInterstitial);
    // Asks for the next one right after the show. The listener goes with the load but not with the
    // show, as the end of an interstitial grants nothing.
    LoadUnityInterstitial();
}

void ADManager::LoadUnityInterstitial() {
    if (ads::Networks* n = networks()) n->u().Load(kUnityInterstitial, unityListener_);
}

void ADManager::ReloadIronsourceInterstitial() {
    ads::Networks* n = networks();
    // The readiness test lets both the failed and the closed notification call this without
    // loading over an interstitial that is already waiting.
    if (n && !n->i().IsInterstitialReady()) n->i().LoadInterstitial();
}

// ---------------------------------------------------------------- rewarded videos

void ADManager::RequestAdmobRewardBasedVideo() {
    ads::Networks* n = networks();
    if (!n) return;
    // Replaces the previous ad, so isRewardedVideoAvailable turns false until the new one has
    // loaded.
    rewardedAd = n->a().CreateRewardedAd(ADMOB_rewardedVideoID);
    rewardedAd->onLoaded.Connect(On(this, &ADManager::HandleRewardedAdLoaded));
    rewardedAd->onFailedToLoad.Connect(On(this, &ADManager::HandleRewardedAdFailedToLoad));
    rewardedAd->onOpening.Connect(On(this, &ADManager::HandleRewardedAdOpening));
    rewardedAd->onFailedToShow.Connect(On(this, &ADManager::HandleRewardedAdFailedToShow));
    // Written out instead of using On, because HandleUserEarnedReward takes no argument and the
    // network's reward has to be dropped on the way.
    rewardedAd->onEarnedReward.Connect([self = Ref<ADManager>(this)](const ads::a::Reward&) {
        if (ADManager* m = self.get()) m->HandleUserEarnedReward();
    });
    rewardedAd->onClosed.Connect(On(this, &ADManager::HandleRewardedAdClosed));
    rewardedAd->LoadAd(ads::a::AdRequest{});
}

void ADManager::ShowAdmobRewardedVideo(RewardAction action) {
    if (rewardedAd && rewardedAd->IsLoaded()) {
        // Stored before Show, so the action is in place whenever the reward notification arrives.
        // It is stored only if a video is ready; otherwise an earlier action stays as it was.
        localCallback = std::move(action);
        rewardedAd->Show();
    } else {
        // Nothing shown and the action is not kept.
        RequestAdmobRewardBasedVideo();
    }
}

void ADManager::ShowIronsourceRewarded(RewardAction action) {
    ads::Networks* n = networks();
    // Returns without touching localCallback, and starts no load: availability is left to network
    // I.
    if (!n || !n->i().IsRewardedVideoAvailable()) return;
    localCallback = std::move(action);
    n->i().ShowRewardedVideo();
}

void ADManager::ShowUnityRewardedVideo(RewardAction action) {
    ads::Networks* n = networks();
    if (!n) return;
    // Unlike the other two networks, readiness is not tested, so the action replaces the stored
    // one on each call. OnShowComplete runs it only if the video was watched to the end.
    localCallback = std::move(action);
    n->u().Show(kUnityRewarded, unityListener_);
    LoadUnityRewarded();
}

void ADManager::LoadUnityRewarded() {
    if (ads::Networks* n = networks()) n->u().Load(kUnityRewarded, unityListener_);
}

// Shows without a reward: if the show goes ahead, the empty action replaces the stored one, and
// Reward then finds nothing to run.
void ADManager::ShowAdmobRe() { ShowAdmobRewardedVideo({}); }
void ADManager::ShowIRRe() { ShowIronsourceRewarded({}); }
void ADManager::ShowUnityRe() { ShowUnityRewardedVideo({}); }

bool ADManager::isRewardedVideoAvailable() const { return rewardedAd && rewardedAd->IsLoaded(); }

// Rewards from all three networks end here. They share one slot, so the action that runs is that
// of the latest show request that stored one, whichever network reports.
void ADManager::Reward() {
    if (localCallback) localCallback();
}

// ---------------------------------------------------------------- network A's notifications

void ADManager::HandleOnAdLoaded() { Log::Info("HandleAdLoaded event received"); }

void ADManager::HandleOnAdFailedToLoad(const ads::a::AdError& args) {
    // The banner stays in place; no new load is made for it.
    Log::Info("HandleFailedToReceiveAd event received with message: " + args.ToString());
}

void ADManager::HandleOnAdOpened() { Log::Info("HandleAdOpened event received"); }

void ADManager::HandleOnAdClosed() { Log::Info("HandleAdClosed event received"); }

void ADManager::HandleInterstitialOnAdLoaded() { Log::Info("HandleAdLoaded event received"); }

void ADManager::HandleInterstitialOnAdFailedToLoad(const ads::a::AdError& args) {
    // The failed ad is not loaded a second time; a new one takes its place, with its own handlers.
    RequestAdmobInterstitial();
    Log::Info("HandleFailedToReceiveAd event received with message: " + args.ToString());
}

void ADManager::HandleInterstitialOnAdOpened() { Log::Info("HandleAdOpened event received"); }

void ADManager::HandleInterstitialOnAdClosed() {
    RequestAdmobInterstitial();
    Log::Info("HandleAdClosed event received");
}

void ADManager::HandleRewardedAdLoaded() { Log::Info("HandleRewardedAdLoaded event received"); }

void ADManager::HandleRewardedAdFailedToLoad(const ads::a::AdError& args) {
    // As for interstitials, a failed load leads at once to a fresh ad object.
    RequestAdmobRewardBasedVideo();
    Log::Info("HandleRewardedAdFailedToLoad event received with message: " + args.ToString());
}

void ADManager::HandleRewardedAdOpening() { Log::Info("HandleRewardedAdOpening event received"); }

void ADManager::HandleRewardedAdFailedToShow(const ads::a::AdError& args) {
    Log::Info("HandleRewardedAdFailedToShow event received with message: " + args.ToString());
}

void ADManager::HandleUserEarnedReward() { Reward(); }

void ADManager::HandleRewardedAdClosed() {
    // ShowAdmobRewardedVideo starts no load after a successful show, so the next video is
    // requested here, when the player closes this one.
    RequestAdmobRewardBasedVideo();
    Log::Info("HandleRewardedAdClosed event received");
}

// ---------------------------------------------------------------- network I's notifications

void ADManager::BannerAdLoadedEvent() { IronBannerLoaded = true; }

void ADManager::InterstitialAdLoadFailedEvent(const ads::i::Error&) { ReloadIronsourceInterstitial(); }

void ADManager::InterstitialAdClosedEvent() { ReloadIronsourceInterstitial(); }

void ADManager::RewardedVideoAdRewardedEvent(const ads::i::Placement&) { Reward(); }

// ---------------------------------------------------------------- trace

void ADManager::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "ADMOB_bannerID", ADMOB_bannerID);
    trace::Add(out, "ADMOB_interstitialID", ADMOB_interstitialID);
    trace::Add(out, "ADMOB_rewardedVideoID", ADMOB_rewardedVideoID);
    trace::Add(out, "IRONSOURCE_AppKey", IRONSOURCE_AppKey);
    trace::Add(out, "UNITY_Key", UNITY_Key);
    trace::Add(out, "IronBannerLoaded", IronBannerLoaded);
    // A callable has no readable value, so the trace records only whether an action is stored, and
    // likewise below whether a banner view exists.
    trace::Add(out, "localCallback", static_cast<bool>(localCallback));
    trace::Add(out, "bannerView", static_cast<bool>(bannerView));
}

}  // namespace pv
