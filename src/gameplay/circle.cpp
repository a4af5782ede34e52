#include "gameplay/circle.h"

#include <cmath>
#include <optional>

#include "gameplay/common.h"
#include "gameplay/quadrants.h"
#include "platform/engine/trace_fields.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/physics/physics.h"
#include "platform/screen/screen.h"

namespace pv {

namespace {
/// Name the wheel's object must carry for a press on it to start a drag.
constexpr const char* kWheelName = "circle";
/// Degrees of wheel turn per pixel of pointer travel while dragging.
constexpr float kDragGain = 0.5f;
/// A tap turn counts as done this many degrees short of its target.
constexpr float kDoneWithin = 20.0f;
constexpr float kTurnRate = 10.0f;   ///< tap-turn interpolation, fraction per second
constexpr float kSettleRate = 5.0f;  ///< settling interpolation, fraction per second
/// An angle this close to a multiple of 45 degrees (a resting angle or a
/// quadrant boundary) is that multiple: far below a drag step (half a degree
/// a pixel) and any turn's margin, far above float rounding.
constexpr float kSnapWithin = 0.01f;

/// Puts the wheel exactly on a resting angle or boundary it is within a hair
/// of, so that it reads back as that angle: float rounding in combined turns
/// and interpolation otherwise leaves it a few millionths of a degree off, and
/// 90.0000076 is quadrant 1 where 90 is quadrant 0.
void SnapToGrid(SceneObject& wheel) {
    const Vec3 e = wheel.eulerAngles();
    const float k = std::round(e.z / 45.0f);
    if (e.z != k * 45.0f && std::fabs(e.z - k * 45.0f) <= kSnapWithin)
        wheel.SetRotation(QuatFromEuler(e.x, e.y, k * 45.0f));
}
}  // namespace

void Circle::OnCreated() { angles = quadrants::kAngles; }

void Circle::OnFrame() {
    Common& common = *Common::ShareInstance();
    // 1. A pause freezes the wheel.
    if (common.isPause) return;

    Input& input = engine().input();
    const Camera* cam = engine().mainCamera();
    const Vec2 pointer = input.PointerPosition();
    const float halfW = static_cast<float>(engine().screen().width() / 2);
    const float dt = static_cast<float>(engine().deltaTime());
    const Ray ray = cam ? cam->ScreenPointToRay(pointer) : Ray{};
    auto cast = [&] { return engine().physics().Raycast(ray.origin.xy(), ray.direction.xy()); };

    // 2. A press on the wheel starts a drag.
    if (input.ButtonHeld()) {
        if (common.isGameover) return;
        auto hit = cast();
        if (hit && hit->object->name == kWheelName && !isButtonDown) {
            isButtonDown = true;
            beginMousePos = {pointer.x, pointer.y, 0};
        }
    } else {
        isButtonDown = false;
    }

    // 3. A tap off every body turns the wheel by a quarter.
    if (input.ButtonPressed()) {
        if (common.isGameover) return;
        if (!cast()) {
            common.PlaySpinSound();
            const Vec3 e = object().eulerAngles();
            if (pointer.x < halfW) {
                destinationRotate = QuatFromEuler(e.x, e.y, e.z + 90.0f);
                isRotating = true;
            } else if (pointer.x > halfW) {
                destinationRotate = QuatFromEuler(e.x, e.y, e.z - 90.0f);
                isRotating = true;
            }
        }
    }

    // 4. Drag: the rim follows the pointer.
    if (isButtonDown) {
        const float a = ray.origin.y > object().position().y ? -kDragGain : kDragGain;
        object().RotateWorldZ((pointer.x - beginMousePos.x) * a);
        const float b = pointer.x > halfW ? kDragGain : -kDragGain;
        object().RotateWorldZ((pointer.y - beginMousePos.y) * b);
        SnapToGrid(object());
        beginMousePos = {pointer.x, pointer.y, 0};
        if (!isRotating) return;
    } else if (!isRotating) {
        resetCircle();
        return;
    }

    // 5. Tap turn in progress.
    Log::Info("Rotating");
    object().SetRotation(Interpolate(object().rotation(), destinationRotate, kTurnRate * dt));
    SnapToGrid(object());
    if (std::fabs(EulerZ(destinationRotate) - object().eulerAngles().z) < kDoneWithin) {
        isRotating = false;
        Log::Info("DoNE");
    }
}

void Circle::resetCircle() {
    const float dt = static_cast<float>(engine().deltaTime());
    const Vec3 e = object().eulerAngles();
    const int index = quadrants::NearestIndex(angles, e.z);
    const Quat target = QuatFromEuler(e.x, e.y, angles[static_cast<size_t>(index)]);
    object().SetRotation(Interpolate(object().rotation(), target, kSettleRate * dt));
    SnapToGrid(object());
}

void Circle::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "isButtonDown", isButtonDown);
    trace::Add(out, "isRotating", isRotating);
}

}  // namespace pv
