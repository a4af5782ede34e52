/*
 * Builds a small scene out of engine objects and attaches two components that keep it moving. From
 * then on the engine's callbacks drive it: each frame lowers the ball, and each trigger contact
 * adds to a count, rewrites the counter text and lifts the ball back to the top. A press runs
 * separately, from the button's handler to the component that counts presses and rewrites the
 * button's own label. The components reach those labels through Ref handles set during building
 * and tested before use.
 */
#include "app/demo_scene.h"

#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/physics/physics.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {

// Falls at a steady speed and restarts from the top when it touches the floor.
struct Faller : Component {
    float speed = 2.0f;
    int32_t contacts = 0;
    Ref<SceneObject> counter;
    // Scaling by the frame's time keeps the fall at 2 units a second whatever the frame length: a
    // 1/60 s frame moves it about 0.033 units.
    void OnFrame() override { object().TranslateLocal({0, -speed * static_cast<float>(engine().deltaTime()), 0}); }
    void OnTriggerBegan(SceneObject& other) override {
        ++contacts;
        Log::Info("contact " + other.name);
        // Only the object is tested for null. Whatever is assigned to counter must therefore carry
        // a TextLabel.
        if (auto* c = counter.get()) c->Get<TextLabel>()->text = "contacts: " + std::to_string(contacts);
        // Only y is reset, so the ball keeps its column. The height repeats the ball's starting
        // position in BuildDemoScene; change both together, or the first fall differs in length
        // from the later ones.
        object().localPosition.y = 3.5f;
        // The animator is optional: without one the contact is still counted. The name must match
        // the clip defined on the ball.
        if (auto* a = object().Get<Animator>()) a->Fire("flash");
    }
    void TraceFields(trace::Fields& out) const override { trace::Add(out, "contacts", contacts); }
};

// Counts button presses.
struct Clicker : Component {
    int32_t presses = 0;
    Ref<SceneObject> label;
    void Press() {
        ++presses;
        Log::Info("pressed");
        if (auto* l = label.get()) l->Get<TextLabel>()->text = "pressed " + std::to_string(presses);
    }
    void TraceFields(trace::Fields& out) const override { trace::Add(out, "presses", presses); }
};

}  // namespace

void BuildDemoScene(Engine& e) {
    auto* cam = e.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    auto& c = cam->Add<Camera>();
    c.halfHeight = 5;
    c.background = Rgb(0x1d2b3a);

    auto* floor = e.CreateObject("floor");
    floor->localPosition = {0, -2.2f, 0};
    auto& fs = floor->Add<Sprite>();
    fs.shape = Sprite::Shape::RoundRect;
    fs.size = {4.5f, 0.5f};
    fs.color = Rgb(0x3fa7d6);
    // Same size as the sprite, so the ball makes contact where the floor is seen to be.
    floor->Add<Collider2D>().size = {4.5f, 0.5f};

    auto* wheel = e.CreateObject("disc");
    wheel->localPosition = {-1.6f, 0.5f, 0};
    // Each quadrant covers 90 degrees, from 0 to 90 for i = 0 up to 270 to 360 for i = 3, so the
    // four close the ring without gap or overlap. They are children of the disc and are placed
    // relative to it.
    for (int i = 0; i < 4; ++i) {
        auto* q = e.CreateObject("quadrant" + std::to_string(i), wheel);
        auto& s = q->Add<Sprite>();
        s.shape = Sprite::Shape::Sector;
        s.size = {1.6f, 1.6f};
        s.inner = 0.25f;
        s.fromDeg = 90.0f * i;
        s.toDeg = 90.0f * (i + 1);
        const uint32_t colours[] = {0x4caf50, 0x2196f3, 0xffc107, 0xf44336};
        s.color = Rgb(colours[i]);
    }

    auto* ball = e.CreateObject("ball");
    ball->localPosition = {1.5f, 3.5f, 0};
    auto& bs = ball->Add<Sprite>();
    bs.shape = Sprite::Shape::Circle;
    bs.size = {0.7f, 0.7f};
    bs.color = Rgb(0xffd166);
    auto& bc = ball->Add<Collider2D>();
    bc.shape = Collider2D::Shape::Circle;
    // Half the sprite's 0.7 width, so the collider matches the drawn circle.
    bc.radius = 0.35f;
    bc.isTrigger = true;
    ball->Add<Animator>().Define("flash", {0.3f, 1.4f, {1, 1, 1, 0.8f}});
    // Kept by reference because the counter it reports to is created further down and linked
    // there.
    auto& faller = ball->Add<Faller>();

    auto* title = e.CreateObject("title");
    title->localPosition = {0, 4.0f, 0};
    auto& tl = title->Add<TextLabel>();
    tl.text = "Pellavine engine demo";
    tl.size = 0.45f;

    // Screen-space objects use far larger units than world ones: this text has size 60, the world
    // title 0.45.
    auto* counter = e.CreateObject("counter", nullptr, Space::Screen);
    counter->localPosition = {0, -700, 0};
    auto& cr = counter->Add<UiRect>();
    cr.size = {900, 90};
    auto& ct = counter->Add<TextLabel>();
    ct.text = "contacts: 0";
    ct.size = 60;
    faller.counter = counter;

    auto* button = e.CreateObject("Press", nullptr, Space::Screen);
    button->localPosition = {0, -850, 0};
    auto& br = button->Add<UiRect>();
    br.size = {520, 140};
    auto& bsp = button->Add<Sprite>();
    bsp.shape = Sprite::Shape::RoundRect;
    bsp.size = {520, 140};
    bsp.corner = 0.4f;
    bsp.color = Rgb(0x06d6a0);
    auto* label = e.CreateObject("label", button);
    label->Add<UiRect>().size = {520, 140};
    auto& lt = label->Add<TextLabel>();
    lt.text = "Press me";
    lt.size = 56;
    auto& clicker = button->Add<Clicker>();
    clicker.label = label;
    // The handler holds a Ref instead of a plain reference and tests it at every press, so a press
    // does nothing once the Ref yields no component.
    Ref<Clicker> cref(&clicker);
    button->Add<Button>().onPress = [cref] {
        if (auto* c = cref.get()) c->Press();
    };
}

}  // namespace pv
