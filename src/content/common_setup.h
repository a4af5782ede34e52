// Adds the scene's Common with its sounds, its four right-landing bursts and
// its score label. Used by "Play" and "Menu".
#pragma once
#include "gameplay/common.h"
#include "platform/engine/engine.h"

namespace pv::content {

struct GameSounds;

/// Colours of quadrants 0 to 3 (green, blue, yellow, red); the bursts match.
inline constexpr Color kQuadrantColors[4] = {Rgb(0x5BD16E), Rgb(0x3FA7F5), Rgb(0xFFCF3F), Rgb(0xFF5A5F)};

/// Adds a Common to `host` (nullptr: a new object "Common"), fills its clips
/// from `sounds`, creates the four burst emitters (root objects "particleGreen", "particleBlue",
/// "particleYellow", "particleRed") at world point `burstAt`, and links
/// `scoreLabel` (may be null: no score zoom).
Common& AddCommon(Engine& engine, const GameSounds& sounds, SceneObject* host = nullptr,
                  SceneObject* scoreLabel = nullptr, Vec3 burstAt = {});

}  // namespace pv::content
