// Soak of the ads: the app on the simulated phone, headless and drawn, plays
// game after game with a player that never turns the wheel, so every game
// ends within seconds; each game over stands for 3 s (the interstitial
// request of every frame, the interstitial after AddDelay_lc, closed with
// Ad/Close), then Replay. Every fifth game over a rewarded video is asked for
// (its toast through the phone's JVM). The rate prompt is answered "No".
//
// Prints, per window of frames, the mean wall time of a frame and the
// resident set size, then a summary line. With the quiet settings document
// the same run has no ads at all: compare the two.
//   bench_ad_soak --frames N --config-url URL --common-url URL [--label NAME] [--no-draw]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "ads/sk_ads.h"
#include "app/app.h"
#include "gameplay/common.h"
#include "platform/input/input.h"
#include "platform/ui/ui.h"

namespace {

/// Seconds of CPU time of the calling thread (the main loop): less sensitive to
/// other processes on the machine than wall time.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long RssKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

[[noreturn]] void Usage() {
    std::fprintf(
        stderr,
        "usage: bench_ad_soak --frames N --config-url URL --common-url URL [--label NAME] [--window N] [--no-draw]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long frames = 100000, window = 10000;
    std::string label = "run";
    pv::AppConfig config;
    config.headless = true;
    config.draw = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--frames") frames = std::stol(value());
        else if (a == "--window") window = std::stol(value());
        else if (a == "--config-url") config.configUrl = value();
        else if (a == "--common-url") config.commonUrl = value();
        else if (a == "--label") label = value();
        else if (a == "--no-draw") config.draw = false;
        else Usage();
    }
    if (config.configUrl.empty() || config.commonUrl.empty() || frames <= 0 || window <= 0) Usage();

    pv::App app(config);
    // Presses and releases: a press in one frame, its release in the next.
    bool pressed = false;
    auto tap = [&](std::string_view name) {
        pv::SceneObject* el = pv::ui::FindShown(app.phone().layer(), name);
        if (!el) el = pv::ui::FindShown(app.engine(), name);
        if (!el) return false;
        app.input().Down(pv::ui::CentreOf(*el));
        pressed = true;
        return true;
    };
    long overFrames = 0, games = 0, interstitials = 0, rewarded = 0, toasts = 0, prompts = 0;
    bool watching = false;  // a rewarded video is on screen: it is watched to its end
    app.beforeFrame = [&](pv::App& a) {
        if (pressed) {
            a.input().Up();
            pressed = false;
            return;
        }
        if ((!watching && tap("Ad/Close")) || tap("Dialog/No") || tap("CloseMenuad")) return;
        const std::string& scene = a.engine().sceneName();
        if (scene == "Menu") {
            tap("PlayGame");
        } else if (scene == "Play") {
            pv::Common* common = pv::Common::ShareInstance();
            if (!common || !common->isGameover) return;
            if (++overFrames == 1 && ++games % 5 == 0)
                if (pv::SKAds* ads = pv::SKAds::mee()) ads->ShowReward_order(pv::RewardType_enum::Coins_reward);
            if (overFrames >= 180 && tap("gameoverPopup/Replay")) overFrames = 0;
        }
    };

    std::printf("%s: frames %ld, window %ld, %s\n", label.c_str(), frames, window,
                config.draw ? "drawn" : "logic only");
    std::vector<double> means;
    std::vector<long> rss;
    double total = 0, totalCpu = 0;
    for (long done = 0; done < frames;) {
        const long n = std::min(window, frames - done);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadSeconds();
        for (long k = 0; k < n; ++k) {
            app.Frame();
            for (const std::string& e : app.last().events) {
                if (e.starts_with("ad ") && e.ends_with("interstitial shown")) ++interstitials;
                else if (e.starts_with("ad ") && e.ends_with("rewarded shown")) ++rewarded, watching = true;
                else if (e.starts_with("ad ") && e.ends_with("rewarded closed")) watching = false;
                else if (e.starts_with("toast ")) ++toasts;
                else if (e.starts_with("dialog ")) ++prompts;
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = ThreadSeconds() - cpuStart;
        done += n;
        total += seconds;
        totalCpu += cpu;
        means.push_back(cpu * 1e6 / double(n));
        rss.push_back(RssKb());
        std::printf("  frames %7ld  %8.1f us/frame (main loop CPU)  %8.1f us/frame (wall)  rss %7ld kB\n", done,
                    means.back(), seconds * 1e6 / double(n), rss.back());
        std::fflush(stdout);
    }
    // The first window holds start-up (the JVM, the first pictures); the rest should be flat.
    long low = rss.size() > 1 ? rss[1] : rss[0], high = low;
    for (size_t i = 1; i < rss.size(); ++i) {
        low = std::min(low, rss[i]);
        high = std::max(high, rss[i]);
    }
    std::printf(
        "%s: %.1f us/frame mean (main loop CPU), %.1f us/frame wall, rss after the first window %ld..%ld kB (last "
        "%ld), games %ld, "
        "interstitials %ld, rewarded %ld, toasts %ld, rate prompts %ld\n",
        label.c_str(), totalCpu * 1e6 / double(frames), total * 1e6 / double(frames), low, high, rss.back(), games,
        interstitials, rewarded, toasts, prompts);
    return 0;
}
