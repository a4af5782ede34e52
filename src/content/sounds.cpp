#include "content/sounds.h"

#include <future>
#include <mutex>

#include "platform/audio/synth/synth.h"

namespace pv::content {

namespace {
std::shared_ptr<const AudioClip> Share(AudioClip clip) {
    return std::make_shared<const AudioClip>(std::move(clip));
}

// A short, rounded click: a high sine blip that dies in a few milliseconds.
AudioClip MakeTouch() {
    synth::SynthSpec s;
    s.wave = synth::Wave::Sine;
    s.freqStart = 1250;
    s.freqEnd = 900;
    s.seconds = 0.06f;
    s.volume = 0.35f;
    s.env = {0.002f, 0.04f, 0.0f, 0.015f};
    s.overtones = 0.2f;
    return synth::Synthesize(s, "touchSound");
}

// A quick airy whoosh with a rising tone under it.
AudioClip MakeSpin() {
    synth::SynthSpec air;
    air.wave = synth::Wave::Noise;
    air.seconds = 0.16f;
    air.volume = 0.16f;
    air.lowpassHz = 2600;
    air.env = {0.03f, 0.08f, 0.2f, 0.05f};
    synth::SynthSpec tone;
    tone.wave = synth::Wave::Triangle;
    tone.freqStart = 330;
    tone.freqEnd = 620;
    tone.seconds = 0.14f;
    tone.volume = 0.18f;
    tone.env = {0.01f, 0.08f, 0.3f, 0.05f};
    return synth::MixVoices({{air, 0}, {tone, 0}}, "spinSound");
}

// Two bell notes a fifth apart: the "right!" chime.
AudioClip MakeTrue() {
    synth::SynthSpec a;
    a.wave = synth::Wave::Sine;
    a.overtones = 0.35f;
    a.seconds = 0.22f;
    a.volume = 0.32f;
    a.env = {0.003f, 0.12f, 0.25f, 0.08f};
    a.freqStart = a.freqEnd = synth::Midi(76);  // E5
    synth::SynthSpec b = a;
    b.seconds = 0.32f;
    b.freqStart = b.freqEnd = synth::Midi(83);  // B5
    return synth::MixVoices({{a, 0}, {b, 0.07f}}, "trueSound");
}

// A light rising sparkle above the chime.
AudioClip MakeScoreGet() {
    synth::SynthSpec n;
    n.wave = synth::Wave::Square;
    n.lowpassHz = 3500;
    n.seconds = 0.09f;
    n.volume = 0.09f;
    n.env = {0.002f, 0.05f, 0.2f, 0.03f};
    std::vector<synth::Voice> v;
    const float notes[] = {88, 91, 95};  // E6, G6, B6
    for (int i = 0; i < 3; ++i) {
        n.freqStart = n.freqEnd = synth::Midi(notes[i]);
        v.push_back({n, 0.05f + 0.055f * static_cast<float>(i)});
    }
    return synth::MixVoices(v, "scoreGetSound");
}

// Three soft falling notes with a little wobble: over, but friendly.
AudioClip MakeGameOver() {
    synth::SynthSpec n;
    n.wave = synth::Wave::Triangle;
    n.volume = 0.3f;
    n.env = {0.01f, 0.1f, 0.6f, 0.12f};
    n.vibratoHz = 5.5f;
    n.vibratoCents = 12;
    std::vector<synth::Voice> v;
    const float notes[] = {69, 66, 62};  // A4, F#4, D4
    for (int i = 0; i < 3; ++i) {
        n.freqStart = n.freqEnd = synth::Midi(notes[i]);
        n.seconds = i == 2 ? 0.55f : 0.2f;
        v.push_back({n, 0.18f * static_cast<float>(i)});
    }
    return synth::MixVoices(v, "gameOverSound");
}

// A bright, unhurried loop: I - vi - IV - V in C.
AudioClip MakeBackground() {
    synth::TuneSpec t;
    t.bpm = 104;
    t.chords = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62},
                {60, 64, 67}, {57, 60, 64}, {50, 53, 57}, {55, 59, 62}};
    t.volume = 0.2f;
    t.seed = 11;
    return synth::Tune("backgroundSound", t);
}
}  // namespace

namespace {
// The tune is most of the work: it renders on its own thread beside the effects.
GameSounds MakeAll() {
    auto tune = std::async(std::launch::async, [] { return Share(MakeBackground()); });
    GameSounds s{Share(MakeTouch()), Share(MakeTrue()), Share(MakeScoreGet()), Share(MakeGameOver()), Share(MakeSpin()),
                 nullptr};
    s.backgroundSound = tune.get();
    return s;
}

std::once_flag started;
std::shared_future<GameSounds> pending;
}  // namespace

void GameSounds::Prepare() {
    std::call_once(started, [] { pending = std::async(std::launch::async, MakeAll).share(); });
}

const GameSounds& GameSounds::Get() {
    Prepare();
    return pending.get();
}

}  // namespace pv::content
