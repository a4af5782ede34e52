// Tweens, particle bursts and the software renderer's pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "platform/input/input.h"
#include "platform/render/render.h"
#include "platform/render/shapes/shapes.h"
#include "platform/render/software/buffer.h"
#include "platform/render/text/fit.h"
#include "platform/screen/screen.h"
#include "platform/tasks/tasks.h"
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

bool HaveFont() {
    struct stat st {};
    return stat("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", &st) == 0 || std::getenv("PELLAVINE_FONT");
}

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
    for (int y = 60; y < 140; y += 5)
        EXPECT_EQ(At(img, 199, y), (Px{0, 0, 255, 255})) << "nothing wraps round, row " << y;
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
    screen.SetSize(108, 192);                                                 // a tenth of the reference size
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
    if (!HaveFont()) GTEST_SKIP() << "no font installed";
    auto r = MakeSoftwareRenderer();
    SceneObject* o = engine.CreateObject("score", nullptr, Space::Screen);
    o->Add<UiRect>().size = {1080, 600};
    auto& t = o->Add<TextLabel>();
    t.size = 500;
    t.color = Rgb(0xffffff);
    t.outline = Rgb(0x000000);
    t.text = "100";
    r->DrawFrame(engine);
    const size_t one = r->textureBytes();
    ASSERT_GT(one, 0u);
    // Many different texts: each frame's must show, and the cache keeps no more
    // than its bound (text: 1.5 MiB, and what the frame in hand uses), far less
    // than all of them.
    constexpr size_t kBound = (3u << 19) + (1u << 20);
    for (int i = 0; i < 400; ++i) {
        t.text = std::to_string(i);
        r->DrawFrame(engine);
        ASSERT_LE(r->textureBytes(), kBound) << "after " << i + 1 << " texts";
    }
    EXPECT_GT(400 * one / 2, kBound) << "keeping them all would not fit the bound";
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

// ---------------------------------------------------------------- text outlines

/// Outlined text as the wheel's labels draw it: white glyphs, a dark outline,
/// on a coloured quadrant; and the same glyphs without the outline.
class OutlineTest : public RenderTest {
protected:
    Image plain, outlined;
    int w = 0, h = 0;
    void Draw(const std::string& text) {
        camera->background = Rgb(0xff5a5a);
        if (!label) {
            SceneObject* o = engine.CreateObject("label", nullptr, Space::Screen);
            o->Add<UiRect>().size = {1080, 1080};
            label = &o->Add<TextLabel>();
            label->size = 770;  // about 80 pixels on this screen, the labels' size at 576 x 1024
            label->color = Rgb(0xffffff);
        }
        label->text = text;
        auto draw = [&](Color outlineColour) {
            label->outline = outlineColour;
            auto r = MakeSoftwareRenderer();
            r->DrawFrame(engine);
            return r->ReadPixels();
        };
        plain = draw({0, 0, 0, 0});
        outlined = draw(Rgb(0x1b2236));
        w = plain.width, h = plain.height;
    }
    bool Fill(int x, int y) const {
        return x >= 0 && y >= 0 && x < w && y < h && At(plain, x, y)[0] > 200 && At(plain, x, y)[2] > 200;
    }
    /// The quadrant's red shows there in the outlined text (not the outline's dark blue).
    bool Open(int x, int y) const { return At(outlined, x, y)[0] > 200 && At(outlined, x, y)[1] < 140; }
    bool Dark(int x, int y) const { return At(outlined, x, y)[0] < 60; }
    /// Pixels outside the glyphs that the glyphs enclose (their loops).
    std::vector<std::pair<int, int>> Enclosed() const {
        std::vector<uint8_t> outside(static_cast<size_t>(w) * h, 0);
        std::vector<std::pair<int, int>> stack{{0, 0}}, in;
        outside[0] = 1;
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                uint8_t& seen = outside[static_cast<size_t>(ny[k]) * w + nx[k]];
                if (seen || Fill(nx[k], ny[k])) continue;
                seen = 1;
                stack.push_back({nx[k], ny[k]});
            }
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (!outside[static_cast<size_t>(y) * w + x] && !Fill(x, y)) in.push_back({x, y});
        return in;
    }
    /// The middle pixels of gaps between the glyphs, along x or y, at most `widest` pixels across.
    std::vector<std::pair<int, int>> GapMiddles(bool alongX, int widest) const {
        std::vector<std::pair<int, int>> out;
        const int dx = alongX ? 1 : 0, dy = alongX ? 0 : 1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (Fill(x, y)) continue;
                int before = 1, after = 1;
                while (before <= widest && !Fill(x - before * dx, y - before * dy)) ++before;
                while (after <= widest && !Fill(x + after * dx, y + after * dy)) ++after;
                if (before + after - 1 <= widest && std::abs(before - after) <= 1) out.push_back({x, y});
            }
        return out;
    }
    /// The outline's width on the left of the glyphs' leftmost pixel in their middle row.
    int RimWidth() const {
        int top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (Fill(x, y)) top = std::min(top, y), bottom = std::max(bottom, y);
        const int y = (top + bottom) / 2;
        int x = 0;
        while (x < w && !Fill(x, y)) ++x;
        // The glyph's edge blends into the outline over a pixel or two.
        int at = x - 1, n = 0;
        while (at >= 0 && at > x - 3 && !Dark(at, y)) --at;
        while (at - n >= 0 && Dark(at - n, y)) ++n;
        return n;
    }

