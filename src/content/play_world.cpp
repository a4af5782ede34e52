#include "content/play_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "content/common_setup.h"
#include "content/palette.h"
#include "gameplay/circle.h"
#include "gameplay/circle_number.h"
#include "gameplay/main_controller.h"
#include "gameplay/number_spawn.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv::content {

namespace {
using namespace play_layout;

// Drawing layers of the world (higher on top).
constexpr int kShadowLayer = -2, kWheelLayer = 0, kTrimLayer = 1, kHubLayer = 2, kLabelLayer = 3;
constexpr int kNumberLayer = 5;

Sprite& AddSprite(SceneObject* o, Sprite::Shape shape, Vec2 size, Color color, int layer) {
    auto& s = o->Add<Sprite>();
    s.shape = shape;
    s.size = size;
    s.color = color;
    s.layer = layer;
    return s;
}

TextLabel& AddText(SceneObject* o, std::string text, float size, Color color, int layer) {
    auto& t = o->Add<TextLabel>();
    t.text = std::move(text);
    t.size = size;
    t.color = color;
    t.outline = palette::kTextShadow;
    t.layer = layer;
    return t;
}

constexpr float kNumberShadowAlpha = 0.28f;

/// Fades a new number's card and text in from its first frame, so the card is
/// never seen before its problem is written on it.
class FadeIn : public Component {
public:
    static constexpr float kSeconds = 0.12f;
    void OnFrame() override {
        if (t_ >= 1.0f) return;
        t_ = std::min(1.0f, t_ + static_cast<float>(engine().deltaTime()) / kSeconds);
        Apply(object(), t_);
    }
    /// Sets the alpha of the card, its shadow and its text to `k` of their full alpha.
    static void Apply(SceneObject& number, float k) {
        number.Get<Sprite>()->color.a = k;
        number.Get<TextLabel>()->color.a = k;
        if (SceneObject* shadow = number.child(0)) shadow->Get<Sprite>()->color.a = kNumberShadowAlpha * k;
    }

private:
    float t_ = 0;
};

/// Keeps the play world clear of what the phone covers at the screen's bottom (a banner):
/// the camera's view widens about the point where the numbers appear, so that the bottom
/// of the world's view (the wheel's lowest edge) rests on the banner's top. Every world
/// position, the numbers' path and so their timing stay as they are; only the picture
/// shrinks. A banner that comes or goes mid-game eases the view over a quarter second.
class PlayArea : public Component {
public:
    static constexpr float kEaseSeconds = 0.25f;
    void OnStart() override {
        shown_ = to_ = Target();
        Apply();
    }
    void OnFrame() override {
        if (const float target = Target(); target != to_) from_ = shown_, to_ = target, t_ = 0;
        if (shown_ == to_) return;
        t_ = std::min(1.0f, t_ + static_cast<float>(engine().deltaTime()) / kEaseSeconds);
        const float eased = t_ * t_ * (3 - 2 * t_);
        shown_ = t_ >= 1 ? to_ : from_ + (to_ - from_) * eased;
        Apply();
    }

private:
    float Target() const {
        const float h = static_cast<float>(engine().screen().height());
        return std::clamp(engine().screen().coveredBottom(), 0.0f, h * 0.25f);
    }
    void Apply() {
        Camera* cam = object().Get<Camera>();
        if (!cam) return;
        if (shown_ <= 0) {
            cam->halfHeight = kCameraHalfHeight;
            object().localPosition.y = 0;
            return;
        }
        // The screen row where numbers appear (as MainController reckons it) and its world
        // height in the plain view; the plain view's bottom edge goes to the banner's top.
        const int rows = engine().screen().height();
        const float h = static_cast<float>(rows), spawnRow = static_cast<float>(rows - rows / 10);
        const float pivot = (spawnRow - h * 0.5f) * (2.0f * kCameraHalfHeight / h);
        const float ppu = (spawnRow - shown_) / (pivot + kCameraHalfHeight);
        cam->halfHeight = h / (2.0f * ppu);
        object().localPosition.y = pivot - (spawnRow - h * 0.5f) / ppu;
    }
    float shown_ = 0;          // the covered pixels the view is laid out for
    float from_ = 0, to_ = 0;  // the ease under way: from, to
    float t_ = 1;              // how far it has gone, 0 to 1
};

/// The falling number: a card with its problem, a trigger body and the tag "spawn".
SceneObject* MakeNumber(Engine& e) {
    SceneObject* n = e.CreateObject("number");
    n->tag = "spawn";
    const Vec2 card{1.75f, 0.72f};
    SceneObject* shadow = e.CreateObject("numberShadow", n);
    shadow->localPosition = {0.0f, -0.07f, 0.0f};
    AddSprite(shadow, Sprite::Shape::RoundRect, card, Rgb(0x1B2236, kNumberShadowAlpha), kNumberLayer - 1).corner =
        0.45f;
    Sprite& face = AddSprite(n, Sprite::Shape::RoundRect, card, palette::kCard, kNumberLayer);
    face.corner = 0.45f;
    face.shade = Rgb(0xEADFCF);
    TextLabel& t = AddText(n, "", 0.5f, palette::kInk, kNumberLayer + 1);
    t.outline = {0, 0, 0, 0};
    auto& body = n->Add<Collider2D>();
    body.shape = Collider2D::Shape::Box;
    body.size = {card.x * 0.9f, card.y};
    body.isTrigger = true;
    n->Add<NumberSpawn>();
    FadeIn::Apply(*n, 0.0f);
    n->Add<FadeIn>();
    return n;
}

/// The wheel "circle": four quadrants as its first four children (quadrant i
/// centred at 45 - 90 i degrees in the unturned wheel), each with a "flash"
/// and an upright label; a solid circle body. Returns the four labels.
std::array<SceneObject*, 4> BuildWheel(Engine& e) {
    // The shadow stays put while the wheel turns, so it is not a child.
    SceneObject* shadow = e.CreateObject("circleShadow");
    shadow->localPosition = kWheelCentre + Vec3{0.0f, -0.12f, 0.0f};
    AddSprite(shadow, Sprite::Shape::Circle, {2.0f * kWheelRadius + 0.2f, 2.0f * kWheelRadius + 0.2f},
              Rgb(0x1B2236, 0.25f), kShadowLayer);

    SceneObject* wheel = e.CreateObject("circle");
    wheel->localPosition = kWheelCentre;
    wheel->localRotation = QuatFromZ(kWheelStartDeg);
    // Quadrants, spokes, rim and hub turn as one picture; the labels stay apart, upright.
    wheel->Add<DrawAsOne>();
    const Vec2 disc{2.0f * kWheelRadius, 2.0f * kWheelRadius};
    std::array<SceneObject*, 4> labels{};
    for (int i = 0; i < 4; ++i) {
        const float centre = 45.0f - 90.0f * static_cast<float>(i);
        SceneObject* q = e.CreateObject("quadrant" + std::to_string(i), wheel);
        Sprite& s = AddSprite(q, Sprite::Shape::Sector, disc, kQuadrantColors[i], kWheelLayer);
        s.fromDeg = centre - 45.0f;
        s.toDeg = centre + 45.0f;
        s.inner = 0.2f;
        q->Add<Animator>().Define("flash", {0.35f, 1.04f, Rgb(0xFFFFFF, 0.6f)});
        // Shown by a wrong landing on this quadrant, in the frame of the landing.
        SceneObject* wrong = e.CreateObject(NumberSpawn::kWrongMarkName, q);
        Sprite& w = AddSprite(wrong, Sprite::Shape::Sector, disc, palette::kWrong, kWheelLayer);
        w.fromDeg = s.fromDeg;
        w.toDeg = s.toDeg;
        w.inner = s.inner;
        wrong->SetActive(false);

        const float rad = centre * std::numbers::pi_v<float> / 180.0f;
        const float r = kWheelRadius * 0.6f;
        SceneObject* label = e.CreateObject("label" + std::to_string(i), q);
        label->localPosition = {r * std::cos(rad), r * std::sin(rad), 0.0f};
        AddText(label, "", 0.78f, palette::kWhite, kLabelLayer);
        label->Add<CircleNumber>();
        labels[static_cast<size_t>(i)] = label;
    }
    // Trim: thin white spokes between the quadrants, a rim and a hub.
    for (int k = 0; k < 2; ++k) {
        SceneObject* spoke = e.CreateObject("spoke" + std::to_string(k), wheel);
        spoke->localRotation = QuatFromZ(90.0f * static_cast<float>(k));
        AddSprite(spoke, Sprite::Shape::Rect, {disc.x, 0.09f}, palette::kWhite, kTrimLayer);
    }
    SceneObject* rim = e.CreateObject("rim", wheel);
    AddSprite(rim, Sprite::Shape::Ring, disc, palette::kWhite, kTrimLayer).inner = 0.965f;
    SceneObject* hub = e.CreateObject("hub", wheel);
    Sprite& h = AddSprite(hub, Sprite::Shape::Circle, {0.95f, 0.95f}, palette::kCard, kHubLayer);
    h.shade = Rgb(0xE2D6C4);
    SceneObject* dot = e.CreateObject("hubDot", hub);
    AddSprite(dot, Sprite::Shape::Circle, {0.3f, 0.3f}, palette::kSecondary, kHubLayer + 1);

    auto& body = wheel->Add<Collider2D>();
    body.shape = Collider2D::Shape::Circle;
    body.radius = kWheelRadius;
    wheel->Add<Circle>();
    return labels;
}

/// An opening hint: a soft card with a turning arrow and "TAP".
SceneObject* MakeHint(Engine& e, const char* name, float x, const char* arrow) {
    SceneObject* hint = e.CreateObject(name);
    hint->localPosition = {x, 2.25f, 0.0f};
    AddSprite(hint, Sprite::Shape::RoundRect, {1.45f, 1.25f}, Rgb(0xFFFFFF, 0.3f), kTrimLayer).corner = 0.3f;
    SceneObject* a = e.CreateObject(std::string(name) + "Arrow", hint);
    a->localPosition = {0.0f, 0.17f, 0.0f};
    AddText(a, arrow, 0.62f, palette::kWhite, kLabelLayer);
    SceneObject* t = e.CreateObject(std::string(name) + "Text", hint);
    t->localPosition = {0.0f, -0.36f, 0.0f};
    AddText(t, "TAP", 0.3f, palette::kWhite, kLabelLayer);
    return hint;
}

/// The score near the top of the screen, with its "ScoreZoom".
SceneObject* MakeScoreLabel(Engine& e) {
    SceneObject* s = e.CreateObject("transformScore", nullptr, Space::Screen);
    auto& rect = s->Add<UiRect>();
    rect.anchor = {0.5f, 1.0f};
    rect.size = {520, 190};
    // Above the spawn point, between the pause and sound buttons, so the
    // score never covers a new number even while it zooms.
    s->localPosition = {0, -100, 0};
    TextLabel& t = s->Add<TextLabel>();
    t.text = "0";
    t.size = 170;
    t.color = palette::kWhite;
    t.outline = palette::kTextShadow;
    s->Add<Animator>().Define("ScoreZoom", {0.3f, 1.35f, Rgb(0xFFF3C4, 0.8f)});
    return s;
}
}  // namespace

void BuildPlayWorld(Engine& engine, const GameSounds& sounds) {
    SceneObject* cam = engine.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    Camera& camera = cam->Add<Camera>();
    camera.halfHeight = kCameraHalfHeight;
    camera.background = Rgb(0x6FA8DC);
    cam->Add<PlayArea>();

    const auto labels = BuildWheel(engine);
    SceneObject* score = MakeScoreLabel(engine);

    SceneObject* game = engine.CreateObject("GameManager");
    AddCommon(engine, sounds, game, score, kWheelCentre + Vec3{0.0f, kWheelRadius, 0.0f});
    MainController& mc = game->Add<MainController>();
    mc.numberTemplate = MakeNumber;
    for (size_t i = 0; i < 4; ++i) mc.labels[i] = labels[i];
    mc.transformScore = score;
    mc.left = MakeHint(engine, "left", -1.75f, "\xE2\x86\xBA");   // U+21BA anticlockwise arrow
    mc.right = MakeHint(engine, "right", 1.75f, "\xE2\x86\xBB");  // U+21BB clockwise arrow
}

}  // namespace pv::content
