// The software renderer: SDL2's software renderer drawing into an ARGB8888
// surface of the screen's size. The window device presents that surface; the
// headless device only reads it. Shapes and text are cached as textures.
#include <SDL.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/render/render.h"
#include "platform/render/shapes/shapes.h"
#include "platform/render/software/texture_cache.h"
#include "platform/render/text/text.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {

Uint8 ToByte(float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
Color Lerp(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

/// What the tree above an object does to its drawing: animator tweens and a held button.
struct Context {
    float scale = 1.0f;
    Color flash{1, 1, 1, 0};  ///< blended towards flash.rgb by flash.a
    float dim = 1.0f;         ///< colour multiplier
};

/// One thing to draw, in order.
struct Item {
    SceneObject* obj;
    Component* comp;
    int layer;
    Context ctx;
};

/// A pressed button shrinks and darkens a little, so a tap is seen.
constexpr float kPressedScale = 0.95f, kPressedDim = 0.85f;

class SoftwareRenderer final : public Renderer {
public:
    ~SoftwareRenderer() override { Destroy(); }

    void DrawFrame(Engine& engine) override;
    void DrawLayer(Engine& layer) override;
    Image ReadPixels() const override;
    FrameView frame() const override {
        if (!surface_) return {};
        return {surface_->pixels, surface_->w, surface_->h, surface_->pitch};
    }

private:
    bool Resize(int w, int h);
    void Destroy();
    void Collect(const std::vector<SceneObject*>& siblings, Context ctx);
    void DrawScreenItems();
    void DrawSprite(const Sprite& s, float cx, float cy, float w, float h, float angle, const Context& ctx);
    void DrawText(const TextLabel& t, float cx, float cy, float unitPx, float angle, const Context& ctx);
    void DrawParticles(const ParticleEmitter& p, const Context& ctx);
    const TextureCache::Entry* ShapeTexture(const Sprite& s, int w, int h, bool mask);
    const TextureCache::Entry* PictureTexture(const std::shared_ptr<const Image>& img);
    const TextureCache::Entry* DotTexture(int diameter);
    SDL_Texture* Upload(const uint32_t* px, int w, int h);
    /// Draws `e` scaled to `dst`, turned by `angle` degrees clockwise about its
    /// centre, tinted by `c` (colour and alpha modulation) and blended over.
    void Copy(const TextureCache::Entry& e, const SDL_FRect& dst, float angle, Color c);
    /// The rotated case of Copy: an inverse-mapped bilinear blit into surface_.
    void BlitRotated(const TextureCache::Entry& e, const SDL_FRect& dst, float angle, Color c);
    /// The unscaled, unturned case of Copy: `e`'s runs at pixel (x, y), straight into surface_.
    void BlitRuns(const TextureCache::Entry& e, int x, int y, Color c);
    /// World point to SDL pixel coordinates (y down).
    void ToPixels(Vec3 p, float& x, float& y) const;

    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    TextureCache shapes_{512, 96u << 20};
    TextCache text_;
    std::vector<uint32_t> scratch_;
    std::vector<Item> world_, screen_;
    // Per-frame view parameters.
    const Camera* camera_ = nullptr;
    float ppu_ = 1, uiScale_ = 1;
    int w_ = 0, h_ = 0;
};

void SoftwareRenderer::Destroy() {
    shapes_.Clear();
    text_.ClearTextures();
    if (sdl_) SDL_DestroyRenderer(sdl_);
    if (surface_) SDL_FreeSurface(surface_);
    sdl_ = nullptr;
    surface_ = nullptr;
}

bool SoftwareRenderer::Resize(int w, int h) {
    if (surface_ && surface_->w == w && surface_->h == h) return true;
    Destroy();  // textures belong to the old SDL renderer
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 1), std::max(h, 1), 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface_) sdl_ = SDL_CreateSoftwareRenderer(surface_);
    if (!sdl_) {
        std::fprintf(stderr, "pellavine: cannot create the software renderer: %s\n", SDL_GetError());
        Destroy();
        return false;
    }
    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
    return true;
}

void SoftwareRenderer::ToPixels(Vec3 p, float& x, float& y) const {
    Vec2 s = camera_ ? camera_->WorldToScreen(p) : Vec2{p.x * ppu_ + w_ * 0.5f, p.y * ppu_ + h_ * 0.5f};
    x = s.x;
    y = static_cast<float>(h_) - s.y;
}

