// The game in a real window on a private X server: moving the input focus to
// another window pauses the app (game time and the falling number stand still)
// and giving it back resumes from where it stood. Skipped without Xvfb.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "no_settings.h"
#include "platform/json/json.h"
#include "window_run.h"
#include "x_focus.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using test::OnPath;
using test::Spawn;

TEST(WindowFocusTest, SwitchingAwayMidFallAndBackLeavesTheNumberWhereItWas) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    char tmpl[] = "/tmp/pv-focus-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    auto server = std::make_unique<test::PrivateX>("800x1000");
    const std::string display = server->display();
    auto x = std::make_unique<test::XFocus>(display);
    if (display.empty() || !x->ok()) GTEST_SKIP() << "Xvfb did not start";

    const std::string trace = (dir / "run.jsonl").string();
    // Frames are counted in the trace, written a line a frame as the game runs.
    auto framesSoFar = [&] {
        std::ifstream f(trace);
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(f), {}, '\n'));
    };
    auto waitFrames = [&](int n) {
        for (int i = 0; i < 6000 && framesSoFar() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    const pid_t game =
        Spawn({PELLAVINE_BINARY, "--config-url", test::kNoSettings, "--common-url", test::kNoSettings, "--scene",
               "Play", "--frames", "100000", "--prefs", (dir / "p.sqlite").string(), "--share-dir",
               (dir / "shares").string(), "--trace", trace},
              {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=suppressions=" WINDOW_LSAN_SUPPRESSIONS});
    ASSERT_GT(game, 0);
    const bool found = x->FocusWindowTitled("Pellavine", 10000);
    if (found) {
        waitFrames(20);
        x->FocusAway();  // the player switches away mid-fall
        waitFrames(framesSoFar() + 40);
        x->FocusBack();  // and comes back
        waitFrames(framesSoFar() + 30);
    }
    kill(game, SIGTERM);  // a window closed by the desktop
    int status = 0;
    waitpid(game, &status, 0);
    x.reset();
    server.reset();
    ASSERT_TRUE(found) << "no game window";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // While paused: game time and the number's height do not move; after, both go on.
    std::ifstream f(trace);
    int pausedFrames = 0, resumedFrames = 0;
    double pausedTime = -1, pausedY = 0, lastY = 0;
    bool moved = false, heldStill = true;
    for (std::string line; std::getline(f, line);) {
        auto doc = ParseJson(line, nullptr);
        ASSERT_TRUE(doc);
        const bool paused = doc->find("paused")->AsBool();
        const double time = std::stod(doc->find("time")->NumberText());
        double y = lastY;
        const JsonValue& objects = *doc->find("objects");
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects.at(i).find("tag")->AsString() == "spawn")
                y = std::stod(objects.at(i).find("pos")->at(1).NumberText());
        if (paused) {
            if (pausedFrames++ == 0) {
                pausedTime = time;
                pausedY = y;
            }
            heldStill = heldStill && time == pausedTime && y == pausedY;
        } else if (pausedFrames > 0) {
            if (resumedFrames++ > 0) moved = moved || y < pausedY;
        }
        lastY = y;
    }
    EXPECT_GT(pausedFrames, 20);
    EXPECT_TRUE(heldStill);
    EXPECT_GT(resumedFrames, 10);
    EXPECT_TRUE(moved) << "the number falls on after the player is back";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace pv
