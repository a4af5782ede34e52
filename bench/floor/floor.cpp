// The floor: the cheapest frame an SDL2 program can show. Clear the screen,
// fill one rectangle, draw one line of SDL_ttf text, present. Whatever the
// game costs beyond it is ours; the benchmarks run it beside the game, at the
// same size, in the same way (a window, or a surface without one).
//
//   bench_floor FRAMES [--fps N] [--window | --surface] [--size WxH] [--text-per-frame]
//
//   --fps N            frames per second, paced as the game paces its window
//                      (sleep to the next frame's start); 0: as fast as it goes.
//                      Default 60 in a window, 0 on a surface.
//   --window           an SDL window with SDL's software renderer drawing into
//                      its surface (no GL), shown whole every frame (default)
//   --surface          no window: the software renderer on a surface (headless)
//   --size WxH         the window's or surface's size (default 576 x 1024)
//   --text-per-frame   render the text afresh every frame (default: once, then copied)
//
// Prints one line: frames, size, mode, CPU per frame after the first frame
// (ms), peak memory (MiB), the longest interval from one frame's start to the
// next (ms, the floor's own hitches: what the machine adds to any frame
// interval), and the first frame's time (ms, counted from
// PELLAVINE_BENCH_T0_NS, a CLOCK_MONOTONIC time in ns taken by whoever started
// it just before exec, else from the start of main). Exit status 0, or 1 with
// a line on stderr when SDL, the font or the window fails.
#include <SDL.h>
#include <SDL_ttf.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

/// CLOCK_MONOTONIC now, ns.
long long MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

/// Seconds of CPU time of the whole process (user and system, every thread).
double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double PeakMiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "bench_floor: %s\nusage: bench_floor FRAMES [--fps N] [--window | --surface] [--size WxH] "
                 "[--text-per-frame]\n",
                 why);
    std::exit(2);
}

[[noreturn]] void Fail(const char* what, const char* detail) {
    std::fprintf(stderr, "bench_floor: %s: %s\n", what, detail);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const long long mainNs = MonotonicNs();
    const char* t0Text = std::getenv("PELLAVINE_BENCH_T0_NS");
    const long long t0 = t0Text && *t0Text ? std::atoll(t0Text) : mainNs;

    if (argc < 2) Usage("the number of frames is missing");
    const long frames = std::atol(argv[1]);
    if (frames < 1) Usage("FRAMES must be at least 1");
    bool window = true, textPerFrame = false;
    int fps = -1, w = 576, h = 1024;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fps" && i + 1 < argc) fps = std::atoi(argv[++i]);
        else if (a == "--window") window = true;
        else if (a == "--surface") window = false;
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 1 || h < 1) Usage("--size wants WxH");
        } else if (a == "--text-per-frame") textPerFrame = true;
        else Usage(("unknown argument " + a).c_str());
    }
    if (fps < 0) fps = window ? 60 : 0;

    // The cheap path on a machine without a GPU: SDL's software renderer
    // straight into the window's surface, which is shown without GL.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_Init(window ? SDL_INIT_VIDEO : 0) != 0) Fail("SDL did not start", SDL_GetError());
    if (TTF_Init() != 0) Fail("SDL_ttf did not start", TTF_GetError());
    const char* fontEnv = std::getenv("PELLAVINE_FONT");
    const char* fontPath = fontEnv && *fontEnv ? fontEnv : "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    TTF_Font* font = TTF_OpenFont(fontPath, h / 20);
    if (!font) Fail(fontPath, TTF_GetError());

    SDL_Window* win = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    if (window) {
        win = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_SHOWN);
        if (!win) Fail("no window", SDL_GetError());
        renderer = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
    } else {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) Fail("no surface", SDL_GetError());
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    if (!renderer) Fail("no renderer", SDL_GetError());

    const SDL_Color ink{255, 255, 255, 255};
    const char* line = "Score 42  Best 108";
    auto makeText = [&] {
        SDL_Surface* s = TTF_RenderUTF8_Blended(font, line, ink);
        if (!s) Fail("text", TTF_GetError());
        SDL_Texture* t = SDL_CreateTextureFromSurface(renderer, s);
        SDL_FreeSurface(s);
        if (!t) Fail("text texture", SDL_GetError());
        return t;
    };
    SDL_Texture* text = textPerFrame ? nullptr : makeText();

    const auto period = std::chrono::nanoseconds(fps > 0 ? 1000000000LL / fps : 0);
    auto frameStart = std::chrono::steady_clock::now();
    auto lastStart = frameStart;
    double firstFrameMs = 0, cpuAfterFirst = 0, maxIntervalMs = 0;
    bool quit = false;
    long done = 0;
    for (; done < frames && !quit; ++done) {
        const auto start = std::chrono::steady_clock::now();
        if (done > 0)
            maxIntervalMs =
                std::max(maxIntervalMs, std::chrono::duration<double, std::milli>(start - lastStart).count());
        lastStart = start;
        if (window) {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                if (e.type == SDL_QUIT) quit = true;
        }
        SDL_SetRenderDrawColor(renderer, 0x2c, 0x3e, 0x50, 255);
        SDL_RenderClear(renderer);
        // A panel that moves a little, so that no frame is the same as the last.
        const SDL_Rect panel{w / 8 + static_cast<int>(done % 16), h / 3, w * 3 / 4, h / 4};
        SDL_SetRenderDrawColor(renderer, 0xe7, 0x4c, 0x3c, 255);
        SDL_RenderFillRect(renderer, &panel);
        SDL_Texture* t = text ? text : makeText();
        int tw = 0, th = 0;
        SDL_QueryTexture(t, nullptr, nullptr, &tw, &th);
        const SDL_Rect at{(w - tw) / 2, h / 8, tw, th};
        SDL_RenderCopy(renderer, t, nullptr, &at);
        if (!text) SDL_DestroyTexture(t);
        SDL_RenderPresent(renderer);
        if (done == 0) {
            firstFrameMs = double(MonotonicNs() - t0) / 1e6;
            cpuAfterFirst = ProcessCpuSeconds();
        }
        if (fps > 0) {
            const auto next = frameStart + period;
            std::this_thread::sleep_until(next);
            frameStart = std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(100));
        }
    }
    const double cpuPerFrameMs = done > 1 ? (ProcessCpuSeconds() - cpuAfterFirst) * 1e3 / double(done - 1) : 0;
    std::printf(
        "floor: frames %ld, %dx%d, %s, cpu_per_frame_ms %.4f, peak_mib %.1f, max_interval_ms %.2f, first_frame_ms "
        "%.2f\n",
        done, w, h, window ? "window" : "surface", cpuPerFrameMs, PeakMiB(), maxIntervalMs, firstFrameMs);

    if (text) SDL_DestroyTexture(text);
    SDL_DestroyRenderer(renderer);
    if (surface) SDL_FreeSurface(surface);
    if (win) SDL_DestroyWindow(win);
    TTF_CloseFont(font);
    TTF_Quit();
    SDL_Quit();
    return 0;
}
