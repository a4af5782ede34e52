// Pure logic: the nearest-quadrant rule and the label values.
#include <gtest/gtest.h>

#include <set>

#include "gameplay/main_controller.h"
#include "gameplay/quadrants.h"
#include "platform/math/math.h"

namespace pv {
namespace {

TEST(NearestIndex, SectorBoundariesAndTies) {
    struct Case {
        float z;
        int index;
    };
    const Case cases[] = {
        {0.0f, 0},   {45.0f, 0},   {89.99f, 0}, {90.0f, 0},  // 90 is a tie: the lower index wins
        {90.01f, 1}, {135.0f, 1},  {180.0f, 1}, {180.01f, 2}, {225.0f, 2},
        {270.0f, 2}, {270.01f, 3}, {315.0f, 3}, {359.0f, 3},  {359.99f, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(quadrants::NearestIndex(quadrants::kAngles, c.z), c.index) << c.z;
}

TEST(NearestIndex, WholeWheelAnglesReadBackIntoTheirSectors) {
    // The verdict reads the wheel's rotation back as an Euler angle: whole
    // angles must come back exactly, or 180 would read as quadrant 2.
    struct Case {
        float set;
        int index;
    };
    const Case cases[] = {{90, 0}, {180, 1}, {270, 2}, {0, 0}, {360, 0}, {359, 3}, {-45, 3}, {405, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(quadrants::NearestIndex(quadrants::kAngles, EulerZ(QuatFromZ(c.set))), c.index) << c.set;
}

TEST(LabelValues, TableOfProblems) {
    struct Case {
        int number, divide, right;
        std::array<int32_t, 4> labels;
    };
    const Case cases[] = {
        {42, 6, 2, {9, 11, 7, 13}},  // q = divide + 1: all wrong answers above
        {96, 4, 1, {22, 24, 26, 28}}, {96, 4, 3, {22, 20, 18, 24}},
        {8, 2, 3, {2, 0, -2, 4}},  // zero and negative labels
        {9, 9, 0, {1, 3, 5, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelValues(c.number / c.divide, c.divide, c.right), c.labels) << c.number << "/" << c.divide;
}

TEST(LabelValues, EveryProblemGivesFourDistinctAnswersOfOneParity) {
    for (int d = 2; d <= 9; ++d)
        for (int q = 1; q * d <= 99; ++q)
            for (int r = 0; r < 4; ++r) {
                auto v = LabelValues(q, d, r);
                EXPECT_EQ(v[r], q);
                EXPECT_EQ(std::set<int32_t>(v.begin(), v.end()).size(), 4u);
                for (int32_t x : v) EXPECT_EQ((x - q) % 2, 0);
            }
}

}  // namespace
}  // namespace pv
