// A short native toast with a given text. The request comes on the main loop;
// the toast is made and shown on the phone's UI thread: the request reads the
// current activity from the player class and posts a runnable through the
// activity's runOnUiThread, and the runnable, carrying its own copies of the
// text and the activity, builds the toast with android.widget.Toast. Every
// step is a call into Java over the platform's bridge. Where the app does not
// run as a phone a request does nothing at all.
//
// Threads: the main loop alone writes toastString and currentActivity; the
// UI-thread step touches neither. Nothing is locked.
#pragma once
#include <string>

#include "platform/engine/engine.h"
#include "platform/java/java.h"

namespace pv {

class MyToast : public Component {
public:
    /// Text of the latest request.
    std::string toastString;
    /// The app's current activity as the latest request read it (a global reference).
    java::Object currentActivity;

    /// The shared toast bridge (registered when created), or nullptr.
    static MyToast* mee() { return instance_.get(); }

    /// Shows `_msg` as a short toast when running as a phone; otherwise does nothing.
    void MyShowToastMethod(const std::string& _msg);
    /// Switches to the scene named `_scn` without delay or sound (at the end of this frame).
    void OpenScene(const std::string& _scn);

    void OnCreated() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    /// Reads the activity and posts the toast to the UI thread (main loop).
    void showToastOnUiThread(const std::string& toastString);
    /// Builds and shows the toast (UI thread); uses only its arguments.
    static void showToast(const std::string& text, const java::Object& activity);

    static inline Ref<MyToast> instance_;
};

}  // namespace pv
