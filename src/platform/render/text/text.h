// Text drawn with SDL2_ttf (blended, optional outline) into cached textures.
// Fonts: $PELLAVINE_FONT, else DejaVu Sans (Bold) from fonts-dejavu-core.
// Without a font, text is skipped after one line on stderr. Internal to the renderer.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <map>
#include <string>
#include <utility>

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
    /// (alpha ignored: apply it as the texture's alpha), and an outline when
    /// `outline.a` > 0. nullptr when there is no font or nothing to draw.
    /// Owned by the cache; valid until the next call.
    const TextureCache::Entry* Get(SDL_Renderer* r, const std::string& text, int pixels, Color rgb, bool bold,
                                   Color outline);
    /// Drops every texture (the renderer is about to change).
    void ClearTextures() { textures_.Clear(); }
    /// Whether a font was found.
    bool hasFont();

private:
    TTF_Font* Font(bool bold, int pointSize);

    TextureCache textures_{256, 32u << 20};
    std::map<std::pair<bool, int>, TTF_Font*> fonts_;
    std::string paths_[2];  ///< regular, bold
    bool ready_ = false, failed_ = false;
};

}  // namespace pv
