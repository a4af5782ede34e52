// A test-only Java backend standing in for the phone: the player class with
// its current activity, the activity's package manager, and launch entries
// for a list of packages. Calls with other names or signatures fail as JNI
// would (NoSuchMethodError). Until the JNI backend answers from the device
// profile, the panel and check tests run against this.
#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/java/java.h"
#include "promotion/app_checker.h"

namespace pv::test {

class FakeAndroid final : public java::Backend {
public:
    std::set<std::string> launchable;  ///< packages that have a launch entry
    std::string queryFailure;          ///< when set, the launch query throws with this message

    /// The packages asked about, in order.
    std::vector<std::string> queries() const {
        std::lock_guard lock(m_);
        return queries_;
    }

    std::shared_ptr<java::Handle> FindClass(std::string_view name) override {
        if (name != kPlayerActivityClass) throw java::JavaError("java.lang.ClassNotFoundException", std::string(name));
        return Make("player class");
    }
    java::Value GetStaticField(const java::Handle& cls, std::string_view name, std::string_view sig) override {
        if (What(cls) != "player class" || name != "currentActivity" || sig != "Landroid/app/Activity;")
            throw java::JavaError("java.lang.NoSuchFieldError", std::string(name));
        return java::Object(Make("activity"));
    }
    java::Value Call(const java::Handle& target, bool isStatic, std::string_view method, std::string_view sig,
                     const std::vector<java::Value>& args) override {
        if (!isStatic && What(target) == "activity" && method == "getPackageManager" &&
            sig == "()Landroid/content/pm/PackageManager;" && args.empty())
            return java::Object(Make("package manager"));
        if (!isStatic && What(target) == "package manager" && method == "getLaunchIntentForPackage" &&
            sig == "(Ljava/lang/String;)Landroid/content/Intent;" && args.size() == 1) {
            const auto* arg = std::get_if<java::Object>(&args[0]);
            const std::string package = arg && arg->handle() ? What(*arg->handle()) : "";
            {
                std::lock_guard lock(m_);
                queries_.push_back(package);
            }
            if (!queryFailure.empty()) throw java::JavaError("java.lang.SecurityException", queryFailure);
            if (launchable.count(package)) return java::Object(Make("intent"));
            return std::monostate{};  // Java null: no launch entry
        }
        throw java::JavaError("java.lang.NoSuchMethodError", std::string(method) + std::string(sig));
    }
    std::shared_ptr<java::Handle> New(const java::Handle&, std::string_view sig, const std::vector<java::Value>&) override {
        throw java::JavaError("java.lang.NoSuchMethodError", "<init>" + std::string(sig));
    }
    std::shared_ptr<java::Handle> NewString(std::string_view utf8) override { return Make(std::string(utf8)); }
    std::string Text(const java::Handle& s) override { return What(s); }
    std::shared_ptr<java::Handle> NewRunnable(std::function<void()>) override {
        throw java::JavaError("java.lang.UnsupportedOperationException", "no UI thread here");
    }

private:
    struct Thing : java::Handle {
        std::string what;
    };
    static std::shared_ptr<java::Handle> Make(std::string what) {
        auto t = std::make_shared<Thing>();
        t->what = std::move(what);
        return t;
    }
    static std::string What(const java::Handle& h) {
        const auto* t = dynamic_cast<const Thing*>(&h);
        return t ? t->what : "";
    }
    mutable std::mutex m_;
    std::vector<std::string> queries_;
};

}  // namespace pv::test
