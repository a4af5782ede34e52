// The device profile: defaults, every key read, and a bad profile refused
// with the key at fault (by the parser and by the game's exit status).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/device_profile.h"

namespace pv {
namespace {

TEST(DeviceProfileTest, EveryKeyIsReadAndTheDefaultsFill) {
    DeviceProfile d;
    // The three letters are the ad profiles of a device; each starts with a fill rate of 1, so the
    // 0.25 read for A below must come from the JSON.
    for (char n : {'A', 'I', 'U'}) EXPECT_EQ(d.ads.of(n).fillRate, 1.0) << n;
    std::string err;
    // The JSON leaves out some keys on purpose: the third app has no launchable, and each ad
    // profile sets only a few of its values.
    auto p =
        ParseDeviceProfile(R"({"width": 720, "height": 1280, "package_id": "com.pellavine.game2", "device_id": "dev-9",
        "installed_apps": [{"package": "com.example.game", "launchable": true}, {"package": "com.example.svc", "launchable": false},
                           {"package": "com.example.plain"}],
        "developer_options": true,
        "ads": {"A": {"fill_rate": 0.25, "load_seconds": 2, "no_fill_message": "Nothing today"},
                "I": {"rewarded_auto": false, "init_seconds": 0},
                "U": {"ad_seconds": 10, "close_seconds": 3}}})",
                           &err);
    // ASSERT and not EXPECT, because the lines below dereference the result.
    ASSERT_TRUE(p) << err;
    EXPECT_EQ(p->width, 720);
    EXPECT_EQ(p->height, 1280);
    EXPECT_EQ(p->packageId, "com.pellavine.game2");
    EXPECT_EQ(p->deviceId, "dev-9");
    // The size has to be right before the three elements are indexed.
    ASSERT_EQ(p->installedApps.size(), 3u);
    EXPECT_TRUE(p->installedApps[0].launchable);
    EXPECT_FALSE(p->installedApps[1].launchable);
    // This app gave no launchable, and the default is true.
    EXPECT_TRUE(p->installedApps[2].launchable);
    EXPECT_TRUE(p->developerOptions);
    EXPECT_EQ(p->ads.a.fillRate, 0.25);
    EXPECT_EQ(p->ads.a.loadSeconds, 2.0);
    EXPECT_EQ(p->ads.a.noFillMessage, "Nothing today");
    EXPECT_FALSE(p->ads.i.rewardedAuto);
    // Zero is a valid time here, while ad_seconds has to be above 0, as a row in kBad shows.
    EXPECT_EQ(p->ads.i.initSeconds, 0.0);
    EXPECT_EQ(p->ads.i.loadSeconds, ads::Profiles::Defaults('I').loadSeconds);  // untouched keys keep their defaults
    EXPECT_EQ(p->ads.u.adSeconds, 10.0);
    EXPECT_EQ(p->ads.u.closeSeconds, 3.0);
}

const struct BadCase {
    const char* json;
    const char* error;
} kBad[] = {
    {R"({"widht": 720})", "the device profile has an unknown key \"widht\""},
    {R"({"width": "720"})", "the device profile's \"width\" must be a whole number of pixels (16 to 8192)"},
    {R"({"height": 9000})", "the device profile's \"height\" must be a whole number of pixels (16 to 8192)"},
    {R"({"developer_options": "yes"})", "the device profile's \"developer_options\" must be true or false"},
    {R"({"package_id": "com example"})",
     "the device profile's \"package_id\" must be a package identifier such as \"com.example.game\""},
    {R"({"installed_apps": {"package": "a.b"}})",
     "the device profile's \"installed_apps\" must be a list of {\"package\": ..., \"launchable\": ...}"},
    {R"({"installed_apps": [{"package": "a.b"}, {"launchable": true}]})",
     "the device profile's \"installed_apps[1].package\" is missing"},
    {R"({"installed_apps": [{"package": "a.b", "launchable": 1}]})",
     "the device profile's \"installed_apps[0].launchable\" must be true or false"},
    {R"({"installed_apps": [{"package": "a.b", "lunchable": true}]})",
     "the device profile has an unknown key \"installed_apps[0].lunchable\""},
    {R"({"ads": {"B": {}}})", "the device profile has an unknown key \"ads.B\""},
    {R"({"ads": {"A": {"fill_rate": 1.5}}})", "the device profile's \"ads.A.fill_rate\" must be a number from 0 to 1"},
    {R"({"ads": {"U": {"fill_rate": "all"}}})",
     "the device profile's \"ads.U.fill_rate\" must be a number from 0 to 1"},
    {R"({"ads": {"A": {"rewarded_auto": true}}})", "the device profile has an unknown key \"ads.A.rewarded_auto\""},
    {R"({"ads": {"I": {"ad_seconds": 0}}})",
     "the device profile's \"ads.I.ad_seconds\" must be a number of seconds above 0, at most 3600"},
    {R"({"ads": {"I": {"load_seconds": -1}}})",
     "the device profile's \"ads.I.load_seconds\" must be a number of seconds from 0 to 3600"},
    {R"({"ads": []})", "the device profile's \"ads\" must be an object with \"A\", \"I\" and \"U\""},
    {R"([1, 2])", "the device profile is not a JSON object"},
};

TEST(DeviceProfileTest, BadProfilesNameTheKeyAtFault) {
    for (const BadCase& c : kBad) {
        // Fresh for each row, so a message left by an earlier row cannot satisfy the check.
        std::string err;
        EXPECT_FALSE(ParseDeviceProfile(c.json, &err)) << c.json;
        // The whole text is compared, so a change of wording in the parser has to be made in the
        // table too.
        EXPECT_EQ(err, c.error) << c.json;
    }
}

TEST(DeviceProfileTest, TheGameRefusesABadProfileWithExitStatus2) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("pv_profile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* json;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {R"({"widht": 720})", 2, "unknown key \"widht\""},
        {R"({"ads": {"I": {"fill_rate": -0.5}}})", 2, "\"ads.I.fill_rate\" must be a number from 0 to 1"},
        {R"({"width": 320, "height": 640, "installed_apps": [{"package": "com.example.game", "launchable": true}]})", 0,
         ""},
    };
    for (const Case& c : cases) {
        auto profile = dir / "device.json";
        // Opening the stream empties the file first, so nothing of a longer profile from the round
        // before is left behind.
        std::ofstream(profile) << c.json;
        // popen reads only stdout, so the shell sends stderr into the same pipe; the refusal is
        // then found wherever the game writes it.
        std::string cmd = std::string(PV_GAME_BINARY) + " --headless --no-draw --frames 2 --prefs " +
                          (dir / "p.sqlite").string() + " --scene Demo --device " + profile.string() + " 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // pclose gives a status in the form waitpid uses, so the exit code has to be taken out
        // with WEXITSTATUS. The shell passes on the exit code of the game.
        int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.json << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pv
