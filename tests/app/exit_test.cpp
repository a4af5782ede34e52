// Short runs end cleanly: every thread the app starts (libcurl's load ahead,
// the sounds and icons being made) is finished or joined before the process
// exits, so no static destructor runs under one of them. Runs many two-frame
// games at once, as a test harness or a tool does, and checks every exit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exits = 0, signals = 0, hangs = 0;  // clean exits (status 0), deaths by signal, runs past the limit
    std::vector<std::string> other;         // any other exit status
};

/// Runs `runs` two-frame headless games, `parallel` at a time, each with a
/// store of its own, plus `extra` arguments; each may take 30 s at most.
Outcome RunShortGames(int runs, int parallel, const std::vector<std::string>& extra) {
    char tmpl[] = "/tmp/pv-exit-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    Outcome out;
    struct Running {
        pid_t pid;
        std::chrono::steady_clock::time_point start;
    };
    std::vector<Running> running;
    int started = 0;
    auto reap = [&](bool block) {
        for (size_t i = 0; i < running.size();) {
            int status = 0;
            const pid_t r = waitpid(running[i].pid, &status, block ? 0 : WNOHANG);
            if (r == 0) {
                if (std::chrono::steady_clock::now() - running[i].start > std::chrono::seconds(30)) {
                    kill(running[i].pid, SIGKILL);
                    waitpid(running[i].pid, &status, 0);
                    ++out.hangs;
                    running.erase(running.begin() + static_cast<long>(i));
                    continue;
                }
                ++i;
                continue;
            }
            if (WIFSIGNALED(status)) ++out.signals;
            else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++out.exits;
            else out.other.push_back("status " + std::to_string(status));
            running.erase(running.begin() + static_cast<long>(i));
            if (block) break;
        }
    };
    while (started < runs || !running.empty()) {
        while (started < runs && static_cast<int>(running.size()) < parallel) {
            const std::string prefs = (dir / ("p" + std::to_string(started) + ".sqlite")).string();
            std::vector<std::string> args = {PELLAVINE_BINARY, "--headless", "--no-draw", "--frames", "2",
                                             "--prefs",        prefs,        "--scene",   "Demo"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t files;
            posix_spawn_file_actions_init(&files);
            posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
            pid_t pid = 0;
            const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&files);
            if (rc != 0) {
                out.other.push_back("cannot start the game");
                ++started;
                continue;
            }
            running.push_back({pid, std::chrono::steady_clock::now()});
            ++started;
        }
        reap(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

TEST(ExitTest, ShortRunsInParallelAllExitCleanly) {
    constexpr int kRuns = 64;
    const struct {
        const char* name;
        std::vector<std::string> extra;
    } cases[] = {
        {"default device", {}},
        {"device profile", {"--device", PV_DEVELOPER_DEVICE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunShortGames(kRuns, 8, c.extra);
        EXPECT_EQ(o.exits, kRuns);
        EXPECT_EQ(o.signals, 0);
        EXPECT_EQ(o.hangs, 0);
        EXPECT_TRUE(o.other.empty()) << o.other.front();
    }
}

}  // namespace
}  // namespace pv
