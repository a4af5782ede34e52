// The headless device: nothing to poll and nothing to show. Frames stay in the
// renderer's surface, where screenshots read them.
#include "platform/device/device.h"

namespace pv {

Device::~Device() = default;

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
