// The game in real windows of other sizes on a private X server: frames are
// drawn at the capped rendering resolution and scaled to the window, so a
// share holds the same picture as a headless run, and a click lands on the
// on-screen element under the pointer. Skipped without Xvfb.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "no_settings.h"
#include "platform/device/device.h"
#include "platform/json/json.h"
#include "platform/ui/ui.h"
#include "window_run.h"
#include "x_focus.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

/// The environment of a game run in a window on `display`.
std::vector<std::string> WindowEnv(const std::string& display) {
    return {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=suppressions=" WINDOW_LSAN_SUPPRESSIONS};
}

/// Frames written to the trace so far (one line each, as the game runs).
int FramesIn(const std::string& trace) {
    std::ifstream f(trace);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(f), {}, '\n'));
}

/// The game in the menu, in a window on `display`, offline, its store and trace (run.jsonl) in `dir`; its pid.
pid_t StartMenuInWindow(const std::string& display, const fs::path& dir) {
    return test::Spawn({PELLAVINE_BINARY, "--config-url", test::kNoSettings, "--common-url", test::kNoSettings,
                        "--scene", "Menu", "--frames", "100000", "--seed", "1", "--prefs", (dir / "p.sqlite").string(),
                        "--trace", (dir / "run.jsonl").string()},
                       WindowEnv(display));
}

