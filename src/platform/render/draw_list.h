// The renderer's front end: a scene walked into the list of what its frame
// draws, in drawing order, in screen pixels (y down). The list belongs to no
// backend: the software backend (software/) replays it, and a GPU or
// SDL_Renderer backend could replay the same list.
// Depends on: engine (objects, components), screen (the main camera),
// ui (on-screen elements: their order, rects and scale), shapes (a sprite's look).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/render/render.h"
#include "platform/render/shapes/shapes.h"
#include "platform/ui/ui.h"

namespace pv {

/// A colour channel in 0..1 as a byte, rounded to the nearest (every backend rounds so).
uint8_t ChannelByte(float v);

/// A sprite of a group, in the group's own frame (pixels, y down, unturned).
struct GroupMember {
    shapes::Desc desc;
    float bw = 0, bh = 0;  ///< size
    float x = 0, y = 0;    ///< centre, from the group's origin
    float angle = 0;       ///< degrees clockwise, from the group's, in (-360, 0]
    Color color;           ///< tint
};

/// One draw, taken from the scene in screen pixels (y down): everything it
/// needs, so that a frame can be drawn again (at another size) later.
struct DrawCmd {
    enum class Kind : uint8_t { Shape, Picture, Text, Dot, Group };
    Kind kind = Kind::Shape;
    /// Bit for bit the command at the same place in the list's last build (a
    /// backend may keep what it worked out for it then).
    bool unchanged = false;
    /// The same, but that it may have moved: its textures' inputs are the last
    /// build's bit for bit (all but cx, cy, scale, flash, dim, and the turn of a text or group).
    bool lookUnchanged = false;
    const void* id = nullptr;              ///< the component, to match draws across frames
    uint32_t sub = 0;                      ///< which of the component's draws (particles)
    float cx = 0, cy = 0;                  ///< centre; text: the aligned edge or centre in x
    float bw = 0, bh = 0;                  ///< size before the tween's scale (a dot's diameter in bw)
    float scale = 1;                       ///< the tween's scale
    float angle = 0;                       ///< degrees, clockwise, to the nearest 1/16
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
    std::vector<GroupMember> members;  ///< Group: its sprites in order, drawn about (cx, cy) turned by `angle`
};

/// Whether `a` and `b` look alike bit for bit, wherever they are (the fields but
/// those DrawCmd::lookUnchanged leaves out; floats by their bits).
bool SameLook(const DrawCmd& a, const DrawCmd& b);
/// Whether `a` and `b` draw alike bit for bit (every field but the two flags).
bool SameDraw(const DrawCmd& a, const DrawCmd& b);

/// Everything one frame draws.
struct DrawList {
    std::vector<DrawCmd> cmds;     ///< in drawing order
    uint32_t background = 0;       ///< 0xffRRGGBB, the main camera's (black without one)
    int screenW = 0, screenH = 0;  ///< the screen the pixels are on
    uint64_t build = 0;            ///< how many times it was built (commands' `unchanged` compare with the last)
};

/// Walks scenes into draw lists. Keeps its scratch space from call to call, and
/// writes each command over the one at its place in the list, so a frame
/// allocates nothing once the scene has settled. Each command's `unchanged`
/// compares it with the list that the same call (Build or BuildLayer) made last.
class DrawListBuilder {
public:
    /// `engine`'s frame into `out`: world objects through the main camera, by
    /// layer, then the on-screen elements in tree order.
    void Build(Engine& engine, DrawList& out);
    /// Only the on-screen elements of `layer` (the phone's own layer above the game) into `out`.
    void BuildLayer(Engine& layer, DrawList& out);

private:
    /// What the tree above an object does to its drawing: animator tweens and a held button.
    struct Context {
        float scale = 1.0f;
        Color flash{1, 1, 1, 0};  ///< blended towards flash.rgb by flash.a
        float dim = 1.0f;         ///< colour multiplier
    };
    /// What a component is to drawing, as bits (see kSprite...).
    enum Role : uint8_t {
        kSprite = 1,
        kText = 2,
        kParticles = 4,
        kAnimator = 8,
        kButton = 16,
        kDrawAsOne = 32,
    };
    /// One thing to draw, in order.
    struct Item {
        SceneObject* obj;
        Component* comp;
        int layer;
        Context ctx;
        SceneObject* group = nullptr;  ///< the DrawAsOne object whose picture holds this sprite
        uint8_t role = 0;              ///< kSprite, kText or kParticles
        Vec2 centre{};                 ///< on-screen elements: the element's centre in pixels, y up
    };
    /// `items` from `from` on, stable-sorted by layer.
    void ByLayer(std::vector<Item>& items, size_t from);
    /// The roles of `c`'s type: worked out once per type, as the casts would.
    uint8_t RoleOf(const Component& c);
    /// `parent`: the rect of the siblings' screen parent (nullptr: none, the reference rect).
    void Collect(const std::vector<SceneObject*>& siblings, Context ctx, SceneObject* group,
                 const ui::PixelRect* parent);
    void Run(Engine& engine, DrawList& out, bool layerOnly);
    /// The command slot at `n` of `out`, cleared (its text and members keep their room).
    DrawCmd& Slot(DrawList& out, size_t n);

    std::vector<Item> world_, screen_;
    /// RoleOf's answers, by type: open addressing, at most half full.
    std::vector<std::pair<const std::type_info*, uint8_t>> roles_ = decltype(roles_)(64);
    size_t roleCount_ = 0;
    std::vector<std::pair<SceneObject*, size_t>> groupAt_;  ///< group -> its command this frame
    std::vector<SceneObject*> apart_;                       ///< groups drawn part by part this frame
    std::vector<int> layers_;                               ///< ByLayer's room: the layers of a sort
    std::vector<Item> sorted_;                              ///< and its items sorted
    std::vector<DrawCmd> lastBuilt_[2];                     ///< the commands Build (0) and BuildLayer (1) made last
    ui::PixelRect reference_{};                             ///< the reference rect of the frame being built
    float uiScale_ = 1;                                     ///< and its scale
};

}  // namespace pv
