// The shared state of one game (pause and game-over flags, score, best score,
// fall speed) and the one place that plays the game's sounds, bursts its
// particles and zooms the score label. Other components reach the scene's
// instance through Common::ShareInstance().
#pragma once
#include <cstdint>
#include <memory>

#include "platform/audio/audio.h"
#include "platform/engine/engine.h"
#include "platform/render/render.h"

namespace pv {

class Common : public Component {
public:
    bool isPause = false;               ///< number and wheel stand still while true
    bool isGameover = false;            ///< set by a wrong landing; never cleared in a scene
    int32_t score = 0;                  ///< right landings in this game
    int32_t highscore = 0;              ///< best score, read from "Highscore" before the first frame
    float numberSpeed = 1.0f;           ///< fall speed, world units per second
    float numberSpeedIncrease = 0.05f;  ///< added after a right landing
    float maxNumberSpeed = 2.0f;        ///< limit tested before each increase

    std::shared_ptr<const AudioClip> touchSound;       ///< button touch
    std::shared_ptr<const AudioClip> trueSound;        ///< right landing (with scoreGetSound)
    std::shared_ptr<const AudioClip> scoreGetSound;    ///< right landing (with trueSound)
    std::shared_ptr<const AudioClip> gameOverSound;    ///< wrong landing
    std::shared_ptr<const AudioClip> spinSound;        ///< a tap that turns the wheel
    std::shared_ptr<const AudioClip> backgroundSound;  ///< looped music

    Ref<ParticleEmitter> particleRed;     ///< burst for quadrant 3
    Ref<ParticleEmitter> particleBlue;    ///< burst for quadrant 1
    Ref<ParticleEmitter> particleGreen;   ///< burst for quadrant 0
    Ref<ParticleEmitter> particleYellow;  ///< burst for quadrant 2
    Ref<SceneObject> scoreLabel;          ///< on-screen score; its Animator has "ScoreZoom"

    /// The current scene's Common, or nullptr when none is alive.
    static Common* ShareInstance() { return mInstance.get(); }

    void ZoomScore();
    void PlayBackgroundSound();
    void PlayTouchSound();
    void PlayGameoverSound();
    void PlaySpinSound();
    void PlayTrueSound();
    void EmitParticleRed();
    void EmitParticleBlue();
    void EmitParticleGreen();
    void EmitParticleYellow();

    void OnCreated() override;
    void OnStart() override;
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    void PlayOnce(const std::shared_ptr<const AudioClip>& clip);

    Audio* cameraAudio = nullptr;  ///< the app's audio player (the main camera's)
    static inline Ref<Common> mInstance;
};

}  // namespace pv
