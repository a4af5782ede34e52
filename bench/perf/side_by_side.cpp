// The game beside the floor (the cheapest SDL2 frame: clear, one rectangle,
// one line of text, present), measured in interleaved runs of both programs
// in one go, so that the machine's drift hits both alike. Prints each figure
// beside the floor's and the goal.
//
//   bench_side_by_side PELLAVINE FLOOR [--rounds N] [--size WxH] [--quick]
//
// Whole processes are timed from outside (wait4): CPU per frame in a state is
// the difference of two runs that differ only in how long they stay in it,
// divided by the extra frames, so start-up and exit cancel out. Window runs
// need a display (DISPLAY); without one they are skipped.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/device/device.h"

namespace {

namespace fs = std::filesystem;

struct Usage {
    double wall = 0, cpu = 0;  ///< seconds
    long maxRssKb = 0;
    int status = -1;
};

/// Runs `argv` with `env` added, output to /dev/null; its times and peak memory.
Usage Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    Usage u;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    u.maxRssKb = ru.ru_maxrss;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return u;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Row {
    std::string figure, floor, game, ratio, goal, met;
};
std::vector<Row> rows;

std::string Fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

void Print() {
    size_t w[6] = {6, 5, 9, 5, 4, 3};
    auto fit = [&](const Row& r) {
        const std::string* c[6] = {&r.figure, &r.floor, &r.game, &r.ratio, &r.goal, &r.met};
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i]->size());
    };
    Row head{"figure", "floor", "Pellavine", "ratio", "goal", "met"};
    fit(head);
    for (auto& r : rows) fit(r);
    auto line = [&](const Row& r) {
        const std::string* c[6] = {&r.figure, &r.floor, &r.game, &r.ratio, &r.goal, &r.met};
        std::printf("|");
        for (int i = 0; i < 6; ++i) std::printf(" %-*s |", static_cast<int>(w[i]), c[i]->c_str());
        std::printf("\n");
    };
    line(head);
    std::printf("|");
    for (size_t i : w) std::printf("%s|", std::string(i + 2, '-').c_str());
    std::printf("\n");
    for (auto& r : rows) line(r);
    std::fflush(stdout);
}

