// The wheel: a tap off any body turns it by 90 degrees (left half
// counter-clockwise, right half clockwise), a press on it drags it, and
// otherwise it settles on the nearest resting angle.
#pragma once
#include <array>

#include "platform/engine/engine.h"

namespace pv {

class Circle : public Component {
public:
    bool isButtonDown = false;  ///< a drag of the wheel is in progress
    Vec3 beginMousePos;         ///< pointer (pixels, y from the bottom) at the previous drag step
    bool isRotating = false;    ///< a tap turn is in progress
    Quat destinationRotate;     ///< target of the tap turn

    void OnCreated() override;
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    /// One settling step towards the nearest resting angle.
    void resetCircle();

    std::array<float, 4> angles{};
};

}  // namespace pv
