// Rotation conventions: Euler z read back exactly for whole angles, in [0, 360),
// and interpolation along the shorter way.
#include <gtest/gtest.h>

#include "platform/math/math.h"

namespace pv {
namespace {

// EXPECT_EQ allows no rounding, so whole degrees must come back bit for bit. Turns outside [0,
// 360) wrap: 405 gives 45 and -45 gives 315.
TEST(MathTest, EulerZRoundTripsWholeAnglesExactly) {
    struct Case {
        float in, out;
    };
    for (Case c : {Case{0, 0},
                   {45, 45},
                   {90, 90},
                   {135, 135},
                   {180, 180},
                   {225, 225},
                   {270, 270},
                   {315, 315},
                   {359, 359},
                   {360, 0},
                   {405, 45},
                   {-45, 315},
                   {-90, 270}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EulerZ(QuatFromZ(c.in)), c.out);
        // A quaternion and its negation are the same rotation, so the angle read back must not
        // depend on the sign.
        EXPECT_EQ(EulerZ(QuatFromZ(c.in)), EulerZ([&] {
                      Quat q = QuatFromZ(c.in);
                      return Quat{-q.x, -q.y, -q.z, -q.w};
                  }()));
    }
}

TEST(MathTest, EulerZIsConventionalAndCounterClockwise) {
    Quat q = QuatFromZ(90);
    // A quaternion holds half the angle, so 90 degrees about z stores sin(45°).
    EXPECT_FLOAT_EQ(q.z, std::sin(3.14159265f / 4));
    Vec3 v = Rotate(q, {1, 0, 0});
    EXPECT_NEAR(v.x, 0, 1e-6);
    EXPECT_NEAR(v.y, 1, 1e-6);
    // Euler angles of a z-only rotation have x = y = 0.
    Vec3 e = EulerAngles(QuatFromZ(200));
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 0);
    EXPECT_NEAR(e.z, 200, 1e-4);
}

TEST(MathTest, InterpolationTakesTheShorterWayAndClamps) {
    // The short arc is 20 degrees through 0. EXPECT_NEAR does not wrap, so a midpoint read as
    // 359.999 would fail.
    Quat a = QuatFromZ(350), b = QuatFromZ(10);
    EXPECT_NEAR(EulerZ(Interpolate(a, b, 0.5f)), 0, 1e-3);   // across the seam, not via 180
    EXPECT_NEAR(EulerZ(Interpolate(a, b, 5.0f)), 10, 1e-3);  // t clamped to 1
    Quat r = Interpolate(QuatFromZ(45), QuatFromZ(135), 0.25f);
    EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1, 1e-6);
}

TEST(MathTest, TapTurnFromRestTakesNineFramesAndCrossesTheBoundaryInTheFourth) {
    // Eased turn at 60 fps: 10 * dt of the remaining way each frame.
    const float t = 10.0f * (1.0f / 60.0f);
    Quat q = QuatFromZ(45), target = QuatFromZ(135);
    int crossed = 0, done = 0;
    for (int frame = 1; frame <= 20 && !done; ++frame) {
        // Each result is the next start, so t = 1/6 takes a sixth of what is left. About 90 *
        // (5/6)^n degrees remain: 52 after three frames, 43 after four (past 90), 20.9 after eight
        // and 17.4 after nine.
        q = Interpolate(q, target, t);
        float z = EulerZ(q);
        if (!crossed && z > 90) crossed = frame;
        if (std::fabs(EulerZ(target) - z) < 20) done = frame;
    }
    EXPECT_EQ(crossed, 4);
    EXPECT_EQ(done, 9);
}

// Trailing zeros are dropped, and an eighth digit is rounded away: 29.983334 becomes 29.98333.
TEST(MathTest, FloatTextHasSevenSignificantDigits) {
    struct Case {
        float v;
        const char* text;
    };
    for (Case c :
         {Case{1.05f, "1.05"}, {30.0f, "30"}, {0.0f, "0"}, {2.049999f, "2.049999"}, {29.983334f, "29.98333"}}) {
        EXPECT_EQ(FloatText(c.v), c.text);
    }
}

}  // namespace
}  // namespace pv
