/*
 * Builds each screen element by layers: Element makes the object with its UiRect, Fill gives it a
 * Sprite, and Panel joins the two. Button, Cover and Popup start from these and then adjust the
 * Sprite or add components, so a change low in the chain shows in everything above it. The icons
 * take another path: small shape tests over a square are sampled by Icon into an alpha mask. Cloud
 * uses neither, being a plain object tree outside screen space.
 */
#include "content/ui_kit.h"

#include <algorithm>
#include <cmath>

#include "content/palette.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"

namespace pv::content::kit {

namespace {

/// Size of a cover in reference pixels: large enough for any phone aspect.
constexpr float kCoverSide = 6000.0f;

SceneObject* Element(Engine& e, std::string name, SceneObject* parent, Vec2 size, Place at) {
    SceneObject* o = e.CreateObject(std::move(name), parent, Space::Screen);
    auto& r = o->Add<UiRect>();
    r.size = size;
    r.anchor = at.anchor;
    o->localPosition = {at.pos.x, at.pos.y, 0};
    return o;
}

// Returns the new Sprite so that callers can refine it, as Button does when it swaps the shape for
// a circle.
Sprite& Fill(SceneObject* o, Vec2 size, Color c, float corner, int layer) {
    auto& s = o->Add<Sprite>();
    s.shape = corner > 0 ? Sprite::Shape::RoundRect : Sprite::Shape::Rect;
    s.corner = corner;
    s.size = size;
    s.color = c;
    s.layer = layer;
    return s;
}

/// An icon drawn from a coverage function over [-1, 1]^2 (y up), 4x4 samples a pixel.
template <class Inside>
std::shared_ptr<const Image> Icon(int px, Inside inside) {
    auto img = std::make_shared<Image>();
    img->width = img->height = px;
    img->rgba.assign(static_cast<size_t>(px) * px * 4, 0);
    for (int j = 0; j < px; ++j)
        for (int i = 0; i < px; ++i) {
            int hits = 0;
            for (int sj = 0; sj < 4; ++sj)
                for (int si = 0; si < 4; ++si) {
                    // Samples sit at the centres of a 4x4 grid inside the pixel: with px = 64 the
                    // first x is 0.125 / 64 * 2 - 1, about -0.996.
                    float x = ((i + (si + 0.5f) / 4) / px) * 2 - 1;
                    // Flipped, because rows are stored from the top while the shapes are written
                    // with y up.
                    float y = 1 - ((j + (sj + 0.5f) / 4) / px) * 2;
                    hits += inside(x, y) ? 1 : 0;
                }
            uint8_t* p = &img->rgba[(static_cast<size_t>(j) * px + i) * 4];
            p[0] = p[1] = p[2] = 255;
            // Only alpha carries the shape, since the colour is white even in empty pixels. All 16
            // hits give 255, and 8 give 127.
            p[3] = static_cast<uint8_t>(hits * 255 / 16);
        }
    return img;
}

bool InBox(float x, float y, float x0, float y0, float x1, float y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

/// The speaker: a small box and a cone opening to the right.
bool Speaker(float x, float y) {
    if (InBox(x, y, -0.62f, -0.22f, -0.30f, 0.22f)) return true;
    if (x >= -0.32f && x <= 0.08f) {
        // The half height grows from 0.22, the box's own, at x = -0.32 to 0.60 at x = 0.08. The
        // cone starts 0.02 inside the box, so no seam shows between them.
        float half = 0.22f + (x + 0.32f) / 0.40f * 0.38f;
        return std::abs(y) <= half;
    }
    return false;
}

/// A ring segment on the right side, centred on the cone's mouth.
bool Wave(float x, float y, float radius, float width) {
    float dx = x + 0.05f, d = std::hypot(dx, y);
    // The slope test cuts the ring to about 54 degrees above and below the axis. For radius 0.38
    // and width 0.13 the band crosses y = 0 from x = 0.265 to 0.395.
    return dx > 0 && std::abs(d - radius) <= width * 0.5f && std::abs(y) < dx * 1.4f;
}

}  // namespace

SceneObject* Panel(Engine& e, std::string name, SceneObject* parent, Vec2 size, Place at, Color fill, float corner) {
    SceneObject* o = Element(e, std::move(name), parent, size, at);
    Fill(o, size, fill, corner, 0);
    return o;
}

SceneObject* Text(Engine& e, std::string name, SceneObject* parent, std::string text, float px, Color color, Place at,
                  bool outlined) {
    // The width is an estimate of 0.6 of the line height per byte, so "Play" at 50 px gets 120.
    // Empty text counts as one character to keep the rectangle from having no width. The length
    // must be read here, before the string is moved into the label.
    SceneObject* o = Element(e, std::move(name), parent, {px * std::max<float>(1, text.size()) * 0.6f, px}, at);
    auto& t = o->Add<TextLabel>();
    t.text = std::move(text);
    t.size = px;
    t.color = color;
    t.bold = true;
    if (outlined) t.outline = palette::kTextShadow;
    return o;
}

SceneObject* Button(Engine& e, std::string name, SceneObject* parent, std::string label, Vec2 size, Place at,
                    Style style, std::function<void()> onPress) {
    SceneObject* o = Element(e, std::move(name), parent, size, at);
    Color fill = style == Style::Primary     ? palette::kPrimary
                 : style == Style::Secondary ? palette::kSecondary
                                             : palette::kRound;
    Color shade = style == Style::Primary     ? palette::kPrimaryShade
                  : style == Style::Secondary ? palette::kSecondaryShade
                                              : palette::kRoundShade;
    // A corner of half the shorter side rounds the ends fully.
    Sprite& s = Fill(o, size, fill, 0.5f, 0);
    if (style == Style::Round) s.shape = Sprite::Shape::Circle;
    s.shade = {shade.r, shade.g, shade.b, 0.9f};
    // A light rim keeps the button apart from the sky whatever its hue.
    s.outline = style == Style::Round ? palette::kRoundShade : palette::kRim;
    s.outlineWidth = 0.035f;
    // Needs the pv:: prefix, because plain Button names this function here.
    o->Add<pv::Button>().onPress = std::move(onPress);
    // With no label there is no TextLabel at all, which is how IconButton gets a bare disc.
    if (!label.empty()) {
        auto& t = o->Add<TextLabel>();
        t.text = std::move(label);
        t.size = size.y * 0.42f;
        t.color = style == Style::Round ? palette::kInk : palette::kWhite;
        // Above the fill on layer 0 and the layer that IconButton gives its picture.
        t.layer = 2;
    }
    return o;
}

SceneObject* IconButton(Engine& e, std::string name, SceneObject* parent, float diameter, Place at,
                        std::shared_ptr<const Image> picture, std::function<void()> onPress) {
    SceneObject* o =
        Button(e, std::move(name), parent, "", {diameter, diameter}, at, Style::Secondary, std::move(onPress));
    // Done before the second Sprite is added, while the disc is the only one Get can find.
    o->Get<Sprite>()->shape = Sprite::Shape::Circle;
    auto& icon = o->Add<Sprite>();
    icon.shape = Sprite::Shape::Picture;
    icon.picture = std::move(picture);
    // The square's diagonal is about 0.88 of the diameter, so its corners stay within the disc.
    icon.size = {diameter * 0.62f, diameter * 0.62f};
    icon.layer = 1;
    return o;
}

// Tells the icon from the disc by shape, so it holds only while the disc is not a Picture itself.
// A null element gives nullptr.
Sprite* PictureOf(SceneObject* element) {
    if (!element) return nullptr;
    for (auto& c : element->components())
        if (auto* s = dynamic_cast<Sprite*>(c.get()); s && s->shape == Sprite::Shape::Picture) return s;
    return nullptr;
}

// The returned object is the backdrop, still inactive from Cover. The card is its child, so
// activating the backdrop shows both.
SceneObject* Popup(Engine& e, std::string name, Vec2 cardSize, int order) {
    SceneObject* popup = Cover(e, std::move(name), palette::kBackdrop, order, true);
    SceneObject* card = Panel(e, "card", popup, cardSize, {}, palette::kCard, 0.09f);
    Sprite* s = card->Get<Sprite>();
    s->outline = palette::kCardEdge;
    s->outlineWidth = 0.012f;
    card->order = -1;  // under the popup's content
    return popup;
}

// Made without a parent and left inactive: the caller shows it with SetActive(true). Being
// centred, it reaches 3000 reference pixels each way.
SceneObject* Cover(Engine& e, std::string name, Color color, int order, bool blocksInput) {
    SceneObject* o = Panel(e, std::move(name), nullptr, {kCoverSide, kCoverSide}, {}, color, 0);
    o->Get<UiRect>()->blocksInput = blocksInput;
    o->order = order;
    o->SetActive(false);
    return o;
}

namespace {
std::shared_ptr<const Image> MakeSoundOn(int px) {
    return Icon(px,
                [](float x, float y) { return Speaker(x, y) || Wave(x, y, 0.38f, 0.13f) || Wave(x, y, 0.66f, 0.13f); });
}

std::shared_ptr<const Image> MakeSoundOff(int px) {
    return Icon(px, [](float x, float y) {
        // A cross to the right of the speaker.
        float cx = x - 0.52f;
        // Two diagonal bands clipped to a square, which spans x from 0.22 to 0.82.
        bool cross =
            std::abs(cx) <= 0.30f && std::abs(y) <= 0.30f && (std::abs(cx - y) <= 0.13f || std::abs(cx + y) <= 0.13f);
        // Moved right by 0.12, the speaker ends at x = 0.20, just short of the cross.
        return Speaker(x - 0.12f, y) || cross;
    });
}

std::shared_ptr<const Image> MakePause(int px) {
    return Icon(px, [](float x, float y) {
        return InBox(x, y, -0.45f, -0.55f, -0.12f, 0.55f) || InBox(x, y, 0.12f, -0.55f, 0.45f, 0.55f);
    });
}

std::shared_ptr<const Image> MakePodium(int px) {
    return Icon(px, [](float x, float y) {
        // The steps share a foot at -0.60 and differ in height: the middle is tallest, then the
        // left, then the right. Gaps of 0.04 keep them apart.
        return InBox(x, y, -0.70f, -0.60f, -0.26f, 0.05f) || InBox(x, y, -0.22f, -0.60f, 0.22f, 0.55f) ||
               InBox(x, y, 0.26f, -0.60f, 0.70f, -0.20f);
    });
}

}  // namespace

// Filled by position, so the order must match the fields of IconSet; all four have one type, and a
// swap would still compile.
IconSet IconSet::Make(int px) { return {MakeSoundOn(px), MakeSoundOff(px), MakePause(px), MakePodium(px)}; }

SceneObject* Cloud(Engine& e, std::string name, float y, float scale) {
    SceneObject* cloud = e.CreateObject(std::move(name));
    cloud->localPosition = {0, y, 1};
    // Scales the puffs and the base too, as they are children.
    cloud->localScale = {scale, scale, 1};
    // Three puffs on a flat base, about 2 units wide in all.
    struct Puff {
        float x, y, d;
    };
    // The discs reach from x = -0.95 to 0.975 before scaling.
    for (Puff p : {Puff{-0.55f, 0.05f, 0.8f}, Puff{0.05f, 0.25f, 1.1f}, Puff{0.6f, 0.0f, 0.75f}}) {
        SceneObject* puff = e.CreateObject("puff", cloud);
        puff->localPosition = {p.x, p.y, 0};
        auto& s = puff->Add<Sprite>();
        s.shape = Sprite::Shape::Circle;
        s.size = {p.d, p.d};
        s.color = palette::kCloud;
        s.layer = -10;
    }
    SceneObject* base = e.CreateObject("base", cloud);
    // The base's lower edge is at -0.47, below the lowest disc at -0.375, so the underside stays
    // flat.
    base->localPosition = {0.02f, -0.22f, 0};
    auto& b = base->Add<Sprite>();
    b.shape = Sprite::Shape::RoundRect;
    b.corner = 0.5f;
    b.size = {1.9f, 0.5f};
    b.color = palette::kCloud;
    b.layer = -10;
    return cloud;
}

}  // namespace pv::content::kit
