// Caps the rendering resolution at 1024 pixels of height, once, at scene start.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

class Screen;

class SetupResolution : public Component {
public:
    /// Requests (trunc(w * f), trunc(h * f)) full screen at 15 Hz, f = min(1024 / h, 1).
    void OnStart() override;

    /// The same request on `screen`, for a start that skips the scene holding this component.
    static void Request(Screen& screen);

    /// The size that a w x h screen is reduced to (single precision, truncated).
    static Vec2 Target(int width, int height);
};

}  // namespace pv
