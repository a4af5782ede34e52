// The software renderer: our own rasteriser on 32-bit pixels, drawing into
// its own surface of the screen's size (headless) or into a device's target
// (a window's pixels, at the window's size). Each frame the scene becomes a
// list of draw commands; only the parts of the picture whose commands
// changed since the last frame are drawn again, and what an opaque command
// hides is not drawn at all. The commands draw over transparency into a
// picture kept beside the target, which is then composed onto the background:
// a new background colour is one pass over that picture, not a redraw.
// Shapes and text are cached as textures, and a turned copy that stays as it
// is (the wheel at rest) is kept as drawn.
#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/render/render.h"
#include "platform/render/shapes/shapes.h"
#include "platform/render/software/pool.h"
#include "platform/render/software/raster.h"
#include "platform/render/software/texture_cache.h"
#include "platform/render/text/text.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

Fit FitScreen(int screenW, int screenH, int targetW, int targetH) {
    Fit f;
    if (screenW <= 0 || screenH <= 0 || targetW <= 0 || targetH <= 0) return f;
    if (screenW == targetW && screenH == targetH) return {1.0f, 0, 0, targetW, targetH};
    f.scale = std::min(float(targetW) / float(screenW), float(targetH) / float(screenH));
    f.w = std::clamp(static_cast<int>(std::lround(screenW * f.scale)), 1, targetW);
    f.h = std::clamp(static_cast<int>(std::lround(screenH * f.scale)), 1, targetH);
    f.x = (targetW - f.w) / 2;
    f.y = (targetH - f.h) / 2;
    return f;
}

namespace {

using raster::IRect;
using raster::Target;
using raster::Texture;

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
Color Lerp(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}
bool Unturned(float angle) { return std::abs(angle) < 0.01f || std::abs(angle + 360.0f) < 0.01f; }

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
    SceneObject* group = nullptr;  ///< the DrawAsOne object whose picture holds this sprite
};

/// The turn an object is drawn with: clockwise on the screen, in degrees, to
/// the nearest 1/16 degree. Drawn so, no edge is off by as much as an eighth
/// of a pixel (at 236 pixels from the centre), and a turn that settles ever
/// more slowly stops costing frames once it moves less than a step: the last
/// fifth of a settling wheel's frames.
float DrawnAngle(const Quat& q) {
    const float a = -EulerZ(q);
    return std::round(a * 16.0f) / 16.0f;
}

/// A pressed button shrinks and darkens a little, so a tap is seen.
constexpr float kPressedScale = 0.95f, kPressedDim = 0.85f;

/// One draw, taken from the scene in screen pixels (y down): everything it
/// needs, so that a frame can be drawn again (at another size) later.
/// A sprite of a group, in the group's own frame (pixels, y down, unturned).
struct Member {
    shapes::Desc desc;
    float bw = 0, bh = 0;  ///< size
    float x = 0, y = 0;    ///< centre, from the group's origin
    float angle = 0;       ///< degrees clockwise, from the group's
    Color color;           ///< tint
};

struct Cmd {
    enum class Kind : uint8_t { Shape, Picture, Text, Dot, Group };
    Kind kind = Kind::Shape;
    const void* id = nullptr;              ///< the component, to match commands across frames
    uint32_t sub = 0;                      ///< which of the component's draws (particles)
    float cx = 0, cy = 0;                  ///< centre; text: the aligned edge or centre in x
    float bw = 0, bh = 0;                  ///< size before the tween's scale (a dot's diameter in bw)
    float scale = 1;                       ///< the tween's scale
    float angle = 0;                       ///< degrees, clockwise
    Color color;                           ///< tint; text: its colour
    Color flash{1, 1, 1, 0};               ///< laid over baked shapes and text
    float dim = 1;                         ///< baked shapes: colour multiplier
    shapes::Desc desc;                     ///< Shape
    std::shared_ptr<const Image> picture;  ///< Picture
    std::string text;                      ///< Text
    float textSize = 0;                    ///< Text: line height in screen pixels
    Color outline{0, 0, 0, 0};             ///< Text
    bool bold = true;                      ///< Text
    TextLabel::Align align = TextLabel::Align::Center;
    std::vector<Member> members;  ///< Group: its sprites in order, drawn about (cx, cy) turned by `angle`
};

/// A command placed on the target: its pixel geometry and what hides it.
struct Placed {
    IRect box;     ///< pixels it may touch
    IRect opaque;  ///< pixels it covers opaquely (empty when none)
    uint64_t sig;  ///< everything that decides its pixels
    const void* id;
    uint32_t sub;
    bool fill;        ///< a plain rectangle of one colour, all of `box`
    uint8_t rgba[4];  ///< its colour
};

/// A large buffer straight from the kernel, its pages made at once: a frame
/// of 1080 x 1920 costs a few milliseconds less than a zeroed vector's page by page.
template <class T>
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { Release(); }
    /// At least `n` elements (their contents unspecified when it changed);
    /// one far larger than needed is given back (the start-up scene's full-size frame).
    /// Without `populate`, pages are made as they are first written.
    T* Reserve(size_t n, bool populate = true) {
        if (n > cap_ || n < cap_ / 2) {
            Release();
            const size_t bytes = std::max<size_t>(n * sizeof(T), 4096);
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
            if (p == MAP_FAILED) {
                std::fprintf(stderr, "pellavine: out of memory for a frame of %zu bytes\n", bytes);
                std::abort();
            }
            data_ = static_cast<T*>(p), cap_ = bytes / sizeof(T);
        }
        return data_;
    }
    T* data() const { return data_; }

private:
    void Release() {
        if (data_) munmap(data_, cap_ * sizeof(T));
        data_ = nullptr, cap_ = 0;
    }
    T* data_ = nullptr;
    size_t cap_ = 0;
};

/// FNV-1a over bytes.
struct Hasher {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T>
    void Add(const T& v) {
        Bytes(&v, sizeof v);
    }
    void Add(const std::string& s) { Bytes(s.data(), s.size()), Add(s.size()); }
};

/// `a` minus `b`: up to four rectangles appended to `out`.
void Subtract(const IRect& a, const IRect& b, std::vector<IRect>& out) {
    const IRect i = raster::Intersect(a, b);
    if (i.empty()) {
        out.push_back(a);
        return;
    }
    if (a.y0 < i.y0) out.push_back({a.x0, a.y0, a.x1, i.y0});
    if (i.y1 < a.y1) out.push_back({a.x0, i.y1, a.x1, a.y1});
    if (a.x0 < i.x0) out.push_back({a.x0, i.y0, i.x0, i.y1});
    if (i.x1 < a.x1) out.push_back({i.x1, i.y0, a.x1, i.y1});
}

class SoftwareRenderer final : public Renderer {
public:
    void DrawFrame(Engine& engine) override;
    void DrawLayer(Engine& layer) override;
    Image ReadPixels() const override;
    FrameView frame() const override {
        if (!target_.px) return {};
        return {target_.px, target_.w, target_.h, target_.stride * 4, scene_.screenW, scene_.screenH};
    }
    void SetTarget(const DrawTarget& t) override {
        lent_ = t.pixels ? std::optional<DrawTarget>(t) : std::nullopt;
        full_ = true;
    }
    std::vector<FrameRect> changed() const override { return changed_; }
    void Invalidate() override { full_ = true; }

private:
    /// Everything one frame draws.
    struct Scene {
        std::vector<Cmd> cmds;
        uint32_t background = 0;
        int screenW = 0, screenH = 0;
    };

    void Collect(const std::vector<SceneObject*>& siblings, Context ctx, SceneObject* group = nullptr);
    /// The commands of `engine`'s frame into `out`; of its on-screen elements only for a `layer`.
    void Build(Engine& engine, Scene& out, bool layer = false);
    /// Places `scene` on a target of w x h pixels.
    void Place(const Scene& scene, const Fit& fit, std::vector<Placed>& out);
    /// Draws the parts `regions` of `scene` into `t` (which has opaque marks):
    /// over transparency into `above` (laid out as `t`), then composed onto `t`.
    void Render(const Scene& scene, const Fit& fit, const std::vector<Placed>& placed, const Target& t,
                const Target& above, const std::vector<IRect>& regions);
    /// The background as the plain parts of the view show it: through the fills that span it all.
    static uint32_t Effective(const Scene& scene, const std::vector<Placed>& placed, const IRect& view);
    /// How a command is drawn this frame, worked out on its first draw.
    struct CopyPlan {
        enum class How : uint8_t { None, Runs, Affine, Fill } how = How::None;
        const Texture* tex = nullptr;
        int x = 0, y = 0;                                           ///< Runs: the top-left texel's pixel
        double cx = 0, cy = 0, w = 0, h = 0, angle = 0, phase = 0;  ///< Affine
        Color color;
        IRect rect;  ///< Fill
        uint8_t rgba[4] = {0, 0, 0, 0};
        bool spansView = false;  ///< Fill: over the whole view (part of the plain background's look)
    };
    struct Plan {
        bool ready = false;
        CopyPlan main, over;  ///< the copy and what is laid over it (a flash)
    };
    Plan PlanOf(const Cmd& c, const Fit& fit);
    /// Plans a copy of `e` into `dst` (pixels) turned by `angle`, tinted by `c`,
    /// the way copies have always been drawn; `key` names `e` for the kept copies.
    CopyPlan PlanCopy(const Texture& e, const std::string& key, float dx, float dy, float dw, float dh, float angle,
                      Color c);
    static void Execute(const CopyPlan& p, const Target& t, const IRect& clip);
    /// What changed between the last frame's placement and this one's, in target pixels.
    std::vector<IRect> Damage(const std::vector<Placed>& before, const std::vector<Placed>& now) const;
    /// Where a new background colour changes the frame, by tiles of 16 x 16
    /// pixels: those where it shows through something, to be composed again
    /// (added to `out`), and those where it shows only plain (`plainOut`),
    /// whose plain pixels just take the new colour. With `plainStays`, the
    /// pixels drawn as plain background keep their colour (the background
    /// seen through the covers that span the view did not change).
    void AddBackground(const IRect& view, bool plainStays, std::vector<IRect>& out, std::vector<IRect>& plainOut) const;
    static constexpr int kBackgroundTile = 16;
    /// Per 16 x 16 tile of the view, row by row, which opaque marks its pixels
    /// hold (bit 0: a 0, bit 1: a 2), brought up to date where frames draw.
    std::vector<uint8_t> tileSeen_;
    /// Brings tileSeen_ up to date for the tiles `area` touches.
    void ScanTiles(const IRect& view, const IRect& area);

