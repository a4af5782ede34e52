// What the scenes of one app share: the game's sounds and the icons. The app
// owns one Assets and hands it to the scenes' set-up, so that two apps in one
// process share nothing. The work of making them runs on the app's task
// service, behind the start; what a scene asks for it waits for only if it is
// not made yet.
#pragma once
#include <future>
#include <map>

#include "content/sounds.h"
#include "content/ui_kit.h"

namespace pv {
class TaskService;
}

namespace pv::content {

class Assets {
public:
    /// Makes the sounds (their samples with `withSamples`, for a player that
    /// sounds) on `tasks`, which must outlive this; without `tasks`, everything
    /// is made on the calling thread when asked for.
    Assets(TaskService* tasks, bool withSamples);
    Assets(const Assets&) = delete;
    Assets& operator=(const Assets&) = delete;

    /// The game's sounds; never waits (samples arrive with their clips).
    const GameSounds& sounds() const { return sounds_; }
    /// Starts making the icons of `px` pixels, unless they are made or on their way.
    void PrepareIcons(int px);
    /// The icons of `px` pixels; waits for them if they are on their way.
    const kit::IconSet& icons(int px);

private:
    TaskService* tasks_;
    GameSounds sounds_;
    std::map<int, std::shared_future<kit::IconSet>> icons_;  // main loop only
};

}  // namespace pv::content
