/*
 * Makes clips by adding enveloped oscillators into a float buffer, which is then scaled and
 * rounded to 16-bit samples. The ready-made sounds only fill in specs: a single sound goes through
 * Synthesize as a one-voice mix, and chords and arpeggios go to MixVoices directly. MixVoices
 * sizes the buffer with MixLength, lets Render add each voice, and hands the sum to ToClip. Tune
 * follows the same path with a buffer of fixed loop length, where notes running past the end
 * continue at the start. The sine table is the one piece of state shared between calls.
 */
#include "platform/audio/synth/synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace pv::synth {

namespace {

constexpr int kRate = 44100;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

/// Sine by table look-up with interpolation: far cheaper than std::sin per sample.
class SineTable {
public:
    SineTable() {
        // The loop includes kSize itself, one entry past the cycle, because a phase just below 1
        // lands in slot 4095 and interpolates towards slot 4096.
        for (size_t i = 0; i <= kSize; ++i) t_[i] = std::sin(kTwoPi * static_cast<float>(i) / kSize);
    }
    /// sin(2*pi*phase), phase in [0, 1).
    float operator()(float phase) const {
        float x = phase * kSize;
        auto i = static_cast<size_t>(x);
        float f = x - static_cast<float>(i);
        return t_[i] + (t_[i + 1] - t_[i]) * f;
    }

private:
    static constexpr size_t kSize = 4096;
    std::array<float, kSize + 1> t_{};
};
const SineTable& Sine() {
    // Built on the first call; C++ makes this initialisation happen once even if several threads
    // arrive together.
    static const SineTable table;
    return table;
}

/// Phase back into [0, 1). Phases only ever step by less than 1 (or hold a small
/// multiple for overtones), so a subtraction loop beats a floor call.
float Wrap(float p) {
    while (p >= 1.0f) p -= 1.0f;
    return p;
}

float EnvelopeAt(const Envelope& e, float t, float total) {
    float rel = std::max(e.release, 0.001f);
    // A release longer than the whole sound starts at time 0.
    float relStart = std::max(total - rel, 0.0f);
    float level;
    if (t < e.attack) level = t / std::max(e.attack, 1e-6f);
    else if (t < e.attack + e.decay) level = 1.0f - (1.0f - e.sustain) * (t - e.attack) / std::max(e.decay, 1e-6f);
    else level = e.sustain;
    // Release multiplies the level instead of replacing it, so it fades smoothly even when it
    // begins during attack or decay. With sustain 0.35, release 0.5 and total 1, the level at 0.75
    // s is 0.35 * 0.5 = 0.175.
    if (t >= relStart) level *= std::max(0.0f, 1.0f - (t - relStart) / rel);
    return level;
}

/// Adds `spec` into `out` starting at sample `at`; indices wrap when `wrap` (seamless loops).
void Render(const SynthSpec& s, size_t at, std::vector<float>& out, bool wrap) {
    const SineTable& sine = Sine();
    auto n = static_cast<size_t>(std::max(s.seconds, 0.0f) * kRate);
    float phase = 0, vib = 0, low = 0;
    // One-pole coefficient: 600 Hz gives about 0.082, so each sample moves the output 8% of the
    // way to the input. A value of 1 lets the input through unfiltered.
    float lowA = s.lowpassHz > 0 ? 1.0f - std::exp(-kTwoPi * s.lowpassHz / kRate) : 1.0f;
    float ratio = s.freqStart > 0 ? s.freqEnd / s.freqStart : 1.0f;
    // Xorshift never leaves zero, so a zero seed is replaced by 1.
    uint32_t noise = s.seed ? s.seed : 1;
    const float vibDepth = s.vibratoCents * 0.693147f / 1200.0f;
    // Pitch and envelope change slowly: compute them at a control rate and
    // interpolate the envelope in between, which keeps start-up fast.
    constexpr size_t kBlock = 16;
    float hz = s.freqStart, env0 = 0, env1 = EnvelopeAt(s.env, 0, s.seconds);
    for (size_t i = 0; i < n; ++i) {
        size_t k = at + i;
        if (k >= out.size()) {
            // Without wrapping, the rest of the voice is dropped at the buffer's end. The empty
            // check also keeps the modulo below from dividing by zero.
            if (!wrap || out.empty()) break;
            k %= out.size();
        }
        // Blocks count from the voice's own start, not its place in the buffer, so wrapping does
        // not disturb the envelope.
        if (i % kBlock == 0) {
            float u = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
            // Equal times give equal pitch ratios: a glide from 400 to 800 Hz passes about 566 Hz
            // halfway.
            hz = ratio == 1.0f ? s.freqStart : s.freqStart * std::pow(ratio, u);
            // The last block's end level becomes this one's start, which keeps the envelope
            // continuous; a jump here would click.
            env0 = env1;
            env1 = EnvelopeAt(s.env, static_cast<float>(i + kBlock) * (1.0f / kRate), s.seconds);
        }
        float env = env0 + (env1 - env0) * static_cast<float>(i % kBlock) * (1.0f / kBlock);
        float f = hz;
        if (s.vibratoHz > 0) {
            vib = Wrap(vib + s.vibratoHz / kRate);
            f *= 1.0f + vibDepth * sine(vib);  // 2^(c/1200) ~ 1 + c*ln2/1200 for a few cents
        }
        // Phase is accumulated rather than computed from time, so a changing frequency bends the
        // wave without breaking it.
        phase = Wrap(phase + f * (1.0f / kRate));
        float x = 0;
        switch (s.wave) {
            case Wave::Sine:
                x = sine(phase);
                // Dividing by the sum of the weights keeps the result within -1..1; overtones of
                // 0.4 divide by 1.3.
                if (s.overtones > 0)
                    x = (x + s.overtones * (0.5f * sine(Wrap(phase * 2)) + 0.25f * sine(Wrap(phase * 3)))) /
                        (1.0f + 0.75f * s.overtones);
                break;
            case Wave::Triangle: x = 1.0f - 4.0f * std::abs(phase - 0.5f); break;
            case Wave::Square: x = phase < 0.5f ? 0.8f : -0.8f; break;
            case Wave::Saw: x = 0.8f * (2.0f * phase - 1.0f); break;
            case Wave::Noise:
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                x = static_cast<float>(noise) / 2147483648.0f - 1.0f;
                break;
        }
        low += lowA * (x - low);
        // Voices add up, so the buffer may pass full scale until ToClip brings it down.
        out[k] += low * s.volume * env;
    }
}

/// Converts to 16-bit; scaled to `peakLevel` when `normalize`, else only if louder.
AudioClip ToClip(std::string name, const std::vector<float>& buf, float peakLevel, bool normalize) {
    float peak = 0;
    for (float v : buf) peak = std::max(peak, std::abs(v));
    // A peak of 1.4 against a level of 0.98 gives a gain of 0.7. Silence keeps a gain of 1,
    // avoiding a division by zero.
    float gain = peak > 0 && (normalize || peak > peakLevel) ? peakLevel / peak : 1.0f;
    AudioClip clip;
    clip.name = std::move(name);
    clip.rate = kRate;
    clip.samples.resize(buf.size());
    for (size_t i = 0; i < buf.size(); ++i)
        clip.samples[i] = static_cast<int16_t>(std::lround(std::clamp(buf[i] * gain, -1.0f, 1.0f) * 32767.0f));
    return clip;
}

}  // namespace