private:
    TextLabel* label = nullptr;
};

TEST_F(OutlineTest, KeepsTheLoopsOfAGlyphOpenButFillsNotchesAndJoinsLetters) {
    if (!HaveFont()) GTEST_SKIP() << "no font installed";
    // A glyph with no gap: the outline's width, all round it.
    Draw("-");
    const int width = RimWidth();
    ASSERT_GE(width, 4) << "an outline of about 7% of the line height";
    // The gaps an outline this wide would fill, drawn as the stroker gives it (its
    // blended rim counted too).
    const int narrow = 2 * width + 1;
    enum class Gap { Loop, NotchDown, BetweenLetters };
    struct Case {
        const char* text;
        Gap gap;
        const char* what;
    };
    const Case cases[] = {
        {"9", Gap::Loop, "the loop of 9"},
        {"6", Gap::Loop, "the loop of 6"},
        {"8", Gap::Loop, "the loops of 8"},
        // Notches open on one side are filled, as the font's own stroke fills them:
        // left open, the outline sealed their mouths and they showed as slots.
        {"e", Gap::NotchDown, "the notch of e, open to the right"},
        {"2", Gap::NotchDown, "the notch of 2, open to the left"},
        {"5", Gap::NotchDown, "the notch of 5, open to the left"},
        {"ll", Gap::BetweenLetters, "two letters side by side: their outlines join, as they always did"},
    };
    for (const Case& c : cases) {
        Draw(c.text);
        EXPECT_GE(RimWidth(), width - 1) << c.what << ": away from gaps the outline keeps its width";
        std::vector<std::pair<int, int>> gap = Enclosed();
        if (c.gap != Gap::Loop) {
            // Gaps open to the outside: not the loops.
            std::vector<std::pair<int, int>> middles = GapMiddles(c.gap == Gap::BetweenLetters, narrow);
            std::sort(gap.begin(), gap.end());
            std::erase_if(middles, [&](const auto& p) { return std::binary_search(gap.begin(), gap.end(), p); });
            gap = std::move(middles);
        }
        ASSERT_GE(gap.size(), 3u) << c.what << ": the plain glyphs have such a gap";
        size_t open = 0;
        for (auto [x, y] : gap) open += Open(x, y) ? 1 : 0;
        if (c.gap == Gap::Loop)
            EXPECT_GT(open * 8, gap.size()) << c.what << ": " << open << " of " << gap.size() << " pixels open";
        else EXPECT_EQ(open, 0u) << c.what << ": " << open << " of " << gap.size() << " pixels open";
    }
}

TEST_F(RenderTest, OutlinedNineShowsItsLoop) {
    struct stat st {};
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", &st) != 0 && !std::getenv("PELLAVINE_FONT"))
        GTEST_SKIP() << "no font installed";
    // The wheel's labels: white digits with a dark outline on a coloured quadrant.
    camera->background = Rgb(0xff5a5a);
    SceneObject* o = engine.CreateObject("label", nullptr, Space::Screen);
    o->Add<UiRect>().size = {1080, 1080};
    auto& t = o->Add<TextLabel>();
    t.text = "9";
    t.size = 770;  // about 80 pixels on this screen, the labels' size at 576 x 1024
    t.color = Rgb(0xffffff);
    auto draw = [&](Color outlineColour) {
        t.outline = outlineColour;
        auto r = MakeSoftwareRenderer();
        r->DrawFrame(engine);
        return r->ReadPixels();
    };
    // Where the plain digit's loop is: background pixels that the white glyph encloses.
    const Image plain = draw({0, 0, 0, 0}), outlined = draw(Rgb(0x1b2236));
    const int w = plain.width, h = plain.height;
    auto isWhite = [&](int x, int y) { return At(plain, x, y)[0] > 200 && At(plain, x, y)[2] > 200; };
    std::vector<uint8_t> outside(static_cast<size_t>(w) * h, 0);
    std::vector<std::pair<int, int>> stack{{0, 0}};
    outside[0] = 1;
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
            uint8_t& seen = outside[static_cast<size_t>(ny[k]) * w + nx[k]];
            if (seen || isWhite(nx[k], ny[k])) continue;
            seen = 1;
            stack.push_back({nx[k], ny[k]});
        }
    }
    int loop = 0, open = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (outside[static_cast<size_t>(y) * w + x] || isWhite(x, y)) continue;
            ++loop;
            Px p = At(outlined, x, y);
            if (p[0] > 200 && p[1] < 140) ++open;  // the quadrant's red, not the outline's dark blue
        }
    ASSERT_GT(loop, 20) << "the plain 9 has a loop";
    // A dark rim lines the loop; its middle shows the quadrant (a closed loop showed none).
    EXPECT_GT(open, loop / 8) << "the outline leaves the loop open: " << open << " of " << loop << " pixels";
}