TEST(WindowScaleTest, AShareFromAWindowOfAnotherSizeIsTheHeadlessPicture) {
    if (!test::OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    char tmpl[] = "/tmp/pv-share-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::ofstream(dir / "share.txt") << "300 tap ShareScreenShot\n";
    // The same seed, script and frame length; the only difference is the window.
    auto run = [&](const std::string& name, const std::vector<std::string>& extra,
                   const std::vector<std::string>& env) {
        std::vector<std::string> args = {PELLAVINE_BINARY,
                                         "--config-url",
                                         test::kNoSettings,
                                         "--common-url",
                                         test::kNoSettings,
                                         "--scene",
                                         "Play",
                                         "--frames",
                                         "330",
                                         "--seed",
                                         "1",
                                         "--fixed-dt",
                                         "0.016666666666666666",
                                         "--input",
                                         (dir / "share.txt").string(),
                                         "--prefs",
                                         (dir / (name + ".sqlite")).string(),
                                         "--share-dir",
                                         (dir / name).string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::Wait(test::Spawn(args, env));
    };
    ASSERT_EQ(run("headless", {"--headless"}, {}), 0);
    {
        test::PrivateX x("1280x1024");  // the window comes out 518 x 922
        if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        ASSERT_EQ(run("window", {}, WindowEnv(x.display())), 0);
    }
    const std::string headless = ReadFile(dir / "headless" / "pellavine-share-001.png"),
                      window = ReadFile(dir / "window" / "pellavine-share-001.png");
    ASSERT_GT(headless.size(), 24u) << "the headless run shared a picture";
    // The PNG's header: 576 x 1024, the capped screen.
    auto be32 = [](const std::string& s, size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
               static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
    };
    EXPECT_EQ(be32(headless, 16), 576u);
    EXPECT_EQ(be32(headless, 20), 1024u);
    EXPECT_TRUE(window == headless) << "the window's share is the headless one, byte for byte";
    EXPECT_EQ(ReadFile(dir / "window" / "pellavine-share-001.txt"),
              ReadFile(dir / "headless" / "pellavine-share-001.txt"));
    fs::remove_all(dir);
}

TEST(WindowScaleTest, TheWindowShowsTheWholeFrameOverTheBlackItOpensWith) {
    if (!test::OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    // The window opens black; from its first frame on, the frame's place shows the game only (the
    // menu has no black pixel, and a blend of its pixels has none either). Later frames change
    // only parts of it (the clouds), so a first frame shown in part would leave black behind.
    char tmpl[] = "/tmp/pv-first-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    test::PrivateX server("1280x1024");
    test::XFocus x(server.display());
    if (server.display().empty() || !x.ok()) GTEST_SKIP() << "Xvfb did not start";
    const std::string trace = (dir / "run.jsonl").string();
    const pid_t game = StartMenuInWindow(server.display(), dir);
    ASSERT_GT(game, 0);
    const bool found = x.FocusWindowTitled("Pellavine", 10000);
    for (int i = 0; i < 6000 && FramesIn(trace) < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int w = 0, h = 0;
    const std::vector<uint32_t> shown = found ? x.Pixels(&w, &h) : std::vector<uint32_t>{};
    kill(game, SIGTERM);
    EXPECT_EQ(test::Wait(game), 0);
    ASSERT_TRUE(found) << "no game window";
    ASSERT_GE(FramesIn(trace), 30);
    ASSERT_EQ(shown.size(), static_cast<size_t>(w) * h) << "the window's pixels were read";
    const Fit fit = FitScreen(576, 1024, w, h);
    ASSERT_GT(fit.w * fit.h, 0);
    long black = 0;
    for (int y = fit.y; y < fit.y + fit.h; ++y)
        for (int i = fit.x; i < fit.x + fit.w; ++i) black += shown[static_cast<size_t>(y) * w + i] == 0;
    EXPECT_EQ(black, 0) << "pixels of the frame's place still black, of " << fit.w * fit.h;
    fs::remove_all(dir);
}

TEST(WindowScaleTest, AClickInAScaledWindowLandsOnTheElementUnderIt) {
    if (!test::OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    // Where the menu's sound switch sits on the capped 576 x 1024 screen (phone pixels, y up).
    Vec2 target;
    {
        AppConfig cfg;
        cfg.configUrl = cfg.commonUrl = test::kNoSettings;
        cfg.draw = false;
        cfg.width = 576, cfg.height = 1024;
        cfg.startScene = "Menu";
        App app(cfg);
        app.Frame();
        SceneObject* sound = ui::FindShown(app.engine(), "ToggleSound");
        ASSERT_NE(sound, nullptr);
        target = ui::CentreOf(*sound);
    }
    struct Display {
        const char* geometry;
        int windowW, windowH;  ///< the window the game opens there
    };
    for (const Display& d : {Display{"1280x1024", 518, 922}, Display{"2400x2133", 1080, 1920}}) {
        SCOPED_TRACE(d.geometry);
        char tmpl[] = "/tmp/pv-click-XXXXXX";
        const fs::path dir = mkdtemp(tmpl);
        test::PrivateX server(d.geometry);
        test::XFocus x(server.display());
        if (server.display().empty() || !x.ok()) GTEST_SKIP() << "Xvfb did not start";
        const std::string trace = (dir / "run.jsonl").string();
        const pid_t game = StartMenuInWindow(server.display(), dir);
        ASSERT_GT(game, 0);
        const bool found = x.FocusWindowTitled("Pellavine", 10000);
        auto waitFrames = [&](int n) {
            for (int i = 0; i < 6000 && FramesIn(trace) < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        int ww = 0, wh = 0;
        int clickedAt = 0;
        if (found && x.WindowSize(&ww, &wh)) {
            waitFrames(30);
            // Through the scale the frame is shown at: the screen fitted to the window, centred.
            const Fit fit = FitScreen(576, 1024, ww, wh);
            clickedAt = FramesIn(trace);
            x.Click(fit.x + static_cast<int>(target.x * fit.w / 576),
                    fit.y + static_cast<int>((1024 - target.y) * fit.h / 1024));
            waitFrames(clickedAt + 30);
        }
        kill(game, SIGTERM);
        EXPECT_EQ(test::Wait(game), 0);
        ASSERT_TRUE(found) << "no game window";
        EXPECT_EQ(ww, d.windowW);
        EXPECT_EQ(wh, d.windowH);
        // The sound switch took the click: the menu said so.
        std::ifstream f(trace);
        int soundOff = 0, frame = 0;
        for (std::string line; std::getline(f, line);) {
            ++frame;
            if (line.find("\"log I Sound Off\"") != std::string::npos) soundOff = frame;
        }
        EXPECT_GE(soundOff, clickedAt) << "the click reached the sound switch";
        EXPECT_GT(soundOff, 0);
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace pv
