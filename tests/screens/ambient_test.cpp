// The background colour cycle, the drifting clouds and the resolution cap,
// each on a bare engine with only the services it uses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/random/random.h"
#include "platform/screen/screen.h"
#include "screens/background_control.h"
#include "screens/cloud_movement.h"
#include "screens/setup_resolution.h"

namespace pv {
namespace {

// ---------------------------------------------------------------- HSVToRGB

TEST(HSVToRGBTest, HuesSaturationAndValueBoundaries) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float minusSixth = -1.0f / 6.0f, sevenSixths = 7.0f / 6.0f;
    struct Case {
        float h, s, v;
        Color want;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 0.8f, {0.8f, 0.4f, 0.4f, 1}},
        {0.5f, 0.5f, 0.8f, {0.4f, 0.8f, 0.8f, 1}},
        {0.25f, 0.5f, 0.8f, {0.6f, 0.8f, 0.4f, 1}},
        {1.0f, 0.5f, 0.8f, {0.8f, 0.4f, 0.4f, 1}},   // row 6: the same as hue 0
        {0.37f, 0.0f, 0.8f, {0.8f, 0.8f, 0.8f, 1}},  // no saturation: grey whatever the hue
        {nan, 0.0f, 0.8f, {0.8f, 0.8f, 0.8f, 1}},
        {0.37f, 0.5f, 0.0f, {0, 0, 0, 1}},  // no value: black
        // 6H is exactly -1 in float: row -1.
        {minusSixth, 0.5f, 0.8f, {0.8f, 0.4f, 0.8f, 1}},
        {std::nextafter(minusSixth, -1.0f), 0.5f, 0.8f, {0, 0, 0, 1}},
        // 6H rounds to 7 in float: black; the float below is still row 6.
        {sevenSixths, 0.5f, 0.8f, {0, 0, 0, 1}},
        {nan, 0.5f, 0.8f, {0, 0, 0, 1}},
        {1e30f, 0.5f, 0.8f, {0, 0, 0, 1}},
        {-1e30f, 0.5f, 0.8f, {0, 0, 0, 1}},
        {std::numeric_limits<float>::infinity(), 0.5f, 0.8f, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Color got = BackgroundControl::HSVToRGB(c.h, c.s, c.v);
        SCOPED_TRACE(testing::Message() << "H=" << c.h << " S=" << c.s << " V=" << c.v);
        EXPECT_NEAR(got.r, c.want.r, 1e-6f);
        EXPECT_NEAR(got.g, c.want.g, 1e-6f);
        EXPECT_NEAR(got.b, c.want.b, 1e-6f);
        EXPECT_EQ(got.a, 1.0f);
    }
    Color below7 = BackgroundControl::HSVToRGB(std::nextafter(sevenSixths, 0.0f), 0.5f, 0.8f);
    EXPECT_EQ(below7.r, 0.8f);  // row 6: red is V
    EXPECT_GT(below7.g, 0.7f);
}

TEST(HSVToRGBTest, ChannelsAreClampedToOne) {
    Color c = BackgroundControl::HSVToRGB(0.1f, 0.5f, 3.0f);
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.b, 1.0f);
}

// ---------------------------------------------------------------- a bare engine

/// An engine with a 576 x 1024 screen, scripted random draws and a scene "T"
/// holding a head-on camera at the origin (half height 5: 102.4 px a unit).
struct Bare {
    Screen screen{576, 1024};
    ScriptedRandom random;
    Engine engine{Services{.screen = &screen, .random = &random}};
    Camera* camera = nullptr;

    explicit Bare(std::function<void(Engine&)> build) {
        engine.RegisterScene("T", [this, build](Engine& e) {
            SceneObject* cam = e.CreateObject("Main Camera");
            cam->localPosition = {0, 0, -10};
            camera = &cam->Add<Camera>();
            build(e);
        });
        engine.LoadSceneNow("T");
    }
    void Frame(double dt) {
        engine.BeginFrame(dt);
        engine.RunUpdate();
        engine.FinishFrame();
    }
};

TEST(BackgroundControlTest, FollowsTheFixedStepClockThroughTheHues) {
    Bare bare([](Engine&) {});
    auto& bg = bare.camera->object().Add<BackgroundControl>();
    ASSERT_EQ(bg.maxColorTime, 20);
    // 25 s into the app: a quarter of the way round the second cycle.
    bare.Frame(25.0);
    ASSERT_NEAR(bare.engine.fixedTime(), 25.0, 1e-6);
    Color c = bare.camera->background;
    EXPECT_NEAR(c.r, 0.6f, 1e-5f);
    EXPECT_NEAR(c.g, 0.8f, 1e-5f);
    EXPECT_NEAR(c.b, 0.4f, 1e-5f);
    // The clock's whole steps, not the frame time: a frame that ends inside a
    // fixed step keeps the colour of the step's start.
    bare.Frame(0.01);
    EXPECT_EQ(bare.camera->background, c);
}

TEST(BackgroundControlTest, ZeroCycleLengthGivesBlackInsteadOfUndefinedBehaviour) {
    Bare bare([](Engine&) {});
    bare.camera->object().Add<BackgroundControl>().maxColorTime = 0;
    bare.Frame(1.0);
    EXPECT_EQ(bare.camera->background, (Color{0, 0, 0, 1}));
}