/// Marks the pixels where `pass` holds that connect to the picture's edge through such pixels,
/// four ways, or also through corners with `eightWays`.
template <class F>
std::vector<uint8_t> ReachedFromEdge(int w, int h, bool eightWays, F pass) {
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    std::vector<std::pair<int, int>> stack;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h || seen[static_cast<size_t>(y) * w + x] || !pass(x, y)) return;
        seen[static_cast<size_t>(y) * w + x] = 1;
        stack.push_back({x, y});
    };
    for (int x = 0; x < w; ++x) visit(x, 0), visit(x, h - 1);
    for (int y = 0; y < h; ++y) visit(0, y), visit(w - 1, y);
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
        if (eightWays) visit(x + 1, y + 1), visit(x - 1, y + 1), visit(x + 1, y - 1), visit(x - 1, y - 1);
    }
    return seen;
}

TEST_F(RenderTest, OutlinedGlyphsHaveNoHolesAtTheGamesSizes) {
    struct stat st {};
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", &st) != 0 && !std::getenv("PELLAVINE_FONT"))
        GTEST_SKIP() << "no font installed";
    // The default phone's capped screen, where the game's outlined texts are drawn at these
    // line heights (pixels): the best score's caption, "TAP", the menu's subtitle, the best
    // score in the menu, the wheel's labels, the score, the title.
    screen.SetSize(576, 1024);
    const int kSizes[] = {21, 31, 33, 53, 80, 91, 101};
    const char* kGlyphs[] = {"0",
                             "1",
                             "2",
                             "3",
                             "4",
                             "5",
                             "6",
                             "7",
                             "8",
                             "9",
                             "A",
                             "B",
                             "P",
                             "T",
                             "a",
                             "d",
                             "e",
                             "s",
                             "\xE2\x86\xBA",
                             "\xE2\x86\xBB"};
    constexpr int kColumns = 5;
    const Color kSky = Rgb(0x57d06a);
    camera->background = kSky;
    std::vector<TextLabel*> labels;
    for (int i = 0; i < 20; ++i) {
        SceneObject* o = engine.CreateObject("glyph", nullptr, Space::Screen);
        o->localPosition = {-432.0f + 216.0f * static_cast<float>(i % kColumns), 660.0f - 440.0f * (i / kColumns), 0};
        o->Add<UiRect>().size = {200, 200};
        auto& t = o->Add<TextLabel>();
        t.text = kGlyphs[i];
        t.color = Rgb(0xffffff);
        labels.push_back(&t);
    }
    auto draw = [&](int px, Color outlineColour) {
        for (TextLabel* t : labels) {
            t->size = static_cast<float>(px) * 1920.0f / 1024.0f;
            t->outline = outlineColour;
        }
        auto r = MakeSoftwareRenderer();
        r->DrawFrame(engine);
        return r->ReadPixels();
    };
    for (int px : kSizes) {
        // The font's own fill: the loops of its glyphs are the background they enclose.
        const Image plain = draw(px, {0, 0, 0, 0}),
                    outlined = draw(px, Rgb(0x1B2236, 0.55f));  // the game's outline colour
        const int w = plain.width, h = plain.height;
        const auto outsidePlain = ReachedFromEdge(w, h, false, [&](int x, int y) { return At(plain, x, y)[0] < 200; });
        // Where the sky shows through the outlined text: near the sky's own colour.
        auto sky = [&](int x, int y) {
            Px p = At(outlined, x, y);
            return std::abs(p[0] - 0x57) < 48 && std::abs(p[1] - 0xd0) < 48 && std::abs(p[2] - 0x6a) < 48;
        };
        const auto outsideOutlined = ReachedFromEdge(w, h, true, sky);
        std::vector<int> holes(20, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = static_cast<size_t>(y) * w + x;
                // Sky enclosed by the drawn text, outside every loop of the font's own glyphs.
                const bool inLoop = !outsidePlain[at] && At(plain, x, y)[0] < 200;
                if (!sky(x, y) || outsideOutlined[at] || inLoop) continue;
                const int column = std::clamp(x * kColumns / w, 0, kColumns - 1);
                const int row = std::clamp((y - 40) / 235, 0, 3);  // 440 reference pixels a row, from the top
                ++holes[static_cast<size_t>(row * kColumns + column)];
            }
        for (int i = 0; i < 20; ++i) EXPECT_EQ(holes[i], 0) << "\"" << kGlyphs[i] << "\" at " << px << " px";
    }
}

