// The ad services' objects and the ad test scene "AdTest".
#pragma once
#include "platform/engine/engine.h"

namespace pv::content {

/// The ad network adapter with its ad unit ids and keys, the reward receiver
/// and the toast bridge, on one object that the adapter keeps across scene
/// switches. Adds only those that are not alive yet.
void AddAdServices(Engine& e);

/// The scene "AdTest": the test panel "AdTest" with its five buttons and
/// "AdTest/Back" to the Menu. Started on its own (--scene AdTest) it first
/// makes the scheduler and the ad services that the start-up scene would
/// have made, with the default settings.
void BuildAdTest(Engine& e);

}  // namespace pv::content
