// The heap settings of src/app/heap.cpp, each measured against the game
// without it: the game as built, the game with its settings undone (a
// preloaded mallopt that does nothing), and with each alone (set again
// through GLIBC_TUNABLES), beside the build it is compared with if given.
// Rounds are interleaved, so that the machine's drift hits every variant.
//
//   bench_heap GAME UNDO_LIBRARY [--base OTHER_GAME] [--rounds N] [--frames N] [--window]
//
// Each run plays "Play" with the built-in player, headless and drawn (or in a
// window with --window, which needs DISPLAY), and is timed from outside:
// peak resident memory (wait4), steady resident memory (the median of
// /proc/PID/status samples over the run's second half), and CPU per frame.
// A run that fails, or a figure that cannot be read, fails the benchmark.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Figures {
    double peakMiB = 0, steadyMiB = 0, cpuMsPerFrame = 0;
};

/// The resident set of `pid` in KiB, or -1.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// One run of `game` with `env` added; false when it fails or cannot be measured.
bool RunOnce(const std::string& game, const std::vector<std::string>& env, int frames, bool window, Figures* out) {
    char tmpl[] = "/tmp/pv-heap-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    std::vector<std::string> args = {game,       "--scene",
                                     "Play",     "--autoplay",
                                     "--seed",   "7",
                                     "--frames", std::to_string(frames),
                                     "--prefs",  (dir / "p.sqlite").string()};
    if (!window) args.insert(args.begin() + 1, "--headless");
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::vector<long> samples;
    int status = 0;
    rusage ru{};
    for (;;) {
        if (wait4(pid, &status, WNOHANG, &ru) == pid) break;
        if (const long kb = ResidentKb(pid); kb > 0) samples.push_back(kb);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fs::remove_all(dir);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_heap: %s failed (status %d)\n", game.c_str(), status);
        return false;
    }
    if (samples.size() < 10 || ru.ru_maxrss <= 0) {
        std::fprintf(stderr, "bench_heap: too few memory samples of %s (%zu)\n", game.c_str(), samples.size());
        return false;
    }
    std::vector<double> steady(samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
    out->peakMiB = ru.ru_maxrss / 1024.0;
    out->steadyMiB = Median(steady) / 1024.0;
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    out->cpuMsPerFrame = cpu * 1000 / frames;
    return true;
}

struct Variant {
    std::string name, game;
    std::vector<std::string> env;
    std::vector<Figures> runs;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s GAME UNDO_LIBRARY [--base OTHER_GAME] [--rounds N] [--frames N] [--window]\n",
                     argv[0]);
        return 2;
    }
    const std::string game = fs::absolute(argv[1]).string(), undo = fs::absolute(argv[2]).string();
    std::string base;
    int rounds = 9, frames = 3600;
    bool window = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--base" && i + 1 < argc) base = fs::absolute(argv[++i]).string();
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--frames" && i + 1 < argc) frames = std::max(100, std::atoi(argv[++i]));
        else if (a == "--window") window = true;
    }
    if (window && !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_heap: --window needs a display (DISPLAY)\n");
        return 1;
    }
    const std::string preload = "LD_PRELOAD=" + undo;
    // The game's own settings, spelled as tunables (see src/app/heap.cpp).
    const std::string arena = "glibc.malloc.arena_max=2", threshold = "glibc.malloc.mmap_threshold=262144";
    std::vector<Variant> variants = {
        {"as built", game, {}, {}},
        {"settings undone", game, {preload}, {}},
        {"only the arena cap", game, {preload, "GLIBC_TUNABLES=" + arena}, {}},
        {"only the map threshold", game, {preload, "GLIBC_TUNABLES=" + threshold}, {}},
    };
    if (!base.empty()) variants.push_back({"compared build", base, {}, {}});
    std::vector<std::string> sound;
    if (window) sound.push_back("SDL_AUDIODRIVER=dummy");  // a player that sounds: its samples are made
    for (int r = 0; r < rounds; ++r)
        for (Variant& v : variants) {
            std::vector<std::string> env = v.env;
            env.insert(env.end(), sound.begin(), sound.end());
            Figures f;
            if (!RunOnce(v.game, env, frames, window, &f)) return 1;
            v.runs.push_back(f);
            std::fprintf(stderr, "  round %d, %s: peak %.1f MiB, steady %.1f MiB, %.3f ms CPU a frame\n", r + 1,
                         v.name.c_str(), f.peakMiB, f.steadyMiB, f.cpuMsPerFrame);
        }
    std::printf("Play for %d frames, %s, medians of %d rounds\n", frames, window ? "in a window" : "headless, drawn",
                rounds);
    std::printf("| %-22s | %9s | %11s | %14s |\n", "heap", "peak MiB", "steady MiB", "CPU ms a frame");
    std::printf("|%s|%s|%s|%s|\n", std::string(24, '-').c_str(), std::string(11, '-').c_str(),
                std::string(13, '-').c_str(), std::string(16, '-').c_str());
    for (const Variant& v : variants) {
        auto median = [&](double Figures::*f) {
            std::vector<double> xs;
            for (const Figures& x : v.runs) xs.push_back(x.*f);
            return Median(xs);
        };
        std::printf("| %-22s | %9.1f | %11.1f | %14.3f |\n", v.name.c_str(), median(&Figures::peakMiB),
                    median(&Figures::steadyMiB), median(&Figures::cpuMsPerFrame));
    }
    return 0;
}
