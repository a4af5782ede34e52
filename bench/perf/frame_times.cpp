// The longest frames of a game headless, drawn, at the capped 576 x 1024
// screen: start-up, the menu, Menu -> Play, a game played and lost, Replay,
// Play -> Menu. Prints the slowest frames and the scene around each, so a
// hitch at a scene switch shows. One process, every frame timed.
//
//   bench_frame_times [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/input_script.h"
#include "gameplay/autoplay.h"
#include "offline.h"
#include "platform/engine/engine.h"

namespace {

struct Sample {
    double ms;
    uint64_t frame;
    std::string scene;
};

std::vector<Sample> RunOnce() {
    pv::AppConfig cfg;
    cfg.headless = true;
    cfg.width = 1080;
    cfg.height = 1920;
    cfg.configUrl = cfg.commonUrl = bench::kUnansweredUrl;  // offline: no server of someone else's
    // Menu -> Play at 40, Play -> Menu through the game-over panel, then Play again.
    std::string err;
    auto script = pv::InputScript::Parse("40 tap PlayGame\n", "script", &err);
    pv::App app(cfg);
    pv::Autoplay player(5);  // plays to 5 points, then lets a number land wrong
    int stage = 0;
    app.beforeFrame = [&](pv::App& a) {
        script->Apply(a, &err);
        player.Step(a.engine(), a.input());
        // Once the game is over: back to the menu, then into a new game.
        auto* gui = a.engine().FindByName("gameoverPopup");
        if (stage == 0 && gui && gui->activeInHierarchy()) {
            stage = 1;
            std::string e2;
            auto menu = pv::InputScript::Parse(std::to_string(a.engine().frameCount() + 30) + " tap Menu\n" +
                                                   std::to_string(a.engine().frameCount() + 90) + " tap PlayGame\n",
                                               "menu", &e2);
            script = std::move(menu);
        }
    };
    std::vector<Sample> out;
    for (int i = 0; i < 2400; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        app.Frame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        out.push_back({ms, app.engine().frameCount(), app.engine().sceneName()});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    // The slowest frame of each run, then the median of those (the machine is noisy).
    std::vector<double> worst;
    std::vector<Sample> last;
    for (int r = 0; r < runs; ++r) {
        last = RunOnce();
        worst.push_back(std::max_element(last.begin(), last.end(), [](auto& a, auto& b) { return a.ms < b.ms; })->ms);
    }
    std::sort(worst.begin(), worst.end());
    std::vector<Sample> sorted = last;
    std::sort(sorted.begin(), sorted.end(), [](const Sample& a, const Sample& b) { return a.ms > b.ms; });
    std::printf("slowest frames of the last run (ms, frame, scene after it):\n");
    for (size_t i = 0; i < 6 && i < sorted.size(); ++i)
        std::printf("  %7.2f  frame %4llu  %s\n", sorted[i].ms, static_cast<unsigned long long>(sorted[i].frame),
                    sorted[i].scene.c_str());
    std::printf("worst frame, median of %d runs: %.2f ms (goal <= 20)\n", runs, worst[worst.size() / 2]);
    return 0;
}