// ---------------------------------------------------------------- fitting text

TEST_F(RenderTest, LineWidthHoldsTheDrawnTextWithLittleToSpare) {
    struct stat st {};
    if (stat("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", &st) != 0 && !std::getenv("PELLAVINE_FONT"))
        GTEST_SKIP() << "no font installed";
    screen.SetSize(2160, 1920);  // reference pixels are screen pixels, with room for long lines
    camera->background = Rgb(0x000000);
    SceneObject* o = engine.CreateObject("line", nullptr, Space::Screen);
    o->Add<UiRect>().size = {1080, 200};
    auto& t = o->Add<TextLabel>();
    t.color = Rgb(0xffffff);
    const char* kTexts[] = {"Like this game?, Please rate", "Try Word Wheel, our new game!",
                            "U  initialised  |  shows 0", "0123456789",
                            "Settings promotion apps: com.pellavine.wordwheel"};
    for (const char* text : kTexts)
        for (bool bold : {false, true})
            for (float size : {30.0f, 66.0f}) {
                t.text = text;
                t.bold = bold;
                t.size = size;
                auto r = MakeSoftwareRenderer();
                r->DrawFrame(engine);
                const Image img = r->ReadPixels();
                int left = img.width, right = -1;
                for (int y = 0; y < img.height; ++y)
                    for (int x = 0; x < img.width; ++x)
                        if (At(img, x, y)[0] > 40) left = std::min(left, x), right = std::max(right, x);
                ASSERT_GE(right, left) << text;
                // The ink lies within the advances; the side bearings and the margin leave a little over.
                const float ink = static_cast<float>(right - left + 1), width = text::LineWidth(text, size, bold);
                EXPECT_LE(ink, width) << text << (bold ? " bold " : " ") << size;
                EXPECT_GE(ink, width * 0.88f) << text << (bold ? " bold " : " ") << size;
            }
}

TEST(FitText, LinesStayWithinTheWidthAtNoLessThanTheSmallestSize) {
    const std::string kMessage = "Like this game?, Please rate to support future updates!";
    const std::string kLong =
        "Try Word Wheel Adventures, the brand new puzzle game from the makers of Pellavine, now with a daily challenge";
    struct Case {
        const char* what;
        std::string text;
        float width, size, minSize;
        int maxLines;
        int lines;      ///< lines expected
        bool fullSize;  ///< drawn at `size`
        bool cut;       ///< ends in "…"
    };
    const Case cases[] = {
        {"fits", "Rate US", 760, 64, 51, 3, 1, true, false},
        {"wraps at the full size", kMessage, 760, 38, 30, 3, 2, true, false},
        {"shrinks a little on one line", "Try Word Wheel, our new game!", 820, 66, 42, 2, 1, false, false},
        {"cut at the smallest size", kLong, 820, 66, 42, 2, 2, false, true},
        {"a word wider than the width", "https://pellavine.example/promo/a/very/long/path/picture.png", 300, 30, 30, 4,
         4, true, false},
    };
    for (const Case& c : cases) {
        const text::Fitted f = text::Fit(c.text, c.width, c.size, c.minSize, c.maxLines, true);
        std::vector<std::string> lines;
        for (size_t start = 0;;) {
            const size_t end = std::min(f.text.find('\n', start), f.text.size());
            lines.push_back(f.text.substr(start, end - start));
            if (end == f.text.size()) break;
            start = end + 1;
        }
        EXPECT_EQ(static_cast<int>(lines.size()), c.lines) << c.what << ": " << f.text;
        EXPECT_EQ(f.lines, static_cast<int>(lines.size())) << c.what;
        EXPECT_GE(f.size, c.minSize) << c.what;
        EXPECT_LE(f.size, c.size) << c.what;
        if (c.fullSize) EXPECT_EQ(f.size, c.size) << c.what;
        else if (c.cut) EXPECT_EQ(f.size, c.minSize) << c.what;
        else EXPECT_GE(f.size, c.size * 0.75f) << c.what;
        for (const std::string& l : lines) EXPECT_LE(text::LineWidth(l, f.size, true), c.width) << c.what << ": " << l;
        const std::string tail = "\u2026";
        const bool endsCut =
            f.text.size() >= tail.size() && f.text.compare(f.text.size() - tail.size(), tail.size(), tail) == 0;
        EXPECT_EQ(endsCut, c.cut) << c.what;
        // Nothing lost or reordered: the lines read as the text (broken only at spaces, or inside a long word).
        std::string joined;
        for (const std::string& l : lines) joined += l;
        std::string plain = c.text;
        std::erase(plain, ' ');
        std::erase(joined, ' ');
        if (c.cut) EXPECT_EQ(plain.rfind(joined.substr(0, joined.size() - tail.size()), 0), 0u) << c.what;
        else EXPECT_EQ(joined, plain) << c.what;
    }
    // Runs of spaces inside a line are kept as they are (the inspector's columns).
    EXPECT_EQ(text::Fit("A  initialised  |  shows 0", 2000, 30, 30, 2, false).text, "A  initialised  |  shows 0");
    EXPECT_EQ(text::Fit("A  initialised  |  shows 0  |  loaded: banner", 400, 30, 30, 3, false).text.find("   "),
              std::string::npos);
}

