// The front end: scene objects into draw commands (see draw_list.h).
#include "platform/render/draw_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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
float DrawnAngleOf(const Quat& q) {
    const float a = -EulerZ(q);
    return std::round(a * 16.0f) / 16.0f;
}
/// DrawnAngleOf, for the unturned objects (most of them) without the arc tangent.
float DrawnAngle(const Quat& q) {
    static const Quat kUnturned{};
    static const float kUnturnedAngle = DrawnAngleOf(kUnturned);
    return std::memcmp(&q, &kUnturned, sizeof q) == 0 ? kUnturnedAngle : DrawnAngleOf(q);
}

/// A pressed button shrinks and darkens a little, so a tap is seen.
constexpr float kPressedScale = 0.95f, kPressedDim = 0.85f;

/// A float's bits: two commands draw alike when their numbers are the same bits.
uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }
bool Same(Color a, Color b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const shapes::Desc& a, const shapes::Desc& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool Same(const GroupMember& a, const GroupMember& b) {
    return Same(a.desc, b.desc) && Bits(a.bw) == Bits(b.bw) && Bits(a.bh) == Bits(b.bh) && Bits(a.x) == Bits(b.x) &&
           Bits(a.y) == Bits(b.y) && Bits(a.angle) == Bits(b.angle) && Same(a.color, b.color);
}
/// The fields SameLook leaves out.
bool SamePlace(const DrawCmd& a, const DrawCmd& b) {
    return Bits(a.cx) == Bits(b.cx) && Bits(a.cy) == Bits(b.cy) && Bits(a.scale) == Bits(b.scale) &&
           Bits(a.angle) == Bits(b.angle) && Same(a.flash, b.flash) && Bits(a.dim) == Bits(b.dim);
}
static_assert(sizeof(shapes::Desc) == sizeof(Sprite::Shape) + 3 * sizeof(Color) + 5 * sizeof(float),
              "Desc compares by its bytes: no padding");

}  // namespace

bool SameLook(const DrawCmd& a, const DrawCmd& b) {
    // A shape's turn decides whether it is a plain fill or a texture (and a round one's).
    return a.kind == b.kind && a.id == b.id && a.sub == b.sub && Bits(a.bw) == Bits(b.bw) && Bits(a.bh) == Bits(b.bh) &&
           (a.kind != DrawCmd::Kind::Shape || Bits(a.angle) == Bits(b.angle)) && Same(a.color, b.color) &&
           Same(a.desc, b.desc) && a.picture == b.picture && a.text == b.text && Bits(a.textSize) == Bits(b.textSize) &&
           Same(a.outline, b.outline) && a.bold == b.bold && a.align == b.align &&
           std::equal(a.members.begin(), a.members.end(), b.members.begin(), b.members.end(),
                      [](const GroupMember& x, const GroupMember& y) { return Same(x, y); });
}

bool SameDraw(const DrawCmd& a, const DrawCmd& b) { return SameLook(a, b) && SamePlace(a, b); }

void DrawListBuilder::ByLayer(std::vector<Item>& items, size_t from) {
    // Stable, in kept room (a stable sort takes a buffer every time): the few layers
    // there are, lowest first, each taking its items in order.
    const auto begin = items.begin() + static_cast<long>(from);
    if (std::is_sorted(begin, items.end(), [](const Item& a, const Item& b) { return a.layer < b.layer; })) return;
    layers_.clear();
    for (auto it = begin; it != items.end(); ++it)
        if (std::find(layers_.begin(), layers_.end(), it->layer) == layers_.end()) layers_.push_back(it->layer);
    std::sort(layers_.begin(), layers_.end());
    sorted_.clear();
    for (const int layer : layers_)
        for (auto it = begin; it != items.end(); ++it)
            if (it->layer == layer) sorted_.push_back(*it);
    std::copy(sorted_.begin(), sorted_.end(), begin);
}

