#include "platform/render/text/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pv {

namespace {
bool FileExists(const std::string& p) {
    struct stat st{};
    return !p.empty() && stat(p.c_str(), &st) == 0;
}
SDL_Color ToSdl(Color c) {
    auto b = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {b(c.r), b(c.g), b(c.b), 255};
}
// DejaVu Sans's line height is about 1.164 em.
constexpr float kLineToPoint = 1.0f / 1.164f;
}  // namespace

TextCache::TextCache() = default;

TextCache::~TextCache() {
    textures_.Clear();
    for (auto& [k, f] : fonts_) TTF_CloseFont(f);
    if (ready_) TTF_Quit();
}

bool TextCache::hasFont() {
    if (ready_ || failed_) return ready_;
    const char* env = std::getenv("PELLAVINE_FONT");
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    paths_[0] = env && *env ? env : dir + "DejaVuSans.ttf";
    paths_[1] = env && *env ? env : dir + "DejaVuSans-Bold.ttf";
    if (!FileExists(paths_[0]) || !FileExists(paths_[1])) {
        std::fprintf(stderr, "pellavine: no font at %s; text is not drawn (install fonts-dejavu-core or set PELLAVINE_FONT)\n",
                     (FileExists(paths_[0]) ? paths_[1] : paths_[0]).c_str());
        failed_ = true;
        return false;
    }
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "pellavine: SDL_ttf failed to start (%s); text is not drawn\n", TTF_GetError());
        failed_ = true;
        return false;
    }
    ready_ = true;
    return true;
}

TTF_Font* TextCache::Font(bool bold, int pointSize) {
    auto key = std::make_pair(bold, pointSize);
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    // Sizes come and go with tweens and screen sizes; keep a bounded set open.
    if (fonts_.size() >= 24) {
        for (auto& [k, f] : fonts_) TTF_CloseFont(f);
        fonts_.clear();
    }
    TTF_Font* f = TTF_OpenFont(paths_[bold ? 1 : 0].c_str(), pointSize);
    if (!f) {
        std::fprintf(stderr, "pellavine: cannot open font %s: %s\n", paths_[bold ? 1 : 0].c_str(), TTF_GetError());
        return nullptr;
    }
    TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
    TTF_SetFontWrappedAlign(f, TTF_WRAPPED_ALIGN_CENTER);
    fonts_[key] = f;
    return f;
}

const TextureCache::Entry* TextCache::Get(SDL_Renderer* r, const std::string& text, int pixels, Color rgb, bool bold,
                                          Color outline) {
    if (text.empty() || pixels < 2 || !hasFont()) return nullptr;
    int outlinePx = outline.a > 0 ? std::max(1, static_cast<int>(std::lround(pixels * 0.07f))) : 0;
    SDL_Color fg = ToSdl(rgb), oc = ToSdl(outline);
    char head[96];
    std::snprintf(head, sizeof head, "%d %d %02x%02x%02x %d %02x%02x%02x|", pixels, bold, fg.r, fg.g, fg.b, outlinePx,
                  oc.r, oc.g, oc.b);
    std::string key = head + text;
    if (const auto* e = textures_.Find(key)) return e;

    TTF_Font* font = Font(bold, std::max(4, static_cast<int>(std::lround(pixels * kLineToPoint))));
    if (!font) return nullptr;
    bool multiline = text.find('\n') != std::string::npos;
    auto render = [&](SDL_Color c) {
        return multiline ? TTF_RenderUTF8_Blended_Wrapped(font, text.c_str(), c, 0)
                         : TTF_RenderUTF8_Blended(font, text.c_str(), c);
    };
    SDL_Surface* surf = render(fg);
    if (surf && outlinePx > 0) {
        TTF_SetFontOutline(font, outlinePx);
        SDL_Surface* back = render(oc);
        TTF_SetFontOutline(font, 0);
        if (back) {
            SDL_Rect at{outlinePx, outlinePx, surf->w, surf->h};
            SDL_SetSurfaceBlendMode(surf, SDL_BLENDMODE_BLEND);
            SDL_BlitSurface(surf, nullptr, back, &at);
            SDL_FreeSurface(surf);
            surf = back;
        }
    }
    if (!surf) return nullptr;
    SDL_Texture* tex = SDL_CreateTextureFromSurface(r, surf);
    if (!tex) {
        SDL_FreeSurface(surf);
        return nullptr;
    }
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    // Keep the pixels too, so that the renderer copies the text itself.
    TextureCache::Entry e{tex, surf->w, surf->h, nullptr};
    if (surf->format->format == SDL_PIXELFORMAT_ARGB8888 && SDL_LockSurface(surf) == 0) {
        e = IndexedEntry(tex, surf->w, surf->h, nullptr, surf->pixels, surf->pitch, false);
        SDL_UnlockSurface(surf);
    }
    SDL_FreeSurface(surf);
    return textures_.Insert(key, std::move(e));
}

}  // namespace pv
