// The SDL2_mixer player. It mixes in mono 16-bit at 44100 Hz (SDL converts
// for the device), so clips at that rate play from their own samples, and
// others are resampled once; they play as chunks: the music on
// reserved channel 0, one-shots on the others. Mute is volume 0 on every
// channel, so the music keeps running and keeps its position.
#include <SDL.h>
#include <SDL_mixer.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <type_traits>

#include "platform/audio/audio.h"

namespace pv {

namespace {

constexpr int kRate = 44100, kChannels = 16, kMusic = 0;

/// SDL_mixer, opened only when a player that sounds is made: runs without
/// sound (headless, tests) never load it and the libraries it pulls in.
struct Mixer {
    decltype(&Mix_OpenAudioDevice) OpenAudioDevice = nullptr;
    decltype(&Mix_AllocateChannels) AllocateChannels = nullptr;
    decltype(&Mix_ReserveChannels) ReserveChannels = nullptr;
    decltype(&Mix_CloseAudio) CloseAudio = nullptr;
    decltype(&Mix_HaltChannel) HaltChannel = nullptr;
    decltype(&Mix_PlayChannelTimed) PlayChannelTimed = nullptr;
    decltype(&Mix_Playing) Playing = nullptr;
    decltype(&Mix_Volume) Volume = nullptr;
    decltype(&Mix_QuickLoad_RAW) QuickLoad_RAW = nullptr;
    decltype(&Mix_FreeChunk) FreeChunk = nullptr;

    /// Loads the library once; false with `why` when it or a function is missing.
    bool Load(std::string* why) {
        static void* lib = dlopen("libSDL2_mixer-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            if (why) *why = std::string("SDL_mixer not found: ") + dlerror();
            return false;
        }
        bool ok = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
        get(OpenAudioDevice, "Mix_OpenAudioDevice");
        get(AllocateChannels, "Mix_AllocateChannels");
        get(ReserveChannels, "Mix_ReserveChannels");
        get(CloseAudio, "Mix_CloseAudio");
        get(HaltChannel, "Mix_HaltChannel");
        get(PlayChannelTimed, "Mix_PlayChannelTimed");
        get(Playing, "Mix_Playing");
        get(Volume, "Mix_Volume");
        get(QuickLoad_RAW, "Mix_QuickLoad_RAW");
        get(FreeChunk, "Mix_FreeChunk");
        if (!ok && why) *why = "SDL_mixer lacks a function this player uses";
        return ok;
    }
};
Mixer mix;

class MixerAudio final : public Audio {
public:
    ~MixerAudio() override {
        mix.HaltChannel(-1);
        for (auto& [p, c] : chunks_) mix.FreeChunk(c.chunk);
        mix.CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void SetClip(std::shared_ptr<const AudioClip> clip) override {
        mix.HaltChannel(kMusic);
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
        if (mix.PlayChannelTimed(kMusic, c, loop_ ? -1 : 0, -1) < 0) return;
        playing_ = true;
        start_ = SDL_GetPerformanceCounter();
    }
    void PlayOnce(std::shared_ptr<const AudioClip> clip) override {
        if (Mix_Chunk* c = clip ? Chunk(clip) : nullptr) mix.PlayChannelTimed(-1, c, 0, -1);  // none free: dropped
    }
    void SetMute(bool mute) override {
        muted_ = mute;
        mix.Volume(-1, mute ? 0 : MIX_MAX_VOLUME);
    }
    bool muted() const override { return muted_; }
    const AudioClip* clip() const override { return clip_.get(); }
    bool playing() const override { return waiting_ || (playing_ && mix.Playing(kMusic)); }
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
        c.chunk =
            mix.QuickLoad_RAW(reinterpret_cast<Uint8*>(const_cast<int16_t*>(play)), Uint32(count * sizeof(int16_t)));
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
    std::string why;
    if (!mix.Load(&why)) {
        if (error) *error = why;
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("no audio");
    // Ask for exactly this format; SDL converts for the device.
    if (mix.OpenAudioDevice(kRate, AUDIO_S16SYS, 1, 1024, nullptr, 0) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return fail("cannot open the audio device");
    }
    mix.AllocateChannels(kChannels);
    mix.ReserveChannels(1);  // channel 0 is the music's alone
    return std::make_unique<MixerAudio>();
}

}  // namespace pv
