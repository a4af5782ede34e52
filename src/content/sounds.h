// The game's sounds, made once per process and shared by every scene.
// Each clip's name is the Common field it fills, so traces show "sound spinSound".
#pragma once
#include <memory>

#include "platform/audio/audio.h"

namespace pv::content {

struct GameSounds {
    std::shared_ptr<const AudioClip> touchSound;       ///< soft click for buttons
    std::shared_ptr<const AudioClip> trueSound;        ///< bright chime on a right landing
    std::shared_ptr<const AudioClip> scoreGetSound;    ///< sparkle that rides with trueSound
    std::shared_ptr<const AudioClip> gameOverSound;    ///< gentle falling phrase
    std::shared_ptr<const AudioClip> spinSound;        ///< quick whoosh of a tap turn
    std::shared_ptr<const AudioClip> backgroundSound;  ///< looping tune

    /// Makes the set: at once its names and lengths, and with `withSamples`
    /// (a player that sounds) the samples on a thread of their own behind
    /// it, so that nothing waits for them. A silent player needs none.
    /// Later calls do nothing, unless they want samples the set lacks.
    static void Prepare(bool withSamples);
    /// The process-wide set (without samples when Prepare was not called). Never waits.
    static const GameSounds& Get();
};

}  // namespace pv::content
