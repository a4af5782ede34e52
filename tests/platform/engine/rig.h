// A bare engine with input, a phone-sized screen and physics, stepped frame
// by frame in the loop's order.
#pragma once
#include "platform/engine/engine.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/screen/screen.h"

namespace pv::test {

struct Rig {
    Input input;
    Screen screen{1080, 1920};
    Physics physics;
    Engine engine{Services{.input = &input, .screen = &screen, .physics = &physics}};
    void Frame() {
        engine.BeginFrame(1.0 / 60);
        engine.RunUpdate();
        engine.RunPhysics();
        engine.RunEndOfFrame();
        engine.FinishFrame();
    }
};

}  // namespace pv::test
