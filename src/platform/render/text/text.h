// Text drawn with SDL2_ttf (blended, optional outline) into cached textures,
// one per string, size and colour, in a cache bounded by bytes. An outline
// never closes the loop of a glyph (6, 8, 9, e): there it thins out so that
// the loop stays open; notches take the whole outline. Fonts: $PELLAVINE_FONT,
// else DejaVu Sans (Bold) from fonts-dejavu-core. Without a font, text is
// skipped after one line on stderr. Internal to the renderer.
// Depends on: SDL2_ttf (the fonts), outline.h, texture_cache.h.
#pragma once
#include <SDL_ttf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/math/math.h"
#include "platform/render/software/texture_cache.h"

namespace pv {

class TextCache {
public:
    TextCache();
    ~TextCache();
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    /// The texture of `text` with a line height of `pixels`, colour `rgb`
    /// (alpha ignored: apply it when copying), and an outline of colour
    /// `outline` (drawn opaque) when `outline.a` > 0. nullptr when there is
    /// no font or nothing to draw.
    /// Owned by the cache; valid until the next call.
    const TextureCache::Entry* Get(const std::string& text, int pixels, Color rgb, bool bold, Color outline);
    /// A text to make: what Get takes.
    struct Request {
        std::string text;
        int pixels = 0;
        Color rgb, outline;
        bool bold = true;
        int outlinePx = 0;  ///< worked out from `pixels`
    };
    /// Starts the textures of `wanted` that are not cached yet (a new scene
    /// shows a dozen texts in its first frame): the fonts render them here, one
    /// after another. Returns how many wait for FinishPrepared, which does the
    /// rest of each and may run on other threads, side by side; KeepPrepared()
    /// then caches them, on the thread that called Prepare.
    size_t Prepare(const std::vector<Request>& wanted);
    /// The rest of prepared text `i` (pure work; each i once).
    void FinishPrepared(size_t i);
    /// Caches the prepared texts and frees what the fonts made for them.
    void KeepPrepared();
    /// The mask of `e`'s glyph fill (for a flash laid over the text).
    const TextureCache::Entry* FillMask(const TextureCache::Entry& e);
    /// The cache key of what Get takes, into `key` (its room reused).
    static void KeyInto(std::string& key, const std::string& text, int pixels, Color rgb, bool bold, Color outline);
    /// The texture cached under `key` (KeyInto), now the most recently used,
    /// and with `at` where it sits; nullptr when none.
    const TextureCache::Entry* Find(std::string_view key, TextureCache::Handle* at) { return textures_.Find(key, at); }
    /// The texture at `h`, as TextureCache::Touch.
    const TextureCache::Entry* Touch(const TextureCache::Handle& h) { return textures_.Touch(h); }
    /// As TextureCache::epoch.
    uint64_t epoch() const { return textures_.epoch(); }
    /// Whether a font was found.
    bool hasFont();
    /// Starts a frame: the textures it uses stay through it.
    void BeginFrame() { textures_.BeginFrame(); }
    /// Bytes held by the cached textures.
    size_t bytes() const { return textures_.bytes(); }

private:
    /// A text rendered by the fonts, before the rest of its work.
    struct Rendered {
        SDL_Surface* fill = nullptr;
        SDL_Surface* outline = nullptr;
        int outlinePx = 0;
        /// Surfaces done with, freed by Release on the fonts' thread: freeing one
        /// touches SDL's shared pixel formats, which the fonts' thread is using.
        std::vector<SDL_Surface*> spent;
    };
    static std::string KeyOf(const std::string& text, int pixels, Color rgb, bool bold, Color outline, int* outlinePx);
    /// The fonts' part (one thread: SDL_ttf's fonts are not shared between threads).
    bool Render(const Request& q, Rendered& out);
    /// The rest: pure work on the rendered surfaces, which it leaves to Release.
    static TextureCache::Entry Finish(Rendered& r);
    /// Frees the surfaces that Finish is done with.
    static void Release(Rendered& r);
    TTF_Font* Font(bool bold, int pointSize);

    struct Job {
        std::string key;
        Rendered r;
        std::optional<TextureCache::Entry> made;
    };
    std::vector<std::unique_ptr<Job>> prepared_;

    TextureCache textures_{512, 3u << 19};  // 1.5 MiB: every label, score and popup of a scene
    /// One face per weight, set to the size of each text it renders: a face of its
    /// own for each size took a quarter of a megabyte of tables and shaping caches.
    TTF_Font* fonts_[2] = {nullptr, nullptr};
    int fontSizes_[2] = {0, 0};
    std::string paths_[2];  ///< regular, bold
    bool ready_ = false, failed_ = false;
};

}  // namespace pv
