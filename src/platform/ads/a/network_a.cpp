/*
 * Simulates an ad network on top of Host: loads are timers whose outcome comes from the host's
 * profile, and ads are drawn by the host's presenter. An ad goes from LoadAd through StartLoad to
 * its loaded state, and from Show to the presenter. Its events are passed through Host::Notify
 * rather than emitted directly. Ads reach the network through a shared Network pointer, which they
 * check for null before using it, also inside delayed callbacks. The network holds its ads only
 * weakly, so callers own them.
 */
#include "platform/ads/a/network_a.h"

#include <algorithm>

namespace pv::ads::a {

namespace {

constexpr char kCode = 'A';

Slot SlotOf(AdPosition p) {
    switch (p) {
        case AdPosition::Top: return Slot::TopCenter;
        case AdPosition::Bottom: return Slot::BottomCenter;
        case AdPosition::TopLeft: return Slot::TopLeft;
        case AdPosition::TopRight: return Slot::TopRight;
        case AdPosition::BottomLeft: return Slot::BottomLeft;
        case AdPosition::BottomRight: return Slot::BottomRight;
        case AdPosition::Center: return Slot::Center;
    }
    // Reached only by a value outside the enumerators above.
    return Slot::TopCenter;
}

template <class T>
size_t CountLive(const std::vector<std::weak_ptr<T>>& v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](const auto& w) { return !w.expired(); }));
}

template <class T>
void DropExpired(std::vector<std::weak_ptr<T>>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](const auto& w) { return w.expired(); }), v.end());
}

}  // namespace

// ---------------------------------------------------------------- Network

void Network::Initialize(std::function<void(const InitializationStatus&)> onComplete) {
    // The first call fixes readyAt_, and later calls wait only for what is left of it. With
    // initSeconds = 2, a call at 10 s and another at 11.5 s both complete at 12 s, and each gets
    // its own callback. A call after readyAt_ waits 0 s.
    double delay = host_.profile(kCode).initSeconds;
    if (!initStarted_) {
        initStarted_ = true;
        readyAt_ = host_.now() + delay;
    } else {
        delay = std::max(0.0, readyAt_ - host_.now());
    }
    host_.After(delay, [this, onComplete = std::move(onComplete)] {
        initialized_ = true;
        host_.status(kCode).initialised = true;
        host_.Notify(kCode, "initialisation complete", [onComplete] {
            if (onComplete) onComplete(InitializationStatus{});
        });
    });
}

void Network::RunOnMainLoop(std::function<void()> action) { host_.Notify(kCode, "", std::move(action)); }

// A load asked for during initialisation waits for the rest of it first: 0.5 s left plus a 1 s
// load gives 1.5 s. If Initialize was never called, only the load time applies, and StartLoad then
// reports the error.
double Network::LoadDelay() const {
    double load = host_.profile(kCode).loadSeconds;
    if (initialized_ || !initStarted_) return load;
    return std::max(0.0, readyAt_ - host_.now()) + load;
}

uint64_t Network::StartLoad(std::function<void(const AdError&)> done) {
    // Initialisation is checked when the timer fires, not when the load is asked for, so a load
    // begun during initialisation can still succeed. An AdError left as constructed counts as
    // success, since callers test for code 0. The returned id lets a caller cancel the load.
    return host_.After(LoadDelay(), [this, done = std::move(done)] {
        AdError e;
        if (!initialized_) e = {1, "Network A is not initialised: call Initialize first."};
        else if (!host_.Fills(kCode)) e = {3, host_.profile(kCode).noFillMessage};
        done(e);
    });
}

// Run before each ad is created, so entries for ads their owners have dropped do not pile up in
// the lists.
void Network::Prune() {
    DropExpired(banners_);
    DropExpired(interstitials_);
    DropExpired(rewarded_);
}

std::shared_ptr<BannerView> Network::CreateBannerView(const std::string& unitId, AdSize size, AdPosition position) {
    Prune();
    std::shared_ptr<BannerView> b(new BannerView(self_, unitId, size, position));
    // The counter gives each banner its own key, which ShowBanner and HideBanner use to mean the
    // same banner.
    b->key_ = "A/" + std::to_string(++nextBanner_);
    banners_.push_back(b);
    return b;
}

std::shared_ptr<InterstitialAd> Network::CreateInterstitialAd(const std::string& unitId) {
    Prune();
    std::shared_ptr<InterstitialAd> ad(new InterstitialAd(self_, unitId));
    interstitials_.push_back(ad);
    return ad;
}

std::shared_ptr<RewardedAd> Network::CreateRewardedAd(const std::string& unitId) {
    Prune();
    std::shared_ptr<RewardedAd> ad(new RewardedAd(self_, unitId));
    rewarded_.push_back(ad);
    return ad;
}