    const Texture* ShapeTexture(const std::string& key, const shapes::Desc& d, int w, int h, bool mask);
    /// Makes the shape and text textures `scene` lacks, several at a time (a new scene needs dozens).
    void PrepareShapes(const Scene& scene, const Fit& fit);
    const Texture* PictureTexture(const std::shared_ptr<const Image>& img, int w, int h);
    const Texture* DotTexture(int diameter);
    const Texture* TextTexture(const Cmd& c, const Fit& fit);
    /// A group's picture at the target's scale, its origin at the texture's centre; `key` names it.
    const Texture* GroupTexture(const Cmd& c, const Fit& fit, std::string* key);
    /// What drawing a group's picture takes: its parts, in the group's frame.
    struct GroupPlan {
        std::string key;
        int H = 0, V = 0;  ///< half extents; 0 when too big to keep
        struct Part {
            const Texture* e;  ///< nullptr: a plain rectangle, `fill` in `rgba`
            float dx, dy, dw, dh, angle;
            Color tint;
            IRect fill;
            uint8_t rgba[4];
        };
        std::vector<Part> parts;
    };
    /// The group's picture when kept already; else nullptr, with `plan` filled in.
    const Texture* PlanGroup(const Cmd& c, const Fit& fit, GroupPlan& plan);
    /// Draws rows [y0, y1) of the group's picture into `px` (2H x 2V).
    static void DrawGroupRows(const GroupPlan& plan, uint32_t* px, int y0, int y1);
    static Texture FinishGroup(const std::vector<uint32_t>& px, int H, int V);
    /// Pixels one Copy may touch.
    static IRect CopyBox(int ew, int eh, float dx, float dy, float dw, float dh, float angle);

    // Scene collection.
    std::vector<Item> world_, screen_;
    const Camera* camera_ = nullptr;
    float ppu_ = 1, uiScale_ = 1;
    int w_ = 0, h_ = 0;

    Scene scene_;
    std::vector<Placed> placed_;
    // The layer over the frame stays on the target from frame to frame; the
    // game's own pixels under it are kept aside, so that taking it off (where
    // it moved or went) is a copy, not a redraw, and an unchanged layer over an
    // unchanged part of the frame costs nothing.
    Scene layer_;                      ///< the last layer drawn over the frame
    std::vector<Placed> layerPlaced_;  ///< its commands as placed
    std::vector<IRect> layerDrawn_;    ///< where it drew (its pixels are on the target there)
    Buffer<uint32_t> under_;           ///< the game's pixels under layerDrawn_, laid out as the target
    std::vector<IRect> rendered_;      ///< what the game's frames drew over layerDrawn_ since
    bool layerStale_ = false;          ///< the game's frame was drawn after the layer (read-backs skip it)
    /// Copies `r` between the target and under_ (to under_ with `toUnder`).
    void CopyUnder(const IRect& r, bool toUnder);
    /// Takes the layer off the target: the game's pixels go back under it.
    void TakeLayerOff();
    std::optional<DrawTarget> lent_;
    Buffer<uint32_t> own_;    ///< the own surface
    Buffer<uint8_t> opaque_;  ///< per target pixel: covered opaquely, so the background does not show there
    /// The game's frame drawn over transparency instead of its background, laid
    /// out as the target: a new background colour is then one pass over it.
    Buffer<uint32_t> above_;
    /// The target's layout over above_.
    Target Above(const Target& t) const {
        Target a = t;
        a.px = above_.data();
        return a;
    }
    Target target_;
    Fit fit_;
    bool full_ = true;
    uint32_t lastBackground_ = 0, lastEffective_ = 0;
    std::vector<FrameRect> changed_;

    // Caps that hold what the scenes use at once (textures are kept as runs, a few
    // hundred kilobytes for a scene), with room for a scene switch.
    TextureCache shapes_{512, 4u << 20};
    TextCache text_;
    /// Turned copies kept as drawn, keyed by the texture and the copy's exact geometry and tint.
    TextureCache turned_{64, 1u << 20};
    std::unordered_set<uint64_t> seenTurned_, lastTurned_;  ///< turned copies of this and the last frame
    mutable std::vector<uint32_t> readback_;
};

// ---------------------------------------------------------------- collecting the scene

void SoftwareRenderer::Collect(const std::vector<SceneObject*>& siblings, Context ctx, SceneObject* group) {
    ui::ForEachInDrawOrder(siblings, [&](SceneObject* o) {
        if (!o->activeSelf() || o->removing()) return;
        SceneObject* g = group;
        if (!g && o->space == Space::World && o->Get<DrawAsOne>()) g = o;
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
            if (auto* s = dynamic_cast<Sprite*>(comp.get())) out.push_back({o, s, s->layer, c, g});
            else if (auto* t = dynamic_cast<TextLabel*>(comp.get())) out.push_back({o, t, t->layer, c});
            else if (auto* p = dynamic_cast<ParticleEmitter*>(comp.get())) out.push_back({o, p, p->layer, c});
        }
        // Screen elements draw in tree order; within one element, by layer.
        if (o->space == Space::Screen)
            std::stable_sort(out.begin() + static_cast<long>(first), out.end(),
                             [](const Item& a, const Item& b) { return a.layer < b.layer; });
        Collect(o->children(), c, g);
    });
}

