// A built-in player for --autoplay: it reads which quadrant the falling
// number needs and taps the left or right half of the screen, through the
// same pointer input a person gives, until that quadrant is on top.
#pragma once

namespace pv {

class App;

class Autoplay {
public:
    /// `stopAtScore` >= 0: stop giving input once the score reaches it; -1: never stop.
    explicit Autoplay(int stopAtScore = -1);
    /// One decision per frame; hook it to App::beforeFrame.
    void Step(App& app);

private:
    int stopAtScore_;
    bool down_ = false;  ///< a tap's press was given; release it next
};

}  // namespace pv
