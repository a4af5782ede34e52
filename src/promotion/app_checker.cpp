/*
 * Asks Android's package manager whether an app can be launched and keeps the state of an install
 * gift in the PrefStore. A request text is cut into pieces by Record, its package id goes under
 * "Giftpackage", and a delayed task reads that key back. The key is shared by the checks, so
 * whatever it holds when a wait ends decides which app is looked up.
 */
#include "promotion/app_checker.h"

#include <optional>

#include "platform/engine/trace_fields.h"
#include "platform/java/java.h"
#include "platform/log/log.h"
#include "platform/store/pref_store.h"
#include "remote_config/value_forms.h"

namespace pv {

void AppChecker::OnCreated() {
    instance_ = this;
    PrefStore& prefs = engine().prefs();
    // Runs at each creation of the component, so while "GiftGame_ex" reads "yes" an earlier "done"
    // is put back to "nottried".
    if (prefs.GetString("GiftGame_ex") == "yes") prefs.SetString("GiftInstall", "nottried");
}

bool AppChecker::IsAppInstalled(const std::string& bundleID) {
    try {
        // 1, 2. The current activity and its package manager.
        const java::Class player = java::Class::Find(kPlayerActivityClass);
        const java::Object activity = player.GetStaticObjectField("currentActivity", "Landroid/app/Activity;");
        const java::Object packages = activity.CallObject("getPackageManager", "()Landroid/content/pm/PackageManager;");
        // 3.
        Log::Info(" ********LaunchOtherApp ");
        // 4. Installed apps with a launch entry give an intent; others give none.
        const java::Object intent = packages.CallObject(
            "getLaunchIntentForPackage", "(Ljava/lang/String;)Landroid/content/Intent;", {java::NewString(bundleID)});
        // An installed app without a launch activity also gives a null intent, so it counts as not
        // installed.
        return !intent.isNull();
    } catch (const java::JavaError& error) {
        // 5.
        Log::Info("exception" + error.message());
        return false;
    }
}

bool AppChecker::CheckGiftObj() { return IsAppInstalled(GiftGamePackage); }

void AppChecker::Record(const std::string& request) {
    aa = request;
    // "com.a.b_50" gives bb[0] = "com.a.b" and bb[1] = "50"; without a "_" there is no bb[1],
    // which callers must check before reading it.
    bb = SplitPieces(std::string_view(request));
}

void AppChecker::crossCheckExternal(const std::string& PackageIDD) {
    Record(PackageIDD);
    engine().prefs().SetString("Giftpackage", bb[0]);
    // -1 is not above 0, so a missing app ends as "nottried" here, not "notdone".
    StartTask(ExternalCheckAppinstalled(-1));
}

// The text is taken by value because the coroutine reads it after its wait, when a caller's string
// could be gone.
FrameTask AppChecker::CheckAppinstalledExternal(std::string PackageIDD) {
    // 1.
    co_await WaitSeconds{1.0};
    PrefStore& prefs = engine().prefs();
    // 2, 3.
    prefs.SetString("GiftpackageExternal", PackageIDD);
    Record(PackageIDD);
    prefs.SetString("Giftpackage", bb[0]);
    // 4. Without a whole coin count the check ends here.
    const std::optional<int32_t> coins = bb.size() > 1 ? ParseWholeNumber(bb[1]) : std::nullopt;
    // The started task waits another 0.5 s, so the result is written about 1.5 s after the
    // request.
    if (coins) StartTask(ExternalCheckAppinstalled(*coins));
}

FrameTask AppChecker::ExternalCheckAppinstalled(int32_t coinns) {
    // 1.
    co_await WaitSeconds{0.5};
    PrefStore& prefs = engine().prefs();
    // 2, 3. The app under "Giftpackage" as it reads now.
    const bool installed = IsAppInstalled(prefs.GetString("Giftpackage"));
    prefs.SetString("GiftInstallExternal", installed ? "done" : coinns > 0 ? "notdone" : "nottried");
}

FrameTask AppChecker::CheckAppinstalled(int32_t /*coinns*/) {
    // 1.
    co_await WaitSeconds{1.0};
    PrefStore& prefs = engine().prefs();
    // 2, 3.
    if (IsAppInstalled(prefs.GetString("Giftpackage"))) {
        prefs.SetString("Giftpackage", "done");
        prefs.SetString("GiftInstall", "done");
    } else {
        prefs.SetString("GiftInstall", "nottried");
    }
}

void AppChecker::ClaimGift(bool /*NeedDialog*/) {}

void AppChecker::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "GiftGamePackage", GiftGamePackage);
    trace::Add(out, "GiftGameName", GiftGameName);
    trace::Add(out, "aa", aa);
}

}  // namespace pv
