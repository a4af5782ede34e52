// The SDL2_mixer player. It mixes in mono 16-bit at 44100 Hz (SDL converts
// for the device), so clips at that rate play from their own samples, and
// others are resampled once; they play as chunks: the music on
// reserved channel 0, one-shots on the others. Mute is volume 0 on every
// channel, so the music keeps running and keeps its position.
#include <SDL.h>
#include <SDL_mixer.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "platform/audio/audio.h"
#include "platform/dynlib/dynlib.h"

namespace pv {

namespace {

constexpr int kRate = 44100, kChannels = 16, kMusic = 0;

/// The SDL_mixer functions this player calls. SDL_mixer is opened only when a
/// player that sounds is made: runs without sound (headless, tests) never load
/// it and the libraries it pulls in.
#define PV_MIXER_SYMBOLS(X) \
    X(Mix_OpenAudioDevice)  \
    X(Mix_AllocateChannels) \
    X(Mix_ReserveChannels)  \
    X(Mix_CloseAudio)       \
    X(Mix_HaltChannel)      \
    X(Mix_PlayChannelTimed) \
    X(Mix_Playing)          \
    X(Mix_Volume)           \
    X(Mix_QuickLoad_RAW)    \
    X(Mix_FreeChunk)

struct Mixer {
    PV_MIXER_SYMBOLS(PV_DYNLIB_MEMBER)
};
Mixer mix;

/// Loads SDL_mixer once; false with `why` when it or a function is missing.
bool LoadMixer(std::string* why) {
    static std::string error;
    static const bool loaded = [] {
        DynamicLibrary library = DynamicLibrary::Open({"libSDL2_mixer-2.0.so.0"}, DynamicLibrary::Scope::Local,
                                                      DynamicLibrary::Binding::Now, &error);
        if (!library) {
            error = "SDL_mixer not found: " + error;
            return false;
        }
        Mixer& symbols = mix;
        PV_MIXER_SYMBOLS(PV_DYNLIB_BIND)
        if (!library.missing().empty()) error = "SDL_mixer lacks a function this player uses";
        return library.missing().empty();
    }();
    if (!loaded && why) *why = error;
    return loaded;
}

/// The ALSA function that takes its error handler.
#define PV_ALSA_SYMBOLS(X) X(snd_lib_error_set_handler)

struct Alsa {
    PV_ALSA_SYMBOLS(PV_DYNLIB_MEMBER)
};

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

/// Keeps ALSA's own error lines off the terminal: without a sound card it
/// prints about ten lines before the player reports, in one line of ours,
/// that there is no sound. The library is the one SDL opens for the device
/// later; it stays loaded, so the handler holds. Once per process.
void QuietAlsa() {
    static const bool done = [] {
        DynamicLibrary library = DynamicLibrary::Open({"libasound.so.2"}, DynamicLibrary::Scope::Global,
                                                      DynamicLibrary::Binding::Now, nullptr);
        Alsa symbols;
        PV_ALSA_SYMBOLS(PV_DYNLIB_BIND)
        if (symbols.snd_lib_error_set_handler) symbols.snd_lib_error_set_handler(&SilentAlsa);
        return true;
    }();
    (void)done;
}

class MixerAudio final : public Audio {
public:
    ~MixerAudio() override {
        mix.Mix_HaltChannel(-1);
        for (auto& [p, c] : chunks_) mix.Mix_FreeChunk(c.chunk);
        mix.Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        mix.Mix_HaltChannel(kMusic);
        clip_ = std::move(clip);
        playing_ = waiting_ = false;
    }
    void SetLoop(bool loop) override { loop_ = loop; }
    void Play() override {
        if (!clip_) return;
        waiting_ = false;
        Mix_Chunk* c = Chunk(clip_);
        if (!c) {
            // Its samples are still being made: it starts when they are there.
            waiting_ = clip_->later.valid();
            playing_ = false;
            return;
        }
        if (mix.Mix_PlayChannelTimed(kMusic, c, loop_ ? -1 : 0, -1) < 0) return;
        playing_ = true;
        start_ = SDL_GetPerformanceCounter();
    }
    void PlayOnce(std::shared_ptr<const AudioClip> clip) override {
        if (Mix_Chunk* c = clip ? Chunk(clip) : nullptr) mix.Mix_PlayChannelTimed(-1, c, 0, -1);  // none free: dropped
    }
    void SetMute(bool mute) override {
        muted_ = mute;
        mix.Mix_Volume(-1, mute ? 0 : MIX_MAX_VOLUME);
    }
    bool muted() const override { return muted_; }
    const AudioClip* clip() const override { return clip_.get(); }
    bool playing() const override { return waiting_ || (playing_ && mix.Mix_Playing(kMusic)); }
    double position() const override {
        if (waiting_ || !playing() || !clip_) return 0;
        double t = double(SDL_GetPerformanceCounter() - start_) / double(SDL_GetPerformanceFrequency());
        double len = clip_->seconds();
        return len > 0 ? (loop_ ? std::fmod(t, len) : std::min(t, len)) : 0;
    }
    void Advance(double) override {  // the device keeps time
        if (waiting_ && clip_ && clip_->ready()) Play();
    }

private:
    struct Converted {
        std::shared_ptr<const AudioClip> clip;  ///< kept alive: the chunk points into `pcm`
        std::vector<int16_t> pcm;               ///< resampled to kRate (empty: the clip's own samples play)
        Mix_Chunk* chunk = nullptr;
    };