// Joins the kinds that have at least one loaded ad, in fixed order: a loaded banner and a loaded
// rewarded ad give "banner, rewarded". With none loaded the result is empty.
std::string Network::LoadedSummary() const {
    std::string out;
    auto add = [&](const char* what, bool any) {
        if (any) out += (out.empty() ? "" : ", ") + std::string(what);
    };
    auto anyLoaded = [](const auto& v) {
        return std::any_of(v.begin(), v.end(), [](const auto& w) {
            auto p = w.lock();
            return p && p->IsLoaded();
        });
    };
    add("banner", anyLoaded(banners_));
    add("interstitial", anyLoaded(interstitials_));
    add("rewarded", anyLoaded(rewarded_));
    return out;
}

// Expired entries may stay in the lists until the next Prune, so list sizes alone would count too
// many.
size_t Network::liveObjects() const { return CountLive(banners_) + CountLive(interstitials_) + CountLive(rewarded_); }

// ---------------------------------------------------------------- BannerView

BannerView::BannerView(std::shared_ptr<Network*> n, std::string unit, AdSize size, AdPosition position)
    : net_(std::move(n)), unit_(std::move(unit)), size_(size), position_(position) {}

void BannerView::LoadAd(const AdRequest&) {
    Network* n = *net_;
    if (!n || destroyed_) return;
    // A new load replaces one still under way.
    if (timer_) n->host_.Cancel(timer_);
    // The callback's shared pointer keeps the banner alive until the load ends. loaded_ is not
    // cleared here, so a banner already on screen stays there during a reload, and also if that
    // reload fails.
    timer_ = n->StartLoad([self = shared_from_this()](const AdError& e) {
        Network* n = *self->net_;
        if (!n || self->destroyed_) return;
        // The timer has fired, so its id is cleared to keep a later LoadAd or Destroy from
        // cancelling it.
        self->timer_ = 0;
        Host& h = n->host_;
        if (e.code == 0) {
            self->loaded_ = true;
            h.Trace(kCode, Kind::Banner, "loaded");
            h.Notify(kCode, "banner loaded", [self] { self->onLoaded.Emit(); });
            // Puts the banner on screen now if Show was called before the load finished.
            self->Update();
        } else {
            h.NoteError(kCode, e.message);
            h.Trace(kCode, Kind::Banner, "failed", e.message);
            h.Notify(kCode, "banner failed to load", [self, e] { self->onFailedToLoad.Emit(e); });
        }
    });
}

void BannerView::Show() {
    wanted_ = true;
    Update();
}

void BannerView::Hide() {
    wanted_ = false;
    Update();
}

void BannerView::Destroy() {
    Network* n = *net_;
    // Set before Update, which then sees the banner as unwanted and hides it. LoadAd also refuses
    // to work from here on.
    destroyed_ = true;
    if (n && timer_) n->host_.Cancel(timer_);
    timer_ = 0;
    Update();
}

// Brings the screen in line with the flags, so Show, Hide, Destroy and a finished load may come in
// any order. Nothing happens unless the wanted state differs from onScreen_, so a repeated Show
// neither counts nor traces a second showing.
void BannerView::Update() {
    Network* n = *net_;
    if (!n) return;
    Host& h = n->host_;
    bool want = loaded_ && wanted_ && !destroyed_;
    if (want == onScreen_) return;
    onScreen_ = want;
    Slot slot = SlotOf(position_);
    if (want) {
        ++h.status(kCode).shows;
        if (h.presenter) {
            BannerSpec spec;
            spec.key = key_;
            spec.network = kCode;
            spec.slot = slot;
            spec.sizeDp = {static_cast<float>(size_.width), static_cast<float>(size_.height)};
            spec.label = "Test banner " + std::to_string(size_.width) + "x" + std::to_string(size_.height);
            // A weak pointer, so a click handler kept by the presenter does not keep the banner
            // alive.
            std::weak_ptr<BannerView> weak = weak_from_this();
            spec.onClick = [weak] {
                auto self = weak.lock();
                Network* n = self ? *self->net_ : nullptr;
                if (!n) return;
                // The landing page opens and the player comes back.
                n->host_.Notify(kCode, "banner opening", [self] { self->onOpening.Emit(); });
                n->host_.Notify(kCode, "banner closed", [self] { self->onClosed.Emit(); });
            };
            h.presenter->ShowBanner(spec);
        }
        h.Trace(kCode, Kind::Banner, "shown", SlotCode(slot));
    } else {
        if (h.presenter) h.presenter->HideBanner(key_);
        h.Trace(kCode, Kind::Banner, "hidden");
    }
}

