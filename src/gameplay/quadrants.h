// The wheel's four resting angles and the nearest-quadrant rule, shared by the
// falling number's verdict and the wheel's settling.
#pragma once
#include <array>
#include <cmath>

namespace pv::quadrants {

/// Entry i is the wheel angle (degrees) at which quadrant i lies under the
/// falling numbers.
inline constexpr std::array<float, 4> kAngles{45.0f, 135.0f, 225.0f, 315.0f};

/// Index of the table entry nearest to the wheel angle `z` (degrees, [0, 360)),
/// measured without wrap-around; a tie goes to the lower index. This gives
/// [0, 90] -> 0, (90, 180] -> 1, (180, 270] -> 2, (270, 360) -> 3.
inline int NearestIndex(const std::array<float, 4>& angles, float z) {
    float m = std::fabs(z - angles[0]);
    for (float a : angles)
        if (m > std::fabs(z - a)) m = std::fabs(z - a);
    for (int k = 0; k < 4; ++k)
        if (std::fabs(z - angles[k]) == m) return k;
    return 0;
}

}  // namespace pv::quadrants
