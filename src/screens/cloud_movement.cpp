/*
 * Moves a cloud by its own speed each frame and brings it back on the left once it has passed the
 * right edge. OnStart draws the speed that OnFrame then uses, and both turn screen columns into
 * world positions through the main camera.
 */
#include "screens/cloud_movement.h"

#include "platform/engine/trace_fields.h"
#include "platform/random/random.h"
#include "platform/screen/screen.h"

namespace pv {

void CloudMovement::OnStart() {
    speed = engine().random().RangeInclusive(0.0f, 0.5f);
    const int column = engine().random().Range(0, engine().screen().width());
    const Camera* cam = engine().mainCamera();
    // Without a main camera the cloud keeps its place, but its speed is already drawn.
    if (!cam) return;
    const Vec3 world = cam->ScreenToWorld({static_cast<float>(column), 0, 0});
    object().SetPosition({world.x, object().position().y, 1});
}

void CloudMovement::OnFrame() {
    // Along the object's own x axis, in world units: its scale does not stretch the step.
    const Vec3 axis = Rotate(object().rotation(), {1, 0, 0});
    object().SetPosition(object().position() + axis * (speed * static_cast<float>(engine().deltaTime())));
    const Camera* cam = engine().mainCamera();
    if (!cam) return;
    const float x = object().position().x;
    const float s = object().scale().x;
    const float right = cam->ScreenToWorld({static_cast<float>(engine().screen().width()), 0, 0}).x;
    // With a scale of 1.5 the cloud must be more than 3 units past the right edge, and is then put
    // 3 units before the left one.
    if (x - 2 * s > right) {
        const float left = cam->ScreenToWorld({0, 0, 0}).x;
        object().SetPosition({left - 2 * s, object().position().y, 1});
    }
}

void CloudMovement::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "speed", speed);
}

}  // namespace pv