void SoftwareRenderer::Collect(const std::vector<SceneObject*>& siblings, Context ctx) {
    for (SceneObject* o : ui::DrawOrder(siblings)) {
        if (!o->activeSelf() || o->removing()) continue;
        Context c = ctx;
        if (auto* a = o->Get<Animator>()) {
            c.scale *= a->scaleFactor();
            if (Color f = a->flash(); f.a > c.flash.a) c.flash = f;
        }
        if (auto* b = o->Get<Button>(); b && b->pressedVisual()) {
            c.scale *= kPressedScale;
            c.dim *= kPressedDim;
        }
        auto& out = o->space == Space::World ? world_ : screen_;
        size_t first = out.size();
        for (auto& comp : o->components()) {
            if (auto* s = dynamic_cast<Sprite*>(comp.get())) out.push_back({o, s, s->layer, c});
            else if (auto* t = dynamic_cast<TextLabel*>(comp.get())) out.push_back({o, t, t->layer, c});
            else if (auto* p = dynamic_cast<ParticleEmitter*>(comp.get())) out.push_back({o, p, p->layer, c});
        }
        // Screen elements draw in tree order; within one element, by layer.
        if (o->space == Space::Screen)
            std::stable_sort(out.begin() + static_cast<long>(first), out.end(),
                             [](const Item& a, const Item& b) { return a.layer < b.layer; });
        Collect(o->children(), c);
    }
}

void SoftwareRenderer::DrawFrame(Engine& engine) {
    w_ = engine.screen().width();
    h_ = engine.screen().height();
    if (!Resize(w_, h_)) return;
    camera_ = engine.mainCamera();
    ppu_ = camera_ ? camera_->pixelsPerUnit() : h_ / 10.0f;
    uiScale_ = ui::Scale(engine);

    Color bg = camera_ ? camera_->background : Color{0, 0, 0, 1};
    SDL_SetRenderDrawColor(sdl_, ToByte(bg.r), ToByte(bg.g), ToByte(bg.b), 255);
    SDL_RenderClear(sdl_);

    world_.clear();
    screen_.clear();
    Collect(engine.roots(), {});
    std::stable_sort(world_.begin(), world_.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; });

    for (const Item& it : world_) {
        float x, y;
        ToPixels(it.obj->position(), x, y);
        Vec3 sc = it.obj->scale();
        float angle = -EulerZ(it.obj->rotation());  // SDL turns clockwise
        if (auto* s = dynamic_cast<const Sprite*>(it.comp))
            DrawSprite(*s, x, y, s->size.x * sc.x * ppu_, s->size.y * sc.y * ppu_, angle, it.ctx);
        else if (auto* t = dynamic_cast<const TextLabel*>(it.comp))
            DrawText(*t, x, y, sc.y * ppu_, angle, it.ctx);
        else if (auto* p = dynamic_cast<const ParticleEmitter*>(it.comp))
            DrawParticles(*p, it.ctx);
    }
    DrawScreenItems();
    SDL_RenderPresent(sdl_);
}

void SoftwareRenderer::DrawScreenItems() {
    for (const Item& it : screen_) {
        Vec2 c = ui::CentreOf(*it.obj);
        float x = c.x, y = static_cast<float>(h_) - c.y;
        Vec3 sc = it.obj->scale();
        float angle = -EulerZ(it.obj->rotation());
        if (auto* s = dynamic_cast<const Sprite*>(it.comp))
            DrawSprite(*s, x, y, s->size.x * sc.x * uiScale_, s->size.y * sc.y * uiScale_, angle, it.ctx);
        else if (auto* t = dynamic_cast<const TextLabel*>(it.comp))
            DrawText(*t, x, y, sc.y * uiScale_, angle, it.ctx);
    }
}

void SoftwareRenderer::DrawLayer(Engine& layer) {
    if (!surface_ || layer.roots().empty()) return;
    if (layer.screen().width() != w_ || layer.screen().height() != h_) return;  // drawn over a frame of its size only
    uiScale_ = ui::Scale(layer);
    world_.clear();
    screen_.clear();
    Collect(layer.roots(), {});
    if (screen_.empty()) return;
    DrawScreenItems();
    SDL_RenderPresent(sdl_);
}

