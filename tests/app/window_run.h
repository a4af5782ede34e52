// Test helpers for runs of the game in a real window: a private X server on a
// display number it picks itself, and child processes started with their
// own environment. Header only, for the window tests of this folder.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace pv::test {

/// Starts `args` with the test's own environment less the test runner's dummy
/// video driver, plus `extraEnv`; stdout to `out` when given, stderr dropped.
inline pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extraEnv, int out = -1) {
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

inline bool OnPath(const char* tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && access((d + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

/// Waits for `pid`; its exit status, or -1 when it did not exit normally.
inline int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// An Xvfb of its own, `geometry` (WxH) pixels, stopped when this goes.
class PrivateX {
public:
    explicit PrivateX(const std::string& geometry) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // Xvfb picks a free display number itself and writes it on the pipe.
        pid_ = Spawn(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", geometry + "x24", "-nolisten", "tcp"}, {});
        close(fds[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateX() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;
    /// ":N", or empty when it did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace pv::test
