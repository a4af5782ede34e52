// On-screen elements: layout in reference pixels, press taking, names.
#include <gtest/gtest.h>

#include "platform/input/input.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

// Drives the on-screen elements the way a running game would, on a 1080 x 1920 screen unless a
// test resizes it. Tests build screen-space objects in an engine that shares the fixture's input
// and screen, send raw pointer events, then step a frame. In that step the elements see the press
// before the game does, so the tests read both the buttons' counters and what is left in the
// input. The layout tests need no frames: they ask for rectangles, centres and names directly.
class UiTest : public ::testing::Test {
protected:
    Screen screen{1080, 1920};
    Input input;
    // The engine holds pointers to the two members above, so it is declared after them and
    // destroyed before them.
    Engine engine{Services{.input = &input, .screen = &screen}};

    /// A shown element with a rect of `size` at `pos` from its parent's centre.
    SceneObject* Element(const char* name, Vec2 pos, Vec2 size, SceneObject* parent = nullptr) {
        SceneObject* o = engine.CreateObject(name, parent, Space::Screen);
        o->localPosition = {pos.x, pos.y, 0};
        o->Add<UiRect>().size = size;
        return o;
    }
    // The callback keeps a reference to `fired`, so the caller's counter must outlive every frame
    // that could fire the button.
    SceneObject* ButtonAt(const char* name, Vec2 pos, Vec2 size, int& fired, SceneObject* parent = nullptr) {
        SceneObject* o = Element(name, pos, size, parent);
        o->Add<Button>().onPress = [&fired] { ++fired; };
        return o;
    }
    /// One frame of input: the events, then the on-screen elements' step.
    void Frame() {
        // Must come before the elements' step, which works on the state of the frame begun here.
        input.BeginFrame();
        ui::HandleInput(engine);
    }
    void Tap(Vec2 at) {
        input.Down(at);
        Frame();
        input.Up();
        Frame();
    }
};

TEST_F(UiTest, PressOnShownButtonIsTakenAndFiresOnRelease) {
    int fired = 0;
    SceneObject* b = ButtonAt("PlayGame", {0, 0}, {200, 100}, fired);
    // The middle of the screen, where a 200 x 100 button at {0, 0} spans 440 to 640 across and 910
    // to 1010 up.
    input.Down({540, 960});
    Frame();
    EXPECT_FALSE(input.ButtonPressed());
    EXPECT_FALSE(input.ButtonHeld());
    EXPECT_TRUE(b->Get<Button>()->pressedVisual());
    EXPECT_EQ(fired, 0) << "fires on release, not on press";
    Frame();  // still held
    EXPECT_FALSE(input.ButtonHeld());
    input.Up();
    Frame();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(b->Get<Button>()->pressedVisual());
}

TEST_F(UiTest, ReleaseOutsideTheButtonDoesNotFire) {
    int fired = 0;
    ButtonAt("PlayGame", {0, 0}, {200, 100}, fired);
    input.Down({540, 960});
    Frame();
    // 340 px from the button's centre, far beyond its half height of 50. The move and the release
    // fall in one frame, so the release has to be judged at the new position.
    input.Move({540, 1300});
    input.Up();
    Frame();
    EXPECT_EQ(fired, 0);
}

TEST_F(UiTest, HiddenButtonTakesNothing) {
    int fired = 0;
    SceneObject* panel = Element("pausePopup", {0, 0}, {1080, 1920});
    ButtonAt("Menu", {0, 0}, {200, 100}, fired, panel);
    // Only the parent is switched off; the button must count as hidden through it.
    panel->SetActive(false);
    input.Down({540, 960});
    Frame();
    EXPECT_TRUE(input.ButtonPressed()) << "the game sees the press";
    input.Up();
    Frame();
    EXPECT_EQ(fired, 0);
}

TEST_F(UiTest, ButtonHiddenWhileHeldDoesNotFireAndLetsGo) {
    int fired = 0;
    SceneObject* b = ButtonAt("Replay", {0, 0}, {200, 100}, fired);
    input.Down({540, 960});
    Frame();
    b->SetActive(false);
    input.Up();
    Frame();
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(b->Get<Button>()->pressedVisual());
}

TEST_F(UiTest, TopmostShownButtonWins) {
    // Later siblings draw on top unless `order` says otherwise.
    struct Case {
        int orderA, orderB;
        int wantA, wantB;
    };
    // With equal orders the later B wins; A wins when raised to 1, and also when B is lowered to
    // -1.
    for (Case c : {Case{0, 0, 0, 1}, Case{1, 0, 1, 0}, Case{0, -1, 1, 0}}) {
        // A new engine for each case keeps the previous case's buttons from lying under the same
        // press.
        Engine e{Services{.input = &input, .screen = &screen}};
        int a = 0, b = 0;
        for (auto [name, order, count] : {std::tuple{"A", c.orderA, &a}, std::tuple{"B", c.orderB, &b}}) {
            SceneObject* o = e.CreateObject(name, nullptr, Space::Screen);
            o->order = order;
            o->Add<UiRect>().size = {300, 300};
            // The pointer is copied because the loop's variables end with each pass, while the
            // counters last until the release.
            o->Add<Button>().onPress = [count] { ++*count; };
        }
        // Frame() would step the fixture's engine, so both steps are spelled out for `e`.
        input.Down({540, 960});
        input.BeginFrame();
        ui::HandleInput(e);
        input.Up();
        input.BeginFrame();
        ui::HandleInput(e);
        EXPECT_EQ(a, c.wantA) << "orders " << c.orderA << ", " << c.orderB;
        EXPECT_EQ(b, c.wantB) << "orders " << c.orderA << ", " << c.orderB;
    }
}

