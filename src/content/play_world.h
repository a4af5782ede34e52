// The play scene's world: camera, wheel, labels, spawner, number template,
// score label, hints, particles, sounds.
#pragma once
#include "platform/engine/engine.h"

namespace pv::content {

struct GameSounds;

/// Layout of the play world, in world units (the camera shows 10 units of height).
namespace play_layout {
inline constexpr float kCameraHalfHeight = 5.0f;
inline constexpr Vec3 kWheelCentre{0.0f, -2.7f, 0.0f};
inline constexpr float kWheelRadius = 2.3f;
/// The wheel angle the scene starts at: quadrant 0 on top.
inline constexpr float kWheelStartDeg = 45.0f;
}  // namespace play_layout

/// Builds the play scene's world objects into the loaded scene, with `sounds` on its Common.
void BuildPlayWorld(Engine& engine, const GameSounds& sounds);

}  // namespace pv::content
