// Text textures from SDL2_ttf (see text.h).
#include "platform/render/text/text.h"

#include "platform/render/text/outline.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace pv {

namespace {
bool FileExists(const std::string& p) {
    struct stat st {};
    return !p.empty() && stat(p.c_str(), &st) == 0;
}
SDL_Color ToSdl(Color c) {
    auto b = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {b(c.r), b(c.g), b(c.b), 255};
}
/// The outline's width at a line height of `pixels`: 0 without one.
int OutlinePixels(int pixels, Color outline) {
    // 32 pixels give 2.24, so 2; 5 pixels give 0.35, which would round to no outline, hence the
    // floor of 1.
    return outline.a > 0 ? std::max(1, static_cast<int>(std::lround(pixels * 0.07f))) : 0;
}
// DejaVu Sans's line height is about 1.164 em.
constexpr float kLineToPoint = 1.0f / 1.164f;

}  // namespace

TextCache::TextCache() = default;

TextCache::~TextCache() {
    textures_.Clear();
    // SDL_ttf needs its fonts closed before TTF_Quit, and `ready_` is true only once TTF_Init has
    // succeeded.
    for (TTF_Font* f : fonts_)
        if (f) TTF_CloseFont(f);
    if (ready_) TTF_Quit();
}

bool TextCache::hasFont() {
    // The outcome is settled once: either flag ends later calls here, so the files are not looked
    // up again and the message appears a single time.
    if (ready_ || failed_) return ready_;
    const char* env = std::getenv("PELLAVINE_FONT");
    const std::string dir = "/usr/share/fonts/truetype/dejavu/";
    // A set, non-empty variable names one file for both weights, so bold text then looks like
    // regular.
    paths_[0] = env && *env ? env : dir + "DejaVuSans.ttf";
    paths_[1] = env && *env ? env : dir + "DejaVuSans-Bold.ttf";
    if (!FileExists(paths_[0]) || !FileExists(paths_[1])) {
        std::fprintf(stderr,
                     "pellavine: no font at %s; text is not drawn (install fonts-dejavu-core or set PELLAVINE_FONT)\n",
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
    // A reference to the slot, so the font opened below stays there for later calls. After a
    // failed open it is still null, and the next call tries again.
    TTF_Font*& f = fonts_[bold ? 1 : 0];
    if (!f) {
        f = TTF_OpenFont(paths_[bold ? 1 : 0].c_str(), pointSize);
        if (!f) {
            std::fprintf(stderr, "pellavine: cannot open font %s: %s\n", paths_[bold ? 1 : 0].c_str(), TTF_GetError());
            return nullptr;
        }
        TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
        TTF_SetFontWrappedAlign(f, TTF_WRAPPED_ALIGN_CENTER);
    } else if (fontSizes_[bold ? 1 : 0] != pointSize && TTF_SetFontSize(f, pointSize) != 0) {
        std::fprintf(stderr, "pellavine: cannot set font size %d: %s\n", pointSize, TTF_GetError());
        return nullptr;
    }
    // Reached only when the font has this size. A failed resize returns earlier and leaves the old
    // size recorded, so the next request for the new size tries again.
    fontSizes_[bold ? 1 : 0] = pointSize;
    return f;
}

// Also hands back the outline's width, so that the width Render draws with is the one in the key.
std::string TextCache::KeyOf(const std::string& text, int pixels, Color rgb, bool bold, Color outline, int* outlinePx) {
    *outlinePx = OutlinePixels(pixels, outline);
    std::string key;
    KeyInto(key, text, pixels, rgb, bold, outline);
    return key;
}

void TextCache::KeyInto(std::string& key, const std::string& text, int pixels, Color rgb, bool bold, Color outline) {
    const SDL_Color fg = ToSdl(rgb), oc = ToSdl(outline);
    // Raw bytes, then the text: made for every text of every frame, so no formatting.
    const int32_t head[5] = {pixels, bold, fg.r << 16 | fg.g << 8 | fg.b, OutlinePixels(pixels, outline),
                             oc.r << 16 | oc.g << 8 | oc.b};
    // The head has a fixed 20 bytes, so the text after it cannot be confused with the numbers.
    // Colours are packed as 0xRRGGBB: red 255, green 128, blue 0 give 0xff8000.
    key.assign(reinterpret_cast<const char*>(head), sizeof head);
    key += text;
}

bool TextCache::Render(const Request& q, Rendered& out) {
    // A line height of 32 pixels gives 27.49, so 27 points; tiny texts stop at 4.
    TTF_Font* font = Font(q.bold, std::max(4, static_cast<int>(std::lround(q.pixels * kLineToPoint))));
    if (!font) return false;
    const bool multiline = q.text.find('\n') != std::string::npos;
    auto render = [&](SDL_Color c) {
        // A wrap width of 0 breaks lines only at the newlines in the text.
        return multiline ? TTF_RenderUTF8_Blended_Wrapped(font, q.text.c_str(), c, 0)
                         : TTF_RenderUTF8_Blended(font, q.text.c_str(), c);
    };
    // Takes over `s`: the result is either `s` itself or a converted copy with `s` freed, and null
    // when rendering or converting failed. Finish relies on this format, where alpha is the top
    // byte of each pixel.
    auto argb = [](SDL_Surface* s) -> SDL_Surface* {
        if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
        SDL_Surface* conv = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(s);
        return conv;
    };
    out.fill = argb(render(ToSdl(q.rgb)));
    if (!out.fill) return false;
    out.outlinePx = q.outlinePx;
    if (q.outlinePx > 0) {
        TTF_SetFontOutline(font, q.outlinePx);
        out.outline = argb(render(ToSdl(q.outline)));
        // The font is shared by every text of this weight and Font() does not reset the outline,
        // so the next fill would come out stroked without this. If the outline failed to render,
        // `out.outline` is null and Finish makes the text without one.
        TTF_SetFontOutline(font, 0);
    }
    return true;
}

// Uses no font and no member of the cache, only the surfaces in `r`. `r.fill` must not be null.
// Both surfaces end up in `r.spent`.
TextureCache::Entry TextCache::Finish(Rendered& r) {
    SDL_Surface* surf = r.fill;
    // The glyphs' own coverage, for flashes laid over the text.
    const int fw = surf->w, fh = surf->h;
    std::vector<uint8_t> fillAlpha(static_cast<size_t>(fw) * fh);
    SDL_LockSurface(surf);
    for (int y = 0; y < fh; ++y) {
        // Surface rows may be padded, so they are stepped by `pitch` bytes; `fillAlpha` is packed,
        // with `fw` bytes a row.
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(surf->pixels) +
                                                            static_cast<size_t>(y) * surf->pitch);
        for (int x = 0; x < fw; ++x) fillAlpha[static_cast<size_t>(y) * fw + x] = static_cast<uint8_t>(row[x] >> 24);
    }
    SDL_UnlockSurface(surf);
    int offset = 0;
    if (SDL_Surface* back = r.outline) {
        const int outlinePx = r.outlinePx;
        // The outline's alpha, thinned where it would close a gap, then the glyphs over it.
        SDL_LockSurface(back);
        std::vector<uint8_t> a(static_cast<size_t>(back->w) * back->h);
        for (int y = 0; y < back->h; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(back->pixels) + static_cast<size_t>(y) * back->pitch);
            for (int x = 0; x < back->w; ++x)
                a[static_cast<size_t>(y) * back->w + x] = static_cast<uint8_t>(row[x] >> 24);
        }
        // The outlined rendering is larger by `outlinePx` on each side, so the fill sits at
        // (outlinePx, outlinePx) in it. FillPockets comes second because it must judge the outline
        // as thinned here.
        text_detail::KeepGapsOpen(a.data(), back->w, back->h, back->w, fillAlpha.data(), fw, fh, fw, outlinePx,
                                  outlinePx, outlinePx);
        text_detail::FillPockets(a.data(), back->w, back->h, back->w, fillAlpha.data(), fw, fh, fw, outlinePx,
                                 outlinePx);
        for (int y = 0; y < back->h; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(back->pixels) + static_cast<size_t>(y) * back->pitch);
            for (int x = 0; x < back->w; ++x)
                row[x] = (row[x] & 0x00ffffffu) | uint32_t{a[static_cast<size_t>(y) * back->w + x]} << 24;
        }
        // SDL does not allow blitting a locked surface, so the lock ends before the fill is laid
        // on top.
        SDL_UnlockSurface(back);
        SDL_Rect at{outlinePx, outlinePx, surf->w, surf->h};
        // Blending lets the outline show through where the fill is transparent or only partly
        // covers a pixel.
        SDL_SetSurfaceBlendMode(surf, SDL_BLENDMODE_BLEND);
        SDL_BlitSurface(surf, nullptr, back, &at);
        r.spent.push_back(surf);
        surf = back;
        offset = outlinePx;
    }
    // From here `spent` alone holds the surfaces, so Release frees each of them once.
    r.fill = r.outline = nullptr;
    SDL_LockSurface(surf);
    TextureCache::Entry e = raster::MakeTexture(surf->pixels, surf->w, surf->h, surf->pitch, false);
    SDL_UnlockSurface(surf);
    // The fill's coverage in the texture's own pixels, kept as a mask for flashes laid over the text.
    std::vector<uint8_t> fill(static_cast<size_t>(e.w) * e.h, 0);
    // With an outline of 2 pixels, the fill's pixel (0, 0) lands at (2, 2) of the mask. The bounds
    // keep writes inside the texture's size, and the border around the fill stays 0.
    for (int y = 0; y < fh && y + offset < e.h; ++y)
        for (int x = 0; x < fw && x + offset < e.w; ++x)
            fill[static_cast<size_t>(y + offset) * e.w + x + offset] = fillAlpha[static_cast<size_t>(y) * fw + x];
    e.fillMask = std::make_unique<TextureCache::Entry>(raster::MakeMask(fill.data(), e.w, e.h, e.w));
    r.spent.push_back(surf);
    return e;
}