TEST_F(UiTest, BlockingPanelSwallowsPressesInsideItOnly) {
    int fired = 0;
    ButtonAt("OpenPausePopup", {0, 0}, {200, 100}, fired);
    SceneObject* popup = Element("pausePopup", {0, 0}, {600, 600});
    // The panel is created after the button and so lies above it, spanning 240 to 840 across and
    // 660 to 1260 up.
    popup->Get<UiRect>()->blocksInput = true;
    input.Down({540, 960});
    Frame();
    EXPECT_FALSE(input.ButtonPressed()) << "the panel takes the press from the game too";
    input.Up();
    Frame();
    EXPECT_EQ(fired, 0);

    Frame();
    input.Down({100, 100});  // outside the panel: reaches the game
    Frame();
    EXPECT_TRUE(input.ButtonPressed());
}

TEST_F(UiTest, RectOfFollowsAnchorsAndScale) {
    struct Case {
        int w, h;
        float x, y, rw, rh;
    };
    // A 200 x 100 element anchored to the top-left corner, 100 right and 100 down:
    // centre (100, 1820) in reference pixels.
    for (Case c : {Case{1080, 1920, 0, 1770, 200, 100}, Case{576, 1024, 0, 944, 106.6667f, 53.3333f},
                   // wider than 9:16: the reference area is centred, 60 px in from each side
                   Case{1200, 1920, 60, 1770, 200, 100}}) {
        // The expected x and y are the lower-left corner: 100 - 200 / 2 = 0 and 1820 - 100 / 2 =
        // 1770. At 576 x 1024 everything shrinks by 576 / 1080, so 1770 becomes 944.
        screen.SetSize(c.w, c.h);
        Engine e{Services{.input = &input, .screen = &screen}};
        SceneObject* o = e.CreateObject("corner", nullptr, Space::Screen);
        auto& r = o->Add<UiRect>();
        r.anchor = {0, 1};
        r.size = {200, 100};
        o->localPosition = {100, -100, 0};
        ui::PixelRect got = ui::RectOf(*o);
        EXPECT_NEAR(got.x, c.x, 0.01) << c.w << "x" << c.h;
        EXPECT_NEAR(got.y, c.y, 0.01) << c.w << "x" << c.h;
        EXPECT_NEAR(got.w, c.rw, 0.01) << c.w << "x" << c.h;
        EXPECT_NEAR(got.h, c.rh, 0.01) << c.w << "x" << c.h;
    }
}

TEST_F(UiTest, ChildCountsFromItsParentsRect) {
    screen.SetSize(576, 1024);
    SceneObject* panel = Element("gameoverPopup", {0, -200}, {800, 600});
    SceneObject* child = Element("Replay", {-50, 20}, {100, 50}, panel);
    // The child's position now counts from that corner, with y upwards: 940 - 50 = 890 and 460 +
    // 20 = 480.
    child->Get<UiRect>()->anchor = {1, 0};  // the panel's bottom-right corner
    float s = 576.0f / 1080.0f;
    // Panel: centre (540, 760), so bottom-right (940, 460); child centre (890, 480).
    Vec2 c = ui::CentreOf(*child);
    EXPECT_NEAR(c.x, 890 * s, 0.01);
    EXPECT_NEAR(c.y, 480 * s, 0.01);
}

TEST_F(UiTest, ShownNamesAndFindShownSeeOnlyActiveElements) {
    int fired = 0;
    SceneObject* popup = Element("pausePopup", {0, 0}, {600, 600});
    ButtonAt("Menu", {0, 0}, {100, 100}, fired, popup);
    SceneObject* test = Element("AdTest", {0, 0}, {600, 600});
    ButtonAt("Menu", {0, 100}, {100, 100}, fired, test);
    engine.CreateObject("circle");  // world objects are not on-screen elements
    // Parents come before their children, and repeated names are kept.
    EXPECT_EQ(ui::ShownNames(engine), (std::vector<std::string>{"pausePopup", "Menu", "AdTest", "Menu"}));
    // A path tells apart elements of the same name; a bare name gives the first shown one.
    EXPECT_EQ(ui::FindShown(engine, "AdTest/Menu"), test->child(0));
    EXPECT_EQ(ui::FindShown(engine, "Menu"), popup->child(0));
    EXPECT_EQ(ui::FindShown(engine, "Other/Menu"), nullptr);

    // Hiding the popup hides its "Menu" too, so the bare name now finds the other one.
    popup->SetActive(false);
    EXPECT_EQ(ui::ShownNames(engine), (std::vector<std::string>{"AdTest", "Menu"}));
    EXPECT_EQ(ui::FindShown(engine, "Menu"), test->child(0));
    EXPECT_EQ(ui::FindShown(engine, "pausePopup"), nullptr);
}

}  // namespace
}  // namespace pv
