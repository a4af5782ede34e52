// The game's scene list: the start-up scene at position 0, "Menu" at 1, "Play".
#pragma once
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace pv::content {

class Assets;

/// Values the app hands to the scenes' set-up (from its command line).
struct SceneSettings {
    std::string gameDocumentUrl;    ///< the game settings document; empty: the local configuration server
    std::string commonDocumentUrl;  ///< the common settings document; empty: the local configuration server
};

/// Registers every scene of the game, in scene-list order. Their set-up takes
/// sounds and icons from `assets`, which must outlive the engine's scenes.
void RegisterScenes(Engine& engine, Assets& assets, SceneSettings settings = {});
/// The names RegisterScenes gives the scenes, in scene-list order.
const std::vector<std::string>& SceneNames();

}  // namespace pv::content
