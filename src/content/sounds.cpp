#include "content/sounds.h"

#include <future>
#include <vector>

#include "platform/audio/synth/synth.h"
#include "platform/tasks/tasks.h"

namespace pv::content {

namespace {

/// An effect: its voices, made into a clip when the samples are wanted.
struct Recipe {
    const char* name;
    std::vector<synth::Voice> voices;
};

// A short, rounded click: a high sine blip that dies in a few milliseconds.
Recipe Touch() {
    synth::SynthSpec s;
    s.wave = synth::Wave::Sine;
    s.freqStart = 1250;
    s.freqEnd = 900;
    s.seconds = 0.06f;
    s.volume = 0.35f;
    s.env = {0.002f, 0.04f, 0.0f, 0.015f};
    s.overtones = 0.2f;
    return {"touchSound", {{s, 0}}};
}

// A quick airy whoosh with a rising tone under it.
Recipe Spin() {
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
    return {"spinSound", {{air, 0}, {tone, 0}}};
}

// Two bell notes a fifth apart: the "right!" chime.
Recipe True() {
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
    return {"trueSound", {{a, 0}, {b, 0.07f}}};
}

// A light rising sparkle above the chime.
Recipe ScoreGet() {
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
    return {"scoreGetSound", v};
}

// Three soft falling notes with a little wobble: over, but friendly.
Recipe GameOver() {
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
    return {"gameOverSound", v};
}

// A bright, unhurried loop: I - vi - IV - V in C.
synth::TuneSpec Background() {
    synth::TuneSpec t;
    t.bpm = 104;
    t.chords = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62},
                {60, 64, 67}, {57, 60, 64}, {50, 53, 57}, {55, 59, 62}};
    t.volume = 0.2f;
    t.seed = 11;
    return t;
}

/// A clip known by its name and length; its samples follow from `later` (or never).
std::shared_ptr<const AudioClip> Clip(const char* name, size_t frames, std::shared_future<std::vector<int16_t>> later) {
    auto c = std::make_shared<AudioClip>();
    c->name = name;
    c->frames = frames;
    c->later = std::move(later);
    return c;
}

}  // namespace

GameSounds GameSounds::Make(TaskService* tasks, bool withSamples) {
    std::vector<Recipe> effects = {Touch(), True(), ScoreGet(), GameOver(), Spin()};
    const synth::TuneSpec tune = Background();
    // One job makes them all, one after the other: the start has enough going on.
    std::vector<std::promise<std::vector<int16_t>>> promises(withSamples ? effects.size() + 1 : 0);
    auto later = [&](size_t i) {
        return withSamples ? promises[i].get_future().share() : std::shared_future<std::vector<int16_t>>();
    };
    std::shared_ptr<const AudioClip> clips[6];
    for (size_t i = 0; i < effects.size(); ++i)
        clips[i] = Clip(effects[i].name, synth::MixLength(effects[i].voices), later(i));
    clips[5] = Clip("backgroundSound", synth::TuneLength(tune), later(effects.size()));
    if (withSamples) {
        auto make = [effects = std::move(effects), tune, promises = std::move(promises)]() mutable {
            for (size_t i = 0; i < effects.size(); ++i)
                promises[i].set_value(synth::MixVoices(effects[i].voices, effects[i].name).samples);
            promises.back().set_value(synth::Tune("backgroundSound", tune).samples);
        };
        if (tasks) (void)tasks->Run(std::move(make));
        else make();
    }
    return {clips[0], clips[1], clips[2], clips[3], clips[4], clips[5]};
}

}  // namespace pv::content
