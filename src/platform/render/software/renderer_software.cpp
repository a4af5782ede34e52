// The software renderer: SDL2's software renderer drawing into an ARGB8888
// surface of the screen's size. The window device presents that surface; the
// headless device only reads it. Shapes and text are cached as textures.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
    Image ReadPixels() const override;
    FrameView frame() const override {
        if (!surface_) return {};
        return {surface_->pixels, surface_->w, surface_->h, surface_->pitch};
    }

private:
    bool Resize(int w, int h);
    void Destroy();
    void Collect(const std::vector<SceneObject*>& siblings, Context ctx);
    void DrawSprite(const Sprite& s, float cx, float cy, float w, float h, float angle, const Context& ctx);
    void DrawText(const TextLabel& t, float cx, float cy, float unitPx, float angle, const Context& ctx);
    void DrawParticles(const ParticleEmitter& p, const Context& ctx);
    const TextureCache::Entry* ShapeTexture(const Sprite& s, int w, int h, bool mask);
    const TextureCache::Entry* PictureTexture(const std::shared_ptr<const Image>& img);
    const TextureCache::Entry* DotTexture(int diameter);
    SDL_Texture* Upload(const uint32_t* px, int w, int h);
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

const TextureCache::Entry* SoftwareRenderer::ShapeTexture(const Sprite& s, int w, int h, bool mask) {
    std::string key = shapes::KeyOf(s, w, h, mask);
    if (const auto* e = shapes_.Find(key)) return e;
    shapes::Rasterize(s, w, h, mask, scratch_);
    SDL_Texture* tex = Upload(scratch_.data(), w, h);
    return tex ? shapes_.Insert(key, {tex, w, h, nullptr}) : nullptr;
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
    return shapes_.Insert(key, {tex, img->width, img->height, img});
}

const TextureCache::Entry* SoftwareRenderer::DotTexture(int diameter) {
    std::string key = "dot " + std::to_string(diameter);
    if (const auto* e = shapes_.Find(key)) return e;
    shapes::RasterizeSoftDot(diameter, scratch_);
    SDL_Texture* tex = Upload(scratch_.data(), diameter, diameter);
    return tex ? shapes_.Insert(key, {tex, diameter, diameter, nullptr}) : nullptr;
}

namespace {
void Tint(SDL_Texture* t, Color c) {
    SDL_SetTextureColorMod(t, ToByte(c.r), ToByte(c.g), ToByte(c.b));
    SDL_SetTextureAlphaMod(t, ToByte(c.a));
}
void Copy(SDL_Renderer* r, SDL_Texture* t, const SDL_FRect& dst, float angle) {
    if (std::abs(angle) < 0.01f || std::abs(angle + 360.0f) < 0.01f)
        SDL_RenderCopyF(r, t, nullptr, &dst);
    else
        SDL_RenderCopyExF(r, t, nullptr, &dst, angle, nullptr, SDL_FLIP_NONE);
}
}  // namespace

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
        if (const auto* e = PictureTexture(s.picture)) {
            Tint(e->texture, c);
            Copy(sdl_, e->texture, dst, angle);
        }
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
        Tint(e->texture, c);
        Copy(sdl_, e->texture, dst, angle);
        return;
    }
    // Baked colours: darken by colour modulation, flash with a tinted coverage mask on top.
    Tint(e->texture, {ctx.dim, ctx.dim, ctx.dim, 1});
    Copy(sdl_, e->texture, dst, angle);
    if (ctx.flash.a > 0)
        if (const auto* m = ShapeTexture(s, iw, ih, true)) {
            Tint(m->texture, {ctx.flash.r, ctx.flash.g, ctx.flash.b, ctx.flash.a * s.color.a});
            Copy(sdl_, m->texture, dst, angle);
        }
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
    SDL_SetTextureAlphaMod(e->texture, ToByte(c.a));
    Copy(sdl_, e->texture, dst, angle);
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
        Tint(e->texture, c);
        SDL_FRect dst{x - d * 0.5f, y - d * 0.5f, static_cast<float>(d), static_cast<float>(d)};
        SDL_RenderCopyF(sdl_, e->texture, nullptr, &dst);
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

std::unique_ptr<Renderer> MakeSoftwareRenderer() { return std::make_unique<SoftwareRenderer>(); }

}  // namespace pv