TEST(Shapes, QuickRasterMatchesTheFormulaAtEveryPixel) {
    // Shapes the game draws, at odd and even sizes, squeezed, outlined, shaded, turned.
    auto desc = [](Sprite::Shape shape) {
        shapes::Desc d;
        d.shape = shape;
        d.color = Rgb(0x3d5a80);
        return d;
    };
    std::vector<std::pair<shapes::Desc, Vec2>> cases;
    for (Vec2 size : {Vec2{101, 101}, Vec2{64, 64}, Vec2{320, 101}, Vec2{37, 90}}) {
        cases.push_back({desc(Sprite::Shape::Rect), size});
        auto rr = desc(Sprite::Shape::RoundRect);
        rr.corner = 0.5f;
        cases.push_back({rr, size});
        rr.corner = 0.09f;
        rr.outline = Rgb(0xe9dcc8);
        rr.outlineWidth = 0.035f;
        rr.shade = Rgb(0x2c4363, 0.9f);
        cases.push_back({rr, size});
        cases.push_back({desc(Sprite::Shape::Circle), size});
        auto ring = desc(Sprite::Shape::Ring);
        ring.inner = 0.965f;
        cases.push_back({ring, size});
        for (Vec2 span : {Vec2{0, 90}, Vec2{92, 178}, Vec2{-45, 45}, Vec2{10, 250}, Vec2{0, 360}}) {
            auto sector = desc(Sprite::Shape::Sector);
            sector.inner = 0.2f;
            sector.fromDeg = span.x;
            sector.toDeg = span.y;
            cases.push_back({sector, size});
        }
    }
    std::vector<uint32_t> quick, plain;
    for (const auto& [d, size] : cases)
        for (bool mask : {true, false}) {
            const int w = static_cast<int>(size.x), h = static_cast<int>(size.y);
            shapes::Rasterize(d, w, h, mask, quick);
            shapes::RasterizeEveryPixel(d, w, h, mask, plain);
            ASSERT_EQ(quick, plain) << "shape " << static_cast<int>(d.shape) << " " << w << "x" << h << " from "
                                    << d.fromDeg << " to " << d.toDeg << (mask ? " mask" : "");
        }
}

bool Changed(const Renderer& r, int x, int y) {
    for (const FrameRect& c : r.changed())
        if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h) return true;
    return false;
}

TEST_F(RenderTest, ANewSkyColourShowsWhereTheSkyShowsAndNowhereElse) {
    // An opaque disc, a translucent one and plain sky; then the same under a dim
    // backdrop over the whole screen (a popup's).
    SpriteAt({-2.5f, 0, 0}, Sprite::Shape::Circle, {3, 3}, Rgb(0xff0000));       // centre pixel (50, 100)
    SpriteAt({2.5f, 0, 0}, Sprite::Shape::Circle, {3, 3}, Rgb(0x00ff00, 0.5f));  // centre pixel (150, 100)
    Sprite& dim = SpriteAt({0, 0, 0}, Sprite::Shape::Rect, {10, 10}, Rgb(0x000000, 0.25f), 5);  // all of the screen
    auto r = MakeSoftwareRenderer();
    auto wholeFrame = [&] {
        auto w = MakeSoftwareRenderer();
        w->DrawFrame(engine);
        return w->ReadPixels();
    };
    const Color skies[] = {Rgb(0x3080c0), Rgb(0x60a040), Rgb(0xc05020)};
    for (bool dimmed : {false, true}) {
        dim.object().SetActive(dimmed);
        camera->background = skies[0];
        r->DrawFrame(engine);
        const Px red = At(r->ReadPixels(), 50, 100);
        for (const Color& sky : skies) {
            camera->background = sky;
            r->DrawFrame(engine);
            const Image img = r->ReadPixels();
            const char* what = dimmed ? "under the backdrop" : "bare";
            EXPECT_TRUE(img.rgba == wholeFrame().rgba) << what << ": the new sky drawn in parts as drawn whole";
            if (&sky == &skies[0]) continue;
            // The opaque disc's middle keeps its pixels and is not shown again.
            EXPECT_EQ(At(img, 50, 100), red) << what;
            EXPECT_FALSE(Changed(*r, 50, 100)) << what;
            EXPECT_TRUE(Changed(*r, 100, 20)) << what << ": plain sky";
            EXPECT_TRUE(Changed(*r, 150, 100)) << what << ": sky through the translucent disc";
            const int k = dimmed ? 191 : 255;  // what the backdrop lets through, of 255
            const Px plain = At(img, 100, 20), through = At(img, 150, 100);
            for (int c = 0; c < 3; ++c) {
                const float v = (&sky.r)[c] * 255.0f;
                EXPECT_NEAR(plain[c], v * k / 255, 1.5) << what << ": plain sky, channel " << c;
                const float green = c == 1 ? 127.5f : 0.0f;
                EXPECT_NEAR(through[c], (green + v * 0.5f) * k / 255, 2) << what << ": through, channel " << c;
            }
        }
    }
    EXPECT_EQ(At(wholeFrame(), 50, 100), (Px{191, 0, 0, 255})) << "the disc under the backdrop";
}

