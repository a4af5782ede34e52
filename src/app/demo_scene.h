// "Demo": a small scene that exercises the engine layer on its own: shapes,
// world and on-screen text, a button, and a falling body whose trigger
// contact with a floor is counted.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

/// Builds the demo scene into the loaded scene.
void BuildDemoScene(Engine& engine);

}  // namespace pv