SDL_Texture* SoftwareRenderer::Upload(const uint32_t* px, int w, int h) {
    SDL_Texture* tex = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!tex) return nullptr;
    SDL_UpdateTexture(tex, nullptr, px, w * 4);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    return tex;
}

namespace {
/// `px` (w x h, `pitch` bytes a row, ARGB, or R, G, B, A bytes when
/// `rgbaBytes`) premultiplied, with a one-pixel transparent border.
std::vector<uint32_t> Padded(const void* px, int w, int h, int pitch, bool rgbaBytes) {
    std::vector<uint32_t> out(static_cast<size_t>(w + 2) * (h + 2), 0u);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const auto* q = static_cast<const uint8_t*>(px) + static_cast<size_t>(j) * pitch + static_cast<size_t>(i) * 4;
            uint32_t p, a, r, g, b;
            std::memcpy(&p, q, 4);
            if (rgbaBytes) {
                r = q[0], g = q[1], b = q[2], a = q[3];
            } else {
                a = p >> 24, r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
            }
            if (!a) continue;
            r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
            out[static_cast<size_t>(j + 1) * (w + 2) + i + 1] = a << 24 | r << 16 | g << 8 | b;
        }
    return out;
}

/// Fills in `e`'s runs and bounds from its padded pixels.
void IndexRuns(TextureCache::Entry& e) {
    // Shorter stretches of one texel value are not worth a run of their own.
    constexpr int kMinUniform = 8, kMaxLen = 0xffff;
    const int pw = e.w + 2;
    e.runs.clear();
    e.rowStart.assign(1, 0);
    e.x0 = pw, e.y0 = e.h + 2, e.x1 = 0, e.y1 = 0;
    for (int j = 0; j < e.h; ++j) {
        const uint32_t* row = e.pixels.data() + static_cast<size_t>(j + 1) * pw + 1;
        bool mixedOpen = false;  // the last run is mixed and ends at i
        for (int i = 0; i < e.w;) {
            const uint32_t p = row[i];
            int k = i + 1;
            while (k < e.w && row[k] == p && k - i < kMaxLen) ++k;
            if (p) {
                e.x0 = std::min(e.x0, i + 1), e.x1 = std::max(e.x1, k + 1);
                e.y0 = std::min(e.y0, j + 1), e.y1 = j + 2;
                if (k - i >= kMinUniform) {
                    e.runs.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(k - i), p});
                    mixedOpen = false;
                } else if (mixedOpen && e.runs.back().len + (k - i) <= kMaxLen) {
                    e.runs.back().len = static_cast<uint16_t>(e.runs.back().len + (k - i));
                } else {
                    e.runs.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(k - i), 0});
                    mixedOpen = true;
                }
            } else {
                mixedOpen = false;
            }
            i = k;
        }
        e.rowStart.push_back(static_cast<uint32_t>(e.runs.size()));
    }
    if (e.x1 == 0) e.x0 = e.y0 = 0;  // nothing visible
}

/// Fills in `e.flat` from its padded pixels (a two-pass chessboard distance transform).
void MapFlats(TextureCache::Entry& e) {
    const int pw = e.w + 2, ph = e.h + 2;
    const uint32_t* px = e.pixels.data();
    e.flat.assign(static_cast<size_t>(pw) * ph, 0);
    uint8_t* f = e.flat.data();
    auto at = [pw](int x, int y) { return static_cast<size_t>(y) * pw + x; };
    for (int y = 0; y + 1 < ph; ++y)
        for (int x = 0; x + 1 < pw; ++x) {
            const uint32_t p = px[at(x, y)];
            if (px[at(x + 1, y)] != p || px[at(x, y + 1)] != p || px[at(x + 1, y + 1)] != p) continue;
            // Blocks beyond the image count as not flat.
            int d = std::min({x + 1, y + 1, pw - 1 - x, ph - 1 - y, 255});
            if (x > 0) d = std::min(d, f[at(x - 1, y)] + 1);
            if (y > 0) {
                d = std::min(d, f[at(x, y - 1)] + 1);
                if (x > 0) d = std::min(d, f[at(x - 1, y - 1)] + 1);
                d = std::min(d, f[at(x + 1, y - 1)] + 1);
            }
            f[at(x, y)] = static_cast<uint8_t>(d);
        }
    for (int y = ph - 2; y >= 0; --y)
        for (int x = pw - 2; x >= 0; --x) {
            int d = f[at(x, y)];
            if (!d) continue;
            d = std::min(d, f[at(x + 1, y)] + 1);
            d = std::min(d, f[at(x, y + 1)] + 1);
            d = std::min(d, f[at(x + 1, y + 1)] + 1);
            if (x > 0) d = std::min(d, f[at(x - 1, y + 1)] + 1);
            f[at(x, y)] = static_cast<uint8_t>(d);
        }
}