TEST_F(RenderTest, ADrawMovedByLessThanAPixelIsDrawnAgainOnlyWhenItsPixelsChange) {
    // An unturned copy lands on the whole pixels of its truncated corner: moving within
    // them changes no pixel and shows nothing again; across them, it is drawn again.
    // A turned copy samples at every fraction, so any move draws it again.
    Sprite& s = SpriteAt({0, 0, 0}, Sprite::Shape::RoundRect, {3, 2}, Rgb(0xe9dcc8));  // 60 x 40 from (70, 80)
    s.corner = 0.3f;
    struct Case {
        float angle, dx;  // turn, and move in world units (20 pixels each)
        bool drawnAgain;
    };
    const Case cases[] = {
        {0, 0.01f, false},   // corner at 70.2
        {0, 0.03f, false},   // 70.6
        {0, 0.06f, true},    // 71.2
        {0, 0.0f, true},     // back at 70
        {30, 0.0f, true},    // turned
        {30, 0.01f, true},   // turned, and moved a fifth of a pixel
        {30, 0.01f, false},  // the same again
    };
    auto r = MakeSoftwareRenderer();
    r->DrawFrame(engine);
    for (const Case& c : cases) {
        s.object().localPosition = {c.dx, 0, 0};
        s.object().localRotation = QuatFromZ(c.angle);
        r->DrawFrame(engine);
        EXPECT_EQ(!r->changed().empty(), c.drawnAgain) << "turned " << c.angle << ", moved " << c.dx;
        auto fresh = MakeSoftwareRenderer();
        fresh->DrawFrame(engine);
        EXPECT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba) << "turned " << c.angle << ", moved " << c.dx;
    }
}

TEST_F(RenderTest, ATranslucentShapeMovedBetweenTwoNewSkiesShowsTheLaterSkyWhereItIsNow) {
    // Where the sky shows through something is known from the frames drawn since the
    // last new sky: a disc moved meanwhile takes what it covers now to the next one.
    Sprite& disc = SpriteAt({-3, 0, 0}, Sprite::Shape::Circle, {2, 2}, Rgb(0x00ff00, 0.5f));
    auto r = MakeSoftwareRenderer();
    const Color skies[] = {Rgb(0x3080c0), Rgb(0x60a040), Rgb(0xc05020), Rgb(0x203040)};
    r->DrawFrame(engine);
    for (int f = 0; f < 6; ++f) {
        camera->background = skies[f % 4];  // a new sky, where the disc is
        r->DrawFrame(engine);
        disc.object().localPosition.x += 1.5f;  // 30 pixels on: other tiles
        r->DrawFrame(engine);
        camera->background = skies[(f + 1) % 4];
        r->DrawFrame(engine);
        auto fresh = MakeSoftwareRenderer();
        fresh->DrawFrame(engine);
        ASSERT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba) << "step " << f;
    }
}

TEST_F(RenderTest, ATurnedShapeLeftUnusedGivesItsGridBackAndIsDrawnAlikeLater) {
    // A turned copy samples every texel: the shape's padded grid is made for it,
    // and given back once the shape has gone unused for a while.
    Sprite& s = SpriteAt({0, 0, 0}, Sprite::Shape::RoundRect, {6, 4}, Rgb(0xe9dcc8));  // 120 x 80 pixels
    s.corner = 0.3f;
    s.object().localRotation = QuatFromZ(30.0f);
    auto r = MakeSoftwareRenderer();
    r->DrawFrame(engine);
    const size_t turned = r->textureBytes();
    s.object().SetActive(false);
    for (int f = 0; f < 200; ++f) r->DrawFrame(engine);
    EXPECT_LE(r->textureBytes() + 122 * 82, turned) << "at least a byte a texel of its grid given back";
    // Turned anew, it is drawn from a grid made again, as a renderer that never dropped it draws it.
    s.object().SetActive(true);
    s.object().localRotation = QuatFromZ(41.0f);
    r->DrawFrame(engine);
    auto fresh = MakeSoftwareRenderer();
    fresh->DrawFrame(engine);
    EXPECT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba);
}

