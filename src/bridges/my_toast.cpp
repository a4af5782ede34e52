#include "bridges/my_toast.h"

#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"

namespace pv {

void MyToast::OnCreated() { instance_ = this; }

void MyToast::MyShowToastMethod(const std::string& _msg) {
    if (!engine().services().system || !engine().system().isPhone()) return;
    try {
        showToastOnUiThread(_msg);
    } catch (const java::JavaError& e) {
        // A failing Java call ends the request: no toast, and the caller (a
        // reward notification) goes on.
        Log::Error(e.what());
    }
}

void MyToast::OpenScene(const std::string& _scn) { engine().LoadScene(_scn); }

void MyToast::showToastOnUiThread(const std::string& text) {
    // 1.
    const java::Class player = java::Class::Find(java::kPlayerClass);
    java::Object activity = player.GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
    // 2.
    currentActivity = activity;
    toastString = text;
    // 3. The runnable carries its own copies: the UI thread shares no field with the main loop.
    java::Object runnable = java::NewRunnable([text, activity] { showToast(text, activity); });
    // 4. Returns at once; the UI thread runs the runnables in the order they were posted.
    activity.CallVoid("runOnUiThread", "(Ljava/lang/Runnable;)V", {runnable});
}

void MyToast::showToast(const std::string& text, const java::Object& activity) {
    // 1.
    Log::Info("Running on UI thread");
    // 2.
    java::Object context = activity.CallObject("getApplicationContext", "()Landroid/content/Context;");
    // 3.
    const java::Class toastClass = java::Class::Find("android.widget.Toast");
    // 4.
    java::Object javaText = java::Class::Find("java.lang.String").New("(Ljava/lang/String;)V", {java::NewString(text)});
    // 5.
    const int32_t length = toastClass.GetStaticIntField("LENGTH_SHORT");
    // 6.
    java::Object toast = toastClass.CallStaticObject(
        "makeText", "(Landroid/content/Context;Ljava/lang/CharSequence;I)Landroid/widget/Toast;",
        {context, javaText, length});
    // 7.
    toast.CallVoid("show", "()V");
}

void MyToast::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "toastString", toastString);
}

}  // namespace pv