TextureCache::Entry MakeEntry(SDL_Texture* tex, int w, int h, std::shared_ptr<const void> keep, const void* px,
                              int pitch, bool rgbaBytes) {
    TextureCache::Entry e{tex, w, h, std::move(keep), Padded(px, w, h, pitch, rgbaBytes)};
    IndexRuns(e);
    MapFlats(e);
    if (std::all_of(e.pixels.begin(), e.pixels.end(), [](uint32_t p) { return p == (p >> 24) * 0x01010101u; })) {
        e.coverage.resize(e.pixels.size());
        std::transform(e.pixels.begin(), e.pixels.end(), e.coverage.begin(),
                       [](uint32_t p) { return static_cast<uint8_t>(p >> 24); });
    }
    return e;
}

/// A tint as premultiplied factors out of 256: colour by colour and alpha, alpha by alpha.
struct Factors {
    uint32_t ma, ka, kr, kg, kb;
    bool plain;  ///< no change at all
    explicit Factors(Color c) {
        auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        ma = byte(c.a);
        ka = (ma * 256 + 127) / 255;
        kr = (byte(c.r) * ma * 256 + 32512) / 65025, kg = (byte(c.g) * ma * 256 + 32512) / 65025,
        kb = (byte(c.b) * ma * 256 + 32512) / 65025;
        plain = ka == 256 && kr == 256 && kg == 256 && kb == 256;
    }
    /// Premultiplied texel `p` tinted.
    uint32_t operator()(uint32_t p) const {
        if (plain) return p;
        uint32_t a = p >> 24, r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
        a = (a * ka) >> 8, r = (r * kr) >> 8, g = (g * kg) >> 8, b = (b * kb) >> 8;
        return a << 24 | r << 16 | g << 8 | b;
    }
};

