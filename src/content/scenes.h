// The game's scene list: the start-up scene at position 0, "Menu" at 1, "Play".
#pragma once
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace pv::content {

/// Registers every scene of the game, in scene-list order.
void RegisterScenes(Engine& engine);
/// The names RegisterScenes gives the scenes, in scene-list order.
const std::vector<std::string>& SceneNames();

}  // namespace pv::content