void SoftwareRenderer::Build(Engine& engine, Scene& out, bool layer) {
    if (!layer) {
        w_ = engine.screen().width();
        h_ = engine.screen().height();
        camera_ = engine.mainCamera();
        ppu_ = camera_ ? camera_->pixelsPerUnit() : h_ / 10.0f;
        uiScale_ = ui::Scale(engine);
        Color bg = camera_ ? camera_->background : Color{0, 0, 0, 1};
        out.background = 0xff000000u | uint32_t{ToByte(bg.r)} << 16 | uint32_t{ToByte(bg.g)} << 8 | ToByte(bg.b);
        out.screenW = w_, out.screenH = h_;
    }
    const float uiScale = layer ? ui::Scale(engine) : uiScale_;
    out.cmds.clear();

    world_.clear();
    screen_.clear();
    Collect(engine.roots(), {});
    if (layer) world_.clear();  // a layer's on-screen elements only
    std::stable_sort(world_.begin(), world_.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; });

    auto toPixels = [&](Vec3 p, float& x, float& y) {
        Vec2 s = camera_ ? camera_->WorldToScreen(p) : Vec2{p.x * ppu_ + w_ * 0.5f, p.y * ppu_ + h_ * 0.5f};
        x = s.x;
        y = static_cast<float>(h_) - s.y;
    };
    auto sprite = [&](const Sprite& s, float cx, float cy, float w, float h, float angle, const Context& ctx) {
        if (s.color.a <= 0) return;
        Cmd c;
        c.id = &s;
        c.kind = s.shape == Sprite::Shape::Picture ? Cmd::Kind::Picture : Cmd::Kind::Shape;
        if (c.kind == Cmd::Kind::Picture && (!s.picture || s.picture->empty())) return;
        c.cx = cx, c.cy = cy, c.bw = w, c.bh = h, c.scale = ctx.scale, c.angle = angle;
        c.desc = shapes::DescOf(s);
        c.picture = s.picture;
        Color k = Lerp(s.color, ctx.flash, ctx.flash.a);
        c.color = {k.r * ctx.dim, k.g * ctx.dim, k.b * ctx.dim, k.a};
        c.flash = ctx.flash;
        c.dim = ctx.dim;
        out.cmds.push_back(std::move(c));
    };
    auto text = [&](const TextLabel& t, float cx, float cy, float unitPx, float angle, const Context& ctx) {
        if (t.text.empty() || t.color.a <= 0) return;
        Cmd c;
        c.kind = Cmd::Kind::Text;
        c.id = &t;
        c.cx = cx, c.cy = cy, c.scale = ctx.scale, c.angle = angle;
        c.text = t.text;
        c.textSize = t.size * unitPx;
        // The text's own colour; a flash is laid over it when drawn.
        c.color = {t.color.r * ctx.dim, t.color.g * ctx.dim, t.color.b * ctx.dim, t.color.a};
        c.flash = {ctx.flash.r * ctx.dim, ctx.flash.g * ctx.dim, ctx.flash.b * ctx.dim, ctx.flash.a};
        c.outline = t.outline;
        c.bold = t.bold;
        c.align = t.align;
        out.cmds.push_back(std::move(c));
    };
    // Groups drawn as one picture this frame: those with no part under a tween (nor a picture).
    std::unordered_map<SceneObject*, size_t> groupAt;  // group -> its command
    std::unordered_set<SceneObject*> apart;
    for (const Item& it : world_) {
        if (!it.group) continue;
        const auto* s = static_cast<const Sprite*>(it.comp);
        if (it.ctx.scale != 1.0f || it.ctx.flash.a > 0 || it.ctx.dim != 1.0f || s->shape == Sprite::Shape::Picture)
            apart.insert(it.group);
    }
    for (const Item& it : world_) {
        float x, y;
        toPixels(it.obj->position(), x, y);
        Vec3 sc = it.obj->scale();
        float angle = DrawnAngle(it.obj->rotation());
        if (it.group && !apart.count(it.group)) {
            const auto& s = *static_cast<const Sprite*>(it.comp);
            auto [pos, fresh] = groupAt.emplace(it.group, out.cmds.size());
            if (fresh) {
                Cmd g;
                g.kind = Cmd::Kind::Group;
                g.id = it.group;
                toPixels(it.group->position(), g.cx, g.cy);
                g.angle = DrawnAngle(it.group->rotation());
                out.cmds.push_back(std::move(g));
            }
            Cmd& g = out.cmds[pos->second];
            if (s.color.a <= 0) continue;
            // Into the group's frame: the offset turned back by the group's turn.
            const float rad = -g.angle * 3.14159265f / 180.0f;  // the group's turn, counter-clockwise
            const float dx = x - g.cx, dy = y - g.cy, cs = std::cos(rad), sn = std::sin(rad);
            Member m;
            m.desc = shapes::DescOf(s);
            m.bw = s.size.x * sc.x * ppu_, m.bh = s.size.y * sc.y * ppu_;
            // Screen y points down, so a counter-clockwise turn back is (x cos - y sin, x sin + y cos) here.
            m.x = dx * cs - dy * sn, m.y = dx * sn + dy * cs;
            m.angle = angle - g.angle;
            if (m.angle > 0) m.angle -= 360.0f;
            if (m.angle <= -360.0f) m.angle += 360.0f;
            m.color = s.color;
            g.members.push_back(m);
            continue;
        }
        if (auto* s = dynamic_cast<const Sprite*>(it.comp)) {
            sprite(*s, x, y, s->size.x * sc.x * ppu_, s->size.y * sc.y * ppu_, angle, it.ctx);
        } else if (auto* t = dynamic_cast<const TextLabel*>(it.comp)) {
            text(*t, x, y, sc.y * ppu_, angle, it.ctx);
        } else if (auto* pe = dynamic_cast<const ParticleEmitter*>(it.comp)) {
            uint32_t n = 0;
            for (const auto& p : pe->particles()) {
                float u = p.life > 0 ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1.0f;
                Cmd c;
                c.kind = Cmd::Kind::Dot;
                c.id = pe;
                c.sub = n++;
                c.bw = p.size * (1.0f - 0.4f * u) * ppu_ * it.ctx.scale;
                toPixels({p.pos.x, p.pos.y, 0}, c.cx, c.cy);
                c.color = Lerp(pe->color, it.ctx.flash, it.ctx.flash.a);
                c.color.a *= 1.0f - u;
                out.cmds.push_back(std::move(c));
            }
        }
    }
    for (const Item& it : screen_) {
        Vec2 c = ui::CentreOf(*it.obj);
        float x = c.x, y = static_cast<float>(h_) - c.y;
        Vec3 sc = it.obj->scale();
        float angle = DrawnAngle(it.obj->rotation());
        if (auto* s = dynamic_cast<const Sprite*>(it.comp))
            sprite(*s, x, y, s->size.x * sc.x * uiScale, s->size.y * sc.y * uiScale, angle, it.ctx);
        else if (auto* t = dynamic_cast<const TextLabel*>(it.comp)) text(*t, x, y, sc.y * uiScale, angle, it.ctx);
    }
}

// ---------------------------------------------------------------- placing commands

namespace {
/// A drawn rectangle of float pixels as the copies see it.
struct FRect {
    float x, y, w, h;
};

/// Shape geometry on the target: its texture size and where it is copied.
struct ShapeGeom {
    int iw = 0, ih = 0;
    FRect dst{};
    float angle = 0;
    bool mask = false, fill = false;
};
ShapeGeom GeomOf(const Cmd& c, const Fit& fit) {
    ShapeGeom g;
    const float w = c.bw * fit.scale, h = c.bh * fit.scale;
    g.iw = static_cast<int>(std::lround(std::abs(w))), g.ih = static_cast<int>(std::lround(std::abs(h)));
    // Textures are made at the sprite's own size; tweens scale the copy.
    const float dw = g.iw * c.scale, dh = g.ih * c.scale;
    const float cx = c.cx * fit.scale + fit.x, cy = c.cy * fit.scale + fit.y;
    g.dst = {cx - dw * 0.5f, cy - dh * 0.5f, dw, dh};
    g.angle = c.angle;
    if (c.kind == Cmd::Kind::Shape) {
        // Round shapes look the same at any turn: skip the costly turned copy.
        const bool round = (c.desc.shape == Sprite::Shape::Circle || c.desc.shape == Sprite::Shape::Ring) &&
                           g.iw == g.ih && c.desc.shade.a <= 0;
        if (round) g.angle = 0;
        g.mask = shapes::Tintable(c.desc);
        g.fill = g.mask && c.desc.shape == Sprite::Shape::Rect && std::abs(g.angle) < 0.01f;
    }
    return g;
}
int DotDiameter(const Cmd& c, const Fit& fit) { return static_cast<int>(std::lround(c.bw * fit.scale)); }
/// The square that a copy turned about (cx, cy) stays within when its pixels reach no
/// farther than `r` from there (the bilinear samples spread a pixel more).
IRect WithinReach(double cx, double cy, double r) {
    return {static_cast<int>(std::floor(cx - r)) - 2, static_cast<int>(std::floor(cy - r)) - 2,
            static_cast<int>(std::ceil(cx + r)) + 2, static_cast<int>(std::ceil(cy + r)) + 2};
}
}  // namespace

IRect SoftwareRenderer::CopyBox(int ew, int eh, float dx, float dy, float dw, float dh, float angle) {
    if (Unturned(angle) && (static_cast<int>(dw) != ew || static_cast<int>(dh) != eh)) {
        const int x = static_cast<int>(dx), y = static_cast<int>(dy);
        return {x - 1, y - 1, x + static_cast<int>(dw) + 1, y + static_cast<int>(dh) + 1};
    }
    if (!Unturned(angle)) {
        Texture probe;
        probe.w = ew, probe.h = eh;
        return raster::AffineBounds(probe, double(dx) + double(dw) * 0.5, double(dy) + double(dh) * 0.5, dw, dh,
                                    Unturned(angle) ? 0.0 : angle);
    }
    const int x = static_cast<int>(dx), y = static_cast<int>(dy);
    return {x, y, x + ew, y + eh};
}

