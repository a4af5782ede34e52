// Layout in reference pixels, hit-testing and press taking for on-screen elements.
#include "platform/ui/ui.h"

#include <algorithm>

#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"

namespace pv::ui {

namespace {
constexpr float kRefW = 1080.0f, kRefH = 1920.0f;

void CollectShown(const std::vector<SceneObject*>& siblings, std::vector<SceneObject*>& out) {
    ForEachInDrawOrder(siblings, [&](SceneObject* o) {
        if (!o->activeSelf() || o->removing()) return;
        if (o->space == Space::Screen) out.push_back(o);
        CollectShown(o->children(), out);
    });
}

/// Size in reference pixels: the UiRect's, else the Sprite's, else none.
Vec2 RefSize(const SceneObject& o) {
    if (auto* r = o.Get<UiRect>()) return r->size;
    if (auto* s = o.Get<Sprite>()) return s->size;
    return {0, 0};
}
}  // namespace

float Scale(const Engine& e) { return std::min(e.screen().width() / kRefW, e.screen().height() / kRefH); }

PixelRect ReferenceRect(const Engine& e) {
    float s = Scale(e), w = kRefW * s, h = kRefH * s;
    return {(e.screen().width() - w) * 0.5f, (e.screen().height() - h) * 0.5f, w, h};
}

std::vector<SceneObject*> DrawOrder(const std::vector<SceneObject*>& siblings) {
    std::vector<SceneObject*> v(siblings);
    std::stable_sort(v.begin(), v.end(),
                     [](const SceneObject* a, const SceneObject* b) { return a->order < b->order; });
    return v;
}

PixelRect RectOf(const SceneObject& element) {
    const Engine& e = element.engine();
    const SceneObject* parent = element.parent();
    return RectWithin(element, (parent && parent->space == Space::Screen) ? RectOf(*parent) : ReferenceRect(e),
                      Scale(e));
}

PixelRect RectWithin(const SceneObject& element, const PixelRect& p, float s) {
    const auto* r = element.Get<UiRect>();
    Vec2 anchor = r ? r->anchor : Vec2{0.5f, 0.5f};
    Vec3 sc = element.scale();
    Vec2 size = RefSize(element);
    float w = size.x * s * sc.x, h = size.y * s * sc.y;
    float cx = p.x + anchor.x * p.w + element.localPosition.x * s;
    float cy = p.y + anchor.y * p.h + element.localPosition.y * s;
    return {cx - w * 0.5f, cy - h * 0.5f, w, h};
}

Vec2 CentreOf(const SceneObject& element) {
    PixelRect r = RectOf(element);
    return {r.x + r.w * 0.5f, r.y + r.h * 0.5f};
}

std::vector<SceneObject*> Shown(const Engine& e) {
    std::vector<SceneObject*> out;
    CollectShown(e.roots(), out);
    return out;
}

void HandleInput(Engine& e) {
    Input& in = e.input();
    const PointerState& raw = in.raw();

    // A press already taken (by a layer above, such as the phone's own) is not offered again.
    if (raw.pressed && !in.pressTaken()) {
        // The topmost element that takes presses is the last one drawn.
        const std::vector<SceneObject*> shown = Shown(e);
        for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
            SceneObject* o = *it;
            auto* button = o->Get<Button>();
            auto* rect = o->Get<UiRect>();
            if (!button && !(rect && rect->blocksInput)) continue;
            if (!RectOf(*o).contains(raw.position)) continue;
            in.TakePress();
            if (button) button->down_ = true;
            break;
        }
    }

    if (raw.released) {
        // Every held button lets go, shown or not (one hidden while held must
        // not stay pressed). Collect first: an operation may show, hide or
        // remove elements.
        std::vector<Ref<Button>> fire;
        e.ForEachObject([&](SceneObject& o) {
            auto* b = o.Get<Button>();
            if (!b || !b->down_) return;
            b->down_ = false;
            bool shownNow = o.space == Space::Screen && !o.removing() && o.activeInHierarchy();
            if (shownNow && RectOf(o).contains(raw.position)) fire.emplace_back(b);
        });
        for (auto& b : fire)
            if (b && b->onPress) b->onPress();
    }
}

std::vector<std::string> ShownNames(const Engine& e) {
    std::vector<std::string> names;
    for (SceneObject* o : Shown(e)) names.push_back(o->name);
    return names;
}

SceneObject* FindShown(const Engine& e, std::string_view name) {
    // Split "A/B/C" into parts; the last names the element, the others its parents.
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (SceneObject* o : Shown(e)) {
        const SceneObject* cur = o;
        bool match = true;
        for (auto p = parts.rbegin(); p != parts.rend(); ++p, cur = cur->parent())
            if (!cur || cur->name != *p) {
                match = false;
                break;
            }
        if (match) return o;
    }
    return nullptr;
}

}  // namespace pv::ui