// ---------------------------------------------------------------- clouds

constexpr float kRight = 2.8125f;  // world x of the screen's right edge (288 px / 102.4)

struct CloudFixture {
    Bare bare{[](Engine&) {}};
    SceneObject* cloud = nullptr;
    CloudMovement* move = nullptr;

    /// A cloud of scale `s` at height 1.5 whose speed and start column are scripted.
    CloudFixture(float speed, int column, float s) {
        bare.random.floats.push_back(speed);
        bare.random.ints.push_back(column);
        cloud = bare.engine.CreateObject("cloud");
        cloud->localPosition = {5, 1.5f, 0};
        cloud->localScale = {s, s, 1};
        move = &cloud->Add<CloudMovement>();
        bare.Frame(0);  // before the first frame: draws and placement
    }
};

TEST(CloudMovementTest, StartsAtTheDrawnColumnKeepingItsHeight) {
    CloudFixture f(0.25f, 0, 0.5f);
    EXPECT_EQ(f.move->speed, 0.25f);
    EXPECT_EQ(f.cloud->position(), (Vec3{-kRight, 1.5f, 1}));
    CloudFixture g(0.25f, 432, 0.5f);  // three quarters across: 144 px right of the centre
    EXPECT_FLOAT_EQ(g.cloud->position().x, 144 / 102.4f);
}

TEST(CloudMovementTest, SpeedIsDrawnFromZeroToHalfBothEndsIncluded) {
    struct Draw : Random {
        float a = -1, b = -1;
        int32_t Range(int32_t lo, int32_t) override { return lo; }
        float RangeInclusive(float lo, float hi) override {
            a = lo;
            b = hi;
            return hi;
        }
    } draw;
    Screen screen{576, 1024};
    Engine engine{Services{.screen = &screen, .random = &draw}};
    engine.RegisterScene("T", [](Engine& e) { e.CreateObject("cloud")->Add<CloudMovement>(); });
    engine.LoadSceneNow("T");
    engine.BeginFrame(0);
    engine.RunUpdate();
    EXPECT_EQ(draw.a, 0.0f);
    EXPECT_EQ(draw.b, 0.5f);
}

TEST(CloudMovementTest, DriftsRightByItsSpeedTimesFrameTime) {
    CloudFixture f(0.5f, 288, 0.5f);
    f.bare.Frame(0.5);
    EXPECT_FLOAT_EQ(f.cloud->position().x, 0.25f);
    f.bare.Frame(1.0);
    EXPECT_FLOAT_EQ(f.cloud->position().x, 0.75f);
}

TEST(CloudMovementTest, WrapsOnlyOnceMoreThanTwoScalesPastTheRightEdge) {
    const float s = 0.5f, edge = kRight + 2 * s;  // 3.8125, exact in float
    struct Case {
        float x;
        bool wraps;
    };
    const Case cases[] = {
        {edge, false},
        {std::nextafter(edge, 10.0f), true},
        {edge + 5.0f, true},
        {std::nextafter(edge, 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        CloudFixture f(0.0f, 0, s);
        f.cloud->SetPosition({c.x, 2.25f, 1});
        f.bare.Frame(1.0 / 60);
        Vec3 want = c.wraps ? Vec3{-kRight - 2 * s, 2.25f, 1} : Vec3{c.x, 2.25f, 1};
        EXPECT_EQ(f.cloud->position(), want);
    }
}

TEST(CloudMovementTest, ACloudWithSpeedZeroNeverMoves) {
    CloudFixture f(0.0f, 100, 0.5f);
    Vec3 start = f.cloud->position();
    for (int i = 0; i < 600; ++i) f.bare.Frame(1.0 / 60);
    EXPECT_EQ(f.cloud->position(), start);
}

// ---------------------------------------------------------------- resolution

TEST(SetupResolutionTest, CapsTheHeightAt1024KeepingTheAspect) {
    struct Case {
        int w, h, wantW, wantH;
    };
    const Case cases[] = {
        {1080, 1920, 576, 1024}, {720, 1280, 576, 1024}, {1080, 2340, 472, 1024},
        {600, 1024, 600, 1024},  {768, 1024, 768, 1024}, {576, 1024, 576, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Screen screen{c.w, c.h};
        Engine engine{Services{.screen = &screen}};
        engine.RegisterScene("T", [](Engine& e) { e.CreateObject("setup")->Add<SetupResolution>(); });
        engine.LoadSceneNow("T");
        engine.BeginFrame(1.0 / 60);
        engine.RunUpdate();
        screen.ApplyPending();
        EXPECT_EQ(screen.width(), c.wantW);
        EXPECT_EQ(screen.height(), c.wantH);
        EXPECT_EQ(screen.refreshHz(), 15);
        // It acts once, at its start.
        screen.SetSize(c.w, c.h);
        engine.BeginFrame(1.0 / 60);
        engine.RunUpdate();
        EXPECT_FALSE(screen.ApplyPending());
    }
}

}  // namespace
}  // namespace pv