void SoftwareRenderer::Place(const Scene& scene, const Fit& fit, std::vector<Placed>& out) {
    out.clear();
    out.reserve(scene.cmds.size());
    const IRect view{fit.x, fit.y, fit.x + fit.w, fit.y + fit.h};
    for (const Cmd& c : scene.cmds) {
        Placed p{};
        p.id = c.id, p.sub = c.sub;
        Hasher hs;
        hs.Add(c.kind);
        switch (c.kind) {
            case Cmd::Kind::Shape:
            case Cmd::Kind::Picture: {
                const ShapeGeom g = GeomOf(c, fit);
                if (g.iw < 1 || g.ih < 1) break;
                hs.Add(g.iw), hs.Add(g.ih), hs.Add(g.dst), hs.Add(g.angle), hs.Add(c.color);
                if (c.kind == Cmd::Kind::Picture) {
                    hs.Add(c.picture.get());
                    p.box = CopyBox(g.iw, g.ih, g.dst.x, g.dst.y, g.dst.w, g.dst.h, g.angle);
                    break;
                }
                hs.Add(c.desc);
                if (!g.mask) hs.Add(c.dim), hs.Add(c.flash);
                if (g.fill) {
                    p.box = raster::FillRectOf(g.dst.x, g.dst.y, g.dst.w, g.dst.h);
                    if (ToByte(c.color.a) == 255) p.opaque = p.box;
                    p.fill = true;
                    const uint8_t rgba[4] = {ToByte(c.color.r), ToByte(c.color.g), ToByte(c.color.b),
                                             ToByte(c.color.a)};
                    std::memcpy(p.rgba, rgba, 4);
                    break;
                }
                p.box = CopyBox(g.iw, g.ih, g.dst.x, g.dst.y, g.dst.w, g.dst.h, g.angle);
                // An opaque, unturned round rectangle or disc hides the middle of its box.
                const bool solid = g.mask ? ToByte(c.color.a) == 255
                                          : c.desc.color.a >= 1 && (c.desc.outline.a >= 1 || c.desc.outlineWidth <= 0 ||
                                                                    c.desc.outline.a <= 0);
                if (solid && Unturned(g.angle) && c.flash.a <= 0) {
                    const float cx = g.dst.x + g.dst.w * 0.5f, cy = g.dst.y + g.dst.h * 0.5f;
                    float hw = g.dst.w * 0.5f - 2, hh = g.dst.h * 0.5f - 2;
                    if (c.desc.shape == Sprite::Shape::RoundRect) {
                        const float r = std::clamp(c.desc.corner, 0.0f, 0.5f) * std::min(g.dst.w, g.dst.h);
                        (hw - r) * hh > hw*(hh - r) ? hw -= r : hh -= r;
                    } else if (c.desc.shape == Sprite::Shape::Circle && std::abs(g.dst.w - g.dst.h) < 1) {
                        hw = hh = g.dst.w * 0.5f * 0.7071f - 2;
                    } else if (c.desc.shape != Sprite::Shape::Rect) {
                        hw = hh = 0;
                    }
                    if (hw > 0 && hh > 0)
                        p.opaque = {static_cast<int>(std::ceil(cx - hw)), static_cast<int>(std::ceil(cy - hh)),
                                    static_cast<int>(std::floor(cx + hw)), static_cast<int>(std::floor(cy + hh))};
                }
                break;
            }
            case Cmd::Kind::Text: {
                const Texture* e = TextTexture(c, fit);
                if (!e) break;
                hs.Add(c.text), hs.Add(c.textSize * fit.scale), hs.Add(c.color), hs.Add(c.flash), hs.Add(c.outline),
                    hs.Add(c.bold), hs.Add(c.align), hs.Add(c.cx * fit.scale + fit.x), hs.Add(c.cy * fit.scale + fit.y),
                    hs.Add(c.scale), hs.Add(c.angle);
                const float dw = e->w * c.scale, dh = e->h * c.scale, cx = c.cx * fit.scale + fit.x,
                            cy = c.cy * fit.scale + fit.y;
                const float x = c.align == TextLabel::Align::Center ? cx - dw * 0.5f
                                : c.align == TextLabel::Align::Left ? cx
                                                                    : cx - dw;
                p.box = CopyBox(e->w, e->h, x, cy - dh * 0.5f, dw, dh, c.angle);
                break;
            }
            case Cmd::Kind::Group: {
                std::string key;
                const Texture* e = GroupTexture(c, fit, &key);
                if (!e) break;
                hs.Add(key);
                const float cx = c.cx * fit.scale + fit.x, cy = c.cy * fit.scale + fit.y;
                hs.Add(cx), hs.Add(cy), hs.Add(c.angle);
                const float x = cx - e->w * 0.5f, y = cy - e->h * 0.5f;
                p.box = CopyBox(e->w, e->h, x, y, static_cast<float>(e->w), static_cast<float>(e->h), c.angle);
                // Turned, it still stays within its reach of the centre.
                if (e->reach > 0 && !Unturned(c.angle)) p.box = raster::Intersect(p.box, WithinReach(cx, cy, e->reach));
                // Turned about its centre, its solid middle still hides a square.
                if (const float half = e->solidRadius * 0.7071f - 2; half > 8)
                    p.opaque = {static_cast<int>(std::ceil(cx - half)), static_cast<int>(std::ceil(cy - half)),
                                static_cast<int>(std::floor(cx + half)), static_cast<int>(std::floor(cy + half))};
                break;
            }
            case Cmd::Kind::Dot: {
                const int d = DotDiameter(c, fit);
                if (d < 1) break;
                const float x = c.cx * fit.scale + fit.x - d * 0.5f, y = c.cy * fit.scale + fit.y - d * 0.5f;
                hs.Add(d), hs.Add(x), hs.Add(y), hs.Add(c.color);
                p.box = CopyBox(d, d, x, y, static_cast<float>(d), static_cast<float>(d), 0);
                break;
            }
        }
        p.box = raster::Intersect(p.box, view);
        p.opaque = raster::Intersect(p.opaque, p.box);
        p.sig = hs.h;
        out.push_back(p);
    }
}

std::vector<IRect> SoftwareRenderer::Damage(const std::vector<Placed>& before, const std::vector<Placed>& now) const {
    std::vector<IRect> dirty;
    auto add = [&](const IRect& r) {
        if (!r.empty()) dirty.push_back(r);
    };
    // Commands match across frames by their component; one that is gone,
    // new, changed or moved in the order marks where it was and where it is.
    struct Key {
        const void* id;
        uint32_t sub;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<const void*>()(k.id) * 31 + k.sub; }
    };
    std::unordered_map<Key, size_t, KeyHash> old;
    old.reserve(before.size());
    for (size_t i = 0; i < before.size(); ++i) old.emplace(Key{before[i].id, before[i].sub}, i);
    std::vector<bool> used(before.size(), false);
    long lastOld = -1;
    for (const Placed& p : now) {
        auto it = old.find(Key{p.id, p.sub});
        if (it == old.end() || used[it->second]) {
            add(p.box);
            continue;
        }
        const Placed& q = before[it->second];
        used[it->second] = true;
        if (q.sig != p.sig || q.box != p.box || static_cast<long>(it->second) < lastOld) {
            add(q.box);
            add(p.box);
        }
        lastOld = std::max(lastOld, static_cast<long>(it->second));
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!used[i]) add(before[i].box);
    // Merge overlapping rectangles, and give up on precision when there are many.
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < dirty.size() && !merged; ++i)
            for (size_t j = i + 1; j < dirty.size(); ++j) {
                const IRect u = raster::Union(dirty[i], dirty[j]);
                // Join when they touch, or when the joined box wastes little.
                if (!raster::Intersect({dirty[i].x0 - 8, dirty[i].y0 - 8, dirty[i].x1 + 8, dirty[i].y1 + 8}, dirty[j])
                         .empty() ||
                    u.area() <= dirty[i].area() + dirty[j].area() + 4096) {
                    dirty[i] = u;
                    dirty.erase(dirty.begin() + static_cast<long>(j));
                    merged = true;
                    break;
                }
            }
    }
    if (dirty.size() > 12) {
        IRect u;
        for (auto& r : dirty) u = raster::Union(u, r);
        dirty.assign(1, u);
    }
    return dirty;
}

// ---------------------------------------------------------------- drawing

void SoftwareRenderer::DrawFrame(Engine& engine) {
    shapes_.BeginFrame();
    text_.BeginFrame();
    turned_.BeginFrame();
    lastTurned_.swap(seenTurned_);
    seenTurned_.clear();
    Build(engine, scene_);
    // The target: a device's pixels, or the own surface at the screen's size.
    Target t;
    if (lent_) {
        t = {static_cast<uint32_t*>(lent_->pixels), lent_->width, lent_->height, lent_->pitch / 4};
    } else {
        t = {own_.Reserve(static_cast<size_t>(std::max(w_, 1)) * std::max(h_, 1)), std::max(w_, 1), std::max(h_, 1),
             std::max(w_, 1)};
    }
    const Fit fit = FitScreen(w_, h_, t.w, t.h);
    if (t.px != target_.px || t.w != target_.w || t.h != target_.h || t.stride != target_.stride ||
        fit.scale != fit_.scale || fit.x != fit_.x || fit.y != fit_.y)
        full_ = true;
    const bool newBackground = scene_.background != lastBackground_;
    t.opaque = opaque_.Reserve(static_cast<size_t>(t.stride) * t.h);
    // Written only where something is drawn over the background: its pages are made there.
    above_.Reserve(static_cast<size_t>(t.stride) * t.h, false);
    target_ = t;
    fit_ = fit;
    lastBackground_ = scene_.background;

    std::vector<Placed> placed;
    PrepareShapes(scene_, fit);
    Place(scene_, fit, placed);
    std::vector<IRect> regions, plain, recompose;
    const IRect view{fit.x, fit.y, fit.x + fit.w, fit.y + fit.h};
    const uint32_t effective = Effective(scene_, placed, view);
    const bool plainStays = effective == lastEffective_;
    lastEffective_ = effective;
    // Where the layer's pixels lie on the target, every pixel must be the game's again.
    auto underLayer = [&](const IRect& r) {
        return std::any_of(layerDrawn_.begin(), layerDrawn_.end(),
                           [&](const IRect& a) { return !raster::Intersect(a, r).empty(); });
    };
    if (full_) {
        // The bars beside the screen, then all of it.
        std::vector<IRect> bars;
        Subtract(t.bounds(), view, bars);
        for (const IRect& b : bars) raster::Fill(t, b, b, 0xff000000u);
        regions.push_back(view);
    } else {
        regions = Damage(placed_, placed);
        long area = 0;
        for (auto& r : regions) area += raster::Intersect(r, view).area();
        if (area * 2 > view.area()) regions.assign(1, view);
        // A new background colour changes every pixel it shows through, and no other.
        if (newBackground && !(regions.size() == 1 && regions[0] == view)) {
            AddBackground(view, plainStays, recompose, plain);
            // Plain tiles under the layer are drawn whole.
            for (const IRect& r : plain)
                if (underLayer(r)) regions.push_back(r);
            plain.erase(std::remove_if(plain.begin(), plain.end(), underLayer), plain.end());
            for (const IRect& r : plain) raster::FillPlain(t, r, effective);
        }
    }
    Render(scene_, fit, placed, t, Above(t), regions);
    // The marks changed only where the frame drew.
    if (full_) {
        const int k = kBackgroundTile;
        tileSeen_.assign(static_cast<size_t>((view.x1 - view.x0 + k - 1) / k) * ((view.y1 - view.y0 + k - 1) / k), 0);
        ScanTiles(view, view);
    } else {
        for (const IRect& r : regions) ScanTiles(view, r);
    }
    // Where the background shows through something: the drawn picture over the new colour.
    // Opaque pixels keep theirs, unless the layer's pixels lie there.
    for (const IRect& r : recompose) raster::Compose(t, Above(t), r, scene_.background, effective, !underLayer(r));
    regions.insert(regions.end(), recompose.begin(), recompose.end());
    regions.insert(regions.end(), plain.begin(), plain.end());  // changed too: shown like the rest
    changed_.clear();
    if (full_) {
        // All of it is the game's now: a layer must be drawn again whole.
        layerDrawn_.clear();
        layerPlaced_.clear();
        rendered_.clear();
        layerStale_ = false;
        changed_.push_back({0, 0, t.w, t.h});
    } else {
        for (const IRect& r0 : regions)
            if (const IRect r = raster::Intersect(r0, view); !r.empty())
                changed_.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        if (!layerDrawn_.empty()) {
            // Where the game drew over the layer, for the next DrawLayer.
            for (const IRect& r : regions)
                if (const IRect v = raster::Intersect(r, view); !v.empty()) rendered_.push_back(v);
            // Frames drawn again and again with no layer drawn over them: take it off for good.
            if (rendered_.size() > 1024) TakeLayerOff();
            layerStale_ = !layerDrawn_.empty();
        }
    }
    full_ = false;
    placed_.swap(placed);
}

