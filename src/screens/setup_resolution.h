// Caps the rendering resolution at 1024 pixels of height, once, at scene start.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

class SetupResolution : public Component {
public:
    /// Requests (trunc(w * f), trunc(h * f)) full screen at 15 Hz, f = min(1024 / h, 1).
    void OnStart() override;

    /// The size that a w x h screen is reduced to (single precision, truncated).
    static Vec2 Target(int width, int height);
};

}  // namespace pv