    Mix_Chunk* Chunk(const std::shared_ptr<const AudioClip>& clip) {
        auto it = chunks_.find(clip.get());
        if (it != chunks_.end()) return it->second.chunk;
        const std::vector<int16_t>* samples = clip->ready();
        if (!samples) return nullptr;  // not made yet (a one-shot then is dropped)
        Converted c;
        c.clip = clip;
        const auto& in = *samples;
        const int16_t* play = in.data();
        size_t count = in.size();
        if ((clip->rate > 0 && clip->rate != kRate) || in.empty()) {
            // Linear resampling when the clip's rate differs (synthesised clips are already at kRate).
            double step = clip->rate > 0 ? double(clip->rate) / kRate : 1.0;
            size_t n = in.empty() ? 0 : size_t(double(in.size()) / step);
            c.pcm.resize(n);
            for (size_t i = 0; i < n; ++i) {
                double x = i * step;
                size_t k = std::min(size_t(x), in.size() - 1), k1 = std::min(k + 1, in.size() - 1);
                double f = x - double(k);
                c.pcm[i] = static_cast<int16_t>(std::lround(in[k] * (1 - f) + in[k1] * f));
            }
            if (c.pcm.empty()) c.pcm.assign(1, 0);
            play = c.pcm.data(), count = c.pcm.size();
        }
        // The mixer only reads the samples; the clip (kept here) owns them.
        c.chunk = mix.Mix_QuickLoad_RAW(reinterpret_cast<Uint8*>(const_cast<int16_t*>(play)),
                                        Uint32(count * sizeof(int16_t)));
        Mix_Chunk* out = c.chunk;
        chunks_.emplace(clip.get(), std::move(c));  // the vector's buffer does not move
        return out;
    }

    std::shared_ptr<const AudioClip> clip_;
    std::map<const AudioClip*, Converted> chunks_;
    bool loop_ = false, muted_ = false, playing_ = false, waiting_ = false;
    Uint64 start_ = 0;
};

}  // namespace

std::unique_ptr<Audio> MakeMixerAudio(std::string* error) {
    auto fail = [&](const char* what) -> std::unique_ptr<Audio> {
        if (error) *error = std::string(what) + ": " + SDL_GetError();
        return nullptr;
    };
    QuietAlsa();
    std::string why;
    if (!LoadMixer(&why)) {
        if (error) *error = why;
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("no audio");
    // Ask for exactly this format; SDL converts for the device.
    if (mix.Mix_OpenAudioDevice(kRate, AUDIO_S16SYS, 1, 1024, nullptr, 0) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail("cannot open the audio device");
    }
    mix.Mix_AllocateChannels(kChannels);
    mix.Mix_ReserveChannels(1);  // channel 0 is the music's alone
    return std::make_unique<MixerAudio>();
}

}  // namespace pv
