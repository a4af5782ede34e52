// The game in a real window on a private X server: moving the input focus to
// another window pauses the app (game time and the falling number stand still)
// and giving it back resumes from where it stood. Skipped without Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "x_focus.h"

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, int out = -1) {
    // The test's own environment, less what is set here and the test runner's
    // dummy video driver: this game needs the real one.
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e, key = kv.substr(0, kv.find('=') + 1);
        bool replaced = key == "SDL_VIDEODRIVER=";
        for (const auto& x : extraEnv) replaced = replaced || x.rfind(key, 0) == 0;
        if (!replaced) envText.push_back(kv);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

TEST(WindowFocusTest, SwitchingAwayMidFallAndBackLeavesTheNumberWhereItWas) {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "no Xvfb";
    char tmpl[] = "/tmp/pv-focus-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    // A private X server on a free display; it writes the display number on the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t xvfb =
        Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x1000x24", "-nolisten", "tcp"}, {});
    close(fds[1]);
    ASSERT_GT(xvfb, 0);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    const std::string display = ":" + number;
    auto x = std::make_unique<test::XFocus>(display);
    if (number.empty() || !x->ok()) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
        GTEST_SKIP() << "Xvfb did not start";
    }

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
        Spawn({PELLAVINE_BINARY, "--scene", "Play", "--frames", "100000", "--prefs", (dir / "p.sqlite").string(),
               "--share-dir", (dir / "shares").string(), "--trace", trace},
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
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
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