void TextCache::Release(Rendered& r) {
    for (SDL_Surface* s : r.spent) SDL_FreeSurface(s);
    r.spent.clear();
}

const TextureCache::Entry* TextCache::Get(const std::string& text, int pixels, Color rgb, bool bold, Color outline) {
    // hasFont() comes last, so the search for a font starts only when there is something to draw.
    if (text.empty() || pixels < 2 || !hasFont()) return nullptr;
    Request q{text, pixels, rgb, outline, bold, 0};
    const std::string key = KeyOf(text, pixels, rgb, bold, outline, &q.outlinePx);
    if (const auto* e = textures_.Find(key)) return e;
    Rendered r;
    // Nothing is cached on failure, so the next call for this text renders it again.
    if (!Render(q, r)) return nullptr;
    TextureCache::Entry e = Finish(r);
    Release(r);
    return textures_.Insert(key, std::move(e));
}

size_t TextCache::Prepare(const std::vector<Request>& wanted) {
    if (wanted.empty() || !hasFont()) return 0;
    const size_t first = prepared_.size();
    // A copy, because KeyOf fills in `outlinePx` for Render.
    for (Request q : wanted) {
        if (q.text.empty() || q.pixels < 2) continue;
        std::string key = KeyOf(q.text, q.pixels, q.rgb, q.bold, q.outline, &q.outlinePx);
        if (textures_.Find(key) ||
            std::any_of(prepared_.begin() + first, prepared_.end(), [&](const auto& j) { return j->key == key; }))
            continue;
        auto j = std::make_unique<Job>();
        j->key = std::move(key);
        if (!Render(q, j->r)) continue;
        prepared_.push_back(std::move(j));
    }
    // Counts all waiting jobs, including those from before this call, so valid indices for
    // FinishPrepared run from 0 to this number minus 1.
    return prepared_.size();
}

void TextCache::FinishPrepared(size_t i) {
    // Each call works on its own job, so different indices share no job data. Finish clears the
    // surface pointers, which is why a second call for the same `i` would have no fill to read.
    Job& job = *prepared_[i];
    job.made = Finish(job.r);
}

void TextCache::KeepPrepared() {
    for (auto& j : prepared_) {
        Release(j->r);
        // `made` is empty for a job that FinishPrepared never reached, and such a text is not
        // cached.
        if (j->made) textures_.Insert(j->key, std::move(*j->made));
    }
    prepared_.clear();
}

// The mask belongs to `e`, so the pointer lasts no longer than that entry.
const TextureCache::Entry* TextCache::FillMask(const TextureCache::Entry& e) { return e.fillMask.get(); }

}  // namespace pv
