/*
 * Holds the state of a running game and turns its events into sound, particles and label
 * animation. OnStart picks up the audio player and the saved best score, and from then on OnFrame
 * keeps the mute in step with the sound setting. The play, burst and zoom methods do nothing when
 * their player, clip, emitter or label is absent, so callers need not check.
 */
#include "gameplay/common.h"

#include "platform/engine/trace_fields.h"
#include "platform/store/pref_store.h"
#include "screens/gui_event.h"

namespace pv {

namespace {
/// Number of particles in one right-landing burst.
constexpr int kBurst = 7;

void Burst(const Ref<ParticleEmitter>& e) {
    if (e) e->Emit(kBurst);
}
}  // namespace

void Common::OnCreated() {
    // A second Common in the same scene does not replace the first; one left
    // over from an unloaded scene is dead and reads as none.
    if (!mInstance) mInstance = this;
}

void Common::OnStart() {
    // Must come before PlayBackgroundSound, which returns without a sound while cameraAudio is
    // null.
    cameraAudio = engine().services().audio;
    // Without a preference store the best score starts at 0.
    highscore = engine().services().prefs ? engine().prefs().GetInt("Highscore") : 0;
    PlayBackgroundSound();
}

void Common::OnFrame() {
    // Applied in every frame, so a changed setting needs no call from whoever changed it.
    if (cameraAudio) cameraAudio->SetMute(!GUIEvent::isSoundOn);
}

void Common::ZoomScore() {
    if (!scoreLabel) return;
    if (auto* anim = scoreLabel->Get<Animator>()) anim->Fire("ScoreZoom");
}

void Common::PlayBackgroundSound() {
    if (!cameraAudio || !backgroundSound) return;
    cameraAudio->SetClip(backgroundSound);
    cameraAudio->SetLoop(true);
    cameraAudio->Play();
}

void Common::PlayOnce(const std::shared_ptr<const AudioClip>& clip) {
    if (cameraAudio && clip) cameraAudio->PlayOnce(clip);
}

void Common::PlayTouchSound() { PlayOnce(touchSound); }
void Common::PlayGameoverSound() { PlayOnce(gameOverSound); }
void Common::PlaySpinSound() { PlayOnce(spinSound); }

// Starts both clips together, each skipped on its own if unset.
void Common::PlayTrueSound() {
    PlayOnce(trueSound);
    PlayOnce(scoreGetSound);
}

void Common::EmitParticleRed() { Burst(particleRed); }
void Common::EmitParticleBlue() { Burst(particleBlue); }
void Common::EmitParticleGreen() { Burst(particleGreen); }
void Common::EmitParticleYellow() { Burst(particleYellow); }

void Common::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "isPause", isPause);
    trace::Add(out, "isGameover", isGameover);
    trace::Add(out, "score", score);
    trace::Add(out, "highscore", highscore);
    trace::Add(out, "numberSpeed", numberSpeed);
    trace::Add(out, "numberSpeedIncrease", numberSpeedIncrease);
    trace::Add(out, "maxNumberSpeed", maxNumberSpeed);
}

}  // namespace pv
