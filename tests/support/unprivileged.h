// Test helper: runs a check in a child process as an ordinary user, so that
// file permissions hold also when the tests run as root (root writes anyway).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace pv::test {

/// The user the checks run as when the tests run as root ("nobody").
inline constexpr uid_t kUnprivilegedId = 65534;

/// Hands `dir` (recursively) to the unprivileged user when running as root.
inline void GiveToUnprivileged(const std::string& dir) {
    if (geteuid() != 0) return;
    (void)!chown(dir.c_str(), kUnprivilegedId, kUnprivilegedId);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        (void)!lchown(e.path().c_str(), kUnprivilegedId, kUnprivilegedId);
}

/// Runs `check` in a forked child (as the unprivileged user when root) and
/// returns its result; the child's stderr carries its messages. -1 when the
/// child could not be made or died.
inline int RunUnprivileged(const std::function<int()>& check) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) _exit(99);
        const int rc = check();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace pv::test
