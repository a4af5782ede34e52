// The game's sounds, synthesised once per process and shared by every scene.
// Each clip's name is the Common field it fills, so traces show "sound spinSound".
#pragma once
#include <memory>

#include "platform/audio/audio.h"

namespace pv::content {

struct GameSounds {
    std::shared_ptr<const AudioClip> touchSound;      ///< soft click for buttons
    std::shared_ptr<const AudioClip> trueSound;       ///< bright chime on a right landing
    std::shared_ptr<const AudioClip> scoreGetSound;   ///< sparkle that rides with trueSound
    std::shared_ptr<const AudioClip> gameOverSound;   ///< gentle falling phrase
    std::shared_ptr<const AudioClip> spinSound;       ///< quick whoosh of a tap turn
    std::shared_ptr<const AudioClip> backgroundSound; ///< looping tune

    /// Starts making the set in the background (at app start, so that the
    /// first frame need not wait for it); later calls do nothing.
    static void Prepare();
    /// The process-wide set; waits for it when it is still being made.
    static const GameSounds& Get();
};

}  // namespace pv::content
