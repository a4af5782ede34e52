// On-screen elements: objects with Space::Screen. They are laid out in
// reference pixels on a 1080 x 1920 portrait screen, scaled uniformly to the
// real screen (scale = min(W / 1080, H / 1920)), centred. An element's
// localPosition is relative to its anchor point on its parent (or on the
// screen for a root element). Elements are shown or hidden as a whole with
// SetActive. A shown Button takes a press inside its rectangle; the press then
// does not reach the game's pointer logic.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace pv {

/// Rectangle of an on-screen element.
class UiRect : public Component {
public:
    Vec2 anchor{0.5f, 0.5f};   ///< point on the parent (0..1, from bottom-left) the position counts from
    Vec2 size{100, 100};       ///< reference pixels
    bool blocksInput = false;  ///< a shown panel that swallows presses inside it (popups)
};

/// A button bound to a parameterless operation; fires when a press that began
/// on it is released on it.
class Button : public Component {
public:
    std::function<void()> onPress;
    /// True while a press that began on this button is held.
    bool pressedVisual() const { return down_; }
    bool down_ = false;
};

/// Layout and input for on-screen elements.
namespace ui {
/// Reference-to-pixel scale for the current screen.
float Scale(const Engine& e);
/// Screen rectangle of a shown element in pixels (x, y of the bottom-left, w, h; y from the bottom).
struct PixelRect {
    float x, y, w, h;
    bool contains(Vec2 p) const { return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h; }
};
PixelRect RectOf(const SceneObject& element);
/// The rectangle of `element` within `parent` (its screen parent's RectOf, else
/// ReferenceRect) at `scale` (Scale): RectOf without walking up the tree.
PixelRect RectWithin(const SceneObject& element, const PixelRect& parent, float scale);
/// The reference area on the current screen in pixels: 1080 x 1920 times Scale, centred.
PixelRect ReferenceRect(const Engine& e);
/// `siblings` in drawing order: stable-sorted by SceneObject::order (higher on top).
std::vector<SceneObject*> DrawOrder(const std::vector<SceneObject*>& siblings);
/// Calls `f` for each of `siblings` in drawing order, without a copy when
/// they are in that order already (the usual case).
template <class F>
void ForEachInDrawOrder(const std::vector<SceneObject*>& siblings, F&& f) {
    bool sorted = true;
    for (size_t i = 1; i < siblings.size() && sorted; ++i) sorted = siblings[i - 1]->order <= siblings[i]->order;
    if (sorted) {
        for (size_t i = 0; i < siblings.size(); ++i) f(siblings[i]);
        return;
    }
    for (SceneObject* o : DrawOrder(siblings)) f(o);
}
/// Centre of an element in pixels.
Vec2 CentreOf(const SceneObject& element);
/// Step 1 of the frame: lets shown buttons take the pointer's press and fire
/// on release. Call after Input::BeginFrame.
void HandleInput(Engine& e);
/// The shown on-screen elements (active in hierarchy, not being removed), in
/// drawing order: parents before children, siblings by `order`.
std::vector<SceneObject*> Shown(const Engine& e);
/// Names of the shown on-screen elements, in tree order.
std::vector<std::string> ShownNames(const Engine& e);
/// The shown element named `name` (searched by name, or by "Parent/Child" path).
SceneObject* FindShown(const Engine& e, std::string_view name);
}  // namespace ui

}  // namespace pv