/// The rows measured since the last call, one line each on stderr, while the run goes on.
void Progress() {
    static size_t shown = 0;
    for (; shown < rows.size(); ++shown) {
        const Row& r = rows[shown];
        std::fprintf(stderr, "  %s: %s (floor %s)\n", r.figure.c_str(), r.game.c_str(), r.floor.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PELLAVINE FLOOR [--rounds N] [--size WxH] [--quick]\n", argv[0]);
        return 2;
    }
    const std::string game = fs::absolute(argv[1]).string(), floor = fs::absolute(argv[2]).string();
    int rounds = 3, winW = 0, winH = 0;
    bool quick = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &winW, &winH);
        else if (a == "--quick") quick = true;
    }
    const bool haveFloor = access(floor.c_str(), X_OK) == 0;
    if (!haveFloor) std::fprintf(stderr, "no floor program at %s: its column stays empty\n", floor.c_str());
    char tmpl[] = "/tmp/pv-bench-XXXXXX";
    const fs::path tmp = mkdtemp(tmpl);
    auto script = [&](const std::string& name, const std::string& text) {
        std::ofstream(tmp / name) << text;
        return (tmp / name).string();
    };
    int runNo = 0;
    auto prefs = [&] { return (tmp / ("p" + std::to_string(runNo++) + ".sqlite")).string(); };
    const std::vector<std::string> softwareEnv = {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"};

    // ---------------------------------------------------------------- window states
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        if (!winW) {
            // The size the game's window takes on this display for its capped 576 x 1024 screen.
            if (!pv::FittedWindowSize(576, 1024, &winW, &winH)) winW = 576, winH = 1024;
        }
        const std::vector<std::string> floorEnv = {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0",
                                                   "FLOOR_W=" + std::to_string(winW),
                                                   "FLOOR_H=" + std::to_string(winH)};
        const std::string play = script("play.txt", "20 tap PlayGame\n");
        const std::string paused = script("paused.txt", "20 tap PlayGame\n60 pause\n");
        struct State {
            const char* name;
            std::vector<std::string> args;
            int n1, n2;
        };
        const int extra = quick ? 180 : 360;
        std::vector<State> states = {
            {"Menu", {}, 60, 60 + extra},
            {"Play (built-in player)", {"--autoplay", "--input", play}, 90, 90 + extra},
            {"game over", {"--input", play}, 420, 420 + extra},
            {"paused (black cover)", {"--input", paused}, 90, 90 + extra},
        };
        long peakGame = 0, peakFloor = 0;
        for (const State& s : states) {
            std::vector<double> fl, gm;
            for (int r = 0; r < rounds; ++r) {
                if (haveFloor) {
                    Usage a = Run({floor, std::to_string(s.n1), "60", "window"}, floorEnv);
                    Usage b = Run({floor, std::to_string(s.n2), "60", "window"}, floorEnv);
                    fl.push_back((b.cpu - a.cpu) * 1e3 / (s.n2 - s.n1));
                    peakFloor = std::max({peakFloor, a.maxRssKb, b.maxRssKb});
                }
                auto runGame = [&](int n) {
                    // The same game in every run: a window otherwise draws its seed from the system.
                    std::vector<std::string> args = {game,      "--seed", "1", "--frames", std::to_string(n),
                                                     "--prefs", prefs()};
                    args.insert(args.end(), s.args.begin(), s.args.end());
                    return Run(args, softwareEnv);
                };
                Usage a = runGame(s.n1), b = runGame(s.n2);
                if (a.status || b.status)
                    std::fprintf(stderr, "the game exited with %d/%d in %s\n", a.status, b.status, s.name);
                gm.push_back((b.cpu - a.cpu) * 1e3 / (s.n2 - s.n1));
                peakGame = std::max({peakGame, a.maxRssKb, b.maxRssKb});
            }
            double f = Median(fl), g = Median(gm);
            rows.push_back({std::string("window frame CPU, ") + s.name + ", " + std::to_string(winW) + "x" +
                                std::to_string(winH) + " (ms)",
                            haveFloor ? Fmt("%.3f", f) : "-", Fmt("%.3f", g), haveFloor ? Fmt("%.1fx", g / f) : "-",
                            "<= 2x", haveFloor ? (g <= 2 * f ? "yes" : "no") : "?"});
            Progress();
        }
        rows.push_back({"peak memory, window runs above (MiB)", haveFloor ? Fmt("%.1f", peakFloor / 1024.0) : "-",
                        Fmt("%.1f", peakGame / 1024.0), haveFloor ? Fmt("%.1fx", double(peakGame) / peakFloor) : "-",
                        "<= 30", peakGame <= 30 * 1024 ? "yes" : "no"});
    } else {
        std::fprintf(stderr, "no DISPLAY: window figures skipped (run under Xvfb for them)\n");
    }

    // ---------------------------------------------------------------- headless
    const std::string play = script("hplay.txt", "20 tap PlayGame\n");
    auto fps = [&](std::vector<std::string> args, int n1, int n2) {
        std::vector<double> v;
        for (int r = 0; r < rounds; ++r) {
            auto run = [&](int n) {
                std::vector<std::string> a = {game, "--headless", "--frames", std::to_string(n), "--prefs", prefs()};
                a.insert(a.end(), args.begin(), args.end());
                return Run(a);
            };
            Usage a = run(n1), b = run(n2);
            v.push_back((n2 - n1) / std::max(1e-9, b.wall - a.wall));
        }
        return Median(v);
    };
    double floorFps = 0;
    if (haveFloor) {
        std::vector<double> v;
        for (int r = 0; r < rounds; ++r) {
            Usage a = Run({floor, "200", "0", "surface"}), b = Run({floor, quick ? "5200" : "20200", "0", "surface"});
            v.push_back((quick ? 5000 : 20000) / std::max(1e-9, b.wall - a.wall));
        }
        floorFps = Median(v);
    }
    const int drawn = quick ? 5000 : 20000;
    double drawnFps = fps({"--autoplay", "--input", play}, 200, 200 + drawn);
    rows.push_back({"headless Play drawn, 576x1024 (fps)", haveFloor ? Fmt("%.0f", floorFps) : "-",
                    Fmt("%.0f", drawnFps), haveFloor ? Fmt("%.2fx", drawnFps / floorFps) : "-", ">= 5000",
                    drawnFps >= 5000 ? "yes" : "no"});
    double sceneFps = fps({"--autoplay", "--scene", "Play"}, 200, 200 + drawn);
    rows.push_back({"headless --scene Play drawn (fps)", haveFloor ? Fmt("%.0f", floorFps) : "-", Fmt("%.0f", sceneFps),
                    haveFloor ? Fmt("%.2fx", sceneFps / floorFps) : "-", ">= 5000", sceneFps >= 5000 ? "yes" : "no"});
    const int logic = quick ? 50000 : 200000;
    double logicFps = fps({"--autoplay", "--input", play, "--no-draw"}, 200, 200 + logic);
    rows.push_back({"headless Play logic only (fps)", "-", Fmt("%.0f", logicFps), "-", ">= 100000",
                    logicFps >= 100000 ? "yes" : "no"});
    Progress();

    // ---------------------------------------------------------------- start-up
    {
        std::vector<double> fl, gm;
        const int n = quick ? 10 : 30;
        for (int r = 0; r < n; ++r) {
            if (haveFloor) fl.push_back(Run({floor, "1", "0", "surface"}).wall * 1e3);
            // Frame 1 is the start-up scene; the Menu's first frame is frame 2.
            gm.push_back(Run({game, "--headless", "--frames", "2", "--prefs", prefs()}).wall * 1e3);
        }
        double f = Median(fl), g = Median(gm);
        rows.push_back({"process start to first Menu frame, headless, exit included (ms)",
                        haveFloor ? Fmt("%.1f", f) : "-", Fmt("%.1f", g), haveFloor ? Fmt("%.1fx", g / f) : "-",
                        "<= 50", g <= 50 ? "yes" : "no"});
    }

    // ---------------------------------------------------------------- long play memory
    {
        const int shortRun = 3000, longRun = quick ? 30000 : 216000;  // 216,000 frames: an hour of play at 60 fps
        Usage a = Run({game, "--headless", "--autoplay", "--input", play, "--frames", std::to_string(shortRun),
                       "--prefs", prefs()});
        Usage b = Run({game, "--headless", "--autoplay", "--input", play, "--frames", std::to_string(longRun),
                       "--prefs", prefs()});
        rows.push_back({"peak memory headless drawn, " + std::to_string(shortRun) + " -> " + std::to_string(longRun) +
                            " frames (MiB)",
                        "-", Fmt("%.1f", a.maxRssKb / 1024.0) + " -> " + Fmt("%.1f", b.maxRssKb / 1024.0), "-", "flat",
                        b.maxRssKb <= a.maxRssKb + 1024 ? "yes" : "no"});
    }
    Progress();
    Print();
    fs::remove_all(tmp);
    return 0;
}
