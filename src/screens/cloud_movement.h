// Lets a cloud drift to the right across the screen and come back in on the left.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

/// Sits on each cloud object.
class CloudMovement : public Component {
public:
    /// Drift speed, world units per second; drawn from [0, 0.5] at start.
    float speed = 0;

    /// Draws the speed and a start column on the screen.
    void OnStart() override;
    /// Drifts, and wraps once the cloud is more than 2 scales past the right edge.
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;
};

}  // namespace pv