/// Both 8-bit lanes of a 0x00ff00ff-masked word times f / 255, rounded.
inline uint32_t ScaleLanes(uint32_t lanes, uint32_t f) {
    const uint32_t t = lanes * f + 0x00800080u;
    return ((t + (t >> 8 & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

/// Premultiplied source over: d = s + d (1 - a). An opaque destination stays opaque.
inline void Over(uint32_t& d, uint32_t s) {
    const uint32_t inv = 255 - (s >> 24);
    d = (ScaleLanes(d >> 8 & 0x00ff00ffu, inv) + (s >> 8 & 0x00ff00ffu)) << 8 |
        (ScaleLanes(d & 0x00ff00ffu, inv) + (s & 0x00ff00ffu));
}
}  // namespace

const TextureCache::Entry* SoftwareRenderer::ShapeTexture(const Sprite& s, int w, int h, bool mask) {
    std::string key = shapes::KeyOf(s, w, h, mask);
    if (const auto* e = shapes_.Find(key)) return e;
    shapes::Rasterize(s, w, h, mask, scratch_);
    SDL_Texture* tex = Upload(scratch_.data(), w, h);
    return tex ? shapes_.Insert(key, MakeEntry(tex, w, h, nullptr, scratch_.data(), w * 4, false)) : nullptr;
}

const TextureCache::Entry* SoftwareRenderer::PictureTexture(const std::shared_ptr<const Image>& img) {
    char key[48];
    std::snprintf(key, sizeof key, "picture %p", static_cast<const void*>(img.get()));
    if (const auto* e = shapes_.Find(key)) return e;
    // Image bytes are R, G, B, A in memory.
    SDL_Texture* tex = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, img->width, img->height);
    if (!tex) return nullptr;
    SDL_UpdateTexture(tex, nullptr, img->rgba.data(), img->width * 4);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
    // The cache keeps the picture alive so that its address is not reused under the same key.
    return shapes_.Insert(key, MakeEntry(tex, img->width, img->height, img, img->rgba.data(), img->width * 4, true));
}

const TextureCache::Entry* SoftwareRenderer::DotTexture(int diameter) {
    std::string key = "dot " + std::to_string(diameter);
    if (const auto* e = shapes_.Find(key)) return e;
    shapes::RasterizeSoftDot(diameter, scratch_);
    SDL_Texture* tex = Upload(scratch_.data(), diameter, diameter);
    return tex ? shapes_.Insert(key, MakeEntry(tex, diameter, diameter, nullptr, scratch_.data(), diameter * 4, false))
               : nullptr;
}

namespace {
void Tint(SDL_Texture* t, Color c) {
    SDL_SetTextureColorMod(t, ToByte(c.r), ToByte(c.g), ToByte(c.b));
    SDL_SetTextureAlphaMod(t, ToByte(c.a));
}
bool Unturned(float angle) { return std::abs(angle) < 0.01f || std::abs(angle + 360.0f) < 0.01f; }
void Copy(SDL_Renderer* r, SDL_Texture* t, const SDL_FRect& dst, float angle) {
    if (Unturned(angle))
        SDL_RenderCopyF(r, t, nullptr, &dst);
    else
        SDL_RenderCopyExF(r, t, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
}
/// a + (b - a) * w / 256 on the two 8-bit lanes of 0x00ff00ff-masked words.
inline uint32_t LerpLanes(uint32_t a, uint32_t b, uint32_t w) {
    return ((a * (256 - w) + b * w) >> 8) & 0x00ff00ffu;
}
/// Over() of one colour `s` across `n` pixels (the same arithmetic, byte by byte).
void OverRun(uint32_t* d, int n, uint32_t s) {
    const uint32_t inv = 255 - (s >> 24);
    int i = 0;
#ifdef __SSE2__
    // Four pixels at a time: bytes widened to 16-bit lanes, times inv / 255 rounded.
    const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<short>(inv)),
                  half = _mm_set1_epi16(128), src = _mm_set1_epi32(static_cast<int>(s));
    auto scale = [&](__m128i v) {
        v = _mm_add_epi16(_mm_mullo_epi16(v, k), half);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i lo = scale(_mm_unpacklo_epi8(v, zero)), hi = scale(_mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), src));
    }
#endif
    uint8_t sc[4];
    std::memcpy(sc, &s, 4);
    auto* b = reinterpret_cast<uint8_t*>(d);
    for (; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const uint32_t t = b[i * 4 + c] * inv + 128;
            b[i * 4 + c] = static_cast<uint8_t>(sc[c] + ((t + (t >> 8)) >> 8));
        }
}
}  // namespace

void SoftwareRenderer::Copy(const TextureCache::Entry& e, const SDL_FRect& dst, float angle, Color c) {
    if (!e.pixels.empty()) {
        if (!Unturned(angle)) {
            BlitRotated(e, dst, angle, c);
            return;
        }
        // SDL truncates the destination to whole pixels and copies unscaled when the sizes match.
        if (static_cast<int>(dst.w) == e.w && static_cast<int>(dst.h) == e.h) {
            BlitRuns(e, static_cast<int>(dst.x), static_cast<int>(dst.y), c);
            return;
        }
    }
    Tint(e.texture, c);
    pv::Copy(sdl_, e.texture, dst, angle);
}

void SoftwareRenderer::BlitRuns(const TextureCache::Entry& e, int x, int y, Color c) {
    const Factors k(c);
    if (!k.ma || e.runs.empty()) return;
    const int j0 = std::max(0, -y), j1 = std::min(e.h, h_ - y);
    if (j0 >= j1 || x >= w_ || x + e.w <= 0) return;
    SDL_RenderFlush(sdl_);  // what SDL has queued goes first
    if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) return;
    const int pw = e.w + 2;
    for (int j = j0; j < j1; ++j) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface_->pixels) +
                                                static_cast<size_t>(y + j) * surface_->pitch);
        const uint32_t* src = e.pixels.data() + static_cast<size_t>(j + 1) * pw + 1;
        for (uint32_t r = e.rowStart[j]; r < e.rowStart[j + 1]; ++r) {
            const auto& run = e.runs[r];
            const int i0 = std::max<int>(run.x, -x), i1 = std::min<int>(run.x + run.len, w_ - x);
            if (i0 >= i1) continue;
            uint32_t* d = row + x + i0;
            if (run.colour) {
                const uint32_t p = k(run.colour);
                if (p >> 24 == 0xff) {
                    std::fill(d, d + (i1 - i0), p);
                } else if (p >> 24) {
                    OverRun(d, i1 - i0, p);
                }
                continue;
            }
            for (int i = i0; i < i1; ++i, ++d) {
                const uint32_t p = k(src[i]);
                if (p >> 24 == 0xff) *d = p;
                else if (p >> 24) Over(*d, p);
            }
        }
    }
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
}

