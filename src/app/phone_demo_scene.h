// "PhoneDemo": a small scene that shows the simulated phone at work: a banner
// of each ad network, a toast made through the Java bridge, and buttons that
// show an interstitial and a rewarded video (whose reward brings a toast).
// Every notification is logged, so the trace shows their order.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

/// Builds the phone demo scene into the loaded scene.
void BuildPhoneDemoScene(Engine& engine);

}  // namespace pv
