// The built-in player of a whole session (--session-plan): it goes through the
// game as a person of one kind would, through the same pointer input a person
// gives. It closes the promotion panel (or installs), plays games to scores
// drawn from the run's seed, leaves each game over with Replay or Menu, closes
// interstitials after a while, watches rewarded videos where the game offers
// them, answers the rate prompts, and says when the session's length is up.
// It reads the game's on-screen elements and the phone's own layer (the ads),
// never the game's internals beyond the score and the game-over flag.
#pragma once
#include <cstdint>
#include <string>

#include "gameplay/autoplay.h"
#include "platform/engine/engine.h"

namespace pv {

class Input;

/// What a player of one kind does. Every wait is in seconds of the platform's
/// clock (which goes on under a full-screen ad) and counts from when the
/// player last saw that screen come up or last pressed something on it.
struct PlayerKind {
    enum class Promotion { Close, Install };
    enum class Rewarded { Never, Watch, Skip };
    enum class Rate { Yes, No, Later };

    std::string name = "casual";  ///< shown in the trace ("player session casual 300")
    int minScore = 3;             ///< each game's score is drawn from minScore..maxScore (0 to 10000)
    int maxScore = 15;
    double thinkSeconds = 1.5;               ///< before answering a panel or a prompt (promotion, rate, test panel)
    double menuSeconds = 1.5;                ///< in the Menu before pressing Play
    double gameOverSeconds = 2;              ///< on the game-over panel before Replay or Menu
    double menuChance = 0.25;                ///< 0..1: chance that a game over is left with Menu, else Replay
    Promotion promotion = Promotion::Close;  ///< the promotion panel: its close button, or Install
    double interstitialSeconds = 3;          ///< an interstitial stays this long (at least until it can be closed)
    Rewarded rewarded = Rewarded::Never;     ///< ask for rewarded videos where offered, and watch or skip them
    Rate rate = Rate::Later;                 ///< the answer to the rate popup and the rate dialog
};

/// A whole session: who plays, and for how long.
struct SessionPlan {
    PlayerKind kind;       ///< the player
    double seconds = 300;  ///< session length on the platform's clock (ads included), above 0
};

class SessionPlayer {
public:
    /// Draws come from `seed` (the run's), so the same seed and plan give the same session.
    SessionPlayer(SessionPlan plan, uint64_t seed);
    /// One decision per frame, before the frame's input step (App::beforeFrame).
    /// `game` is the game's engine, `overlay` the phone's own layer (its ads),
    /// `now` the platform's clock in seconds. Presses and releases through
    /// `input`; trace events go to `game`. Returns true once the session's
    /// length is reached: the caller then ends the run.
    bool Step(Engine& game, Engine& overlay, Input& input, double now);
    /// Games begun so far.
    int games() const { return games_; }

private:
    /// What the player is looking at; each has its own wait.
    enum class Seen { Nothing, Interstitial, Rewarded, Dialog, RatePopup, Promotion, Menu, AdTest, Play, GameOver };

    /// Notes what the player sees; a change restarts the wait.
    void See(Seen what, double now);
    /// Seconds since the player saw the current screen come up or last pressed on it.
    double Waited(double now) const { return now - since_; }
    /// Presses the shown element `name` of `layer` (released next frame); true
    /// when it did. The element pressed last is not pressed again within a second.
    bool Tap(Engine& layer, Engine& game, Input& input, const char* name, double now);
    /// The next draw of the session's own generator.
    uint64_t Next();

    SessionPlan plan_;
    uint64_t rng_;
    Autoplay wheel_{-1, Autoplay::AtScore::Miss};
    Seen seen_ = Seen::Nothing;
    double since_ = 0;
    bool up_ = false;              // a press was given; release it next frame
    Ref<SceneObject> lastTapped_;  // the element pressed last, and when
    double tappedAt_ = 0;
    std::string scene_;  // the scene of the last frame
    bool started_ = false, over_ = false;
    bool inGame_ = false;  // a game of this Play scene is under way
    int games_ = 0, target_ = 0;
    bool leaveWithMenu_ = false;  // this game over's way out
    bool rewardDue_ = true;       // one rewarded video per game, where the game offers one
    bool askedHere_ = false;      // asked in this visit of the test panel
    int rewardsAsked_ = 0;
};

}  // namespace pv