TEST_F(RenderTest, ATurnedShapeWhoseTintChangesEveryFrameIsDrawnAsAFreshRendererDrawsIt) {
    // A turned copy seen twice running is kept as drawn and copied from then on, its tint
    // laid on as it is copied: frame after frame of a flash, it must stay the turned copy's
    // pixels exactly. Over a stripe, so that the translucent edges blend with something.
    SpriteAt({0, 0, 0}, Sprite::Shape::Rect, {10, 2}, Rgb(0x2a8f3c));
    struct Case {
        const char* what;
        Color outline;  ///< alpha 0: a tinted coverage mask; else baked, the flash a mask laid over it
    };
    for (const Case& c : {Case{"a tinted mask", {0, 0, 0, 0}}, Case{"baked, with the flash over it", Rgb(0x1b1b3a)}}) {
        Sprite& s = SpriteAt({0.3f, 0.2f, 0}, Sprite::Shape::RoundRect, {5, 3}, Rgb(0xe9a23b, 0.8f), 1);
        s.corner = 0.3f;
        s.outline = c.outline;
        s.outlineWidth = c.outline.a > 0 ? 0.08f : 0;
        s.object().localRotation = QuatFromZ(33.0f);
        auto& anim = s.object().Add<Animator>();
        anim.Define("flash", {0.3f, 1.0f, Rgb(0xffffff, 0.7f)});
        auto r = MakeSoftwareRenderer();
        r->DrawFrame(engine);
        anim.Fire("flash");
        for (int f = 1; f <= 12; ++f) {
            Step(1.0 / 60);
            ASSERT_GT(anim.flash().a, 0) << c.what << ": the flash lasts the test";
            r->DrawFrame(engine);
            auto fresh = MakeSoftwareRenderer();
            fresh->DrawFrame(engine);
            ASSERT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba) << c.what << ", frame " << f;
        }
        s.object().SetActive(false);
    }
}

TEST_F(RenderTest, APictureMadeAsideIsDrawnOnceReadyAsItIsDrawnAtOnce) {
    // A large picture, drawn scaled (a promotion panel's).
    auto img = std::make_shared<Image>();
    img->width = 800, img->height = 450;
    img->rgba.resize(size_t{800} * 450 * 4);
    for (size_t i = 0; i < img->rgba.size(); i += 4)
        img->rgba[i] = static_cast<uint8_t>(i / 4 % 800 / 4), img->rgba[i + 1] = static_cast<uint8_t>(i / 3200 / 2),
        img->rgba[i + 2] = 90, img->rgba[i + 3] = 255;
    Sprite& s = SpriteAt({0, 0, 0}, Sprite::Shape::Picture, {8, 4.5f}, Rgb(0xffffff));
    s.picture = img;
    TaskService tasks;  // pictures aside are made on the app's workers
    auto atOnce = MakeSoftwareRenderer(), aside = MakeSoftwareRenderer({.picturesAside = true, .tasks = &tasks});
    atOnce->DrawFrame(engine);
    aside->DrawFrame(engine);
    const Image first = aside->ReadPixels();
    EXPECT_EQ(At(first, 100, 100), (Px{0, 0, 255, 255})) << "not there while it is made";
    bool shown = false;
    for (int f = 0; f < 400 && !shown; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        aside->DrawFrame(engine);
        shown = !aside->changed().empty();
    }
    ASSERT_TRUE(shown) << "drawn once made";
    EXPECT_TRUE(aside->ReadPixels().rgba == atOnce->ReadPixels().rgba);
    aside->DrawFrame(engine);
    EXPECT_TRUE(aside->changed().empty()) << "and then it stays";
}

