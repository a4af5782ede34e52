// The game's sounds: made once per app (content::Assets keeps them) and
// shared by its scenes. Each clip's name is the Common field it fills, so
// traces show "sound spinSound".
#pragma once
#include <memory>

#include "platform/audio/audio.h"

namespace pv {
class TaskService;
}

namespace pv::content {

struct GameSounds {
    std::shared_ptr<const AudioClip> touchSound;       ///< soft click for buttons
    std::shared_ptr<const AudioClip> trueSound;        ///< bright chime on a right landing
    std::shared_ptr<const AudioClip> scoreGetSound;    ///< sparkle that rides with trueSound
    std::shared_ptr<const AudioClip> gameOverSound;    ///< gentle falling phrase
    std::shared_ptr<const AudioClip> spinSound;        ///< quick whoosh of a tap turn
    std::shared_ptr<const AudioClip> backgroundSound;  ///< looping tune

    /// Makes the set: at once its names and lengths, and with `withSamples`
    /// (a player that sounds) the samples in one job on `tasks` behind it,
    /// the effects first (a tap soon wants them), the tune last, so that
    /// nothing waits for them (without `tasks`, here and now). A silent player
    /// needs none.
    static GameSounds Make(TaskService* tasks, bool withSamples);
};

}  // namespace pv::content
