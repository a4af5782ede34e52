// A headless "Play" scene (logic only) with scripted problems and helpers to
// tap, drag and read the wheel, the number and the frame's events.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "gameplay/circle.h"
#include "gameplay/common.h"
#include "gameplay/main_controller.h"
#include "gameplay/number_spawn.h"
#include "gameplay/quadrants.h"
#include "platform/input/input.h"
#include "platform/random/random.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"

namespace pv::test {

/// Scripted draws keyed by range, so that other components' draws (clouds)
/// never eat the spawner's script: Problem() queues one spawn's three draws.
class ProblemRandom final : public Random {
public:
    void Problem(int divide, std::vector<int> quotients, int rightIndex) {
        ints[{1, 9}].push_back(divide - 1);
        for (int q : quotients) ints[{1, 100}].push_back(q);
        ints[{0, 4}].push_back(rightIndex);
    }
    int32_t Range(int32_t a, int32_t b) override {
        auto it = ints.find({a, b});
        if (it == ints.end() || it->second.empty()) return fallback.Range(a, b);
        int32_t v = it->second.front();
        it->second.pop_front();
        return v;
    }
    float RangeInclusive(float a, float b) override { return fallback.RangeInclusive(a, b); }

    std::map<std::pair<int32_t, int32_t>, std::deque<int32_t>> ints;
    ScriptedRandom fallback;
};

class PlayTest : public ::testing::Test {
protected:
    static constexpr int kW = 1080, kH = 1920;

    void SetUp() override {
        AppConfig cfg;
        cfg.headless = true;
        cfg.draw = false;
        cfg.width = kW;
        cfg.height = kH;
        cfg.startScene = "Play";
        cfg.random = &random;
        app = std::make_unique<App>(cfg);
    }

    Engine& engine() { return app->engine(); }
    Common& common() { return *Common::ShareInstance(); }
    SceneObject& wheel() { return *engine().FindByName("circle"); }
    Circle& circle() { return *wheel().Get<Circle>(); }
    MainController& controller() { return *engine().FindByName("GameManager")->Get<MainController>(); }
    SceneObject* number() { return engine().FindWithTag("spawn"); }
    float wheelZ() { return wheel().eulerAngles().z; }
    int wheelIndex() { return quadrants::NearestIndex(quadrants::kAngles, wheelZ()); }
    void SetWheel(float deg) { wheel().SetRotation(QuatFromZ(deg)); }

    /// Runs one frame and returns its events ("log I Rotating", "sound spinSound").
    std::vector<std::string> Step() {
        app->Frame();
        return app->last().events;
    }
    /// Runs `n` frames; returns every event.
    std::vector<std::string> Run(int n) {
        std::vector<std::string> all;
        for (int i = 0; i < n; ++i) {
            auto ev = Step();
            all.insert(all.end(), ev.begin(), ev.end());
        }
        return all;
    }
    /// Runs frames until the current number is gone (judged); returns the judging frame's events.
    std::vector<std::string> RunUntilLanded(int limit = 2000) {
        for (int i = 0; i < 3 && !number(); ++i) Step();
        Ref<SceneObject> watched = number();
        for (int i = 0; i < limit; ++i) {
            auto ev = Step();
            if (!watched) return ev;
        }
        ADD_FAILURE() << "the number never landed";
        return {};
    }

    /// Pointer pixels of a world point.
    Vec2 PixelOf(Vec3 world) { return engine().mainCamera()->WorldToScreen(world); }
    /// A point on the left or right half of the screen away from every body.
    Vec2 Clear(bool left) { return {left ? kW * 0.2f : kW * 0.8f, kH * 0.6f}; }

    /// Press in this frame, release in the next; returns the press frame's events.
    std::vector<std::string> Tap(Vec2 px) {
        app->input().Down(px);
        auto ev = Step();
        app->input().Up();
        return ev;
    }

    static int Count(const std::vector<std::string>& ev, const std::string& what) {
        return static_cast<int>(std::count(ev.begin(), ev.end(), what));
    }
    static bool Has(const std::vector<std::string>& ev, const std::string& what) { return Count(ev, what) > 0; }

    ProblemRandom random;
    std::unique_ptr<App> app;
};

}  // namespace pv::test
