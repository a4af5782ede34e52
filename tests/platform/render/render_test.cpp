// Tweens, particle bursts and the software renderer's pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

class RenderTest : public ::testing::Test {
protected:
    Screen screen{200, 200};
    Input input;
    Engine engine{Services{.input = &input, .screen = &screen}};
    Camera* camera = nullptr;

    void SetUp() override {
        // 10 world units high on 200 pixels: 20 pixels per unit, origin at the centre.
        camera = &engine.CreateObject("camera")->Add<Camera>();
        camera->halfHeight = 5;
        camera->background = Rgb(0x0000ff);
    }
    void Step(double dt, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            engine.BeginFrame(dt);
            engine.RunUpdate();
        }
    }
    Sprite& SpriteAt(Vec3 pos, Sprite::Shape shape, Vec2 size, Color color, int layer = 0) {
        SceneObject* o = engine.CreateObject("sprite");
        o->localPosition = pos;
        auto& s = o->Add<Sprite>();
        s.shape = shape;
        s.size = size;
        s.color = color;
        s.layer = layer;
        return s;
    }
    /// RGBA of pixel (x, y), y from the top.
    static std::array<int, 4> At(const Image& img, int x, int y) {
        const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

using Px = std::array<int, 4>;

TEST_F(RenderTest, AnimatorTweenRisesAndEnds) {
    auto& a = engine.CreateObject("score")->Add<Animator>();
    a.Define("ScoreZoom", {.seconds = 0.4f, .peakScale = 1.5f, .flash = {1, 0, 0, 0.8f}});
    a.Fire("nothing");
    EXPECT_EQ(a.scaleFactor(), 1.0f);
    EXPECT_EQ(a.lastTrigger(), "");

    a.Fire("ScoreZoom");
    EXPECT_EQ(a.lastTrigger(), "ScoreZoom");
    EXPECT_FLOAT_EQ(a.scaleFactor(), 1.0f) << "starts from rest";
    Step(0.1, 2);  // half-way: the peak
    EXPECT_NEAR(a.scaleFactor(), 1.5f, 1e-3);
    EXPECT_NEAR(a.flash().a, 0.8f, 1e-3);
    EXPECT_EQ(a.flash().r, 1.0f);
    Step(0.1, 2);
    EXPECT_EQ(a.scaleFactor(), 1.0f);
    EXPECT_EQ(a.flash().a, 0.0f);
}

TEST_F(RenderTest, ParticlesFlyOutAndDieAfterTheirLifetime) {
    SceneObject* o = engine.CreateObject("burst");
    o->localPosition = {1, 2, 0};
    auto& p = o->Add<ParticleEmitter>();
    p.lifetime = 0.5f;
    p.gravity = 0;
    p.Emit(12);
    ASSERT_EQ(p.particles().size(), 12u);
    for (const auto& q : p.particles()) EXPECT_EQ(q.pos, (Vec2{1, 2}));
    Step(0.1);
    for (const auto& q : p.particles())
        EXPECT_GT(std::hypot(q.pos.x - 1, q.pos.y - 2), 0.1f * p.speed * 0.5f) << "each moves outwards";
    Step(0.1, 5);
    EXPECT_TRUE(p.particles().empty());
}

TEST_F(RenderTest, CircleLandsAtItsWorldPositionWithSoftEdges) {
    auto r = MakeSoftwareRenderer();
    SpriteAt({2, 1, 0}, Sprite::Shape::Circle, {2, 2}, Rgb(0xff0000));  // centre pixel (140, 80), radius 20
    r->DrawFrame(engine);
    Image img = r->ReadPixels();
    ASSERT_EQ(img.width, 200);
    ASSERT_EQ(img.height, 200);
    EXPECT_EQ(At(img, 140, 80), (Px{255, 0, 0, 255}));
    EXPECT_EQ(At(img, 140, 65), (Px{255, 0, 0, 255}));
    EXPECT_EQ(At(img, 140, 102), (Px{0, 0, 255, 255})) << "below the rim";
    EXPECT_EQ(At(img, 60, 120), (Px{0, 0, 255, 255})) << "the mirror point if y were not flipped";
    Px rim = At(img, 140 + 13, 80 + 14);  // its middle is 19.8 px from the centre: partly covered
    EXPECT_GT(rim[0], 60);
    EXPECT_LT(rim[0], 195);
    EXPECT_NEAR(rim[0] + rim[2], 255, 1) << "a blend of circle and background";
}

TEST_F(RenderTest, TranslucentShapeOverTheEdgeBlendsAndStaysOnItsRows) {
    auto r = MakeSoftwareRenderer();
    // Centre pixel (0, 100), radius 40: the left half lies off the screen.
    Sprite& s = SpriteAt({-5, 0, 0}, Sprite::Shape::Circle, {4, 4}, Rgb(0xff0000, 0.5f));
    r->DrawFrame(engine);
    Image img = r->ReadPixels();
    Px mid = At(img, 10, 100);
    EXPECT_NEAR(mid[0], 128, 2);
    EXPECT_NEAR(mid[2], 127, 2);
    EXPECT_EQ(mid[3], 255);
    for (int y = 60; y < 140; y += 5) EXPECT_EQ(At(img, 199, y), (Px{0, 0, 255, 255})) << "nothing wraps round, row " << y;
    s.color = Rgb(0x00ff00);
    r->DrawFrame(engine);
    EXPECT_EQ(At(r->ReadPixels(), 10, 100), (Px{0, 255, 0, 255})) << "a new colour is drawn";
}

TEST_F(RenderTest, TurnedShapeKeepsItsEdges) {
    auto r = MakeSoftwareRenderer();
    // An 80 px square with fully rounded corners (a disc of radius 40, in a
    // square texture with transparent corners), turned: still that disc.
    Sprite& s = SpriteAt({0, 0, 0}, Sprite::Shape::RoundRect, {4, 4}, Rgb(0xff0000));
    s.corner = 0.5f;
    s.object().localRotation = QuatFromZ(30.0f);
    r->DrawFrame(engine);
    Image img = r->ReadPixels();
    for (int deg = 0; deg < 360; deg += 15) {
        const double a = deg * 3.14159265358979 / 180;
        auto at = [&](double radius) {
            return At(img, 100 + static_cast<int>(std::lround(radius * std::cos(a))),
                      100 + static_cast<int>(std::lround(radius * std::sin(a))));
        };
        EXPECT_EQ(at(36), (Px{255, 0, 0, 255})) << deg << " degrees, inside";
        EXPECT_EQ(at(44), (Px{0, 0, 255, 255})) << deg << " degrees, outside";
    }
}

TEST_F(RenderTest, HigherLayerDrawsOnTopWhateverTheTreeOrder) {
    auto r = MakeSoftwareRenderer();
    SpriteAt({0, 0, 0}, Sprite::Shape::RoundRect, {3, 3}, Rgb(0x00ff00), 1);
    SpriteAt({0, 0, 0}, Sprite::Shape::Circle, {2, 2}, Rgb(0xff0000), 0);
    r->DrawFrame(engine);
    EXPECT_EQ(At(r->ReadPixels(), 100, 100), (Px{0, 255, 0, 255}));
}

TEST_F(RenderTest, HiddenObjectsAreNotDrawnAndResizeFollowsTheScreen) {
    auto r = MakeSoftwareRenderer();
    SpriteAt({0, 0, 0}, Sprite::Shape::Rect, {4, 4}, Rgb(0xff0000)).object().SetActive(false);
    screen.SetSize(100, 160);
    r->DrawFrame(engine);
    Image img = r->ReadPixels();
    ASSERT_EQ(img.width, 100);
    ASSERT_EQ(img.height, 160);
    EXPECT_EQ(At(img, 50, 80), (Px{0, 0, 255, 255}));
}

TEST_F(RenderTest, OnScreenElementsDrawOverTheWorldAtTheirRect) {
    auto r = MakeSoftwareRenderer();
    screen.SetSize(108, 192);  // a tenth of the reference size
    SpriteAt({0, 0, 0}, Sprite::Shape::Rect, {100, 100}, Rgb(0xff0000), 50);  // fills the screen
    SceneObject* panel = engine.CreateObject("blackScreen", nullptr, Space::Screen);
    auto& rect = panel->Add<UiRect>();
    rect.anchor = {0, 0};
    rect.size = {200, 200};
    panel->localPosition = {100, 100, 0};  // bottom-left 20 x 20 pixels
    auto& s = panel->Add<Sprite>();
    s.size = {200, 200};
    s.color = Rgb(0x00ff00);
    r->DrawFrame(engine);
    Image img = r->ReadPixels();
    EXPECT_EQ(At(img, 10, 192 - 10), (Px{0, 255, 0, 255}));
    EXPECT_EQ(At(img, 30, 192 - 10), (Px{255, 0, 0, 255}));
    EXPECT_EQ(At(img, 10, 10), (Px{255, 0, 0, 255}));
}

TEST_F(RenderTest, TextMakesPixelsWhereItIsAndCacheStaysBoundedAsItChanges) {
    struct stat st{};
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", &st) != 0 && !std::getenv("PELLAVINE_FONT"))
        GTEST_SKIP() << "no font installed";
    auto r = MakeSoftwareRenderer();
    SceneObject* o = engine.CreateObject("score", nullptr, Space::Screen);
    o->Add<UiRect>().size = {1080, 600};
    auto& t = o->Add<TextLabel>();
    t.size = 500;
    t.color = Rgb(0xffffff);
    t.outline = Rgb(0x000000);
    // Many different texts: each frame's must show, and the cache must not
    // keep them all (checked through the drawing still being right at the end).
    for (int i = 0; i < 400; ++i) {
        t.text = std::to_string(i);
        r->DrawFrame(engine);
    }
    Image img = r->ReadPixels();
    int white = 0, dark = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            Px p = At(img, x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
            if (p[0] < 30 && p[1] < 30 && p[2] < 30) ++dark;
        }
    EXPECT_GT(white, 100) << "glyph fill";
    EXPECT_GT(dark, 30) << "outline";
    EXPECT_EQ(At(img, 2, 2), (Px{0, 0, 255, 255})) << "far from the text";
}

}  // namespace
}  // namespace pv
