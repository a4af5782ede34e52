/*
 * Shrinks width and height by one shared factor, keeping the aspect ratio up to truncation; scene
 * start and direct callers both go through Request.
 */
#include "screens/setup_resolution.h"

#include <algorithm>

#include "platform/screen/screen.h"

namespace pv {

namespace {
constexpr int kPreferredHz = 15;
}

Vec2 SetupResolution::Target(int width, int height) {
    // A 1535 x 2048 screen gives 0.5, hence 767 x 1024; the cap at 1 keeps lower screens from
    // being enlarged.
    const float f = std::min(1024.0f / static_cast<float>(height), 1.0f);
    // Products in float, then truncated toward zero.
    return {static_cast<float>(static_cast<int>(static_cast<float>(width) * f)),
            static_cast<float>(static_cast<int>(static_cast<float>(height) * f))};
}

void SetupResolution::OnStart() { Request(engine().screen()); }

void SetupResolution::Request(Screen& screen) {
    const Vec2 size = Target(screen.width(), screen.height());
    screen.RequestResolution(static_cast<int>(size.x), static_cast<int>(size.y), true, kPreferredHz);
}

}  // namespace pv
