// System services of the simulated phone: opening addresses, identities, the
// busy indicator, short notices, sharing, and the native two-button dialog.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace pv {

class WebForm;

class System {
public:
    virtual ~System() = default;
    /// Opens an address with the system (store pages, web pages). Never runs a shell.
    virtual void OpenURL(const std::string& url) = 0;
    /// The app's own package identifier.
    virtual std::string packageId() const = 0;
    /// The device's unique identifier.
    virtual std::string deviceId() const = 0;
    /// True when running as a phone.
    virtual bool isPhone() const = 0;
    /// Shows the system's busy indicator.
    virtual void StartBusyIndicator() = 0;
    /// Shows `text` briefly on screen, above the game.
    virtual void ShowNotice(const std::string& text) = 0;
    /// Hands a share form to the system: a file field "image" (a PNG) and a
    /// text field "message". The system decides where it goes; by default nowhere.
    virtual void Share(const WebForm& /*form*/) {}
    /// True when the device's developer options are on.
    virtual bool developerOptions() const { return false; }
};

/// A native dialog with a title, a message and two buttons.
class Dialog {
public:
    virtual ~Dialog() = default;
    virtual void Show(const std::string& title, const std::string& message, const std::string& yes,
                      const std::string& no, std::function<void()> onYes, std::function<void()> onNo) = 0;
};

}  // namespace pv
