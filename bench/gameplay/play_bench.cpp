// One frame of the "Play" scene with the built-in player turning the wheel:
// logic only, and with headless drawing.
#include <benchmark/benchmark.h>

#include "app/app.h"
#include "gameplay/autoplay.h"

namespace {

void PlayFrame(benchmark::State& state, bool draw) {
    pv::AppConfig cfg;
    cfg.headless = true;
    cfg.draw = draw;
    cfg.startScene = "Play";
    pv::App app(cfg);
    pv::Autoplay player;
    app.beforeFrame = [&](pv::App& a) { player.Step(a); };
    app.Run(120);  // past start-up, a number falling, the wheel in play
    for (auto _ : state) app.Frame();
    state.SetLabel(draw ? "1080x1920 drawn" : "logic only");
}

void BM_PlayFrameLogic(benchmark::State& state) { PlayFrame(state, false); }
void BM_PlayFrameDrawn(benchmark::State& state) { PlayFrame(state, true); }

}  // namespace

BENCHMARK(BM_PlayFrameLogic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayFrameDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
