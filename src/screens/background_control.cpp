/*
 * Turns the fixed-step clock into a hue and the hue into the camera's background colour. OnFrame
 * folds the time into a fraction of maxColorTime and passes it to HSVToRGB with a fixed saturation
 * and brightness. No progress is stored between frames, because the hue is worked out afresh from
 * the clock.
 */
#include "screens/background_control.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/trace_fields.h"
#include "platform/screen/screen.h"

namespace pv {

Color BackgroundControl::HSVToRGB(float H, float S, float V) {
    if (S == 0) return {V, V, V, 1};
    if (V == 0) return {0, 0, 0, 1};
    // 6H must be computed in float: in double the boundaries at -1/6 and 7/6 move.
    const float h6 = 6.0f * H;
    // floor rounds downwards, so a hue slightly below 0 lands in sector -1; a cast alone would put
    // it in sector 0.
    const float fl = std::floor(h6);
    // Converting NaN or a value outside int's range is undefined: treat as black.
    if (!(fl >= -2147483648.0f && fl < 2147483648.0f)) return {0, 0, 0, 1};
    const int i = static_cast<int>(fl);
    const float f = h6 - static_cast<float>(i);
    // H = 0.25, S = 0.5, V = 0.8 gives h6 = 1.5, i = 1 and f = 0.5, then p = 0.4, q = 0.6, t = 0.6
    // and the colour (0.6, 0.8, 0.4).
    const float p = (1.0f - S) * V;
    const float q = (1.0f - f * S) * V;
    const float t = (1.0f - (1.0f - f) * S) * V;
    float r = 0, g = 0, b = 0;
    switch (i) {
        // Same channels as sector 5, since hues repeat around the circle; sector 6 repeats sector
        // 0 in the same way.
        case -1:
            r = V;
            g = p;
            b = q;
            break;
        case 0:
            r = V;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = V;
            b = p;
            break;
        case 2:
            r = p;
            g = V;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = V;
            break;
        case 4:
            r = t;
            g = p;
            b = V;
            break;
        case 5:
            r = V;
            g = p;
            b = q;
            break;
        case 6:
            r = V;
            g = t;
            b = p;
            break;
        default: break;
    }
    return {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f), 1};
}

void BackgroundControl::OnFrame() {
    const float t = static_cast<float>(engine().fixedTime());
    const float m = static_cast<float>(maxColorTime);
    // At 25 seconds with maxColorTime 20 the remainder is 5 and H is 0.25.
    const float H = std::fmod(t, m) / m;
    if (auto* cam = object().Get<Camera>()) cam->background = HSVToRGB(H, 0.5f, 0.8f);
}

void BackgroundControl::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "maxColorTime", maxColorTime);
}

}  // namespace pv