uint8_t DrawListBuilder::RoleOf(const Component& c) {
    // The same type casts alike: a few dozen types, in a table by their type's address.
    const std::type_info* type = &typeid(c);
    const size_t mask = roles_.size() - 1;
    size_t at = (reinterpret_cast<uintptr_t>(type) >> 4) * 0x9e3779b97f4a7c15ull >> 40 & mask;
    for (; roles_[at].first; at = (at + 1) & mask)
        if (roles_[at].first == type) return roles_[at].second;
    Component* p = const_cast<Component*>(&c);
    const uint8_t role = (dynamic_cast<Sprite*>(p)      ? kSprite
                          : dynamic_cast<TextLabel*>(p) ? kText
                                                        : (dynamic_cast<ParticleEmitter*>(p) ? kParticles : 0)) |
                         (dynamic_cast<Animator*>(p) ? kAnimator : 0) | (dynamic_cast<Button*>(p) ? kButton : 0) |
                         (dynamic_cast<DrawAsOne*>(p) ? kDrawAsOne : 0);
    roles_[at] = {type, role};
    if (++roleCount_ * 2 > roles_.size()) {
        // Twice the room, every type placed again.
        std::vector<std::pair<const std::type_info*, uint8_t>> old(roles_.size() * 2);
        old.swap(roles_);
        roleCount_ = 0;
        for (const auto& [t, r] : old) {
            if (!t) continue;
            size_t k = (reinterpret_cast<uintptr_t>(t) >> 4) * 0x9e3779b97f4a7c15ull >> 40 & (roles_.size() - 1);
            while (roles_[k].first) k = (k + 1) & (roles_.size() - 1);
            roles_[k] = {t, r};
            ++roleCount_;
        }
    }
    return role;
}

void DrawListBuilder::Collect(const std::vector<SceneObject*>& siblings, Context ctx, SceneObject* group,
                              const ui::PixelRect* parent) {
    ui::ForEachInDrawOrder(siblings, [&](SceneObject* o) {
        if (!o->activeSelf() || o->removing()) return;
        // One pass over the components: the first of each role, as Get would find it.
        Animator* animator = nullptr;
        Button* button = nullptr;
        bool drawAsOne = false;
        const auto& comps = o->components();
        constexpr size_t kKept = 16;  // the roles of an object's first components, for the second pass
        uint8_t roles[kKept];
        for (size_t k = 0; k < comps.size(); ++k) {
            const auto& comp = comps[k];
            const uint8_t role = RoleOf(*comp);
            if (k < kKept) roles[k] = role;
            if (role & kAnimator && !animator) animator = static_cast<Animator*>(comp.get());
            if (role & kButton && !button) button = static_cast<Button*>(comp.get());
            drawAsOne = drawAsOne || (role & kDrawAsOne);
        }
        SceneObject* g = group;
        if (!g && o->space == Space::World && drawAsOne) g = o;
        Context c = ctx;
        if (animator) {
            c.scale *= animator->scaleFactor();
            if (Color f = animator->flash(); f.a > c.flash.a) c.flash = f;
        }
        if (button && button->pressedVisual()) {
            c.scale *= kPressedScale;
            c.dim *= kPressedDim;
        }
        const bool screen = o->space == Space::Screen;
        ui::PixelRect rect{};
        Vec2 centre{};
        if (screen) {
            rect = ui::RectWithin(*o, parent ? *parent : reference_, uiScale_);
            centre = {rect.x + rect.w * 0.5f, rect.y + rect.h * 0.5f};
        }
        auto& out = screen ? screen_ : world_;
        size_t first = out.size();
        for (size_t k = 0; k < comps.size(); ++k) {
            const auto& comp = comps[k];
            const uint8_t role = k < kKept ? roles[k] : RoleOf(*comp);
            if (role & kSprite) {
                auto* s = static_cast<Sprite*>(comp.get());
                out.push_back({o, s, s->layer, c, g, kSprite, centre});
            } else if (role & kText) {
                auto* t = static_cast<TextLabel*>(comp.get());
                out.push_back({o, t, t->layer, c, nullptr, kText, centre});
            } else if (role & kParticles) {
                auto* p = static_cast<ParticleEmitter*>(comp.get());
                out.push_back({o, p, p->layer, c, nullptr, kParticles, centre});
            }
        }
        // Screen elements draw in tree order; within one element, by layer.
        if (screen) ByLayer(out, first);
        Collect(o->children(), c, g, screen ? &rect : nullptr);
    });
}

