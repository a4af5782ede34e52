// Cycles the camera's background colour through every hue.
#pragma once
#include <cstdint>

#include "platform/engine/engine.h"

namespace pv {

/// Sits on the object that carries the scene's camera.
class BackgroundControl : public Component {
public:
    /// Seconds for one full cycle through the hues.
    int32_t maxColorTime = 20;

    /// Hue, saturation, value (single precision) to an opaque RGB colour.
    /// Hue outside [-1/6, 7/6), NaN or too large for an int gives black.
    static Color HSVToRGB(float H, float S, float V);

    /// Sets the camera's background from the fixed-step clock.
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;
};

}  // namespace pv
