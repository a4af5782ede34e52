#include "gameplay/session_player.h"

#include <cmath>

#include "gameplay/common.h"
#include "platform/input/input.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {
/// Seconds of slack on the platform's clock, which sums frame lengths.
constexpr double kEpsilon = 1e-9;
/// A button pressed is not pressed again this soon: its work may take frames
/// (a scene switch comes 0.1 s after the press), but a press that was lost is
/// given again rather than leave the session stuck.
constexpr double kRetapSeconds = 1.0;
}  // namespace

SessionPlayer::SessionPlayer(SessionPlan plan, uint64_t seed)
    : plan_(std::move(plan)), rng_(seed ^ 0x5e55'1011'a7e5'0000ull) {}

uint64_t SessionPlayer::Next() {
    // SplitMix64: the same numbers on every machine and library.
    uint64_t z = (rng_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

void SessionPlayer::See(Seen what, double now) {
    if (what == seen_) return;
    seen_ = what;
    since_ = now;
}

bool SessionPlayer::Tap(Engine& layer, Engine& game, Input& input, const char* name, double now) {
    SceneObject* el = ui::FindShown(layer, name);
    if (!el || (el == lastTapped_.get() && now - tappedAt_ < kRetapSeconds)) return false;
    input.Down(ui::CentreOf(*el));
    up_ = true;
    lastTapped_ = el;
    tappedAt_ = now;
    since_ = now;
    game.Event(std::string("player tap ") + name);
    return true;
}

bool SessionPlayer::Step(Engine& game, Engine& overlay, Input& input, double now) {
    // The second frame of a press (a button fires on the release), the player's or the wheel's.
    if (up_) {
        input.Up();
        up_ = false;
        return over_;
    }
    if (wheel_.holding()) {
        wheel_.Step(game, input);
        return over_;
    }
    if (over_) return true;
    if (!started_) {
        started_ = true;
        game.Event("player session " + plan_.kind.name + " " + std::to_string(std::lround(plan_.seconds)));
    }
    if (now >= plan_.seconds - kEpsilon) {
        over_ = true;
        game.Event("player session over");
        return true;
    }
    const PlayerKind& k = plan_.kind;

    // A full-screen ad of the phone lies over everything.
    if (SceneObject* ad = ui::FindShown(overlay, "Ad")) {
        const bool rewarded = ad->FindChild("countdown") != nullptr;
        See(rewarded ? Seen::Rewarded : Seen::Interstitial, now);
        if (rewarded && k.rewarded == PlayerKind::Rewarded::Watch) return false;  // it ends on its own
        const double stay = rewarded ? 0 : k.interstitialSeconds;
        if (Waited(now) >= stay - kEpsilon) Tap(overlay, game, input, "Ad/Close", now);
        return false;
    }
    // The native dialog, on the phone's layer under full-screen ads.
    if (ui::FindShown(overlay, "Dialog")) {
        See(Seen::Dialog, now);
        // The dialog has no Later: neither of its answers is kept, so No stands for it.
        if (Waited(now) >= k.thinkSeconds - kEpsilon)
            Tap(overlay, game, input, k.rate == PlayerKind::Rate::Yes ? "Dialog/Yes" : "Dialog/No", now);
        return false;
    }
    // Then the game's prompts and panels, topmost first.
    if (ui::FindShown(game, "popUpRate")) {
        See(Seen::RatePopup, now);
        const char* answer = k.rate == PlayerKind::Rate::Yes  ? "PopupRateBeginRate"
                             : k.rate == PlayerKind::Rate::No ? "PopupRateNo"
                                                              : "PopupRateLater";
        if (Waited(now) >= k.thinkSeconds - kEpsilon) Tap(game, game, input, answer, now);
        return false;
    }
    if (ui::FindShown(game, "GamePromotion_obj")) {
        See(Seen::Promotion, now);
        const char* answer = k.promotion == PlayerKind::Promotion::Install ? "OpenUrl" : "CloseMenuad";
        if (Waited(now) >= k.thinkSeconds - kEpsilon) Tap(game, game, input, answer, now);
        return false;
    }

    const std::string& scene = game.sceneName();
    if (scene != scene_) {
        scene_ = scene;
        askedHere_ = false;
        inGame_ = false;
    }
    if (scene == "Menu") {
        See(Seen::Menu, now);
        if (Waited(now) < k.menuSeconds - kEpsilon) return false;
        // The test panel's reward buttons are the game's offers of a rewarded video.
        if (k.rewarded != PlayerKind::Rewarded::Never && rewardDue_ && Tap(game, game, input, "OpenAdTest", now)) {
            rewardDue_ = false;
            return false;
        }
        Tap(game, game, input, "PlayGame", now);
    } else if (scene == "AdTest") {
        See(Seen::AdTest, now);
        if (Waited(now) < k.thinkSeconds - kEpsilon) return false;
        if (k.rewarded != PlayerKind::Rewarded::Never && !askedHere_) {
            const char* offer = rewardsAsked_ % 2 == 0 ? "AdTest/rewardCoins" : "AdTest/rewardHealth";
            if (Tap(game, game, input, offer, now)) {
                askedHere_ = true;
                ++rewardsAsked_;
                rewardDue_ = false;
            }
            return false;
        }
        Tap(game, game, input, "AdTest/Back", now);
    } else if (scene == "Play") {
        const Common* common = Common::ShareInstance();
        if (!common) return false;
        if (!common->isGameover) {
            if (!inGame_) {
                // A new game: its score is drawn now.
                inGame_ = true;
                ++games_;
                const uint64_t span = uint64_t(k.maxScore - k.minScore) + 1;
                target_ = k.minScore + int(Next() % span);
                wheel_.SetStopAtScore(target_);
                game.Event("player game " + std::to_string(games_) + " to " + std::to_string(target_));
            }
            See(Seen::Play, now);
            wheel_.Step(game, input);
            return false;
        }
        if (inGame_) {
            // The game is over: how the player leaves it is drawn now.
            inGame_ = false;
            leaveWithMenu_ = double(Next() >> 11) * 0x1.0p-53 < k.menuChance;
            rewardDue_ = true;
        }
        See(Seen::GameOver, now);
        if (Waited(now) >= k.gameOverSeconds - kEpsilon)
            Tap(game, game, input, leaveWithMenu_ ? "gameoverPopup/Menu" : "gameoverPopup/Replay", now);
    }
    return false;
}

}  // namespace pv
