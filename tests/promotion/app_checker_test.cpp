// The installed-app check: its answers through the Java bridge (the phone's
// JVM, whose package manager answers from the device profile's installed
// apps, and the desktop without Java), its waits in game time, and the gift
// keys it leaves in the store.
#include <gtest/gtest.h>

#include "platform/java/java.h"
#include "platform/store/pref_store.h"
#include "promotion/app_checker.h"
#include "startup_rig.h"

namespace pv {
namespace {

class AppCheckerTest : public testing::Test {
protected:
    void SetUp() override {
        AppConfig c;
        c.draw = false;
        c.startScene = "Menu";
        c.installedApps = {{"com.example.installed", true}, {"com.example.service", false}};
        app_ = std::make_unique<App>(c);
    }
    void TearDown() override { app_.reset(); }

    /// A check on an object of the current scene.
    AppChecker& Checker() {
        if (!checker_) checker_ = &app_->engine().CreateObject("checker")->Add<AppChecker>();
        return *checker_;
    }
    PrefStore& prefs() { return app_->prefs(); }
    /// Frames until `key` is stored (at most `limit`), counted from now.
    int FramesUntilStored(const char* key, int limit = 200) {
        for (int n = 1; n <= limit; ++n) {
            app_->Frame();
            if (prefs().HasKey(key)) return n;
        }
        return -1;
    }

    std::unique_ptr<App> app_;
    AppChecker* checker_ = nullptr;
};

TEST_F(AppCheckerTest, InstalledMeansALaunchEntryAndErrorsMeanNotInstalled) {
    EXPECT_TRUE(Checker().IsAppInstalled("com.example.installed"));
    EXPECT_TRUE(Checker().IsAppInstalled("com.pellavine.game"));    // the app itself
    EXPECT_FALSE(Checker().IsAppInstalled("com.example.service"));  // installed, no launch entry
    EXPECT_FALSE(Checker().IsAppInstalled("com.example.other"));
    EXPECT_FALSE(Checker().IsAppInstalled(""));
    EXPECT_EQ(test::Count(app_->logLines(), " ********LaunchOtherApp "), 5);

    // The desktop has no Java at all: the first bridge call already fails, and the
    // exception is logged with its message and counts as not installed.
    java::SetBackend(java::MakeNoJavaBackend());
    const size_t before = app_->logLines().size();
    EXPECT_FALSE(Checker().IsAppInstalled("com.example.installed"));
    const std::vector<std::string> log = app_->logLines();
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), "exceptionthere is no Java runtime on this platform");
    EXPECT_FALSE(Checker().CheckGiftObj());
}

TEST_F(AppCheckerTest, ExternalChecksWaitOneSecondThenHalfASecondOfGameTime) {
    Checker().StartTask(Checker().CheckAppinstalledExternal("com.example.other_5"));
    // At 60 frames a second: the request is recorded after 1 s, the outcome half a second later.
    EXPECT_EQ(FramesUntilStored("GiftpackageExternal"), 60);
    EXPECT_EQ(prefs().GetString("GiftpackageExternal"), "com.example.other_5");
    EXPECT_EQ(prefs().GetString("Giftpackage"), "com.example.other");
    EXPECT_EQ(Checker().aa, "com.example.other_5");
    EXPECT_EQ(Checker().bb, (std::vector<std::string>{"com.example.other", "5"}));
    // Game time stands still while the app is paused: the half second waits too.
    app_->SetPaused(true);
    app_->Run(45);
    app_->SetPaused(false);
    EXPECT_FALSE(prefs().HasKey("GiftInstallExternal"));
    EXPECT_EQ(FramesUntilStored("GiftInstallExternal"), 30);
    EXPECT_EQ(prefs().GetString("GiftInstallExternal"), "notdone");
}

TEST_F(AppCheckerTest, TheOutcomeFollowsTheCoinCount) {
    struct Case {
        const char* request;
        const char* outcome;  // "GiftInstallExternal"; nullptr: not written
    };
    const std::vector<Case> cases =
        {
            {"com.example.other_5", "notdone"},   {"com.example.other_0", "nottried"},
            {"com.example.other_-2", "nottried"}, {"com.example.installed_5", "done"},
            {"com.example.other", nullptr},    // no coin count: the check ends after recording
            {"com.example.other_x", nullptr},  // not a whole number
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        prefs().DeleteAll();
        Checker().StartTask(Checker().CheckAppinstalledExternal(c.request));
        app_->Run(95);
        EXPECT_EQ(prefs().GetString("GiftpackageExternal"), c.request);
        EXPECT_EQ(prefs().GetString("Giftpackage"), Checker().bb[0]);
        if (c.outcome) {
            EXPECT_EQ(prefs().GetString("GiftInstallExternal"), c.outcome);
        } else {
            EXPECT_FALSE(prefs().HasKey("GiftInstallExternal"));
        }
    }
}

TEST_F(AppCheckerTest, ChecksReadThePackageWhenTheirWaitEnds) {
    // crossCheckExternal records at once and checks half a second later with no coins.
    Checker().crossCheckExternal("com.example.other");
    EXPECT_EQ(prefs().GetString("Giftpackage"), "com.example.other");
    // A later request within the delay decides what the earlier check looks for.
    Checker().crossCheckExternal("com.example.installed_3");
    EXPECT_EQ(FramesUntilStored("GiftInstallExternal"), 30);
    EXPECT_EQ(prefs().GetString("GiftInstallExternal"), "done");
    EXPECT_EQ(test::Count(app_->logLines(), " ********LaunchOtherApp "), 2);
}

TEST_F(AppCheckerTest, CheckAppinstalledMarksTheGiftDoneOnce) {
    // Nothing stored: it looks for the empty package and finds nothing.
    Checker().StartTask(Checker().CheckAppinstalled(0));
    EXPECT_EQ(FramesUntilStored("GiftInstall"), 60);
    EXPECT_EQ(prefs().GetString("GiftInstall"), "nottried");

    prefs().SetString("Giftpackage", "com.example.installed");
    Checker().StartTask(Checker().CheckAppinstalled(7));
    app_->Run(60);
    EXPECT_EQ(prefs().GetString("Giftpackage"), "done");
    EXPECT_EQ(prefs().GetString("GiftInstall"), "done");
    // Asked again, it looks for the package "done".
    Checker().StartTask(Checker().CheckAppinstalled(0));
    app_->Run(60);
    EXPECT_EQ(prefs().GetString("GiftInstall"), "nottried");
}

TEST_F(AppCheckerTest, GiftGameExResetsTheInstallFlagWhenCreated) {
    prefs().SetString("GiftInstall", "done");
    prefs().SetString("GiftGame_ex", "no");
    Checker();
    EXPECT_EQ(prefs().GetString("GiftInstall"), "done");
    prefs().SetString("GiftGame_ex", "yes");
    app_->engine().CreateObject("second")->Add<AppChecker>();
    EXPECT_EQ(prefs().GetString("GiftInstall"), "nottried");
    EXPECT_EQ(AppChecker::mee(), app_->engine().FindByName("second")->Get<AppChecker>());
}

}  // namespace
}  // namespace pv