// Shared load path of interstitials and rewarded ads. Unlike a banner's, a call during a load or
// with an ad already loaded is ignored instead of starting over.
template <class Ad>
void Network::LoadFullScreen(const std::shared_ptr<Ad>& ad, Kind kind, const char* what) {
    Network* n = *ad->net_;
    if (!n || ad->loading_ || ad->loaded_) return;
    ad->loading_ = true;
    const std::string name = what;
    n->StartLoad([self = ad, kind, name](const AdError& e) {
        Network* n = *self->net_;
        if (!n) return;
        // Cleared on failure as well as success, otherwise a failed ad could never be loaded
        // again.
        self->loading_ = false;
        Host& h = n->host_;
        if (e.code == 0) {
            self->loaded_ = true;
            h.Trace(kCode, kind, "loaded");
            h.Notify(kCode, name + " loaded", [self] { self->onLoaded.Emit(); });
        } else {
            h.NoteError(kCode, e.message);
            h.Trace(kCode, kind, "failed", e.message);
            h.Notify(kCode, name + " failed to load", [self, e] { self->onFailedToLoad.Emit(e); });
        }
    });
}

// ---------------------------------------------------------------- InterstitialAd

void InterstitialAd::LoadAd(const AdRequest&) {
    Network::LoadFullScreen(shared_from_this(), Kind::Interstitial, "interstitial");
}

void InterstitialAd::Show() {
    Network* n = *net_;
    if (!n) return;
    Host& h = n->host_;
    if (!loaded_) {
        h.NoteError(kCode, "interstitial shown before it loaded");
        return;
    }
    FullScreenSpec spec;
    spec.network = kCode;
    spec.kind = Kind::Interstitial;
    spec.closeSeconds = h.profile(kCode).closeSeconds;
    spec.label = "Network A test interstitial";
    auto self = shared_from_this();
    // The shared pointer keeps the ad alive while it is on screen, even if its owner lets go, so
    // onClosed can still be emitted. How the ad ended is ignored.
    spec.onEnd = [self](End) {
        Network* n = *self->net_;
        if (!n) return;
        n->host_.Trace(kCode, Kind::Interstitial, "closed");
        n->host_.Notify(kCode, "interstitial closed", [self] { self->onClosed.Emit(); });
    };
    // The loaded state is given up only after the presenter accepts the ad. If it refuses, the ad
    // stays loaded and Show can be tried again; after a showing, a new LoadAd is needed.
    if (!h.presenter || !h.presenter->ShowFullScreen(std::move(spec))) {
        h.NoteError(kCode, "interstitial not shown: another ad covers the screen");
        return;
    }
    loaded_ = false;
    used_ = true;
    ++h.status(kCode).shows;
    h.Trace(kCode, Kind::Interstitial, "shown");
    h.Notify(kCode, "interstitial opening", [self] { self->onOpening.Emit(); });
}

// ---------------------------------------------------------------- RewardedAd

void RewardedAd::LoadAd(const AdRequest&) { Network::LoadFullScreen(shared_from_this(), Kind::Rewarded, "rewarded"); }

// Works like the interstitial's Show, but a refusal is also traced and reported to the caller
// through onFailedToShow.
void RewardedAd::Show() {
    Network* n = *net_;
    if (!n) return;
    Host& h = n->host_;
    auto self = shared_from_this();
    auto failToShow = [&](AdError e) {
        h.NoteError(kCode, e.message);
        h.Trace(kCode, Kind::Rewarded, "failed", e.message);
        h.Notify(kCode, "rewarded failed to show", [self, e] { self->onFailedToShow.Emit(e); });
    };
    if (!loaded_) {
        // used_ only selects the message: it tells an ad whose load was spent on a showing from
        // one that has not been shown.
        failToShow({4, used_ ? "The ad has already been shown." : "The ad is not ready."});
        return;
    }
    FullScreenSpec spec;
    spec.network = kCode;
    spec.kind = Kind::Rewarded;
    spec.seconds = h.profile(kCode).adSeconds;
    spec.closeSeconds = h.profile(kCode).closeSeconds;
    spec.label = "Network A test rewarded video";
    spec.onEnd = [self](End end) {
        Network* n = *self->net_;
        if (!n) return;
        Host& h = n->host_;
        // A finished video queues the reward before the closed event; any other ending queues only
        // the closed event, so onClosed alone does not mean a reward was earned.
        if (end == End::Finished) {
            h.Trace(kCode, Kind::Rewarded, "finished");
            h.Notify(kCode, "rewarded earned reward", [self] { self->onEarnedReward.Emit(Reward{}); });
        } else {
            h.Trace(kCode, Kind::Rewarded, "skipped");
        }
        h.Trace(kCode, Kind::Rewarded, "closed");
        h.Notify(kCode, "rewarded closed", [self] { self->onClosed.Emit(); });
    };
    if (!h.presenter || !h.presenter->ShowFullScreen(std::move(spec))) {
        failToShow({5, "Another ad is on screen."});
        return;
    }
    loaded_ = false;
    used_ = true;
    ++h.status(kCode).shows;
    h.Trace(kCode, Kind::Rewarded, "shown");
    h.Notify(kCode, "rewarded opening", [self] { self->onOpening.Emit(); });
}

}  // namespace pv::ads::a
