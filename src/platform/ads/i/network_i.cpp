/*
 * Runs ad loads and shows as small state flags driven by the host's timers. A load arms a timer;
 * when it fires, LoadOutcome decides between success and an error, the flags change at once, and
 * the matching signal is queued through Host::Notify, so polling can see a new state before the
 * handlers hear of it. Shows hand a spec to the presenter, whose callbacks feed the same queue.
 * Timers and callbacks hold a plain `this`, so the network has to outlive whatever it has pending
 * in the host.
 */
#include "platform/ads/i/network_i.h"

#include <algorithm>

namespace pv::ads::i {

namespace {
constexpr char kCode = 'I';
}  // namespace

void Network::ValidateIntegration() {
    // The simulated network has nothing missing: the check only records that it ran.
    integrationChecked_ = true;
    // The line is a snapshot: switching client-side callbacks afterwards does not change its text
    // until the check runs again.
    host_.SetInspectorLine("I integration",
                           std::string("checked, client-side callbacks ") + (clientSide_ ? "on" : "off"));
}

void Network::Init(const std::string& appKey) {
    // The first accepted key wins and later calls do nothing. An empty key returns before
    // initStarted_ is set, so a later call with a real key can still start the network.
    if (initStarted_) return;
    appKey_ = appKey;
    if (appKey.empty()) {
        // Without a key the network never starts; loads fail as not initialised.
        host_.NoteError(kCode, "Init: the app key is empty");
        return;
    }
    initStarted_ = true;
    double delay = host_.profile(kCode).initSeconds;
    // LoadDelay reads this time to make loads requested during start-up wait for its end.
    readyAt_ = host_.now() + delay;
    host_.After(delay, [this] {
        initialized_ = true;
        host_.status(kCode).initialised = true;
        // Comes after initialized_ is set, so this first load waits the plain load time.
        AutoLoadRewarded();
    });
}

// With initSeconds 0.5 and loadSeconds 1.0, Init at 10.0 sets readyAt_ to 10.5; a load asked for
// at 10.2 gets 0.3 + 1.0 = 1.3 and completes at 11.5. The clamp to zero matters when one Advance
// jumps past readyAt_ and an earlier timer starts a load before the initialisation timer has run.
double Network::LoadDelay() const {
    double load = host_.profile(kCode).loadSeconds;
    if (initialized_ || !initStarted_) return load;
    return std::max(0.0, readyAt_ - host_.now()) + load;
}

Error Network::LoadOutcome() {
    // Judged when the load completes, not when it was requested: a load made before Init still
    // gets its draw if initialisation finishes in the meantime. The early return uses up no random
    // draw.
    if (!initialized_) return {508, "Network I is not initialised: call Init with the app key first"};
    if (!host_.Fills(kCode)) return {509, host_.profile(kCode).noFillMessage};
    return {};
}

// ---------------------------------------------------------------- interstitial

void Network::LoadInterstitial() {
    if (interstitial_ != State::None) return;  // one at a time; a ready one stays
    interstitial_ = State::Loading;
    host_.After(LoadDelay(), [this] {
        Error e = LoadOutcome();
        if (e.code == 0) {
            interstitial_ = State::Ready;
            host_.Trace(kCode, Kind::Interstitial, "loaded");
            host_.Notify(kCode, "interstitial ready", [this] { interstitialReady.Emit(); });
        } else {
            // Back to None before the failure is heard, so a handler can call LoadInterstitial
            // again straight away.
            interstitial_ = State::None;
            host_.NoteError(kCode, e.description);
            host_.Trace(kCode, Kind::Interstitial, "failed", e.description);
            host_.Notify(kCode, "interstitial load failed", [this, e] { interstitialLoadFailed.Emit(e); });
        }
    });
}

void Network::ShowInterstitial() {
    // Reports a failed show without touching interstitial_: an ad refused because the screen is
    // covered stays Ready and can be shown later.
    auto fail = [this](Error e) {
        host_.NoteError(kCode, e.description);
        host_.Trace(kCode, Kind::Interstitial, "failed", e.description);
        host_.Notify(kCode, "interstitial show failed", [this, e] { interstitialShowFailed.Emit(e); });
    };
    if (interstitial_ != State::Ready) return fail({520, "No interstitial is ready to show"});
    FullScreenSpec spec;
    spec.network = kCode;
    spec.kind = Kind::Interstitial;
    spec.closeSeconds = host_.profile(kCode).closeSeconds;
    spec.label = "Network I test interstitial";
    spec.onClick = [this] { host_.Notify(kCode, "interstitial clicked", [this] { interstitialClicked.Emit(); }); };
    spec.onEnd = [this](End) {
        host_.Trace(kCode, Kind::Interstitial, "closed");
        host_.Notify(kCode, "interstitial closed", [this] { interstitialClosed.Emit(); });
    };
    if (!host_.presenter || !host_.presenter->ShowFullScreen(std::move(spec)))
        return fail({521, "Another ad is on screen"});
    // Cleared as the ad appears, not when it closes, so the next interstitial can be loaded while
    // this one is still on screen.
    interstitial_ = State::None;
    ++host_.status(kCode).shows;
    host_.Trace(kCode, Kind::Interstitial, "shown");
    host_.Notify(kCode, "interstitial opened", [this] { interstitialOpened.Emit(); });
    host_.Notify(kCode, "interstitial show succeeded", [this] { interstitialShowSucceeded.Emit(); });
}

// ---------------------------------------------------------------- rewarded video

void Network::AutoLoadRewarded() {
    if (host_.profile(kCode).rewardedAuto) LoadRewardedVideo();
}

void Network::LoadRewardedVideo() {
    // Keeps manual loads, the reload after closing and delayed retries from overlapping: whichever
    // comes second finds a flag set and returns.
    if (rewardedAvailable_ || rewardedLoading_) return;
    rewardedLoading_ = true;
    host_.After(LoadDelay(), [this] {
        rewardedLoading_ = false;
        Error e = LoadOutcome();
        if (e.code == 0) {
            rewardedAvailable_ = true;
            host_.Trace(kCode, Kind::Rewarded, "loaded");
            host_.Notify(kCode, "rewarded video availability changed",
                         [this] { rewardedVideoAvailabilityChanged.Emit(true); });
            return;
        }
        // A failed rewarded load emits no signal; it reaches only the inspector record and the
        // trace.
        host_.NoteError(kCode, e.description);
        host_.Trace(kCode, Kind::Rewarded, "failed", e.description);
        // The network tries again by itself, after a pause that bounds the attempts.
        if (initialized_ && host_.profile(kCode).rewardedAuto) {
            // With loadSeconds 1.0 the pause is 2 s, so attempts start about 3 s apart; with 0.2
            // the floor of 1 s applies. Before initialisation no retry is set, since Init's
            // completion starts a load itself.
            double pause = std::max(1.0, 2 * host_.profile(kCode).loadSeconds);
            host_.After(pause, [this] { AutoLoadRewarded(); });
        }
    });
}

void Network::ShowRewardedVideo() {
    auto fail = [this](Error e) {
        host_.NoteError(kCode, e.description);
        host_.Trace(kCode, Kind::Rewarded, "failed", e.description);
        host_.Notify(kCode, "rewarded video show failed", [this, e] { rewardedVideoShowFailed.Emit(e); });
    };
    if (!rewardedAvailable_) return fail({522, "No rewarded video is available"});
    FullScreenSpec spec;
    spec.network = kCode;
    spec.kind = Kind::Rewarded;
    spec.seconds = host_.profile(kCode).adSeconds;
    spec.closeSeconds = host_.profile(kCode).closeSeconds;
    spec.label = "Network I test rewarded video";
    spec.onEnd = [this](End end) {
        if (end == End::Finished) {
            host_.Trace(kCode, Kind::Rewarded, "finished");
            host_.Notify(kCode, "rewarded video ended", [this] { rewardedVideoEnded.Emit(); });
            // Read when the video ends, so a change made during playback counts. The reward is
            // queued between ended and closed; a skipped video sends closed alone.
            if (clientSide_)
                host_.Notify(kCode, "rewarded video rewarded", [this] { rewardedVideoRewarded.Emit(Placement{}); });
        } else {
            host_.Trace(kCode, Kind::Rewarded, "skipped");
        }
        host_.Trace(kCode, Kind::Rewarded, "closed");
        host_.Notify(kCode, "rewarded video closed", [this] { rewardedVideoClosed.Emit(); });
        // Can start a new load because rewardedAvailable_ was cleared when the video was shown.
        AutoLoadRewarded();
    };
    if (!host_.presenter || !host_.presenter->ShowFullScreen(std::move(spec)))
        return fail({523, "Another ad is on screen"});
    rewardedAvailable_ = false;
    ++host_.status(kCode).shows;
    host_.Trace(kCode, Kind::Rewarded, "shown");
    host_.Notify(kCode, "rewarded video opened", [this] { rewardedVideoOpened.Emit(); });
    host_.Notify(kCode, "rewarded video availability changed",
                 [this] { rewardedVideoAvailabilityChanged.Emit(false); });
    host_.Notify(kCode, "rewarded video started", [this] { rewardedVideoStarted.Emit(); });
}

// ---------------------------------------------------------------- banner

void Network::LoadBanner(BannerSize size, int position) {
    // A superseded load is cancelled and never reports, so several quick calls give one outcome,
    // that of the last.
    if (bannerTimer_) host_.Cancel(bannerTimer_);
    bannerLoaded_ = false;
    // Takes the old banner down first. UpdateBanner acts only on a change of visibility, so
    // without this step a new size or position would not reach the screen.
    UpdateBanner();
    bannerSize_ = size;
    bannerPosition_ = position;
    bannerTimer_ = host_.After(LoadDelay(), [this] {
        // Host numbers its timers from 1, which leaves 0 free to mean that no load is pending.
        bannerTimer_ = 0;
        Error e = LoadOutcome();
        // The position is checked only after a successful fill: position 3 is reported as error
        // 605 after the full load time, while a load that does not fill reports 509 whatever the
        // position.
        if (e.code == 0 && bannerPosition_ != kTop && bannerPosition_ != kBottom)
            e = {605, "Invalid banner position " + std::to_string(bannerPosition_) + " (top is 1, bottom 2)"};
        if (e.code == 0) {
            bannerLoaded_ = true;
            host_.Trace(kCode, Kind::Banner, "loaded");
            host_.Notify(kCode, "banner loaded", [this] { bannerLoaded.Emit(); });
            UpdateBanner();
        } else {
            host_.NoteError(kCode, e.description);
            host_.Trace(kCode, Kind::Banner, "failed", e.description);
            host_.Notify(kCode, "banner load failed", [this, e] { bannerLoadFailed.Emit(e); });
        }
    });
}

// The wish to display is kept apart from loading: called early, it makes the banner appear as soon
// as a load succeeds, and it carries over to replacement banners.
void Network::DisplayBanner() {
    bannerWanted_ = true;
    UpdateBanner();
}

void Network::HideBanner() {
    bannerWanted_ = false;
    UpdateBanner();
}

void Network::DestroyBanner() {
    // The cancelled load sends neither loaded nor failed.
    if (bannerTimer_) host_.Cancel(bannerTimer_);
    bannerTimer_ = 0;
    bannerLoaded_ = false;
    UpdateBanner();
}

void Network::UpdateBanner() {
    bool want = bannerLoaded_ && bannerWanted_;
    // Makes repeated calls harmless: shows and the trace count changes of visibility, not calls.
    if (want == bannerOnScreen_) return;
    bannerOnScreen_ = want;
    // Anything but kTop maps to the bottom, which is enough because bannerLoaded_ is set only for
    // the two valid positions.
    Slot slot = bannerPosition_ == kTop ? Slot::TopCenter : Slot::BottomCenter;
    if (want) {
        ++host_.status(kCode).shows;
        if (host_.presenter) {
            BannerSpec spec;
            spec.key = "I/banner";
            spec.network = kCode;
            spec.slot = slot;
            spec.sizeDp = {static_cast<float>(bannerSize_.width), static_cast<float>(bannerSize_.height)};
            spec.label = "Test banner " + std::to_string(bannerSize_.width) + "x" + std::to_string(bannerSize_.height);
            // One tap queues clicked, presented and dismissed back to back, and the handlers hear
            // them in that order.
            spec.onClick = [this] {
                host_.Notify(kCode, "banner clicked", [this] { bannerClicked.Emit(); });
                host_.Notify(kCode, "banner screen presented", [this] { bannerScreenPresented.Emit(); });
                host_.Notify(kCode, "banner screen dismissed", [this] { bannerScreenDismissed.Emit(); });
            };
            host_.presenter->ShowBanner(spec);
        }
        host_.Trace(kCode, Kind::Banner, "shown", SlotCode(slot));
    } else {
        if (host_.presenter) host_.presenter->HideBanner("I/banner");
        host_.Trace(kCode, Kind::Banner, "hidden");
    }
}

std::string Network::LoadedSummary() const {
    std::string out;
    // Puts the separator before every entry but the first: a loaded banner and rewarded video give
    // "banner, rewarded", and nothing loaded gives an empty string.
    auto add = [&](const char* what, bool on) {
        if (on) out += (out.empty() ? "" : ", ") + std::string(what);
    };
    add("banner", bannerLoaded_);
    add("interstitial", interstitial_ == State::Ready);
    add("rewarded", rewardedAvailable_);
    return out;
}

}  // namespace pv::ads::i
