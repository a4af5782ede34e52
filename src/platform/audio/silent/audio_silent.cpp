// The headless player: plays nothing, but keeps clip, loop, mute and a
// position driven by Advance, so that game logic and traces behave as with sound.
#include <cmath>

#include "platform/audio/audio.h"

namespace pv {

namespace {

class SilentAudio final : public Audio {
public:
    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        clip_ = std::move(clip);
        playing_ = false;
        pos_ = 0;
    }
    void SetLoop(bool loop) override { loop_ = loop; }
    void Play() override {
        playing_ = clip_ != nullptr;
        pos_ = 0;
    }
    void PlayOnce(std::shared_ptr<const AudioClip>) override {}
    void SetMute(bool mute) override { muted_ = mute; }
    bool muted() const override { return muted_; }
    const AudioClip* clip() const override { return clip_.get(); }
    double position() const override { return pos_; }
    bool playing() const override { return playing_; }
    void Advance(double dt) override {
        if (!playing_ || dt <= 0) return;
        double len = clip_->seconds();
        pos_ += dt;
        if (pos_ < len) return;
        if (loop_ && len > 0) {
            pos_ = std::fmod(pos_, len);
        } else {
            playing_ = false;  // a clip that ends rewinds, as a player does
            pos_ = 0;
        }
    }

private:
    std::shared_ptr<const AudioClip> clip_;
    bool loop_ = false, muted_ = false, playing_ = false;
    double pos_ = 0;
};

}  // namespace

std::unique_ptr<Audio> MakeSilentAudio() { return std::make_unique<SilentAudio>(); }

}  // namespace pv