void SoftwareRenderer::BlitRotated(const TextureCache::Entry& e, const SDL_FRect& dst, float angle, Color c) {
    if (dst.w <= 0 || dst.h <= 0) return;
    if (!ToByte(c.a) || e.x1 <= e.x0) return;
    SDL_RenderFlush(sdl_);  // what SDL has queued goes first
    if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) return;

    const Factors k(c);

    const double rad = angle * 3.14159265358979323846 / 180.0;
    const double cs = std::cos(rad), sn = std::sin(rad);
    const double cx = dst.x + dst.w * 0.5, cy = dst.y + dst.h * 0.5;
    const double hw = dst.w * 0.5, hh = dst.h * 0.5;
    // Texels per destination pixel; texel space is offset by the border, so
    // texel i's centre sits at i + 1.5 and the border spans the rim.
    const double sx = e.w / dst.w, sy = e.h / dst.h;
    // Destination (x, y) to texel space: turn back by `angle`, then scale.
    //   u = ((x - cx) cs + (y - cy) sn + hw) sx + 0.5,  v = (-(x - cx) sn + (y - cy) cs + hh) sy + 0.5
    // (the bilinear sample at u, v blends texels floor(u - 0.5) .. +1 of the padded image).
    const double dux = cs * sx, dvx = -sn * sy;
    const double ext = std::abs(hw * cs) + std::abs(hh * sn) + 1.0, eyt = std::abs(hw * sn) + std::abs(hh * cs) + 1.0;
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - eyt))), y1 = std::min(h_, static_cast<int>(std::ceil(cy + eyt)));
    const int x0b = std::max(0, static_cast<int>(std::floor(cx - ext))), x1b = std::min(w_, static_cast<int>(std::ceil(cx + ext)));
    const int pw = e.w + 2;
    // Valid sample positions: u - 0.5 in [0, e.w + 1) so both texels are in the padded image;
    // only those touching a visible texel matter.
    const double umin = std::max(0, e.x0 - 1), vmin = std::max(0, e.y0 - 1);
    const double umax = std::min(e.w + 1, e.x1), vmax = std::min(e.h + 1, e.y1);
    const uint32_t* src = e.pixels.data();
    const uint8_t* cover = e.coverage.empty() ? nullptr : e.coverage.data();
    const uint8_t* flat = e.flat.data();
    uint32_t tinted[256];  // the tint of each coverage level
    if (cover)
        for (uint32_t a = 0; a < 256; ++a) tinted[a] = k(a * 0x01010101u);
    constexpr double kOne = 65536.0;
    const int64_t ufMax = static_cast<int64_t>(e.w + 1) * 65536 - 1, vfMax = static_cast<int64_t>(e.h + 1) * 65536 - 1;

    for (int y = y0; y < y1; ++y) {
        const double py = y + 0.5 - cy;
        const double px0 = x0b + 0.5 - cx;
        // u - 0.5 and v - 0.5 at the row's first pixel (x0b).
        const double ua = (px0 * cs + py * sn + hw) * sx, va = (-px0 * sn + py * cs + hh) * sy;
        // Columns (offsets from x0b) where 0 <= ua + k dux < umax and likewise for v.
        double lo = 0, hi = x1b - x0b;
        auto clip = [&](double a, double d, double min, double max) {
            if (std::abs(d) < 1e-12) {
                if (a < min || a >= max) hi = lo - 1;
                return;
            }
            double t0 = (min - a) / d, t1 = (max - a) / d;
            if (t0 > t1) std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        };
        clip(ua, dux, umin, umax);
        clip(va, dvx, vmin, vmax);
        int k0 = static_cast<int>(std::ceil(lo)), k1 = static_cast<int>(std::ceil(hi));  // [k0, k1)
        k1 = std::min(k1, x1b - x0b);
        if (k0 >= k1) continue;
        int64_t uf = std::llround((ua + k0 * dux) * kOne), vf = std::llround((va + k0 * dvx) * kOne);
        const int64_t duf = std::llround(dux * kOne), dvf = std::llround(dvx * kOne);
        const int64_t step = std::max(std::abs(duf), std::abs(dvf));
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface_->pixels) + static_cast<size_t>(y) * surface_->pitch);
        // `sample(texel offset, wx, wy)`: the tinted premultiplied colour there.
        auto walk = [&](auto sample) {
            for (int i = k0; i < k1;) {
                const int64_t ucl = std::clamp<int64_t>(uf, 0, ufMax), vcl = std::clamp<int64_t>(vf, 0, vfMax);
                const size_t at = static_cast<size_t>(vcl >> 16) * pw + static_cast<size_t>(ucl >> 16);
                const uint32_t p = sample(at, static_cast<uint32_t>(ucl >> 8) & 0xff, static_cast<uint32_t>(vcl >> 8) & 0xff);
                // Inside a flat area the next samples that stay within it get the same colour:
                // j steps move the block by at most (j * step >> 16) + 1 texels.
                int n = 1;
                if (const int fd = flat[at]; fd >= 2)
                    n += static_cast<int>(std::min<int64_t>(k1 - i - 1, step ? (static_cast<int64_t>(fd - 2) << 16) / step : k1));
                uint32_t* d = row + x0b + i;
                if (p >> 24 == 0xff) std::fill(d, d + n, p);
                else if (p >> 24) OverRun(d, n, p);
                i += n, uf += n * duf, vf += n * dvf;
            }
        };
        if (!cover) {
            walk([&](size_t at, uint32_t wx, uint32_t wy) -> uint32_t {
                const uint32_t* t = src + at;
                const uint32_t p00 = t[0], p01 = t[1], p10 = t[pw], p11 = t[pw + 1];
                if (p00 == p01 && p10 == p11 && p00 == p10) return p00 ? k(p00) : 0;  // flat: no blend of texels
                uint32_t rb = LerpLanes(LerpLanes(p00 & 0x00ff00ffu, p01 & 0x00ff00ffu, wx),
                                        LerpLanes(p10 & 0x00ff00ffu, p11 & 0x00ff00ffu, wx), wy);
                uint32_t ag = LerpLanes(LerpLanes(p00 >> 8 & 0x00ff00ffu, p01 >> 8 & 0x00ff00ffu, wx),
                                        LerpLanes(p10 >> 8 & 0x00ff00ffu, p11 >> 8 & 0x00ff00ffu, wx), wy);
                return k(ag << 8 | rb);
            });
        } else {
            // The same blend on one channel: white texels have r = g = b = a.
            walk([&](size_t at, uint32_t wx, uint32_t wy) -> uint32_t {
                const uint8_t* t = cover + at;
                const uint32_t a00 = t[0], a01 = t[1], a10 = t[pw], a11 = t[pw + 1];
                if (a00 == a01 && a10 == a11 && a00 == a10) return tinted[a00];
                const uint32_t top = (a00 * (256 - wx) + a01 * wx) >> 8, bottom = (a10 * (256 - wx) + a11 * wx) >> 8;
                return tinted[(top * (256 - wy) + bottom * wy) >> 8];
            });
        }
    }
    if (SDL_MUSTLOCK(surface_)) SDL_UnlockSurface(surface_);
}

