// One frame of the "Play" scene with the built-in player turning the wheel:
// logic only, and with headless drawing.
#include <benchmark/benchmark.h>

#include <string>

#include "app/app.h"
#include "benchmark_main.h"
#include "gameplay/autoplay.h"
#include "offline.h"

namespace {

void PlayFrame(benchmark::State& state, bool draw, int width = 1080, int height = 1920) {
    pv::AppConfig cfg;
    cfg.headless = true;
    cfg.draw = draw;
    cfg.width = width;
    cfg.height = height;
    cfg.startScene = "Play";
    cfg.configUrl = cfg.commonUrl = bench::kUnansweredUrl;
    pv::App app(cfg);
    pv::Autoplay player;
    app.beforeFrame = [&](pv::App& a) { player.Step(a.engine(), a.input()); };
    app.Run(120);  // past start-up, a number falling, the wheel in play
    for (auto _ : state) app.Frame();
    state.SetLabel(draw ? std::to_string(width) + "x" + std::to_string(height) + " drawn" : "logic only");
}

void BM_PlayFrameLogic(benchmark::State& state) { PlayFrame(state, false); }
void BM_PlayFrameDrawn(benchmark::State& state) { PlayFrame(state, true); }
// The size the display set-up picks on a 1080 x 1920 phone.
void BM_PlayFrameDrawnCapped(benchmark::State& state) { PlayFrame(state, true, 576, 1024); }

}  // namespace

BENCHMARK(BM_PlayFrameLogic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayFrameDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayFrameDrawnCapped)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