float Midi(float n) { return 440.0f * std::exp2((n - 69.0f) / 12.0f); }

AudioClip Synthesize(const SynthSpec& spec, std::string name) { return MixVoices({{spec, 0}}, std::move(name)); }

size_t MixLength(const std::vector<Voice>& voices, float seconds) {
    float len = seconds;
    for (const auto& v : voices) len = std::max(len, v.at + v.spec.seconds);
    // The extra sample leaves room for rounding and keeps the buffer non-empty when there are no
    // voices.
    return static_cast<size_t>(len * kRate) + 1;
}

AudioClip MixVoices(const std::vector<Voice>& voices, std::string name, float seconds) {
    std::vector<float> buf(MixLength(voices, seconds), 0.0f);
    // `at` must not be negative, since it becomes an unsigned sample index.
    for (const auto& v : voices) Render(v.spec, static_cast<size_t>(v.at * kRate), buf, false);
    return ToClip(std::move(name), buf, 0.98f, false);
}

AudioClip Tone(std::string name, float hz, float seconds, float volume) {
    SynthSpec s{.freqStart = hz,
                .freqEnd = hz,
                .seconds = seconds,
                .volume = volume,
                .env = {0.004f, seconds * 0.3f, 0.35f, seconds * 0.5f},
                .overtones = 0.4f};
    return Synthesize(s, std::move(name));
}

AudioClip Chirp(std::string name, float fromHz, float toHz, float seconds, float volume) {
    SynthSpec s{.wave = Wave::Triangle,
                .freqStart = fromHz,
                .freqEnd = toHz,
                .seconds = seconds,
                .volume = volume,
                .env = {0.006f, seconds * 0.4f, 0.6f, seconds * 0.4f},
                .lowpassHz = 3500};
    return Synthesize(s, std::move(name));
}

AudioClip NoiseBurst(std::string name, float seconds, float lowpassHz, float volume) {
    // Noise ignores the frequencies, and the default seed makes equal arguments give equal
    // samples.
    SynthSpec s{.wave = Wave::Noise,
                .seconds = seconds,
                .volume = volume,
                .env = {0.003f, seconds * 0.3f, 0.3f, seconds * 0.6f},
                .lowpassHz = lowpassHz};
    return Synthesize(s, std::move(name));
}