void SoftwareRenderer::ScanTiles(const IRect& view, const IRect& area0) {
    constexpr int kTile = kBackgroundTile;
    const IRect area = raster::Intersect(area0, view);
    if (area.empty()) return;
    const Target& t = target_;
    const int tilesX = (view.x1 - view.x0 + kTile - 1) / kTile;
    const int fullTiles = (view.x1 - view.x0) / kTile;
    const int c0 = (area.x0 - view.x0) / kTile, c1 = (area.x1 - view.x0 + kTile - 1) / kTile;
    const int r0 = (area.y0 - view.y0) / kTile, r1 = (area.y1 - view.y0 + kTile - 1) / kTile;
#ifdef __SSE2__
    struct Acc {
        __m128i zeros, twos;
    };
    std::vector<Acc> acc;
#endif
    for (int row = r0; row < r1; ++row) {
        const int ty = view.y0 + row * kTile, y1 = std::min(ty + kTile, view.y1);
        uint8_t* seen = tileSeen_.data() + static_cast<size_t>(row) * tilesX;
        int i = c0;
#ifdef __SSE2__
        // Row by row (the marks are read in order), each tile's 16 marks compared at once.
        const int sseEnd = std::min(c1, fullTiles);
        if (i < sseEnd) {
            const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi8(2);
            acc.assign(static_cast<size_t>(sseEnd - i), Acc{zero, zero});
            for (int y = ty; y < y1; ++y) {
                const uint8_t* m = t.opaqueAt(view.x0, y);
                for (int k = i; k < sseEnd; ++k) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k * kTile));
                    Acc& a = acc[static_cast<size_t>(k - i)];
                    a.zeros = _mm_or_si128(a.zeros, _mm_cmpeq_epi8(v, zero));
                    a.twos = _mm_or_si128(a.twos, _mm_cmpeq_epi8(v, two));
                }
            }
            for (int k = i; k < sseEnd; ++k) {
                const Acc& a = acc[static_cast<size_t>(k - i)];
                seen[k] =
                    static_cast<uint8_t>((_mm_movemask_epi8(a.zeros) ? 1 : 0) | (_mm_movemask_epi8(a.twos) ? 2 : 0));
            }
            i = sseEnd;
        }
#endif
        for (; i < c1; ++i) {
            const int x0 = view.x0 + i * kTile, x1 = std::min(x0 + kTile, view.x1);
            uint8_t k = 0;
            for (int y = ty; y < y1; ++y) {
                const uint8_t* m = t.opaqueAt(x0, y);
                for (int x = 0; x < x1 - x0; ++x) k |= m[x] == 0 ? 1 : m[x] == 2 ? 2 : 0;
            }
            seen[i] = k;
        }
    }
}

void SoftwareRenderer::AddBackground(const IRect& view, bool plainStays, std::vector<IRect>& out,
                                     std::vector<IRect>& plainOut) const {
    constexpr int kTile = kBackgroundTile;
    const int tilesX = (view.x1 - view.x0 + kTile - 1) / kTile;
    // Per tile of a row of tiles: 2 when the background shows through something there
    // (a 0), else 1 when it shows plain (a 2, unless plain stays as it was), else 0.
    std::vector<uint8_t> kind(static_cast<size_t>(tilesX));
    struct Runs {
        std::vector<IRect>* out;
        std::vector<IRect> row, prev;
    } runs[2] = {{&plainOut, {}, {}}, {&out, {}, {}}};
    for (int ty = view.y0, row = 0; ty < view.y1; ty += kTile, ++row) {
        const int y1 = std::min(ty + kTile, view.y1);
        const uint8_t* seen = tileSeen_.data() + static_cast<size_t>(row) * tilesX;
        for (int j = 0; j < tilesX; ++j) {
            const uint8_t k = seen[j];
            kind[static_cast<size_t>(j)] = k & 1 ? 2 : (k & 2) && !plainStays ? 1 : 0;
        }
        for (int c = 1; c <= 2; ++c) {
            Runs& r = runs[c - 1];
            r.row.clear();
            for (int i = 0; i < tilesX;) {
                if (kind[static_cast<size_t>(i)] != c) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < tilesX && kind[static_cast<size_t>(j)] == c) ++j;
                r.row.push_back({view.x0 + i * kTile, ty, std::min(view.x0 + j * kTile, view.x1), y1});
                i = j;
            }
            // Runs that continue those of the row above with the same columns grow downwards.
            std::vector<IRect> merged;
            for (IRect& q : r.row) {
                auto above = std::find_if(r.prev.begin(), r.prev.end(),
                                          [&](const IRect& p) { return p.x0 == q.x0 && p.x1 == q.x1 && p.y1 == q.y0; });
                if (above != r.prev.end()) {
                    q.y0 = above->y0;
                    r.prev.erase(above);
                }
                merged.push_back(q);
            }
            r.out->insert(r.out->end(), r.prev.begin(), r.prev.end());
            r.prev.swap(merged);
        }
    }
    for (Runs& r : runs) r.out->insert(r.out->end(), r.prev.begin(), r.prev.end());
}

