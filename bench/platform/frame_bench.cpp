// One frame of the loop with 100 objects and components: the engine's own
// overhead, and the same with headless drawing.
#include <benchmark/benchmark.h>

#include "benchmark_main.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/random/random.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

// Gives each object that carries it some work per frame. Speed is in degrees a second: 30 over a
// frame of 1/60 s turns the object by 0.5 degrees.
struct Spinner : Component {
    float speed = 30;
    void OnFrame() override { object().RotateWorldZ(speed * static_cast<float>(engine().deltaTime())); }
};

// Member order matters: the engine receives pointers to the four services, so they are declared
// before it and destroyed after it. The renderer comes last and goes first.
struct Rig {
    Input input;
    Screen screen{576, 1024};
    SeededRandom random{7};
    Physics physics;
    Engine engine{[this] {
        Services s;
        s.input = &input;
        s.screen = &screen;
        s.random = &random;
        s.physics = &physics;
        return s;
    }()};
    std::unique_ptr<Renderer> renderer;
    explicit Rig(bool draw) {
        auto* cam = engine.CreateObject("Main Camera");
        cam->localPosition = {0, 0, -10};
        cam->Add<Camera>();
        for (int i = 0; i < 100; ++i) {
            auto* o = engine.CreateObject("o" + std::to_string(i));
            // Braces evaluate from left to right, so x is drawn before y, and the fixed seed
            // repeats the same layout for both benchmarks.
            o->localPosition = {random.RangeInclusive(-2.5f, 2.5f), random.RangeInclusive(-4.5f, 4.5f), 0};
            auto& s = o->Add<Sprite>();
            // Over 100 objects the remainders give 34 circles, 33 rounded rectangles and 33
            // sectors.
            s.shape = i % 3 == 0   ? Sprite::Shape::Circle
                      : i % 3 == 1 ? Sprite::Shape::RoundRect
                                   : Sprite::Shape::Sector;
            s.size = {0.5f, 0.5f};
            s.color = Rgb(0x3366cc + i * 1000);
            o->Add<Spinner>().speed = 10.0f + i;
            // Ten objects get a collider (0, 10 and so on to 90); five of them also get a label,
            // such as "140/7" for object 20.
            if (i % 10 == 0) o->Add<Collider2D>();
            if (i % 20 == 0) o->Add<TextLabel>().text = std::to_string(i * 7) + "/7";
        }
        if (draw) renderer = MakeSoftwareRenderer();
    }
    // Drawing follows update and physics, so it sees the positions of this frame. Without a
    // renderer that step is skipped, which is the only difference between the two benchmarks using
    // this rig.
    void Frame() {
        engine.BeginFrame(1.0 / 60);
        input.BeginFrame();
        ui::HandleInput(engine);
        engine.RunUpdate();
        engine.RunPhysics();
        if (renderer) renderer->DrawFrame(engine);
        engine.RunEndOfFrame();
        engine.FinishFrame();
        (void)engine.TakeEvents();
    }
};

void BM_FrameEngineOnly(benchmark::State& state) {
    // Built outside the timed loop, so creating the scene is not part of the figure.
    Rig rig(false);
    for (auto _ : state) rig.Frame();
}
BENCHMARK(BM_FrameEngineOnly);

void BM_FrameWithHeadlessDrawing(benchmark::State& state) {
    Rig rig(true);
    for (auto _ : state) rig.Frame();
}
BENCHMARK(BM_FrameWithHeadlessDrawing)->Unit(benchmark::kMillisecond);

/// The game's wheel turning: four large quadrant sectors on a parent that
/// turns 1.7 degrees each frame, drawn headless at 576x1024.
void BM_RotatedSectors(benchmark::State& state) {
    Input input;
    Screen screen{576, 1024};
    SeededRandom random{7};
    // No physics service is set, and the loop below never runs physics.
    Engine engine{[&] {
        Services s;
        s.input = &input;
        s.screen = &screen;
        s.random = &random;
        return s;
    }()};
    auto* cam = engine.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    cam->Add<Camera>().halfHeight = 5;
    auto* wheel = engine.CreateObject("Wheel");
    const Color colours[4] = {Rgb(0xe74c3c), Rgb(0x3498db), Rgb(0x2ecc71), Rgb(0xf1c40f)};
    for (int i = 0; i < 4; ++i) {
        auto* o = engine.CreateObject("Sector" + std::to_string(i), wheel);
        auto& s = o->Add<Sprite>();
        s.shape = Sprite::Shape::Sector;
        s.size = {3.4f, 3.4f};
        s.inner = 0.3f;
        // Each sector spans a quarter: i = 1 runs from 90 to 180 degrees, and the four together
        // close the circle.
        s.fromDeg = 90.0f * i;
        s.toDeg = 90.0f * (i + 1);
        s.color = colours[i];
    }
    auto renderer = MakeSoftwareRenderer();
    for (auto _ : state) {
        wheel->RotateWorldZ(1.7f);
        engine.BeginFrame(1.0 / 60);
        engine.RunUpdate();
        renderer->DrawFrame(engine);
        engine.RunEndOfFrame();
        engine.FinishFrame();
        (void)engine.TakeEvents();
    }
}
BENCHMARK(BM_RotatedSectors)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pv

int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