void SoftwareRenderer::DrawSprite(const Sprite& s, float cx, float cy, float w, float h, float angle,
                                  const Context& ctx) {
    int iw = static_cast<int>(std::lround(std::abs(w))), ih = static_cast<int>(std::lround(std::abs(h)));
    if (iw < 1 || ih < 1 || s.color.a <= 0) return;
    // Textures are made at the sprite's own size; tweens scale the copy.
    float dw = iw * ctx.scale, dh = ih * ctx.scale;
    SDL_FRect dst{cx - dw * 0.5f, cy - dh * 0.5f, dw, dh};
    Color c = Lerp(s.color, ctx.flash, ctx.flash.a);
    c = {c.r * ctx.dim, c.g * ctx.dim, c.b * ctx.dim, c.a};

    if (s.shape == Sprite::Shape::Picture) {
        if (!s.picture || s.picture->empty()) return;
        if (const auto* e = PictureTexture(s.picture)) Copy(*e, dst, angle, c);
        return;
    }
    // Round shapes look the same at any turn: skip the costly rotated copy.
    bool round = (s.shape == Sprite::Shape::Circle || s.shape == Sprite::Shape::Ring) && iw == ih && s.shade.a <= 0;
    if (round) angle = 0;
    bool mask = shapes::Tintable(s);
    if (mask && s.shape == Sprite::Shape::Rect && std::abs(angle) < 0.01f) {
        SDL_SetRenderDrawColor(sdl_, ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a));
        SDL_RenderFillRectF(sdl_, &dst);
        return;
    }
    const auto* e = ShapeTexture(s, iw, ih, mask);
    if (!e) return;
    if (mask) {
        Copy(*e, dst, angle, c);
        return;
    }
    // Baked colours: darken by colour modulation, flash with a tinted coverage mask on top.
    Copy(*e, dst, angle, {ctx.dim, ctx.dim, ctx.dim, 1});
    if (ctx.flash.a > 0)
        if (const auto* m = ShapeTexture(s, iw, ih, true))
            Copy(*m, dst, angle, {ctx.flash.r, ctx.flash.g, ctx.flash.b, ctx.flash.a * s.color.a});
}