uint32_t SoftwareRenderer::Effective(const Scene& scene, const std::vector<Placed>& placed, const IRect& view) {
    uint32_t effective = scene.background;
    for (const Placed& p : placed)
        if (p.fill && p.box == view)
            effective = raster::BlendPixel(effective, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
    return effective;
}

void SoftwareRenderer::Render(const Scene& scene, const Fit& fit, const std::vector<Placed>& placed, const Target& t,
                              const Target& above, const std::vector<IRect>& regions) {
    const IRect view{fit.x, fit.y, fit.x + fit.w, fit.y + fit.h};
    // Large opaque covers, and where each sits in the order: what lies under one is not drawn.
    struct Cover {
        size_t index;
        IRect r;
    };
    std::vector<Cover> covers;
    const long big = std::max<long>(view.area() / 64, 1024);
    for (size_t i = 0; i < placed.size(); ++i)
        if (placed[i].opaque.area() >= big) covers.push_back({i, placed[i].opaque});
    std::vector<IRect> pieces, next;
    std::vector<Plan> plans(placed.size());
    // The parts of `area` not hidden by a cover above order `from`.
    auto visible = [&](const IRect& area, size_t from) {
        pieces.assign(1, area);
        for (const Cover& c : covers) {
            if (c.index < from) continue;
            next.clear();
            for (const IRect& p : pieces) Subtract(p, c.r, next);
            pieces.swap(next);
            if (pieces.empty()) break;
        }
        return !pieces.empty();
    };
    std::vector<IRect> plain, busy, add, scratch;
    const uint32_t effective = Effective(scene, placed, view);
    Target aboveNoMarks = above;
    aboveNoMarks.opaque = nullptr;
    for (const IRect& region0 : regions) {
        const IRect region = raster::Intersect(region0, view);
        if (region.empty()) continue;
        // Where only plain fills that cover the whole region lie over the background (the sky
        // under a popup's dim backdrop), every pixel takes one colour: fill that at once. The
        // rest is drawn command by command, in the pieces that the other commands touch.
        // Plain pixels are marked 2 when they show the background through the fills that span
        // the view and nothing else, 1 when an opaque fill hides it, else 0.
        uint32_t colour = scene.background, over = 0;  // the fills over the background, and over nothing
        uint8_t mark = 2;
        plain.assign(1, region);
        busy.clear();
        for (size_t i = 0; i < placed.size(); ++i) {
            const IRect area = raster::Intersect(placed[i].box, region);
            if (area.empty()) continue;
            if (placed[i].fill && area == region) {
                const uint8_t* k = placed[i].rgba;
                colour = raster::BlendPixel(colour, k[0], k[1], k[2], k[3]);
                over = raster::BlendPixel(over, k[0], k[1], k[2], k[3]);
                if (k[3] == 255) mark = 1;
                else if (mark == 2 && placed[i].box != view) mark = 0;
                continue;
            }
            scratch.clear();
            for (const IRect& p : plain) Subtract(p, area, scratch);
            plain.swap(scratch);
            add.assign(1, area);
            for (const IRect& q : busy) {
                scratch.clear();
                for (const IRect& p : add) Subtract(p, q, scratch);
                add.swap(scratch);
                if (add.empty()) break;
            }
            busy.insert(busy.end(), add.begin(), add.end());
        }
        // Shown as Compose would show it.
        const uint32_t shown = mark == 0 ? raster::OverPixel(scene.background, over) : colour;
        for (const IRect& p : plain) {
            raster::Fill(t, p, p, shown, mark);
            if (mark != 2) raster::Fill(aboveNoMarks, p, p, over);  // Compose reads it only there
        }
        for (const IRect& piece : busy) {
            if (visible(piece, 0))
                for (const IRect& p : pieces) raster::Fill(above, p, p, 0, 2);
            for (size_t i = 0; i < placed.size(); ++i) {
                const IRect area = raster::Intersect(placed[i].box, piece);
                if (area.empty() || !visible(area, i + 1)) continue;
                Plan& plan = plans[i];
                if (!plan.ready) plan = PlanOf(scene.cmds[i], fit);
                for (const IRect& p : pieces) {
                    Execute(plan.main, above, p);
                    Execute(plan.over, above, p);
                }
            }
            raster::Compose(t, above, piece, scene.background, effective);
        }
    }
}

namespace {
/// `v`'s bytes appended to `k`.
template <class T>
void Put(std::string& k, const T& v) {
    k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
}  // namespace

SoftwareRenderer::CopyPlan SoftwareRenderer::PlanCopy(const Texture& e, const std::string& key, float dx, float dy,
                                                      float dw, float dh, float angle, Color c) {
    CopyPlan p;
    p.tex = &e;
    p.color = c;
    // Unscaled and unturned: run by run from the truncated corner.
    if (Unturned(angle) && static_cast<int>(dw) == e.w && static_cast<int>(dh) == e.h) {
        p.how = CopyPlan::How::Runs;
        p.x = static_cast<int>(dx), p.y = static_cast<int>(dy);
        return p;
    }
    double phase = 0;  // turned copies keep the half-texel offset they always had
    if (Unturned(angle)) {
        // Scaled, unturned: into the whole pixels of the truncated corner and size, texel
        // centres on pixel centres, as SDL's copies were.
        angle = 0;
        phase = 0.5;
        dx = static_cast<float>(static_cast<int>(dx)), dy = static_cast<float>(static_cast<int>(dy));
        dw = static_cast<float>(static_cast<int>(dw)), dh = static_cast<float>(static_cast<int>(dh));
        if (dw < 1 || dh < 1) return {};
    }
    p.how = CopyPlan::How::Affine;
    p.cx = double(dx) + double(dw) * 0.5, p.cy = double(dy) + double(dh) * 0.5;
    p.w = dw, p.h = dh, p.angle = angle, p.phase = phase;
    if (key.empty()) return p;
    // A turned or scaled copy drawn the same way in the last frame is kept as drawn and copied as runs.
    std::string k;
    k.reserve(key.size() + 48);
    Put(k, p.cx), Put(k, p.cy), Put(k, dw), Put(k, dh), Put(k, angle);
    const uint8_t tint[4] = {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)};
    Put(k, tint);
    k += key;
    if (const Texture* kept = turned_.Find(k)) {
        p = {};
        p.how = CopyPlan::How::Runs, p.tex = kept, p.x = kept->atX, p.y = kept->atY;
        return p;
    }
    const uint64_t h = std::hash<std::string>()(k);
    if (lastTurned_.count(h)) {
        // Draw it once into a buffer of its own, in the target's coordinates, and keep that.
        IRect box = raster::AffineBounds(e, p.cx, p.cy, dw, dh, angle);
        // Nothing lies beyond the texture's reach of its centre (the wheel's corners are empty).
        if (e.reach > 0)
            box =
                raster::Intersect(box, WithinReach(p.cx, p.cy, e.reach * std::max(double(dw) / e.w, double(dh) / e.h)));
        if (!box.empty() && box.area() <= 4L << 20) {
            // Drawn in a buffer of its own, given back at once (the wheel's is most of a megabyte).
            std::vector<uint32_t> scratch(static_cast<size_t>(box.area()), 0u);
            Target buf{scratch.data(), box.x1 - box.x0, box.y1 - box.y0, box.x1 - box.x0, box.x0, box.y0};
            raster::BlitAffine(buf, box, e, p.cx, p.cy, dw, dh, angle, c, phase);
            Texture kept = raster::PackRuns(scratch.data(), buf.w, buf.h, buf.w);
            kept.atX = box.x0, kept.atY = box.y0;
            kept.keep = e.keep;  // a picture's address stays its own while the copy is kept
            const Texture* in = turned_.Insert(k, std::move(kept));
            p = {};
            p.how = CopyPlan::How::Runs, p.tex = in, p.x = in->atX, p.y = in->atY;
            return p;
        }
    }
    seenTurned_.insert(h);
    return p;
}

void SoftwareRenderer::Execute(const CopyPlan& p, const Target& t, const IRect& clip) {
    switch (p.how) {
        case CopyPlan::How::None: return;
        case CopyPlan::How::Runs: raster::BlitRuns(t, clip, *p.tex, p.x, p.y, p.color); return;
        case CopyPlan::How::Affine:
            raster::BlitAffine(t, clip, *p.tex, p.cx, p.cy, p.w, p.h, p.angle, p.color, p.phase);
            return;
        case CopyPlan::How::Fill:
            raster::BlendFill(t, p.rect, clip, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3], p.spansView);
            return;
    }
}

SoftwareRenderer::Plan SoftwareRenderer::PlanOf(const Cmd& c, const Fit& fit) {
    Plan plan;
    plan.ready = true;
    switch (c.kind) {
        case Cmd::Kind::Shape:
        case Cmd::Kind::Picture: {
            const ShapeGeom g = GeomOf(c, fit);
            if (g.iw < 1 || g.ih < 1) return plan;
            const FRect& d = g.dst;
            if (c.kind == Cmd::Kind::Picture) {
                if (const Texture* e = PictureTexture(c.picture, g.iw, g.ih)) {
                    std::string key = "picture ";
                    Put(key, c.picture.get());
                    plan.main = PlanCopy(*e, key, d.x, d.y, d.w, d.h, g.angle, c.color);
                }
                return plan;
            }
            if (g.fill) {
                plan.main.how = CopyPlan::How::Fill;
                plan.main.rect = raster::FillRectOf(d.x, d.y, d.w, d.h);
                plan.main.spansView = plan.main.rect.contains({fit.x, fit.y, fit.x + fit.w, fit.y + fit.h});
                const uint8_t rgba[4] = {ToByte(c.color.r), ToByte(c.color.g), ToByte(c.color.b), ToByte(c.color.a)};
                std::memcpy(plan.main.rgba, rgba, 4);
                return plan;
            }
            const std::string key = shapes::KeyOf(c.desc, g.iw, g.ih, g.mask);
            const Texture* e = ShapeTexture(key, c.desc, g.iw, g.ih, g.mask);
            if (!e) return plan;
            if (g.mask) {
                plan.main = PlanCopy(*e, key, d.x, d.y, d.w, d.h, g.angle, c.color);
                return plan;
            }
            // Baked colours: darken by colour modulation, flash with a tinted coverage mask on top.
            plan.main = PlanCopy(*e, key, d.x, d.y, d.w, d.h, g.angle, {c.dim, c.dim, c.dim, 1});
            if (c.flash.a > 0) {
                const std::string mkey = shapes::KeyOf(c.desc, g.iw, g.ih, true);
                if (const Texture* m = ShapeTexture(mkey, c.desc, g.iw, g.ih, true))
                    plan.over = PlanCopy(*m, mkey, d.x, d.y, d.w, d.h, g.angle,
                                         {c.flash.r, c.flash.g, c.flash.b, c.flash.a * c.desc.color.a});
            }
            return plan;
        }
        case Cmd::Kind::Text: {
            const Texture* e = TextTexture(c, fit);
            if (!e) return plan;
            const float dw = e->w * c.scale, dh = e->h * c.scale, cx = c.cx * fit.scale + fit.x,
                        cy = c.cy * fit.scale + fit.y;
            const float x = c.align == TextLabel::Align::Center ? cx - dw * 0.5f
                            : c.align == TextLabel::Align::Left ? cx
                                                                : cx - dw;
            const float y = cy - dh * 0.5f;
            std::string key = "text ";
            Put(key, e->w), Put(key, c.bold), Put(key, c.textSize * fit.scale), Put(key, c.color), Put(key, c.outline);
            key += c.text;
            plan.main = PlanCopy(*e, key, x, y, dw, dh, c.angle, {1, 1, 1, c.color.a});
            if (c.flash.a > 0)
                if (const Texture* m = text_.FillMask(*e))
                    plan.over = PlanCopy(*m, "fill " + key, x, y, dw, dh, c.angle,
                                         {c.flash.r, c.flash.g, c.flash.b, c.flash.a * c.color.a});
            return plan;
        }
        case Cmd::Kind::Group: {
            std::string key;
            const Texture* e = GroupTexture(c, fit, &key);
            if (!e) return plan;
            const float cx = c.cx * fit.scale + fit.x, cy = c.cy * fit.scale + fit.y;
            plan.main = PlanCopy(*e, key, cx - e->w * 0.5f, cy - e->h * 0.5f, static_cast<float>(e->w),
                                 static_cast<float>(e->h), c.angle, {1, 1, 1, 1});
            return plan;
        }
        case Cmd::Kind::Dot: {
            const int dd = DotDiameter(c, fit);
            if (dd < 1) return plan;
            if (const Texture* e = DotTexture(dd)) {
                const float x = c.cx * fit.scale + fit.x - dd * 0.5f, y = c.cy * fit.scale + fit.y - dd * 0.5f;
                plan.main = PlanCopy(*e, "", x, y, static_cast<float>(dd), static_cast<float>(dd), 0, c.color);
            }
            return plan;
        }
    }
    return plan;
}

