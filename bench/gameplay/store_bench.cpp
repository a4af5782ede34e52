// A game-over frame of "Play" with a new best score to store, logic only:
// with the player store free, and with another process holding its lock (the
// write is kept, and tried again every half second of the platform's clock:
// every 30 frames). Reports the mean frame and the slowest one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "benchmark_main.h"
#include "gameplay/common.h"
#include "lock_holder.h"
#include "offline.h"

namespace {

namespace fs = std::filesystem;

void GameOverFrame(benchmark::State& state, bool locked) {
    char tmpl[] = "/tmp/pv-bench-store-XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    const std::string store = (dir / "prefs.sqlite").string();
    {
        pv::AppConfig cfg;
        cfg.draw = false;
        cfg.startScene = "Play";
        cfg.prefsPath = store;
        cfg.configUrl = cfg.commonUrl = bench::kUnansweredUrl;
        pv::App app(cfg);
        app.Run(2);
        std::optional<pv::test::LockHolder> lock;
        if (locked) lock.emplace(store);
        // Without the lock the figure would be the free store's under the locked one's name.
        if (locked && !lock->holding())
            state.SkipWithError("the other process did not take the store's lock: the locked frame is not measured");
        pv::Common::ShareInstance()->score = 5;  // a new best: the game-over step stores it
        pv::Common::ShareInstance()->isGameover = true;
        double slowest = 0;
        int64_t over1ms = 0;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            app.Frame();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            slowest = std::max(slowest, ms);
            over1ms += ms > 1.0;
        }
        state.counters["slowest_ms"] = slowest;
        state.counters["frames_over_1ms"] = double(over1ms);
        state.SetLabel(locked ? "store locked by another process" : "store free");
    }  // the lock goes first; then the app quits and makes its kept write
    fs::remove_all(dir);
}

void BM_GameOverFrameStoreFree(benchmark::State& state) { GameOverFrame(state, false); }
void BM_GameOverFrameStoreLocked(benchmark::State& state) { GameOverFrame(state, true); }

}  // namespace

BENCHMARK(BM_GameOverFrameStoreFree)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GameOverFrameStoreLocked)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
int main(int argc, char** argv) { return bench::RunBenchmarks(argc, argv); }
