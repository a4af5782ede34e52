// Runs the game binary as a child process, the way a player's shell would:
// stdin and stdout on /dev/null, stderr into a file, no settings unless the
// arguments name some, killed when it outlives its time. Depends on POSIX
// spawn and GoogleTest (a run that does not end is a test failure).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "no_settings.h"

extern char** environ;

namespace pv::test {

/// Runs `binary` with `args` and this process's environment changed by `env`
/// (an empty value removes the variable); its stderr goes to `errPath`.
/// Without --config-url in `args`, both settings addresses are kNoSettings,
/// put first so that the caller's flags come last as written. The exit code,
/// or -1 when it could not start, died by a signal or was killed after
/// `limit`.
inline int RunGameProcess(const std::string& binary, const std::vector<std::string>& args, const std::string& errPath,
                          std::chrono::seconds limit, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('=')))) envText.push_back(kv);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) envText.push_back(k + "=" + v);
    std::vector<std::string> all{binary};
    if (std::find(args.begin(), args.end(), "--config-url") == args.end())
        all.insert(all.end(), {"--config-url", kNoSettings, "--common-url", kNoSettings});
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&files);
    if (!spawned) return -1;
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the game did not end";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace pv::test