// ---------------------------------------------------------------- textures

const Texture* SoftwareRenderer::ShapeTexture(const std::string& key, const shapes::Desc& d, int w, int h, bool mask) {
    if (const auto* e = shapes_.Find(key)) return e;
    std::vector<uint32_t> px;
    shapes::Rasterize(d, w, h, mask, px);
    return shapes_.Insert(key, raster::MakeTexture(px.data(), w, h, w * 4, false));
}

void SoftwareRenderer::PrepareShapes(const Scene& scene, const Fit& fit) {
    struct Job {
        std::string key;
        shapes::Desc desc;
        int w, h;
        bool mask;
    };
    std::vector<Job> jobs;
    auto want = [&](const shapes::Desc& d, int w, int h, bool mask) {
        if (w < 1 || h < 1) return;
        std::string key = shapes::KeyOf(d, w, h, mask);
        if (shapes_.Find(key)) return;
        for (const Job& j : jobs)
            if (j.key == key) return;
        jobs.push_back({std::move(key), d, w, h, mask});
    };
    std::vector<TextCache::Request> texts;
    for (const Cmd& c : scene.cmds) {
        if (c.kind == Cmd::Kind::Text)
            texts.push_back(
                {c.text, static_cast<int>(std::lround(c.textSize * fit.scale)), c.color, c.outline, c.bold, 0});
        if (c.kind == Cmd::Kind::Shape) {
            const ShapeGeom g = GeomOf(c, fit);
            if (!g.fill) want(c.desc, g.iw, g.ih, g.mask);
        } else if (c.kind == Cmd::Kind::Group) {
            for (const Member& m : c.members) {
                const int iw = static_cast<int>(std::lround(std::abs(m.bw * fit.scale))),
                          ih = static_cast<int>(std::lround(std::abs(m.bh * fit.scale)));
                const bool mask = shapes::Tintable(m.desc);
                if (!(mask && m.desc.shape == Sprite::Shape::Rect)) want(m.desc, iw, ih, mask);
            }
        }
    }
    // Shapes are pure work (rasterise, index): the pool's from the start, while the fonts render
    // the texts here; the cache is filled once all is done.
    WorkPool pool;
    std::vector<std::optional<Texture>> made(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i)
        pool.Add([&, i] {
            thread_local std::vector<uint32_t> px;
            shapes::Rasterize(jobs[i].desc, jobs[i].w, jobs[i].h, jobs[i].mask, px);
            made[i] = raster::MakeTexture(px.data(), jobs[i].w, jobs[i].h, jobs[i].w * 4, false);
        });
    if (texts.size() > 1) text_.Prepare(texts, pool);
    pool.Finish();
    text_.KeepPrepared();
    for (size_t i = 0; i < jobs.size(); ++i) shapes_.Insert(jobs[i].key, std::move(*made[i]));
    // Shapes turned or scaled for the first time need their whole grid: made side by side
    // too (a flash takes the wheel apart into four turned quadrants at once).
    std::vector<const Texture*> grids;
    for (const Cmd& c : scene.cmds) {
        const Texture* e = nullptr;
        if (c.kind == Cmd::Kind::Shape) {
            const ShapeGeom g = GeomOf(c, fit);
            if (g.fill || g.iw < 1 || g.ih < 1 || (Unturned(g.angle) && c.scale == 1.0f)) continue;
            e = shapes_.Find(shapes::KeyOf(c.desc, g.iw, g.ih, g.mask));  // finding evicts nothing
        }
        if (e && e->flat.empty() && std::find(grids.begin(), grids.end(), e) == grids.end()) grids.push_back(e);
    }
    // A group's picture (the wheel): its turned parts' grids made with the rest, then its rows
    // drawn in bands side by side.
    std::vector<GroupPlan> plans;
    for (const Cmd& c : scene.cmds) {
        if (c.kind != Cmd::Kind::Group) continue;
        GroupPlan plan;
        if (PlanGroup(c, fit, plan) || plan.H < 1 ||
            std::any_of(plans.begin(), plans.end(), [&](const GroupPlan& q) { return q.key == plan.key; }))
            continue;
        for (const GroupPlan::Part& p : plan.parts)
            if (p.e && !Unturned(p.angle) && p.e->flat.empty() &&
                std::find(grids.begin(), grids.end(), p.e) == grids.end())
                grids.push_back(p.e);
        plans.push_back(std::move(plan));
    }
    for (const Texture* e : grids) pool.Add([e] { e->Expand(); });
    pool.Finish();
    if (plans.empty()) return;
    std::vector<std::vector<uint32_t>> pictures(plans.size());
    for (size_t g = 0; g < plans.size(); ++g) {
        const int rows = 2 * plans[g].V;
        pictures[g].assign(static_cast<size_t>(2 * plans[g].H) * rows, 0u);
        for (int y = 0; y < rows; y += 64)
            pool.Add([&, g, y, rows] { DrawGroupRows(plans[g], pictures[g].data(), y, std::min(rows, y + 64)); });
    }
    pool.Finish();
    for (size_t g = 0; g < plans.size(); ++g)
        shapes_.Insert(plans[g].key, FinishGroup(pictures[g], plans[g].H, plans[g].V));
}

const Texture* SoftwareRenderer::PictureTexture(const std::shared_ptr<const Image>& img, int w, int h) {
    char key[64];
    std::snprintf(key, sizeof key, "picture %p", static_cast<const void*>(img.get()));
    const Texture* full = shapes_.Find(key);
    if (!full) {
        // Image bytes are R, G, B, A in memory. The cache keeps the picture
        // alive so that its address is not reused under the same key.
        Texture e = raster::MakeTexture(img->rgba.data(), img->width, img->height, img->width * 4, true);
        e.keep = img;
        full = shapes_.Insert(key, std::move(e));
    }
    (void)w, (void)h;
    return full;
}

const Texture* SoftwareRenderer::DotTexture(int diameter) {
    std::string key = "dot " + std::to_string(diameter);
    if (const auto* e = shapes_.Find(key)) return e;
    std::vector<uint32_t> px;
    shapes::RasterizeSoftDot(diameter, px);
    return shapes_.Insert(key, raster::MakeTexture(px.data(), diameter, diameter, diameter * 4, false));
}

const Texture* SoftwareRenderer::TextTexture(const Cmd& c, const Fit& fit) {
    const int px = static_cast<int>(std::lround(c.textSize * fit.scale));
    return text_.Get(c.text, px, c.color, c.bold, c.outline);
}

const Texture* SoftwareRenderer::PlanGroup(const Cmd& c, const Fit& fit, GroupPlan& plan) {
    // Named by everything that shapes the picture: its parts, their place in the group, the scale.
    std::string& k = plan.key;
    k = "group ";
    Put(k, fit.scale);
    for (const Member& m : c.members) {
        Put(k, m.desc), Put(k, m.bw), Put(k, m.bh), Put(k, m.x), Put(k, m.y), Put(k, m.angle);
        const uint8_t tint[4] = {ToByte(m.color.r), ToByte(m.color.g), ToByte(m.color.b), ToByte(m.color.a)};
        Put(k, tint);
    }
    if (const Texture* e = shapes_.Find(k)) return e;
    // Half extents about the origin, so that the texture's centre is the group's origin.
    double hx = 1, hy = 1;
    for (const Member& m : c.members) {
        const int iw = static_cast<int>(std::lround(std::abs(m.bw * fit.scale))),
                  ih = static_cast<int>(std::lround(std::abs(m.bh * fit.scale)));
        if (iw < 1 || ih < 1) continue;
        const double rad = m.angle * 3.14159265358979323846 / 180.0;
        const double ex = std::abs(iw * 0.5 * std::cos(rad)) + std::abs(ih * 0.5 * std::sin(rad)) + 2,
                     ey = std::abs(iw * 0.5 * std::sin(rad)) + std::abs(ih * 0.5 * std::cos(rad)) + 2;
        hx = std::max(hx, std::abs(m.x * fit.scale) + ex), hy = std::max(hy, std::abs(m.y * fit.scale) + ey);
        // Each part as a lone sprite would be drawn, into the group's frame.
        GroupPlan::Part p{};
        p.dw = static_cast<float>(iw), p.dh = static_cast<float>(ih);
        p.dx = m.x * fit.scale - p.dw * 0.5f, p.dy = m.y * fit.scale - p.dh * 0.5f;
        const bool round = (m.desc.shape == Sprite::Shape::Circle || m.desc.shape == Sprite::Shape::Ring) && iw == ih &&
                           m.desc.shade.a <= 0;
        p.angle = round ? 0.0f : m.angle;
        const bool mask = shapes::Tintable(m.desc);
        p.tint = mask ? m.color : Color{1, 1, 1, 1};
        if (mask && m.desc.shape == Sprite::Shape::Rect && std::abs(p.angle) < 0.01f) {
            p.fill = raster::FillRectOf(p.dx, p.dy, p.dw, p.dh);
            p.rgba[0] = ToByte(m.color.r), p.rgba[1] = ToByte(m.color.g), p.rgba[2] = ToByte(m.color.b),
            p.rgba[3] = ToByte(m.color.a);
        } else if (!(p.e = ShapeTexture(shapes::KeyOf(m.desc, iw, ih, mask), m.desc, iw, ih, mask))) {
            continue;
        }
        plan.parts.push_back(p);
    }
    plan.H = static_cast<int>(std::ceil(hx)), plan.V = static_cast<int>(std::ceil(hy));
    if (static_cast<long>(plan.H) * plan.V > (4L << 20)) plan.H = plan.V = 0;  // too big to keep
    return nullptr;
}

