/*
 * Simulates an ad network on top of one Host, which supplies the clock, the timers, the fill
 * decisions, the traces and the delivery of notifications. Initialize, Load and LoadBanner each
 * set a timer through the host, and the outcome is settled when that timer runs. Full-screen
 * placements move from none to loading to loaded, and a successful Show takes them back to none,
 * so each show needs a load before it. The single banner is kept as separate loaded, wanted and
 * on-screen flags, which UpdateBanner brings into line after a change. Listeners and callbacks are
 * reached through the host's Notify, with the values they need captured by copy.
 */
#include "platform/ads/u/network_u.h"

#include <algorithm>

namespace pv::ads::u {

namespace {

constexpr char kCode = 'U';

// The match is case-sensitive and may fall anywhere in the id: "mainRewarded2" gives a rewarded
// video, "rewarded" an interstitial.
Kind KindOf(const std::string& placementId) {
    return placementId.find("Rewarded") != std::string::npos ? Kind::Rewarded : Kind::Interstitial;
}

Slot SlotOf(BannerPosition p) {
    switch (p) {
        case BannerPosition::TopLeft: return Slot::TopLeft;
        case BannerPosition::TopCenter: return Slot::TopCenter;
        case BannerPosition::TopRight: return Slot::TopRight;
        case BannerPosition::BottomLeft: return Slot::BottomLeft;
        case BannerPosition::BottomCenter: return Slot::BottomCenter;
        case BannerPosition::BottomRight: return Slot::BottomRight;
        case BannerPosition::Center: return Slot::Center;
    }
    // Reached only by a value outside the enumerators, since the switch covers each of them.
    return Slot::BottomCenter;
}

const char* kNotInitialised = "Network U is not initialised: call Initialize with the game id first";

}  // namespace

void Network::Initialize(const std::string& gameId, bool testMode, bool enablePerPlacementLoad,
                         std::shared_ptr<Listener> listener) {
    // Only the first call counts. The flag is set before the outcome is known, so a later call is
    // ignored, and its listener hears nothing, even if the first one failed on an empty game id.
    if (initStarted_) return;
    initStarted_ = true;
    gameId_ = gameId;
    testMode_ = testMode;
    perPlacement_ = enablePerPlacementLoad;
    initListener_ = listener;
    double delay = host_.profile(kCode).initSeconds;
    // Kept so that LoadDelay can work out how much of the initialisation is still to come.
    readyAt_ = host_.now() + delay;
    host_.After(delay, [this, listener] {
        if (gameId_.empty()) {
            std::string msg = "The game id is empty";
            host_.NoteError(kCode, msg);
            host_.Notify(kCode, "initialisation failed", [listener, msg] {
                if (listener) listener->OnInitializationFailed(InitError::InvalidArgument, msg);
            });
            return;
        }
        initialized_ = true;
        host_.status(kCode).initialised = true;
        host_.Notify(kCode, "initialisation complete", [listener] {
            if (listener) listener->OnInitializationComplete();
        });
    });
}

// A load asked for during initialisation waits for the rest of it and then takes its own time.
// With 2 s to initialise, 1 s to load and a call 0.5 s after Initialize, the delay is 1.5 + 1 =
// 2.5 s. Where initialisation is done, was never started or must fail for want of a game id, there
// is nothing to wait for and the load time stands alone.
double Network::LoadDelay() const {
    double load = host_.profile(kCode).loadSeconds;
    if (initialized_ || !initStarted_ || gameId_.empty()) return load;
    return std::max(0.0, readyAt_ - host_.now()) + load;
}

// ---------------------------------------------------------------- placements

void Network::Load(const std::string& placementId, std::shared_ptr<Listener> listener) {
    Placement& p = placements_[placementId];
    p.waiting.push_back(std::move(listener));
    if (p.state == State::Loading) return;  // this listener hears the load under way
    bool wasLoaded = p.state == State::Loaded;
    p.state = State::Loading;
    // A placement that is already loaded goes through the same path with no delay, so its listener
    // is still answered from a timer and not from inside Load. Until that timer runs the state is
    // Loading, and IsLoaded returns false.
    host_.After(wasLoaded ? 0.0 : LoadDelay(), [this, placementId, wasLoaded] {
        Placement& p = placements_[placementId];
        std::vector<std::shared_ptr<Listener>> tell;
        // Takes the whole waiting list at once, leaving it empty, so a Load made from one of these
        // notifications starts a new round and nobody is told twice.
        tell.swap(p.waiting);
        Kind kind = KindOf(placementId);
        // A placement that was loaded before stays filled without asking the host again; an
        // uninitialised network fails without asking either.
        bool filled = wasLoaded || (initialized_ && host_.Fills(kCode));
        if (filled) {
            p.state = State::Loaded;
            host_.Trace(kCode, kind, "loaded");
            auto ready = perPlacement_ ? nullptr : initListener_;
            host_.Notify(kCode, "placement loaded", [tell, placementId, ready] {
                for (auto& l : tell)
                    if (l) l->OnPlacementLoaded(placementId);
                if (ready) ready->OnPlacementReady(placementId);
            });
            return;
        }
        p.state = State::None;
        LoadError code = initialized_ ? LoadError::NoFill : LoadError::NotInitialized;
        std::string msg = initialized_ ? host_.profile(kCode).noFillMessage + " " + placementId : kNotInitialised;
        host_.NoteError(kCode, msg);
        host_.Trace(kCode, kind, "failed", msg);
        host_.Notify(kCode, "placement failed to load", [tell, placementId, code, msg] {
            for (auto& l : tell)
                if (l) l->OnPlacementFailedToLoad(placementId, code, msg);
        });
    });
}

bool Network::IsLoaded(const std::string& placementId) const {
    auto it = placements_.find(placementId);
    return it != placements_.end() && it->second.state == State::Loaded;
}

void Network::Show(const std::string& placementId, std::shared_ptr<Listener> listener) {
    Kind kind = KindOf(placementId);
    // Captures by reference because it is used only before Show returns; the notification inside
    // it outlives the call and so copies what it needs.
    auto fail = [&](ShowError code, std::string msg) {
        host_.NoteError(kCode, msg);
        host_.Trace(kCode, kind, "failed", msg);
        host_.Notify(kCode, "show failed", [listener, placementId, code, msg] {
            if (listener) listener->OnShowFailure(placementId, code, msg);
        });
    };
    if (!initialized_) return fail(ShowError::NotInitialized, kNotInitialised);
    if (!IsLoaded(placementId)) return fail(ShowError::NotReady, "Placement " + placementId + " is not ready");
    FullScreenSpec spec;
    spec.network = kCode;
    spec.kind = kind;
    spec.seconds = host_.profile(kCode).adSeconds;
    spec.closeSeconds = host_.profile(kCode).closeSeconds;
    spec.label = kind == Kind::Rewarded ? "Network U test rewarded video" : "Network U test interstitial";
    spec.onClick = [this, listener, placementId] {
        host_.Notify(kCode, "show clicked", [listener, placementId] {
            if (listener) listener->OnShowClick(placementId);
        });
    };
    spec.onEnd = [this, listener, placementId, kind](End end) {
        // Only a skipped ad reports Skipped; any other end reports Completed, for interstitials as
        // well.
        ShowCompletion result = end == End::Skipped ? ShowCompletion::Skipped : ShowCompletion::Completed;
        if (kind == Kind::Rewarded) host_.Trace(kCode, kind, end == End::Finished ? "finished" : "skipped");
        host_.Trace(kCode, kind, "closed");
        host_.Notify(kCode, "show complete", [listener, placementId, result] {
            if (listener) listener->OnShowComplete(placementId, result);
        });
    };
    // The placement is cleared only after the presenter accepts, so a refused show leaves it
    // loaded and it can be tried again without another load.
    if (!host_.presenter || !host_.presenter->ShowFullScreen(std::move(spec)))
        return fail(ShowError::AlreadyShowing, "Another ad is on screen");
    placements_[placementId].state = State::None;
    ++host_.status(kCode).shows;
    host_.Trace(kCode, kind, "shown");
    host_.Notify(kCode, "show start", [listener, placementId] {
        if (listener) listener->OnShowStart(placementId);
    });
}

// ---------------------------------------------------------------- banner

void Network::LoadBanner(const std::string& placementId, BannerLoadOptions options) {
    // One banner load runs at a time: a newer one replaces the pending one, whose callbacks are
    // then never called.
    if (bannerTimer_) host_.Cancel(bannerTimer_);
    bannerPlacement_ = placementId;
    bannerTimer_ = host_.After(LoadDelay(), [this, options = std::move(options)] {
        // Zero means no load is pending. ShowBanner relies on it to start a new load after a
        // failed one.
        bannerTimer_ = 0;
        if (initialized_ && host_.Fills(kCode)) {
            bannerLoaded_ = true;
            host_.Trace(kCode, Kind::Banner, "loaded");
            host_.Notify(kCode, "banner loaded", [cb = options.loadCallback] {
                if (cb) cb();
            });
            UpdateBanner();
            return;
        }
        std::string msg = initialized_ ? host_.profile(kCode).noFillMessage + " " + bannerPlacement_ : kNotInitialised;
        host_.NoteError(kCode, msg);
        host_.Trace(kCode, Kind::Banner, "failed", msg);
        host_.Notify(kCode, "banner error", [cb = options.errorCallback, msg] {
            if (cb) cb(msg);
        });
    });
}

// The new callbacks replace the old ones even when the banner is already up and stays where it is.
// A position set earlier takes effect here, not in SetBannerPosition.
void Network::ShowBanner(const std::string& placementId, BannerOptions options) {
    bannerOptions_ = std::move(options);
    bannerWanted_ = true;
    Slot slot = SlotOf(bannerPosition_);
    if (bannerOnScreen_ && slot != bannerSlot_) {
        // Shown again elsewhere: it moves.
        bannerOnScreen_ = false;
        if (host_.presenter) host_.presenter->HideBanner("U/banner");
    }
    bannerSlot_ = slot;
    // A load started here has no load or error callback. If a banner is loaded or on its way, that
    // one is used and `placementId` plays no part.
    if (!bannerLoaded_ && !bannerTimer_) LoadBanner(placementId);
    UpdateBanner();
}

// Without `destroy` a pending load carries on, and its banner is kept but not shown until
// ShowBanner asks for it.
void Network::HideBanner(bool destroy) {
    bannerWanted_ = false;
    if (destroy) {
        bannerLoaded_ = false;
        if (bannerTimer_) host_.Cancel(bannerTimer_);
        bannerTimer_ = 0;
    }
    UpdateBanner();
}

// Shows or hides only when the wanted result differs from what is on screen, so repeated calls
// neither count a show twice nor repeat a callback.
void Network::UpdateBanner() {
    bool want = bannerLoaded_ && bannerWanted_;
    if (want == bannerOnScreen_) return;
    bannerOnScreen_ = want;
    if (want) {
        ++host_.status(kCode).shows;
        if (host_.presenter) {
            BannerSpec spec;
            spec.key = "U/banner";
            spec.network = kCode;
            spec.slot = bannerSlot_;
            spec.sizeDp = {320, 50};
            spec.label = "Test banner 320x50";
            spec.onClick = [this] {
                // The callback is read at the moment of the click, so a later ShowBanner's options
                // apply to a banner already up.
                host_.Notify(kCode, "banner clicked", [cb = bannerOptions_.clickCallback] {
                    if (cb) cb();
                });
            };
            host_.presenter->ShowBanner(spec);
        }
        host_.Trace(kCode, Kind::Banner, "shown", SlotCode(bannerSlot_));
        host_.Notify(kCode, "banner shown", [cb = bannerOptions_.showCallback] {
            if (cb) cb();
        });
    } else {
        if (host_.presenter) host_.presenter->HideBanner("U/banner");
        host_.Trace(kCode, Kind::Banner, "hidden");
        host_.Notify(kCode, "banner hidden", [cb = bannerOptions_.hideCallback] {
            if (cb) cb();
        });
    }
}

// The banner comes first, then the placements in the map's id order: banner "b" with placements
// "z" and "a" loaded gives "b, a, z". Nothing loaded gives an empty string.
std::string Network::LoadedSummary() const {
    std::string out;
    auto add = [&](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    if (bannerLoaded_) add(bannerPlacement_.empty() ? "banner" : bannerPlacement_);
    for (const auto& [id, p] : placements_)
        if (p.state == State::Loaded) add(id);
    return out;
}

}  // namespace pv::ads::u
