// What every device shares (the contract's destructor, where a screen lands on
// a window), then the headless device: nothing to poll and nothing to show.
// Frames stay in the renderer's surface, where screenshots read them.
#include "platform/device/device.h"

#include <algorithm>
#include <cmath>

namespace pv {

Device::~Device() = default;

Fit FitScreen(int screenW, int screenH, int targetW, int targetH) {
    Fit f;
    if (screenW <= 0 || screenH <= 0 || targetW <= 0 || targetH <= 0) return f;
    if (screenW == targetW && screenH == targetH) return {1.0f, 0, 0, targetW, targetH};
    f.scale = std::min(float(targetW) / float(screenW), float(targetH) / float(screenH));
    f.w = std::clamp(static_cast<int>(std::lround(screenW * f.scale)), 1, targetW);
    f.h = std::clamp(static_cast<int>(std::lround(screenH * f.scale)), 1, targetH);
    f.x = (targetW - f.w) / 2;
    f.y = (targetH - f.h) / 2;
    return f;
}

namespace {
class HeadlessDevice final : public Device {
public:
    bool PollEvents(Input&, bool&, std::optional<bool>&) override { return false; }
    void Present(const Renderer&) override {}
    bool hasWindow() const override { return false; }
};
}  // namespace

std::unique_ptr<Device> MakeHeadlessDevice() { return std::make_unique<HeadlessDevice>(); }

}  // namespace pv