void DrawListBuilder::Build(Engine& engine, DrawList& out) { Run(engine, out, false); }

void DrawListBuilder::BuildLayer(Engine& layer, DrawList& out) { Run(layer, out, true); }

DrawCmd& DrawListBuilder::Slot(DrawList& out, size_t n) {
    if (n == out.cmds.size()) return out.cmds.emplace_back();
    // Every field as a new command has it; the text and the members keep their room.
    static const DrawCmd kFresh;
    DrawCmd& c = out.cmds[n];
    c.kind = kFresh.kind, c.id = kFresh.id, c.sub = kFresh.sub;
    c.cx = kFresh.cx, c.cy = kFresh.cy, c.bw = kFresh.bw, c.bh = kFresh.bh;
    c.scale = kFresh.scale, c.angle = kFresh.angle;
    c.color = kFresh.color, c.flash = kFresh.flash, c.dim = kFresh.dim, c.desc = kFresh.desc;
    c.picture.reset();
    c.text.clear();
    c.textSize = kFresh.textSize, c.outline = kFresh.outline, c.bold = kFresh.bold, c.align = kFresh.align;
    c.members.clear();
    c.unchanged = kFresh.unchanged, c.lookUnchanged = kFresh.lookUnchanged;
    return c;
}
// A field added to DrawCmd is set in Slot above, and compared in SameDraw.
static_assert(sizeof(void*) != 8 || sizeof(DrawCmd) == 256, "DrawCmd changed: see Slot and SameDraw");

