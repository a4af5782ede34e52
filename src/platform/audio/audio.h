// One audio player per game: a current clip (music), looping, play, play-once
// on top, and mute. Muted music keeps its position. Clips are synthesised or
// loaded at start-up, in the background; the headless backend plays nothing
// (and needs no samples) but keeps the state.
#pragma once
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace pv {

/// A sound in memory: mono 16-bit samples at `rate` Hz. Its samples may come
/// later (made in the background while the app starts) or never (a silent
/// player needs only the name and the length).
struct AudioClip {
    std::string name;  ///< field name of the clip, shown in traces
    int rate = 44100;
    std::vector<int16_t> samples;                    ///< empty while `later` is being made, or when none are made
    std::shared_future<std::vector<int16_t>> later;  ///< samples on their way, or none
    size_t frames = 0;                               ///< length in samples while `samples` is empty
    double seconds() const { return rate ? double(samples.empty() ? frames : samples.size()) / rate : 0.0; }
    /// The samples if they are there now, else nullptr. Never waits.
    const std::vector<int16_t>* ready() const {
        if (!samples.empty()) return &samples;
        if (later.valid() && later.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return &later.get();
        return nullptr;
    }
};

/// The audio player (one per app). All calls from the main loop.
class Audio {
public:
    virtual ~Audio() = default;
    /// Sets the player's clip (the music).
    virtual void SetClip(std::shared_ptr<const AudioClip> clip) = 0;
    /// Loop the clip when it ends.
    virtual void SetLoop(bool loop) = 0;
    /// Starts the clip from its beginning.
    virtual void Play() = 0;
    /// Plays `clip` once on top of whatever is playing.
    virtual void PlayOnce(std::shared_ptr<const AudioClip> clip) = 0;
    /// Mutes everything; the music keeps running.
    virtual void SetMute(bool mute) = 0;
    virtual bool muted() const = 0;
    /// The current clip, or nullptr.
    virtual const AudioClip* clip() const = 0;
    /// Seconds into the current clip.
    virtual double position() const = 0;
    /// Advances the clock by `dt` (headless backends use it; real ones may ignore it).
    virtual void Advance(double dt) = 0;
    /// True while the current clip is playing (muted or not).
    virtual bool playing() const { return false; }
};

/// A backend that plays nothing but tracks clip, loop, mute and position.
std::unique_ptr<Audio> MakeSilentAudio();

/// The SDL2_mixer backend: the clip plays as a looping chunk on channel 0 (so
/// muting by volume keeps its position), PlayOnce on the other channels.
/// nullptr and `*error` (if given) when no audio device can be opened.
std::unique_ptr<Audio> MakeMixerAudio(std::string* error);

}  // namespace pv
