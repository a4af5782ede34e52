// The wheel: tap turns, drags, settling, and the presses that turn nothing.
#include "platform/physics/physics.h"
#include "play_fixture.h"

namespace pv::test {
namespace {

class WheelTest : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        Step();
        Step();
    }
    /// A point on the wheel, `dy` world units above (negative: below) its centre, `dx` to the right.
    Vec2 OnWheel(float dx, float dy) { return PixelOf(wheel().position() + Vec3{dx, dy, 0}); }
    /// Keeps the falling number out of the way for tests of the wheel alone.
    void HoldNumber() { number()->SetPosition({0, 100, 0}); }
};

TEST_F(WheelTest, TapTurnIsDoneAfterNineFramesAndPassesTheBoundaryInTheFourth) {
    struct Case {
        float from;
        bool left;
    };
    const Case cases[] = {{45, true},  {135, true},  {225, true},  {315, true},
                          {45, false}, {135, false}, {225, false}, {315, false}};
    for (const Case& c : cases) {
        HoldNumber();
        SetWheel(c.from);
        const int start = wheelIndex();
        const int next = (start + (c.left ? 1 : 3)) % 4;
        int boundaryFrame = 0, doneFrame = 0, rotatingLogs = 0;
        app->input().Down(Clear(c.left));
        for (int frame = 1; frame <= 12 && !doneFrame; ++frame) {
            auto ev = Step();
            if (frame == 1) {
                app->input().Up();
                EXPECT_TRUE(Has(ev, "sound spinSound"));
            }
            rotatingLogs += Count(ev, "log I Rotating");
            if (!boundaryFrame && wheelIndex() == next) boundaryFrame = frame;
            if (!boundaryFrame) { EXPECT_EQ(wheelIndex(), start); }
            if (Has(ev, "log I DoNE")) doneFrame = frame;
        }
        EXPECT_EQ(boundaryFrame, 4) << c.from << (c.left ? " left" : " right");
        EXPECT_EQ(doneFrame, 9) << c.from << (c.left ? " left" : " right");
        EXPECT_EQ(rotatingLogs, 9);
        EXPECT_FALSE(circle().isRotating);
        Run(240);  // settles on the next resting angle
        EXPECT_NEAR(wheelZ(), quadrants::kAngles[next], 0.05f);
    }
}

TEST_F(WheelTest, SecondTapAimsFromTheCurrentAngleNotThePreviousTarget) {
    HoldNumber();
    Tap(Clear(true));
    while (wheelZ() < 90) Step();  // frame 4
    Tap(Clear(true));
    EXPECT_NEAR(EulerZ(circle().destinationRotate), 180.3f, 0.5f);
    while (circle().isRotating) Step();
    EXPECT_GT(wheelZ(), 160.0f);
    EXPECT_LT(wheelZ(), 165.0f);
    Run(300);
    EXPECT_NEAR(wheelZ(), 135.0f, 0.05f) << "one quadrant on, not two";
}

TEST_F(WheelTest, DragFollowsThePointer) {
    // Half a degree per pixel; the rim follows the pointer.
    struct Case {
        float dx, dy;
        Vec2 move;
        float turn;
    };
    const Case cases[] = {
        {0.3f, 1.2f, {20, 0}, -10},   // right, above the centre: clockwise
        {0.3f, -1.2f, {20, 0}, 10},   // right, below the centre: counter-clockwise
        {1.2f, 0.3f, {0, 20}, 10},    // up, right half: counter-clockwise
        {-1.2f, 0.3f, {0, 20}, -10},  // up, left half: clockwise
    };
    for (const Case& c : cases) {
        HoldNumber();
        SetWheel(45);
        const Vec2 at = OnWheel(c.dx, c.dy);
        app->input().Down(at);
        auto ev = Step();  // the press starts a drag and turns nothing
        EXPECT_TRUE(circle().isButtonDown);
        EXPECT_FALSE(circle().isRotating);
        EXPECT_FALSE(Has(ev, "sound spinSound"));
        EXPECT_NEAR(wheelZ(), 45.0f, 1e-3f);
        app->input().Move(at + c.move);
        Step();
        EXPECT_NEAR(wheelZ(), 45.0f + c.turn, 1e-3f) << c.dx << "," << c.dy;
        Run(30);  // held still: no settling while dragged
        EXPECT_NEAR(wheelZ(), 45.0f + c.turn, 1e-3f);
        app->input().Up();
        Run(300);
        EXPECT_FALSE(circle().isButtonDown);
        EXPECT_NEAR(wheelZ(), 45.0f, 0.05f) << "settles back after the release";
    }
}

