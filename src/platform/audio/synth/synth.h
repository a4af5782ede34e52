// A small synthesiser for effect sounds and a looping background tune, made
// at start-up (a few milliseconds) instead of shipped as files. Output is a
// mono 16-bit AudioClip at 44100 Hz. Levels are 0..1 of full scale.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace pv::synth {

/// Oscillator shape. Sine and Triangle are soft; Square and Saw are bright
/// (pair them with `lowpassHz`); Noise is white noise.
enum class Wave { Sine, Triangle, Square, Saw, Noise };

/// Attack-decay-sustain-release envelope: seconds, and the sustain level 0..1.
struct Envelope {
    float attack = 0.005f, decay = 0.08f, sustain = 0.7f, release = 0.08f;
};

/// One sound: an oscillator gliding from `freqStart` to `freqEnd` (exponentially,
/// so it sounds even), shaped by an envelope.
struct SynthSpec {
    Wave wave = Wave::Sine;
    float freqStart = 440, freqEnd = 440;  ///< Hz
    float seconds = 0.2f;                  ///< total length, release included
    float volume = 0.5f;                   ///< peak level
    Envelope env;
    float overtones = 0;                    ///< 0..1: adds 2nd and 3rd harmonics (Sine only)
    float vibratoHz = 0, vibratoCents = 0;  ///< pitch wobble
    float lowpassHz = 0;                    ///< one-pole low-pass cut-off; 0 for none
    uint32_t seed = 1;                      ///< noise seed
};

/// A SynthSpec placed `at` seconds into a mix.
struct Voice {
    SynthSpec spec;
    float at = 0;
};

/// Renders one sound.
AudioClip Synthesize(const SynthSpec& spec, std::string name = {});
/// Renders voices into one clip as long as the last voice (or `seconds` if
/// longer), scaled down only if the sum would clip.
AudioClip MixVoices(const std::vector<Voice>& voices, std::string name = {}, float seconds = 0);

/// The length in samples MixVoices gives, without making the sound.
size_t MixLength(const std::vector<Voice>& voices, float seconds = 0);

/// Frequency of MIDI note `n` (69 = A4 = 440 Hz).
float Midi(float n);

// ---- ready-made sounds ----
/// A soft bell-like tone.
AudioClip Tone(std::string name, float hz, float seconds, float volume = 0.4f);
/// A glide from `fromHz` to `toHz` (up for "yes", down for "no").
AudioClip Chirp(std::string name, float fromHz, float toHz, float seconds, float volume = 0.4f);
/// A filtered noise burst (whoosh, thud) with cut-off `lowpassHz`.
AudioClip NoiseBurst(std::string name, float seconds, float lowpassHz, float volume = 0.35f);
/// Notes (MIDI numbers) sounded together.
AudioClip Chord(std::string name, const std::vector<float>& notes, float seconds, float volume = 0.35f);
/// Notes (MIDI numbers) one after another, `step` seconds apart, each ringing on.
AudioClip Arpeggio(std::string name, const std::vector<float>& notes, float step, float volume = 0.35f);

/// A looping background tune: one chord per bar (MIDI notes, root first) with
/// bass, a soft pad and a plucked arpeggio. Its end joins its start seamlessly.
struct TuneSpec {
    float bpm = 96;
    std::vector<std::vector<float>> chords{{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
    float volume = 0.22f;  ///< peak level of the whole mix
    uint32_t seed = 7;     ///< varies the arpeggio's pattern
};
AudioClip Tune(std::string name, const TuneSpec& spec = {});
/// The length in samples Tune gives, without making the sound.
size_t TuneLength(const TuneSpec& spec);

}  // namespace pv::synth
