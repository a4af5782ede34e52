// The front end: scene objects into draw commands (see draw_list.h).
#include "platform/render/draw_list.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

uint8_t ChannelByte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

namespace {

Color Lerp(Color a, Color b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a};
}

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

}  // namespace

void DrawListBuilder::Collect(const std::vector<SceneObject*>& siblings, Context ctx, SceneObject* group) {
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

void DrawListBuilder::Build(Engine& engine, DrawList& out) { Run(engine, out, false); }

void DrawListBuilder::BuildLayer(Engine& layer, DrawList& out) { Run(layer, out, true); }

void DrawListBuilder::Run(Engine& engine, DrawList& out, bool layerOnly) {
    const int w = engine.screen().width(), h = engine.screen().height();
    const Camera* camera = engine.mainCamera();
    const float ppu = camera ? camera->pixelsPerUnit() : h / 10.0f;
    const float uiScale = ui::Scale(engine);
    const Color bg = camera && !layerOnly ? camera->background : Color{0, 0, 0, 1};
    out.background =
        0xff000000u | uint32_t{ChannelByte(bg.r)} << 16 | uint32_t{ChannelByte(bg.g)} << 8 | ChannelByte(bg.b);
    out.screenW = w, out.screenH = h;
    out.cmds.clear();

    world_.clear();
    screen_.clear();
    Collect(engine.roots(), {});
    if (layerOnly) world_.clear();  // a layer's on-screen elements only
    std::stable_sort(world_.begin(), world_.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; });

    auto toPixels = [&](Vec3 p, float& x, float& y) {
        Vec2 s = camera ? camera->WorldToScreen(p) : Vec2{p.x * ppu + w * 0.5f, p.y * ppu + h * 0.5f};
        x = s.x;
        y = static_cast<float>(h) - s.y;
    };
    auto sprite = [&](const Sprite& s, float cx, float cy, float sw, float sh, float angle, const Context& ctx) {
        if (s.color.a <= 0) return;
        DrawCmd c;
        c.id = &s;
        c.kind = s.shape == Sprite::Shape::Picture ? DrawCmd::Kind::Picture : DrawCmd::Kind::Shape;
        if (c.kind == DrawCmd::Kind::Picture && (!s.picture || s.picture->empty())) return;
        c.cx = cx, c.cy = cy, c.bw = sw, c.bh = sh, c.scale = ctx.scale, c.angle = angle;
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
        DrawCmd c;
        c.kind = DrawCmd::Kind::Text;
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
                DrawCmd g;
                g.kind = DrawCmd::Kind::Group;
                g.id = it.group;
                toPixels(it.group->position(), g.cx, g.cy);
                g.angle = DrawnAngle(it.group->rotation());
                out.cmds.push_back(std::move(g));
            }
            DrawCmd& g = out.cmds[pos->second];
            if (s.color.a <= 0) continue;
            // Into the group's frame: the offset turned back by the group's turn.
            const float rad = -g.angle * 3.14159265f / 180.0f;  // the group's turn, counter-clockwise
            const float dx = x - g.cx, dy = y - g.cy, cs = std::cos(rad), sn = std::sin(rad);
            GroupMember m;
            m.desc = shapes::DescOf(s);
            m.bw = s.size.x * sc.x * ppu, m.bh = s.size.y * sc.y * ppu;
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
            sprite(*s, x, y, s->size.x * sc.x * ppu, s->size.y * sc.y * ppu, angle, it.ctx);
        } else if (auto* t = dynamic_cast<const TextLabel*>(it.comp)) {
            text(*t, x, y, sc.y * ppu, angle, it.ctx);
        } else if (auto* pe = dynamic_cast<const ParticleEmitter*>(it.comp)) {
            uint32_t n = 0;
            for (const auto& p : pe->particles()) {
                float u = p.life > 0 ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1.0f;
                DrawCmd c;
                c.kind = DrawCmd::Kind::Dot;
                c.id = pe;
                c.sub = n++;
                c.bw = p.size * (1.0f - 0.4f * u) * ppu * it.ctx.scale;
                toPixels({p.pos.x, p.pos.y, 0}, c.cx, c.cy);
                c.color = Lerp(pe->color, it.ctx.flash, it.ctx.flash.a);
                c.color.a *= 1.0f - u;
                out.cmds.push_back(std::move(c));
            }
        }
    }
    for (const Item& it : screen_) {
        Vec2 c = ui::CentreOf(*it.obj);
        float x = c.x, y = static_cast<float>(h) - c.y;
        Vec3 sc = it.obj->scale();
        float angle = DrawnAngle(it.obj->rotation());
        if (auto* s = dynamic_cast<const Sprite*>(it.comp))
            sprite(*s, x, y, s->size.x * sc.x * uiScale, s->size.y * sc.y * uiScale, angle, it.ctx);
        else if (auto* t = dynamic_cast<const TextLabel*>(it.comp)) text(*t, x, y, sc.y * uiScale, angle, it.ctx);
    }
}

}  // namespace pv