void DrawListBuilder::Run(Engine& engine, DrawList& out, bool layerOnly) {
    const int w = engine.screen().width(), h = engine.screen().height();
    const Camera* camera = engine.mainCamera();
    const float ppu = camera ? camera->pixelsPerUnit() : h / 10.0f;
    const float uiScale = ui::Scale(engine);
    const Color bg = camera && !layerOnly ? camera->background : Color{0, 0, 0, 1};
    out.background =
        0xff000000u | uint32_t{ChannelByte(bg.r)} << 16 | uint32_t{ChannelByte(bg.g)} << 8 | ChannelByte(bg.b);
    out.screenW = w, out.screenH = h;
    ++out.build;
    // The last build's commands are kept to compare with; the slots written over are those of the one before.
    std::vector<DrawCmd>& last = lastBuilt_[layerOnly ? 1 : 0];
    out.cmds.swap(last);
    size_t n = 0;

    world_.clear();
    screen_.clear();
    reference_ = ui::ReferenceRect(engine);
    uiScale_ = uiScale;
    Collect(engine.roots(), {}, nullptr, nullptr);
    if (layerOnly) world_.clear();  // a layer's on-screen elements only
    ByLayer(world_, 0);

    auto toPixels = [&](Vec3 p, float& x, float& y) {
        Vec2 s = camera ? camera->WorldToScreen(p) : Vec2{p.x * ppu + w * 0.5f, p.y * ppu + h * 0.5f};
        x = s.x;
        y = static_cast<float>(h) - s.y;
    };
    auto sprite = [&](const Sprite& s, float cx, float cy, float sw, float sh, float angle, const Context& ctx) {
        if (s.color.a <= 0) return;
        const auto kind = s.shape == Sprite::Shape::Picture ? DrawCmd::Kind::Picture : DrawCmd::Kind::Shape;
        if (kind == DrawCmd::Kind::Picture && (!s.picture || s.picture->empty())) return;
        DrawCmd& c = Slot(out, n++);
        c.id = &s;
        c.kind = kind;
        c.cx = cx, c.cy = cy, c.bw = sw, c.bh = sh, c.scale = ctx.scale, c.angle = angle;
        c.desc = shapes::DescOf(s);
        c.picture = s.picture;
        Color k = Lerp(s.color, ctx.flash, ctx.flash.a);
        c.color = {k.r * ctx.dim, k.g * ctx.dim, k.b * ctx.dim, k.a};
        c.flash = ctx.flash;
        c.dim = ctx.dim;
    };
    auto text = [&](const TextLabel& t, float cx, float cy, float unitPx, float angle, const Context& ctx) {
        if (t.text.empty() || t.color.a <= 0) return;
        DrawCmd& c = Slot(out, n++);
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
    };
    // Groups drawn as one picture this frame: those with no part under a tween (nor a picture).
    groupAt_.clear();  // group -> its command
    apart_.clear();
    for (const Item& it : world_) {
        if (!it.group) continue;
        const auto* s = static_cast<const Sprite*>(it.comp);
        if ((it.ctx.scale != 1.0f || it.ctx.flash.a > 0 || it.ctx.dim != 1.0f || s->shape == Sprite::Shape::Picture) &&
            std::find(apart_.begin(), apart_.end(), it.group) == apart_.end())
            apart_.push_back(it.group);
    }
    for (const Item& it : world_) {
        float x, y;
        toPixels(it.obj->position(), x, y);
        Vec3 sc = it.obj->scale();
        float angle = DrawnAngle(it.obj->rotation());
        if (it.group && std::find(apart_.begin(), apart_.end(), it.group) == apart_.end()) {
            const auto& s = *static_cast<const Sprite*>(it.comp);
            auto pos =
                std::find_if(groupAt_.begin(), groupAt_.end(), [&](const auto& e) { return e.first == it.group; });
            if (pos == groupAt_.end()) {
                pos = groupAt_.insert(groupAt_.end(), {it.group, n});
                DrawCmd& g = Slot(out, n++);
                g.kind = DrawCmd::Kind::Group;
                g.id = it.group;
                toPixels(it.group->position(), g.cx, g.cy);
                g.angle = DrawnAngle(it.group->rotation());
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
        if (it.role == kSprite) {
            const auto* s = static_cast<const Sprite*>(it.comp);
            sprite(*s, x, y, s->size.x * sc.x * ppu, s->size.y * sc.y * ppu, angle, it.ctx);
        } else if (it.role == kText) {
            text(*static_cast<const TextLabel*>(it.comp), x, y, sc.y * ppu, angle, it.ctx);
        } else if (it.role == kParticles) {
            const auto* pe = static_cast<const ParticleEmitter*>(it.comp);
            uint32_t k = 0;
            for (const auto& p : pe->particles()) {
                float u = p.life > 0 ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1.0f;
                DrawCmd& c = Slot(out, n++);
                c.kind = DrawCmd::Kind::Dot;
                c.id = pe;
                c.sub = k++;
                c.bw = p.size * (1.0f - 0.4f * u) * ppu * it.ctx.scale;
                toPixels({p.pos.x, p.pos.y, 0}, c.cx, c.cy);
                c.color = Lerp(pe->color, it.ctx.flash, it.ctx.flash.a);
                c.color.a *= 1.0f - u;
            }
        }
    }
    for (const Item& it : screen_) {
        float x = it.centre.x, y = static_cast<float>(h) - it.centre.y;
        Vec3 sc = it.obj->scale();
        float angle = DrawnAngle(it.obj->rotation());
        if (it.role == kSprite) {
            const auto* s = static_cast<const Sprite*>(it.comp);
            sprite(*s, x, y, s->size.x * sc.x * uiScale, s->size.y * sc.y * uiScale, angle, it.ctx);
        } else if (it.role == kText) {
            text(*static_cast<const TextLabel*>(it.comp), x, y, sc.y * uiScale, angle, it.ctx);
        }
    }
    out.cmds.resize(n);
    for (size_t i = 0; i < n; ++i) {
        DrawCmd& c = out.cmds[i];
        c.lookUnchanged = i < last.size() && SameLook(c, last[i]);
        c.unchanged = c.lookUnchanged && SamePlace(c, last[i]);
    }
}

}  // namespace pv
