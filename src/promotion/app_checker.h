// Whether another Android app is installed, asked of the package manager
// through the Java bridge, and the bookkeeping of an install gift in the
// PrefStore ("Giftpackage", "GiftpackageExternal", "GiftInstall",
// "GiftInstallExternal"). The checks wait in game time (1 s, 0.5 s) as
// FrameTasks on this component and read "Giftpackage" when their wait ends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/java/java.h"

namespace pv {

/// The Java class through which the platform hosts the game's activity; its
/// static field "currentActivity" is the activity.
inline constexpr const char* kPlayerActivityClass = java::kPlayerClass;

class AppChecker : public Component {
public:
    static inline std::string GiftGamePackage = "com.pellavine.numberrush";  ///< package id of the default gift app
    static inline std::string GiftGameName = "Korrandel 3";                  ///< its display name; read by nothing
    std::string aa;               ///< the last request text ("package_coins") given to a check
    std::vector<std::string> bb;  ///< that text cut at every "_"

    /// The shared instance, or nullptr while none is alive.
    static AppChecker* mee() { return instance_.get(); }

    /// Whether Android knows a launch entry for the app `bundleID`; false on a
    /// bridge error (logged as "exception" and its message) or where there is no Java.
    bool IsAppInstalled(const std::string& bundleID);
    /// IsAppInstalled(GiftGamePackage).
    bool CheckGiftObj();
    /// Records the request's package id under "Giftpackage" and starts ExternalCheckAppinstalled(-1).
    void crossCheckExternal(const std::string& PackageIDD);
    /// After 1 s: records the request, then checks with its coin count (a task to start on this component).
    FrameTask CheckAppinstalledExternal(std::string PackageIDD);
    /// After 0.5 s: "GiftInstallExternal" = "done" when the app under "Giftpackage" is installed,
    /// else "notdone" for a coin count above 0 and "nottried" otherwise.
    FrameTask ExternalCheckAppinstalled(int32_t coinns);
    /// After 1 s: "done" under "Giftpackage" and "GiftInstall" when that app is installed, else
    /// "nottried" under "GiftInstall". The coin count does not matter.
    FrameTask CheckAppinstalled(int32_t coinns);
    /// Grants nothing.
    void ClaimGift(bool NeedDialog);

    void OnCreated() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    void Record(const std::string& request);

    static inline Ref<AppChecker> instance_;
};

}  // namespace pv
