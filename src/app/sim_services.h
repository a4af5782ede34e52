// The simulated phone's system services and dialog: every call is recorded as
// a trace event; opened addresses are recorded, never run. Notices show near
// the bottom of the screen for a few seconds of the platform's clock; a share
// is saved as a picture and a message in the share folder.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/system.h"
#include "platform/net/form.h"

namespace pv {

/// The notice for an address opened with the system: "Store page: PACKAGE" for a
/// store link (market://details?id=PACKAGE), else "Web page: ADDRESS"; a line that
/// would be long is split after the colon, and a very long address is cut.
std::string OpenedNotice(const std::string& url);

class SimSystem final : public System {
public:
    SimSystem(Engine*& engine, std::string packageId, std::string deviceId, bool phone, bool developerOptions = false)
        : engine_(engine),
          packageId_(std::move(packageId)),
          deviceId_(std::move(deviceId)),
          phone_(phone),
          developerOptions_(developerOptions) {}
    /// Records `url` (trace event "url ADDRESS") and names it in a notice (OpenedNotice); runs nothing.
    void OpenURL(const std::string& url) override;
    std::string packageId() const override { return packageId_; }
    std::string deviceId() const override { return deviceId_; }
    bool isPhone() const override { return phone_; }
    void StartBusyIndicator() override { busy_ = true; }
    /// Shows `text` (lines split at "\n") near the bottom for kNoticeSeconds, in place of
    /// any notice still up; trace event "notice TEXT".
    void ShowNotice(const std::string& text) override { ShowNotice(text, kNoticeSeconds); }
    /// Shows `text` as ShowNotice does, for `seconds` of the platform's clock.
    void ShowNotice(const std::string& text, double seconds);
    /// Saves the form's "image" and "message" in the share folder (trace event
    /// "share PATH"), copies the message to the clipboard when there is one, and
    /// says so in a notice naming the folder ("~" for the home folder) and the file.
    void Share(const WebForm& form) override;
    bool developerOptions() const override { return developerOptions_; }
    bool busy() const { return busy_; }
    std::vector<std::string> urls() const;
    /// The last form handed to Share, or nullptr.
    const WebForm* lastShare() const { return lastShare_.get(); }

    /// Where shares are saved; empty: they are not saved.
    std::string shareDir;
    /// Puts a text on the clipboard (a window's); empty when there is none.
    std::function<void(const std::string&)> clipboard;
    /// Seconds a notice stays on screen.
    static constexpr double kNoticeSeconds = 2.5;
    /// Advances the platform's clock: takes down a notice whose time is up.
    void Tick(double platformTime);

private:
    Engine*& engine_;
    std::string packageId_, deviceId_;
    bool phone_, developerOptions_, busy_ = false;
    mutable std::mutex m_;
    std::vector<std::string> urls_;
    Ref<SceneObject> notice_;
    std::unique_ptr<WebForm> lastShare_;
    double now_ = 0, noticeUntil_ = 0;
};

/// The native two-button dialog, drawn by the app as an on-screen panel with
/// the buttons "Dialog/Yes" and "Dialog/No".
class SimDialog final : public Dialog {
public:
    explicit SimDialog(Engine*& engine) : engine_(engine) {}
    void Show(const std::string& title, const std::string& message, const std::string& yes, const std::string& no,
              std::function<void()> onYes, std::function<void()> onNo) override;

    /// Where the dialog is drawn: the phone's own layer (a native dialog lies above the
    /// game, under full-screen ads), at `order` among its roots; the game's engine when null.
    Engine* layer = nullptr;
    int order = 1000;

private:
    Engine*& engine_;
};

}  // namespace pv
