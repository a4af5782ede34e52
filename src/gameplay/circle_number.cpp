#include "gameplay/circle_number.h"

namespace pv {

// Runs in every frame, during a pause too.
void CircleNumber::OnFrame() { object().SetRotation(Quat{}); }

}  // namespace pv