void SoftwareRenderer::DrawGroupRows(const GroupPlan& plan, uint32_t* px, int y0, int y1) {
    const int H = plan.H, V = plan.V;
    const Target buf{px, 2 * H, 2 * V, 2 * H, -H, -V};
    const IRect rows{-H, y0 - V, H, y1 - V};
    for (const GroupPlan::Part& p : plan.parts) {
        if (!p.e) raster::BlendFill(buf, p.fill, rows, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
        else if (Unturned(p.angle))
            raster::BlitRuns(buf, rows, *p.e, static_cast<int>(std::floor(p.dx)), static_cast<int>(std::floor(p.dy)),
                             p.tint);
        else
            raster::BlitAffine(buf, rows, *p.e, double(p.dx) + p.dw * 0.5, double(p.dy) + p.dh * 0.5, p.dw, p.dh,
                               p.angle, p.tint);
    }
}

Texture SoftwareRenderer::FinishGroup(const std::vector<uint32_t>& px, int H, int V) {
    Texture t = raster::MakeTexture(px.data(), 2 * H, 2 * V, 2 * H * 4, false, true);
    // The solid middle: the nearest texel to the centre that is not opaque.
    long best = static_cast<long>(std::min(H, V)) * std::min(H, V) * 4;  // squared, in half texels
    for (int y = 0; y < 2 * V; ++y) {
        const long dy = 2 * y + 1 - 2 * V;
        if (dy * dy >= best) continue;
        for (int x = 0; x < 2 * H; ++x)
            if (px[static_cast<size_t>(y) * 2 * H + x] >> 24 != 0xff) {
                const long dx = 2 * x + 1 - 2 * H;
                best = std::min(best, dx * dx + dy * dy);
            }
    }
    t.solidRadius = std::max(0.0f, std::sqrt(static_cast<float>(best)) * 0.5f - 1);
    // The reach: the farthest texel that is not transparent, to its far corner.
    long far = 0;
    for (int y = 0; y < 2 * V; ++y) {
        const uint32_t* row = px.data() + static_cast<size_t>(y) * 2 * H;
        int x0 = 0, x1 = 2 * H - 1;
        while (x0 <= x1 && !(row[x0] >> 24)) ++x0;
        while (x1 >= x0 && !(row[x1] >> 24)) --x1;
        if (x0 > x1) continue;
        const long dy = std::max(std::abs(2L * y - 2 * V), std::abs(2L * y + 2 - 2 * V));
        for (const int x : {x0, x1}) {
            const long dx = std::max(std::abs(2L * x - 2 * H), std::abs(2L * x + 2 - 2 * H));
            far = std::max(far, dx * dx + dy * dy);
        }
    }
    t.reach = std::sqrt(static_cast<float>(far)) * 0.5f;
    return t;
}

const Texture* SoftwareRenderer::GroupTexture(const Cmd& c, const Fit& fit, std::string* key) {
    GroupPlan plan;
    const Texture* hit = PlanGroup(c, fit, plan);
    *key = plan.key;
    if (hit || plan.H < 1) return hit;
    std::vector<uint32_t> px(static_cast<size_t>(2 * plan.H) * (2 * plan.V), 0u);
    DrawGroupRows(plan, px.data(), 0, 2 * plan.V);
    return shapes_.Insert(plan.key, FinishGroup(px, plan.H, plan.V));
}

void SoftwareRenderer::CopyUnder(const IRect& r0, bool toUnder) {
    const Target& t = target_;
    const IRect r = raster::Intersect(r0, t.bounds());
    if (r.empty()) return;
    const size_t n = static_cast<size_t>(r.x1 - r.x0) * 4;
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* on = t.at(r.x0, y);
        uint32_t* kept = under_.data() + (on - t.px);
        std::memcpy(toUnder ? kept : on, toUnder ? on : kept, n);
    }
}

void SoftwareRenderer::TakeLayerOff() {
    // The game's pixels under it: those drawn since it was, the kept ones elsewhere.
    for (const IRect& a : layerDrawn_)
        for (const IRect& r : rendered_) CopyUnder(raster::Intersect(a, r), true);
    for (const IRect& a : layerDrawn_) {
        CopyUnder(a, false);
        changed_.push_back({a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0});
    }
    layerDrawn_.clear();
    layerPlaced_.clear();
    rendered_.clear();
    layerStale_ = false;
}

void SoftwareRenderer::DrawLayer(Engine& layer) {
    if (!target_.px) return;
    // Over a frame of the layer's size only.
    std::vector<Placed> placed;
    if (!layer.roots().empty() && layer.screen().width() == w_ && layer.screen().height() == h_) {
        Build(layer, layer_, true);
        PrepareShapes(layer_, fit_);
        Place(layer_, fit_, placed);
    } else {
        layer_.cmds.clear();
    }
    const IRect view{fit_.x, fit_.y, fit_.x + fit_.w, fit_.y + fit_.h};
    std::vector<IRect> areas(placed.size());
    for (size_t i = 0; i < placed.size(); ++i) areas[i] = raster::Intersect(placed[i].box, view);
    // The same commands, and the game drew nothing under them: the target shows it all already.
    const bool same = std::equal(placed.begin(), placed.end(), layerPlaced_.begin(), layerPlaced_.end(),
                                 [](const Placed& a, const Placed& b) {
                                     return a.id == b.id && a.sub == b.sub && a.sig == b.sig && a.box == b.box;
                                 });
    bool touched = false;
    for (const IRect& a : layerDrawn_)
        for (const IRect& r : rendered_) touched = touched || !raster::Intersect(a, r).empty();
    layerStale_ = false;
    if (same && !touched) {
        rendered_.clear();
        return;
    }
    TakeLayerOff();
    // The game's pixels under the new layer are kept, then it is drawn over them (the
    // target's opaque marks stay the game's).
    const Target& t = target_;
    under_.Reserve(static_cast<size_t>(t.stride) * t.h);
    for (const IRect& a : areas) CopyUnder(a, true);
    Target over = t;
    over.opaque = nullptr;
    for (size_t i = 0; i < placed.size(); ++i) {
        const IRect& area = areas[i];
        if (area.empty()) continue;
        const Plan plan = PlanOf(layer_.cmds[i], fit_);
        Execute(plan.main, over, area);
        Execute(plan.over, over, area);
        layerDrawn_.push_back(area);
        changed_.push_back({area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0});
    }
    layerPlaced_.swap(placed);
}

Image SoftwareRenderer::ReadPixels() const {
    Image img;
    if (!target_.px) return img;
    img.width = scene_.screenW;
    img.height = scene_.screenH;
    const uint32_t* src = target_.px;
    int stride = target_.stride;
    if (fit_.scale != 1.0f || fit_.x || fit_.y || target_.w != img.width || target_.h != img.height) {
        // Drawn at another size: draw the same frame again at the screen's.
        auto* self = const_cast<SoftwareRenderer*>(this);
        const size_t n = static_cast<size_t>(img.width) * img.height;
        readback_.assign(n, 0u);
        std::vector<uint32_t> abovePx(n);
        std::vector<uint8_t> marks(n);
        Target t{readback_.data(), img.width, img.height, img.width};
        t.opaque = marks.data();
        Target above = t;
        above.px = abovePx.data();
        const Fit fit = FitScreen(img.width, img.height, img.width, img.height);
        std::vector<Placed> placed;
        self->Place(scene_, fit, placed);
        self->Render(scene_, fit, placed, t, above, {t.bounds()});
        // And the layer over it, when it is on the frame (not between the frame and the layer).
        t.opaque = nullptr;
        if (!layerStale_ && !layerDrawn_.empty()) {
            Target over = t;
            over.opaque = nullptr;
            placed.clear();
            self->Place(layer_, fit, placed);
            for (size_t i = 0; i < placed.size(); ++i) {
                const IRect area = raster::Intersect(placed[i].box, t.bounds());
                if (area.empty()) continue;
                const Plan plan = self->PlanOf(layer_.cmds[i], fit);
                self->Execute(plan.main, over, area);
                self->Execute(plan.over, over, area);
            }
        }
        src = readback_.data();
        stride = img.width;
    }
    img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
    auto put = [&](const uint32_t* from, int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = from[static_cast<size_t>(y) * stride + x];
            uint8_t* q = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            q[0] = static_cast<uint8_t>(p >> 16), q[1] = static_cast<uint8_t>(p >> 8), q[2] = static_cast<uint8_t>(p),
            q[3] = 255;
        }
    };
    for (int y = 0; y < img.height; ++y) put(src, 0, img.width, y);
    // Read between the game's frame and the layer, the layer's old pixels are not the
    // frame's: the game's kept ones are, where it has not drawn since.
    if (src == target_.px && layerStale_) {
        std::vector<IRect> pieces, next;
        for (const IRect& a : layerDrawn_) {
            pieces.assign(1, raster::Intersect(a, {0, 0, img.width, img.height}));
            for (const IRect& r : rendered_) {
                next.clear();
                for (const IRect& p : pieces) Subtract(p, r, next);
                pieces.swap(next);
            }
            for (const IRect& p : pieces)
                for (int y = p.y0; y < p.y1; ++y) put(under_.data(), p.x0, p.x1, y);
        }
    }
    return img;
}

}  // namespace

std::unique_ptr<Renderer> MakeSoftwareRenderer() { return std::make_unique<SoftwareRenderer>(); }

}  // namespace pv
