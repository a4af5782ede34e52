// Trigger contacts are reported once when they begin; queries skip triggers
// and report the first collider.
#include <gtest/gtest.h>

#include "platform/physics/physics.h"
#include "rig.h"

namespace pv {
namespace {

struct Toucher : Component {
    std::vector<std::string> touched;
    void OnTriggerBegan(SceneObject& other) override { touched.push_back(other.name); }
};

using test::Rig;

TEST(PhysicsTest, TriggerContactIsReportedOnceWhenItBegins) {
    Rig r;
    auto* wall = r.engine.CreateObject("circle");
    wall->Add<Collider2D>().size = {2, 2};
    auto* ball = r.engine.CreateObject("ball");
    ball->localPosition = {0, 3, 0};
    auto& col = ball->Add<Collider2D>();
    col.shape = Collider2D::Shape::Circle;
    col.radius = 0.25f;
    col.isTrigger = true;
    auto& t = ball->Add<Toucher>();
    for (int i = 0; i < 120; ++i) {
        ball->localPosition.y -= 0.05f;  // falls through the wall and stays inside
        if (ball->localPosition.y < 0) ball->localPosition.y = 0;
        r.Frame();
    }
    EXPECT_EQ(t.touched, (std::vector<std::string>{"circle"}));
}

TEST(PhysicsTest, QueriesSkipTriggersAndFindTheColliderUnderAPoint) {
    Rig r;
    auto* wheel = r.engine.CreateObject("circle");
    auto& wc = wheel->Add<Collider2D>();
    wc.shape = Collider2D::Shape::Circle;
    wc.radius = 1;
    auto* number = r.engine.CreateObject("number");
    number->localPosition = {0, 0.5f, 0};
    auto& nc = number->Add<Collider2D>();
    nc.isTrigger = true;
    r.Frame();
    auto hit = r.engine.physics().Raycast({0, 0.5f}, {0, 0});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->object->name, "circle");
    EXPECT_EQ(hit->distance, 0);
    EXPECT_FALSE(r.engine.physics().Raycast({3, 3}, {0, 0}));  // zero direction: point query, no NaN
    auto ray = r.engine.physics().Raycast({-5, 0}, {1, 0});
    ASSERT_TRUE(ray);
    EXPECT_NEAR(ray->distance, 4, 1e-3);
    // An inactive collider takes no part.
    wheel->SetActive(false);
    r.Frame();
    EXPECT_FALSE(r.engine.physics().Raycast({0, 0}, {0, 0}));
}

}  // namespace
}  // namespace pv
