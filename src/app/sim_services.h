// The simulated phone's system services and dialog: every call is recorded as
// a trace event; opened addresses are shown as a notice, never run.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/system.h"

namespace pv {

class SimSystem final : public System {
public:
    SimSystem(Engine*& engine, std::string packageId, std::string deviceId, bool phone, bool developerOptions = false)
        : engine_(engine), packageId_(std::move(packageId)), deviceId_(std::move(deviceId)), phone_(phone),
          developerOptions_(developerOptions) {}
    void OpenURL(const std::string& url) override;
    std::string packageId() const override { return packageId_; }
    std::string deviceId() const override { return deviceId_; }
    bool isPhone() const override { return phone_; }
    void StartBusyIndicator() override { busy_ = true; }
    bool developerOptions() const override { return developerOptions_; }
    bool busy() const { return busy_; }
    std::vector<std::string> urls() const;

private:
    Engine*& engine_;
    std::string packageId_, deviceId_;
    bool phone_, developerOptions_, busy_ = false;
    mutable std::mutex m_;
    std::vector<std::string> urls_;
};

/// The native two-button dialog, drawn by the app as an on-screen panel with
/// the buttons "Dialog/Yes" and "Dialog/No".
class SimDialog final : public Dialog {
public:
    explicit SimDialog(Engine*& engine) : engine_(engine) {}
    void Show(const std::string& title, const std::string& message, const std::string& yes, const std::string& no,
              std::function<void()> onYes, std::function<void()> onNo) override;

private:
    Engine*& engine_;
};

}  // namespace pv
