// Helpers that build the game's on-screen elements in one style: rounded
// buttons with a soft bottom shade, text with an outline, popups made of a
// dim full-screen backdrop and a card. Sizes and positions are reference
// pixels of the 1080 x 1920 portrait layout (see platform/ui/ui.h).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "platform/math/math.h"

namespace pv {
class Sprite;
}

namespace pv::content::kit {

/// Where an element sits: `pos` counts from `anchor` on its parent (0..1, from bottom-left).
struct Place {
    Vec2 pos{0, 0};
    Vec2 anchor{0.5f, 0.5f};
};

/// A filled on-screen panel: rounded with `corner` (fraction of the shorter
/// side), a plain rectangle when `corner` is 0.
SceneObject* Panel(Engine& e, std::string name, SceneObject* parent, Vec2 size, Place at, Color fill,
                   float corner = 0.12f);

/// An on-screen text; `px` is the line height in reference pixels.
SceneObject* Text(Engine& e, std::string name, SceneObject* parent, std::string text, float px, Color color, Place at,
                  bool outlined = false);

/// Button styles.
enum class Style { Primary, Secondary, Round };

/// A rounded button named `name` that calls `onPress`; `label` drawn on it (may be empty).
SceneObject* Button(Engine& e, std::string name, SceneObject* parent, std::string label, Vec2 size, Place at,
                    Style style, std::function<void()> onPress);

/// A round icon button: a disc Sprite and, above it on the same object, a
/// Picture Sprite showing `picture` (swap it through PictureOf).
SceneObject* IconButton(Engine& e, std::string name, SceneObject* parent, float diameter, Place at,
                        std::shared_ptr<const Image> picture, std::function<void()> onPress);

/// A popup: a hidden full-screen dim backdrop named `name` that swallows
/// presses, with a card of `cardSize` centred on it (child "card"). Put the
/// popup's content under the returned object, positioned from its centre.
SceneObject* Popup(Engine& e, std::string name, Vec2 cardSize, int order);

/// A hidden on-screen element of one colour that covers the whole screen on
/// any aspect ratio, not only the 1080 x 1920 reference area.
SceneObject* Cover(Engine& e, std::string name, Color color, int order, bool blocksInput);

/// The Picture Sprite of an element (the one an icon button shows), or nullptr.
Sprite* PictureOf(SceneObject* element);

/// The procedural icons of one size, white on transparent, `px` pixels
/// square (content::Assets makes them once per app, in the background).
struct IconSet {
    std::shared_ptr<const Image> soundOn;   ///< a speaker with two waves
    std::shared_ptr<const Image> soundOff;  ///< a speaker with a cross
    std::shared_ptr<const Image> pause;     ///< two bars
    std::shared_ptr<const Image> podium;    ///< three steps (the leaderboard)
    /// Draws the four icons (a few milliseconds).
    static IconSet Make(int px);
};

/// A drifting cloud in the world: a cluster of soft white discs, about 2 world
/// units wide at scale 1, drawn behind the game.
SceneObject* Cloud(Engine& e, std::string name, float y, float scale);

}  // namespace pv::content::kit