void SoftwareRenderer::DrawText(const TextLabel& t, float cx, float cy, float unitPx, float angle,
                                const Context& ctx) {
    int px = static_cast<int>(std::lround(t.size * unitPx));
    if (t.text.empty() || t.color.a <= 0) return;
    Color c = Lerp(t.color, ctx.flash, ctx.flash.a);
    c = {c.r * ctx.dim, c.g * ctx.dim, c.b * ctx.dim, c.a};
    const auto* e = text_.Get(sdl_, t.text, px, c, t.bold, t.outline);
    if (!e) return;
    float dw = e->w * ctx.scale, dh = e->h * ctx.scale;
    float x = t.align == TextLabel::Align::Center ? cx - dw * 0.5f : t.align == TextLabel::Align::Left ? cx : cx - dw;
    SDL_FRect dst{x, cy - dh * 0.5f, dw, dh};
    Copy(*e, dst, angle, {1, 1, 1, c.a});
}

void SoftwareRenderer::DrawParticles(const ParticleEmitter& pe, const Context& ctx) {
    for (const auto& p : pe.particles()) {
        float u = p.life > 0 ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1.0f;
        int d = static_cast<int>(std::lround(p.size * (1.0f - 0.4f * u) * ppu_ * ctx.scale));
        if (d < 1) continue;
        const auto* e = DotTexture(d);
        if (!e) return;
        float x, y;
        ToPixels({p.pos.x, p.pos.y, 0}, x, y);
        Color c = Lerp(pe.color, ctx.flash, ctx.flash.a);
        c.a *= 1.0f - u;
        SDL_FRect dst{x - d * 0.5f, y - d * 0.5f, static_cast<float>(d), static_cast<float>(d)};
        Copy(*e, dst, 0, c);
    }
}

Image SoftwareRenderer::ReadPixels() const {
    Image img;
    if (!surface_) return img;
    img.width = surface_->w;
    img.height = surface_->h;
    img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
    SDL_ConvertPixels(img.width, img.height, surface_->format->format, surface_->pixels, surface_->pitch,
                      SDL_PIXELFORMAT_RGBA32, img.rgba.data(), img.width * 4);
    return img;
}

}  // namespace

TextureCache::Entry IndexedEntry(SDL_Texture* tex, int w, int h, std::shared_ptr<const void> keep, const void* px,
                                 int pitch, bool rgbaBytes) {
    return MakeEntry(tex, w, h, std::move(keep), px, pitch, rgbaBytes);
}

std::unique_ptr<Renderer> MakeSoftwareRenderer() { return std::make_unique<SoftwareRenderer>(); }

}  // namespace pv
