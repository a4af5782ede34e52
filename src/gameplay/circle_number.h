// Keeps a wheel label upright however the wheel under it is turned.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

class CircleNumber : public Component {
public:
    /// Sets the label's world rotation to none; runs during a pause too.
    void OnFrame() override;
};

}  // namespace pv