AudioClip Chord(std::string name, const std::vector<float>& notes, float seconds, float volume) {
    // Volume is shared among the notes: three at 0.35 get about 0.187 each.
    std::vector<Voice> v;
    for (float n : notes)
        v.push_back({{.freqStart = Midi(n),
                      .freqEnd = Midi(n),
                      .seconds = seconds,
                      .volume = volume / std::max<size_t>(notes.size(), 1) * 1.6f,
                      .env = {0.01f, seconds * 0.3f, 0.5f, seconds * 0.5f},
                      .overtones = 0.3f},
                     0});
    return MixVoices(v, std::move(name));
}

AudioClip Arpeggio(std::string name, const std::vector<float>& notes, float step, float volume) {
    std::vector<Voice> v;
    // Each note lasts two and a half steps, so up to three overlap.
    float ring = step * 2.5f;
    for (size_t i = 0; i < notes.size(); ++i)
        v.push_back({{.freqStart = Midi(notes[i]),
                      .freqEnd = Midi(notes[i]),
                      .seconds = ring,
                      .volume = volume,
                      .env = {0.004f, ring * 0.4f, 0.3f, ring * 0.5f},
                      .overtones = 0.35f},
                     step * static_cast<float>(i)});
    return MixVoices(v, std::move(name));
}

size_t TuneLength(const TuneSpec& spec) {
    float beat = 60.0f / std::max(spec.bpm, 1.0f), bar = beat * 4;
    size_t bars = std::max<size_t>(spec.chords.size(), 1);
    // No extra sample here, unlike MixLength: the length is the loop's period, and a longer buffer
    // would delay each repeat. At 96 bpm a bar lasts 2.5 s, so four chords give 441000 samples.
    return static_cast<size_t>(bar * static_cast<float>(bars) * kRate);
}

AudioClip Tune(std::string name, const TuneSpec& spec) {
    // Must match the beat and bar in TuneLength, or notes would drift from the loop's length.
    float beat = 60.0f / std::max(spec.bpm, 1.0f), bar = beat * 4;
    std::vector<float> buf(TuneLength(spec), 0.0f);
    auto put = [&](const SynthSpec& s, float at) { Render(s, static_cast<size_t>(at * kRate), buf, true); };
    // Arpeggio patterns over the chord's tones (index 3 = root an octave up).
    static constexpr int kPatterns[3][8] = {
        {0, 1, 2, 3, 2, 1, 2, 1}, {0, 2, 1, 3, 1, 2, 0, 2}, {0, 1, 2, 1, 3, 2, 1, 2}};
    for (size_t b = 0; b < spec.chords.size(); ++b) {
        const auto& ch = spec.chords[b];
        // An empty chord starts no notes in its bar, though earlier ones may ring into it; the
        // code below needs ch[0].
        if (ch.empty()) continue;
        float t0 = bar * static_cast<float>(b);
        // Bass: the root an octave down on beats 1 and 3.
        for (int k = 0; k < 2; ++k)
            put({.wave = Wave::Triangle,
                 .freqStart = Midi(ch[0] - 12),
                 .freqEnd = Midi(ch[0] - 12),
                 .seconds = beat * 1.9f,
                 .volume = 0.45f,
                 .env = {0.01f, 0.3f, 0.5f, 0.25f},
                 .lowpassHz = 600},
                t0 + beat * 2.0f * static_cast<float>(k));
        // Pad: the chord, slow attack, its release overlapping the next bar.
        for (float n : ch)
            put({.freqStart = Midi(n),
                 .freqEnd = Midi(n),
                 .seconds = bar + 0.3f,
                 .volume = 0.1f,
                 .env = {0.25f, 0.4f, 0.8f, 0.5f},
                 .vibratoHz = 4.5f,
                 .vibratoCents = 6},
                t0);
        // Arpeggio: eighth notes an octave up, plucked.
        const int* pat = kPatterns[(spec.seed + b) % 3];
        for (int k = 0; k < 8; ++k) {
            int idx = pat[k];
            // A tone the chord lacks becomes the root two octaves up: for 60, 64, 67, index 3
            // gives 84, while a four-note chord plays its own fourth tone.
            float n = idx < static_cast<int>(ch.size()) ? ch[static_cast<size_t>(idx)] + 12 : ch[0] + 24;
            put({.freqStart = Midi(n),
                 .freqEnd = Midi(n),
                 .seconds = beat * 0.9f,
                 .volume = 0.22f,
                 .env = {0.003f, 0.18f, 0.15f, 0.2f},
                 .overtones = 0.35f},
                t0 + beat * 0.5f * static_cast<float>(k));
        }
    }
    // Normalising makes `volume` the final peak, so the layer volumes above only set the balance
    // between bass, pad and arpeggio.
    return ToClip(std::move(name), buf, spec.volume, true);
}

}  // namespace pv::synth
