// A built-in player for --autoplay: it reads which quadrant the falling
// number needs and taps the left or right half of the screen, through the
// same pointer input a person gives, until that quadrant is on top. Asked to,
// it also gets itself from start-up to play: it closes the promotion panel,
// answers the Menu's rate popup with Later and presses Play.
#pragma once

namespace pv {

class Engine;
class Input;

class Autoplay {
public:
    /// What the player does once the score reaches its stop score.
    enum class AtScore {
        Stop,  ///< gives no more input: the next number lands wherever the wheel stands
        Miss,  ///< turns the wheel off the right quadrant, so the game ends at exactly that score
    };

    /// `stopAtScore` >= 0: stop playing right once the score reaches it; -1: never stop.
    explicit Autoplay(int stopAtScore = -1, AtScore atScore = AtScore::Stop);
    /// One decision per frame, before the frame's input step (App::beforeFrame):
    /// reads `game`, presses and releases through `input`.
    void Step(Engine& game, Input& input);
    /// Sets the stop score for the games to come (-1: never stop).
    void SetStopAtScore(int score) { stopAtScore_ = score; }
    /// True while a press it gave is still to be released (by its next Step).
    bool holding() const { return down_; }
    /// Whether the player also leads the screens outside play (the promotion
    /// panel, the Menu's rate popup, the Play button). Off by default: an input
    /// script or another player may lead them.
    bool leadScreens = false;

private:
    /// Presses the shown button `name`, if any; true when it did.
    bool Press(Engine& game, Input& input, const char* name);

    int stopAtScore_;
    AtScore atScore_;
    bool down_ = false;  ///< a tap's press was given; release it next
};

}  // namespace pv