TEST_F(WheelTest, DragsEndingOnABoundaryOrRestAngleReadItBackExactly) {
    // Half a degree per pixel. Pressed right of and below the centre, a move
    // to the right turns counter-clockwise and a move up does too (right half),
    // so a diagonal move combines two turns in one frame.
    struct Path {
        const char* name;
        std::vector<Vec2> moves;
    };
    const Path paths[] = {
        {"one move", {{90, 0}}},
        {"small steps", {{20, 0}, {20, 0}, {20, 0}, {20, 0}, {10, 0}}},
        {"diagonal", {{30, 30}, {15, 15}}},
        {"past and back", {{130, 0}, {-40, 0}}},
        {"odd pixels", {{7, 0}, {13, 0}, {0, 11}, {21, 0}, {0, 17}, {21, 0}}},
    };
    struct Case {
        float from, to;
        int index;
    };
    const Case cases[] = {{45, 90, 0}, {135, 180, 1}, {225, 270, 2}, {315, 360, 0},
                          {0, 45, 0},  {90, 135, 1},  {180, 225, 2}, {270, 315, 3}};
    for (const Path& path : paths)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << path.name << " from " << c.from);
            HoldNumber();
            SetWheel(c.from);
            Vec2 at = OnWheel(1.2f, -0.3f);
            app->input().Down(at);
            Step();
            for (Vec2 m : path.moves) {
                at = at + m;
                app->input().Move(at);
                Step();
            }
            const float want = c.to == 360 ? 0.0f : c.to;
            EXPECT_EQ(wheelZ(), want);
            EXPECT_EQ(wheelIndex(), c.index);
            app->input().Up();
            Run(200);  // settled: exactly on the resting angle too
            EXPECT_EQ(wheelZ(), quadrants::kAngles[static_cast<size_t>(c.index)]);
        }
}

TEST_F(WheelTest, ReleaseSettlesOnTheNearestRestingAngle) {
    struct Case {
        float release, rest;
    };
    const Case cases[] = {{100, 135}, {80, 45}, {90, 45}, {180, 135}, {200, 225}, {350, 315}};
    for (const Case& c : cases) {
        HoldNumber();
        SetWheel(c.release);
        Run(300);
        EXPECT_NEAR(wheelZ(), c.rest, 0.05f) << c.release;
    }
}

TEST_F(WheelTest, PressesThatTurnNothing) {
    HoldNumber();
    // A solid body of some other kind beside the wheel.
    SceneObject* box = engine().CreateObject("box");
    box->localPosition = {1.8f, 1.5f, 0};
    box->Add<Collider2D>().size = {0.6f, 0.6f};
    Step();
    struct Case {
        const char* what;
        Vec2 at;
        bool spin;
    };
    const Case cases[] = {
        {"centre line", {kW / 2.0f, kH * 0.6f}, true},  // spin sound, no turn
        {"other body", PixelOf(box->position()), false},
        {"wheel", OnWheel(0.5f, 1.0f), false},
    };
    for (const Case& c : cases) {
        SetWheel(45);
        auto ev = Tap(c.at);
        EXPECT_EQ(Has(ev, "sound spinSound"), c.spin) << c.what;
        EXPECT_FALSE(circle().isRotating) << c.what;
        EXPECT_EQ(circle().isButtonDown, std::string(c.what) == "wheel") << c.what;
        EXPECT_NEAR(wheelZ(), 45.0f, 1e-3f) << c.what;
        Step();
    }
}

TEST_F(WheelTest, TapOnTheFallingNumberStillTurns) {
    // The number's body is a trigger, which pointer queries pass through.
    auto ev = Tap(PixelOf(number()->position()) + Vec2{-1, 0});
    EXPECT_TRUE(Has(ev, "sound spinSound"));
    EXPECT_TRUE(circle().isRotating);
}

TEST_F(WheelTest, AfterGameOverTheWheelTakesNoInput) {
    HoldNumber();
    common().isGameover = true;  // without the pause, so only the game-over test stops input
    auto ev = Tap(Clear(true));
    EXPECT_FALSE(Has(ev, "sound spinSound"));
    EXPECT_FALSE(circle().isRotating);
    Tap(OnWheel(0.3f, 1.2f));
    EXPECT_FALSE(circle().isButtonDown);
}

}  // namespace
}  // namespace pv::test