TEST_F(RenderTest, ACommandChangingOneInputBetweenFramesIsDrawnAsAFreshRendererDrawsIt) {
    // What the renderer keeps of an unchanged command (its place, its textures) must not
    // serve one that changed in a single input, however small.
    Sprite& tinted = SpriteAt({-2.5f, 2, 0}, Sprite::Shape::RoundRect, {3, 2}, Rgb(0xe9a23b));
    Sprite& baked = SpriteAt({2.5f, 2, 0}, Sprite::Shape::RoundRect, {3, 2}, Rgb(0x2a8f3c));
    baked.outline = Rgb(0x1b1b3a);
    baked.outlineWidth = 0.1f;
    Sprite& turned = SpriteAt({-2.5f, -2, 0}, Sprite::Shape::Sector, {3, 3}, Rgb(0x3b6ee9));
    turned.object().localRotation = QuatFromZ(20.0f);
    SceneObject* wheel = engine.CreateObject("wheel");
    wheel->localPosition = {2.5f, -2, 0};
    wheel->Add<DrawAsOne>();
    SceneObject* part = engine.CreateObject("part", wheel);
    Sprite& member = part->Add<Sprite>();
    member.shape = Sprite::Shape::Circle;
    member.size = {3, 3};
    member.color = Rgb(0xc83b3b);
    SceneObject* label = engine.CreateObject("label");
    auto& text = label->Add<TextLabel>();
    text.text = "12";
    text.size = 1.5f;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a tinted shape's colour", [&] { tinted.color = Rgb(0xe9a23c); }},
        {"a baked shape's outline colour", [&] { baked.outline = Rgb(0x1b1b6a); }},
        {"a shape's corner", [&] { tinted.corner = 0.35f; }},
        {"a shape moved by a tenth of a pixel", [&] { tinted.object().localPosition.x += 0.005f; }},
        {"a turned shape's turn", [&] { turned.object().localRotation = QuatFromZ(23.0f); }},
        {"a turned shape's size",
         [&] {
             turned.size = {3.1f, 3};
         }},
        {"a group's part's colour", [&] { member.color = Rgb(0x3bc83b); }},
        {"a group's part's place", [&] { part->localPosition.x = 0.3f; }},
        {"a text's characters", [&] { text.text = "13"; }},
        {"a text's colour", [&] { text.color = Rgb(0xffd700); }},
        {"a hidden shape", [&] { baked.object().SetActive(false); }},
    };
    auto r = MakeSoftwareRenderer();
    for (const Case& c : cases) {
        r->DrawFrame(engine);
        r->DrawFrame(engine);  // unchanged: drawn from what was kept
        c.change();
        r->DrawFrame(engine);
        auto fresh = MakeSoftwareRenderer();
        fresh->DrawFrame(engine);
        EXPECT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba) << c.what;
    }
}

TEST_F(RenderTest, AShapeDrawnAgainAfterItsTextureWasEvictedIsBakedAgain) {
    // The first draw's texture is remembered where it sat in the cache; it is evicted while
    // another command (a plain fill) takes the first place, then comes back to that place.
    Sprite& s = SpriteAt({-2, 0, 0}, Sprite::Shape::RoundRect, {4, 3}, Rgb(0xe9a23b));
    s.corner = 0.3f;
    SpriteAt({3, 3, 0}, Sprite::Shape::Rect, {1, 1}, Rgb(0x2a8f3c));
    auto r = MakeSoftwareRenderer();
    r->DrawFrame(engine);
    r->DrawFrame(engine);
    s.object().SetActive(false);
    // More shapes than the cache keeps, a few dozen new ones a frame.
    std::vector<Sprite*> churn;
    for (int i = 0; i < 40; ++i)
        churn.push_back(&SpriteAt({2, -2, 0}, Sprite::Shape::Circle, {1, 1}, Rgb(0xffffff), 5));
    for (int f = 0; f < 16; ++f) {
        for (size_t i = 0; i < churn.size(); ++i) churn[i]->size = {(f * 40 + i + 1) / 20.0f, 1};  // pixels wide
        r->DrawFrame(engine);
    }
    for (Sprite* c : churn) c->object().SetActive(false);
    s.object().SetActive(true);
    r->DrawFrame(engine);
    auto fresh = MakeSoftwareRenderer();
    fresh->DrawFrame(engine);
    EXPECT_TRUE(r->ReadPixels().rgba == fresh->ReadPixels().rgba);
}

TEST(PageBuffer, AMappingTheKernelRefusesIsEmptyAndTheNextOneWorks) {
    PageBuffer b;
    // More than any address space: mmap refuses it whatever the machine allows.
    EXPECT_EQ(b.Reserve(size_t{1} << 62, true), nullptr);
    EXPECT_EQ(b.data(), nullptr);
    auto* p = static_cast<uint8_t*>(b.Reserve(1 << 20, false));
    ASSERT_NE(p, nullptr);
    p[0] = 1, p[(1 << 20) - 1] = 2;  // writable end to end
    EXPECT_EQ(b.Reserve(1 << 19, false), p) << "a smaller frame keeps the mapping";
    EXPECT_EQ(b.Reserve(size_t{1} << 62, false), nullptr);
    EXPECT_NE(b.Reserve(4096, true), nullptr);
}

}  // namespace
}  // namespace pv
