// The game beside the floor program (bench_floor: the cheapest SDL2 frame,
// clear, one rectangle, one line of text, present), in interleaved runs of
// both in one go, so that the machine's drift hits both alike. Prints the
// goals table, then the other figures, each beside the floor's and its goal.
//
//   bench_side_by_side --game PELLAVINE --server CONFIG_SERVER --floor BENCH_FLOOR --samples CONFIG_DIR
//                      [--rounds N] [--quick] [--goals-only] [--only GROUP,...]
//
//   --rounds N     interleaved rounds per figure (default 5 for the window CPU
//                  figures, which spread most on a shared machine, 3 for the
//                  rest); medians are printed, each round's value on stderr
//   --quick        shorter runs (for a first look, not for the figures of a note)
//   --goals-only   only the goals table
//   --only GROUPS  only these groups of figures: window (CPU per frame and peak
//                  memory in a window), session (the slowest frame interval),
//                  startup, headless, longplay
//
// Whole processes are timed from outside (wait4). CPU per frame in a state is
// the difference of two runs that differ only in how long they stay in it,
// divided by the extra frames, so start-up and exit cancel out. Window runs
// go to X servers of our own (Xvfb), one per window size, sized so that the
// game's window (90% of the display's height) comes out at 518 x 922,
// 1080 x 1920 and 1944 x 3456; the size is read back from the X server.
//
// No game run uses a server this program did not start: offline runs get
// settings addresses where nothing can answer, the served session a
// pellavine-config-server started here on a port the kernel picked, with the
// sample settings but for the panel's picture, served here too (the samples
// name make play's server for it). A figure
// that cannot be measured (a run that fails, a size the window does not take,
// a session that does not reach every step, a difference that is not
// positive) is not printed: a line says which and why, and the exit status is 1.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "picture.h"
#include "platform/json/json.h"
#include "processes.h"
#include "window_probe.h"

namespace {

namespace fs = std::filesystem;
using bench::Command;
using bench::Usage;

// ---------------------------------------------------------------- table

struct Row {
    std::string figure, floor, game, ratio, goal, met;
};

struct Table {
    std::string title;
    std::vector<Row> rows;
};

std::vector<std::string> failures;

std::string Fmt(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

void Print(const Table& t) {
    if (t.rows.empty()) return;
    size_t w[6] = {6, 5, 9, 5, 4, 3};
    const Row head{"figure", "floor", "Pellavine", "ratio", "goal", "met"};
    auto cells = [](const Row& r) {
        return std::vector<const std::string*>{&r.figure, &r.floor, &r.game, &r.ratio, &r.goal, &r.met};
    };
    for (const Row* r : {&head}) {
        auto c = cells(*r);
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i]->size());
    }
    for (const Row& r : t.rows) {
        auto c = cells(r);
        for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], c[i]->size());
    }
    auto line = [&](const Row& r) {
        auto c = cells(r);
        std::printf("|");
        for (int i = 0; i < 6; ++i) std::printf(" %-*s |", static_cast<int>(w[i]), c[i]->c_str());
        std::printf("\n");
    };
    std::printf("\n%s\n\n", t.title.c_str());
    line(head);
    std::printf("|");
    for (size_t i : w) std::printf("%s|", std::string(i + 2, '-').c_str());
    std::printf("\n");
    for (const Row& r : t.rows) line(r);
    std::fflush(stdout);
}

/// Adds `r` to `t` and says so on stderr at once, while the run goes on.
void Add(Table& t, Row r) {
    std::fprintf(stderr, "  %s: %s (floor %s, goal %s: %s)\n", r.figure.c_str(), r.game.c_str(), r.floor.c_str(),
                 r.goal.c_str(), r.met.c_str());
    t.rows.push_back(std::move(r));
}

/// Records that `figure` could not be measured, and why.
void Fail(const std::string& figure, const std::string& why) {
    failures.push_back(figure + ": " + why);
    std::fprintf(stderr, "  NOT MEASURED: %s: %s\n", figure.c_str(), why.c_str());
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// "1.02 0.98 1.10": each round's figure, for judging the spread.
std::string List(const std::vector<double>& v) {
    std::string out;
    for (double x : v) out += (out.empty() ? "" : " ") + Fmt("%.3f", x);
    return out;
}

/// Positive and finite: a figure that can be printed.
bool Sound(double v) { return std::isfinite(v) && v > 0; }

// ---------------------------------------------------------------- logs and traces

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
}

/// The last non-empty line of a run's standard error, for failure lines.
std::string LastLine(const std::string& path) {
    auto lines = Lines(bench::ReadFile(path));
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines.empty() ? "" : lines.back();
}

/// Whether the game's log (FRAME LEVEL TEXT lines) has a line whose text starts with `text`.
bool Logged(const std::string& log, const std::string& text) {
    for (const std::string& l : Lines(log)) {
        const size_t a = l.find(' ');
        if (a == std::string::npos || a + 3 > l.size()) continue;
        if (l.compare(a + 3, text.size(), text) == 0) return true;
    }
    return false;
}

/// A game still playing: the wheel turned (the built-in player is at work) and no landing ended the game.
std::string CheckPlaying(const std::string& log) {
    if (!Logged(log, "Rotating")) return "the wheel never turned: the run did not reach a game";
    if (Logged(log, "over ")) return "the game ended during the run";
    return "";
}

std::string CheckGameOver(const std::string& log) {
    return Logged(log, "over ") ? "" : "the game was not over during the run";
}

struct TraceFrame {
    long frame = 0;
    double wallDt = NAN;
    std::string scene;
    std::vector<std::string> events, ui;
};

/// The frames of a trace file; `*error` when a line does not parse or lacks a key this benchmark reads
/// (`wall_dt` only when `needWallClock`).
std::vector<TraceFrame> ReadTrace(const std::string& path, bool needWallClock, std::string* error) {
    std::vector<TraceFrame> out;
    for (const std::string& line : Lines(bench::ReadFile(path))) {
        if (line.empty()) continue;
        std::string e;
        auto v = pv::ParseJson(line, &e);
        if (!v || !v->IsObject()) {
            *error = "trace line " + std::to_string(out.size() + 1) + " does not parse: " + e;
            return {};
        }
        TraceFrame f;
        const pv::JsonValue* frame = v->find("frame");
        const pv::JsonValue* wall = v->find("wall_dt");
        const pv::JsonValue* scene = v->find("scene");
        if (!frame || !scene) {
            *error = "trace line " + std::to_string(out.size() + 1) + " has no frame or scene";
            return {};
        }
        if (needWallClock && (!wall || !wall->IsNumber())) {
            *error = "the trace has no wall_dt key (a build from before frames' wall-clock intervals were traced)";
            return {};
        }
        f.frame = std::atol(frame->NumberText().c_str());
        if (wall) f.wallDt = std::strtod(wall->NumberText().c_str(), nullptr);
        f.scene = scene->AsString();
        if (const pv::JsonValue* ev = v->find("events"))
            for (size_t i = 0; i < ev->size(); ++i) f.events.push_back(ev->at(i).AsString());
        if (const pv::JsonValue* ui = v->find("ui"))
            for (size_t i = 0; i < ui->size(); ++i) f.ui.push_back(ui->at(i).AsString());
        out.push_back(std::move(f));
    }
    if (out.empty()) *error = "the trace is empty";
    return out;
}

// ---------------------------------------------------------------- the benchmark

/// The floor program's one line: "floor: ..., cpu_per_frame_ms X, peak_mib Y, max_interval_ms Z, ...".
double FloorValue(const std::string& out, const std::string& key) {
    const size_t at = out.find(key + " ");
    return at == std::string::npos ? NAN : std::strtod(out.c_str() + at + key.size() + 1, nullptr);
}

struct WindowSize {
    int w, h;                ///< the window the row is about
    int displayW, displayH;  ///< the X screen on which the game's window takes that size
    std::string Name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

/// The X screen on which a 9:16 window of 90% of the display's height is `w` x `h`.
WindowSize ForWindow(int w, int h) {
    const int dh = static_cast<int>(std::ceil((h - 0.5) / 0.9));
    const int dw = std::max(1280, static_cast<int>(std::ceil(w / 0.9)) + 1);
    return {w, h, dw, dh};
}

class Bench {
public:
    std::string game, server, floor, samples;
    int rounds = 0;  ///< 0: the defaults above
    bool quick = false, goalsOnly = false;
    std::string only;  ///< comma-separated groups; empty: all
    Table goals{"Goals: the game beside the floor program, one run", {}};
    Table others{"Other figures", {}};

    int Main() {
        char tmpl[] = "/tmp/pv-bench-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "bench_side_by_side: no temporary folder\n");
            return 1;
        }
        tmp_ = tmpl;
        windowRounds_ = rounds ? rounds : 5;
        if (rounds == 0) rounds = 3;
        const std::vector<WindowSize> sizes = {ForWindow(518, 922), ForWindow(1080, 1920), ForWindow(1944, 3456)};
        if (Wanted("window") || Wanted("session")) StartDisplays(Wanted("window") ? sizes : std::vector{sizes[0]});
        if (Wanted("window")) WindowFigures(sizes);
        if (Wanted("session")) HitchFigure(sizes[0]);
        if (Wanted("startup")) StartupFigure();
        if (Wanted("headless")) HeadlessFigures();
        if (Wanted("longplay") && !goalsOnly) LongPlayMemory();
        displays_.clear();
        Print(goals);
        Print(others);
        fs::remove_all(tmp_);
        if (!failures.empty()) {
            std::printf("\nNot measured (the run fails):\n");
            for (const auto& f : failures) std::printf("  %s\n", f.c_str());
            return 1;
        }
        return 0;
    }

private:
    bool Wanted(const std::string& group) const {
        return only.empty() || ("," + only + ",").find("," + group + ",") != std::string::npos;
    }

    fs::path tmp_;
    int runNo_ = 0;
    int windowRounds_ = 5;
    std::map<std::string, std::unique_ptr<bench::XDisplay>> displays_;  ///< by window size name
    std::map<std::string, std::string> displayError_;

    std::string Fresh(const std::string& stem, const std::string& ext) {
        return (tmp_ / (stem + std::to_string(runNo_++) + ext)).string();
    }
    std::string Script(const std::string& name, const std::string& text) {
        std::ofstream(tmp_ / name) << text;
        return (tmp_ / name).string();
    }

    /// A game run: one seed, a new store, the given settings addresses (nothing answers by default);
    /// in a window on `display`, else headless.
    Command GameCommand(std::vector<std::string> extra, const std::string& display, std::string configUrl = "",
                        std::string commonUrl = "") {
        Command c;
        c.argv = {game,
                  "--seed",
                  "1",
                  "--prefs",
                  Fresh("p", ".sqlite"),
                  "--config-url",
                  configUrl.empty() ? bench::UnansweredUrl() : configUrl,
                  "--common-url",
                  commonUrl.empty() ? bench::UnansweredUrl() : commonUrl};
        if (display.empty()) c.argv.push_back("--headless");
        c.argv.insert(c.argv.end(), extra.begin(), extra.end());
        if (!display.empty()) c.env = {"DISPLAY=" + display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        c.err = Fresh("err", ".txt");
        return c;
    }

    Command FloorCommand(long frames, const std::string& display, const WindowSize* size, int fps) {
        Command c;
        c.argv = {floor, std::to_string(frames), display.empty() ? "--surface" : "--window", "--fps",
                  std::to_string(fps)};
        if (size) c.argv.insert(c.argv.end(), {"--size", size->Name()});
        if (!display.empty()) c.env = {"DISPLAY=" + display, "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        c.out = Fresh("floor", ".txt");
        c.err = Fresh("err", ".txt");
        return c;
    }

    static std::string Why(const Usage& u, const Command& c) {
        std::string last = LastLine(c.err);
        return c.argv[0] + " " + u.Describe() + (last.empty() ? "" : " (" + last + ")");
    }

    // ------------------------------------------------------------ displays

    /// One X server per window size, and a check that the game's window takes that size there.
    void StartDisplays(const std::vector<WindowSize>& sizes) {
        for (const WindowSize& s : sizes) {
            std::string error;
            auto d = bench::XDisplay::Start(s.displayW, s.displayH, &error);
            if (!d) {
                displayError_[s.Name()] = error;
                continue;
            }
            // A short offline run; the X server says how big its window is.
            Command probe = GameCommand({"--frames", "240"}, d->name());
            probe.timeoutSeconds = 60;
            auto running = bench::Background::Start(probe, &error);
            int w = 0, h = 0;
            bool found = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (running && !found && running->Running() && std::chrono::steady_clock::now() < until)
                found = bench::FindWindowSize(d->name(), "Pellavine", 0.2, &w, &h);
            if (found) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past any early resize
                bench::FindWindowSize(d->name(), "Pellavine", 5, &w, &h);
            }
            running.reset();
            if (!found) {
                const std::string last = LastLine(probe.err);
                displayError_[s.Name()] = "the game showed no window on a " + std::to_string(s.displayW) + "x" +
                                          std::to_string(s.displayH) + " display" +
                                          (last.empty() ? "" : " (" + last + ")");
                continue;
            }
            if (w != s.w || h != s.h) {
                displayError_[s.Name()] = "on a " + std::to_string(s.displayW) + "x" + std::to_string(s.displayH) +
                                          " display the game's window is " + std::to_string(w) + "x" +
                                          std::to_string(h) + ", not " + s.Name();
                continue;
            }
            displays_[s.Name()] = std::move(d);
        }
    }

    const bench::XDisplay* DisplayFor(const WindowSize& s, const std::string& figure) {
        auto it = displays_.find(s.Name());
        if (it != displays_.end()) return it->second.get();
        Fail(figure, displayError_[s.Name()]);
        return nullptr;
    }

    // ------------------------------------------------------------ window CPU per frame

    struct State {
        std::string name;
        std::vector<std::string> args;
        int n1, n2;
        std::function<std::string(const std::string&)> check;  ///< on the run's log: "" or what is wrong
    };
    struct Series {
        std::vector<double> cpu;  ///< ms per frame, one per round
        std::vector<double> peakMiB;
        std::string failure;
    };

    /// CPU per frame of `s` by the difference of two runs, and the longer run's peak memory.
    void MeasureGame(const State& s, const std::string& display, Series& out) {
        if (!out.failure.empty()) return;
        Usage u[2];
        for (int i = 0; i < 2; ++i) {
            const std::string log = Fresh("log", ".txt");
            std::vector<std::string> args = {"--frames", std::to_string(i ? s.n2 : s.n1), "--log", log};
            args.insert(args.end(), s.args.begin(), s.args.end());
            Command c = GameCommand(args, display);
            c.timeoutSeconds = 60 + s.n2 / 20.0;
            u[i] = bench::Run(c);
            if (!u[i].ok()) {
                out.failure = Why(u[i], c);
                return;
            }
            if (std::string bad = s.check ? s.check(bench::ReadFile(log)) : ""; !bad.empty()) {
                out.failure = bad;
                return;
            }
        }
        const double perFrame = (u[1].cpu - u[0].cpu) * 1e3 / (s.n2 - s.n1);
        if (!Sound(perFrame)) {
            out.failure = "the longer run took no more CPU than the shorter (" + Fmt("%.3f", u[1].cpu) + " s against " +
                          Fmt("%.3f", u[0].cpu) + " s)";
            return;
        }
        out.cpu.push_back(perFrame);
        out.peakMiB.push_back(u[1].maxRssKb / 1024.0);
    }

    void MeasureFloor(const WindowSize& size, const std::string& display, int n1, int n2, Series& out) {
        if (!out.failure.empty()) return;
        Usage u[2];
        for (int i = 0; i < 2; ++i) {
            Command c = FloorCommand(i ? n2 : n1, display, &size, 60);
            c.timeoutSeconds = 60 + n2 / 20.0;
            u[i] = bench::Run(c);
            if (!u[i].ok()) {
                out.failure = Why(u[i], c);
                return;
            }
        }
        const double perFrame = (u[1].cpu - u[0].cpu) * 1e3 / (n2 - n1);
        if (!Sound(perFrame)) {
            out.failure = "the floor's longer run took no more CPU than its shorter";
            return;
        }
        out.cpu.push_back(perFrame);
        out.peakMiB.push_back(u[1].maxRssKb / 1024.0);
    }

    void WindowFigures(const std::vector<WindowSize>& sizes) {
        const int extra = quick ? 180 : 360;
        const std::string play = Script("play.txt", "20 tap PlayGame\n");
        const std::string paused = Script("paused.txt", "20 tap PlayGame\n60 pause\n");
        const State playing{"Play", {"--autoplay", "--input", play}, 90, 90 + extra, CheckPlaying};
        std::vector<State> otherStates;
        if (!goalsOnly)
            otherStates = {{"Menu", {}, 60, 60 + extra, nullptr},
                           {"game over", {"--input", play}, 420, 420 + extra, CheckGameOver},
                           {"paused (black cover)", {"--input", paused}, 90, 90 + extra, nullptr}};

        // Every round runs the floor and the game at every size, alternating which goes first.
        std::map<std::string, Series> floorAt, playAt, otherAt;
        std::fprintf(stderr, "window runs: %d rounds, %d sizes\n", windowRounds_, static_cast<int>(sizes.size()));
        for (int r = 0; r < windowRounds_; ++r) {
            for (const WindowSize& s : sizes) {
                auto it = displays_.find(s.Name());
                if (it == displays_.end()) continue;
                const std::string& d = it->second->name();
                auto floorRuns = [&] { MeasureFloor(s, d, playing.n1, playing.n2, floorAt[s.Name()]); };
                if (r % 2 == 0) floorRuns();
                MeasureGame(playing, d, playAt[s.Name()]);
                if (&s == &sizes[0])
                    for (const State& o : otherStates) MeasureGame(o, d, otherAt[o.name]);
                if (r % 2 == 1) floorRuns();
            }
        }

        auto cpuRow = [&](Table& t, const std::string& figure, const Series& f, const Series& g) {
            if (!f.failure.empty()) return Fail(figure, "floor: " + f.failure);
            if (!g.failure.empty()) return Fail(figure, g.failure);
            const double fm = Median(f.cpu), gm = Median(g.cpu);
            std::fprintf(stderr, "  rounds of %s: game %s, floor %s\n", figure.c_str(), List(g.cpu).c_str(),
                         List(f.cpu).c_str());
            Add(t, {figure, Fmt("%.3f", fm), Fmt("%.3f", gm), Fmt("%.1fx", gm / fm), "<= 2x floor",
                    gm <= 2 * fm ? "yes" : "no"});
        };
        for (const WindowSize& s : sizes) {
            const std::string figure = "window CPU per frame in Play, " + s.Name() + " (ms)";
            if (!DisplayFor(s, figure)) continue;
            cpuRow(goals, figure, floorAt[s.Name()], playAt[s.Name()]);
        }

        // What the bigger window adds, beside what it adds to the floor.
        const WindowSize &small = sizes.front(), &big = sizes.back();
        const std::string span = small.Name() + " -> " + big.Name();
        auto growthRow = [&](const std::string& figure, double f0, double f1, double g0, double g1) {
            const double fg = f1 - f0, gg = g1 - g0;
            if (!Sound(fg)) {
                return Fail(figure, "the floor does not grow (" + Fmt("%+.3f", fg) + "): no growth to compare with");
            }
            Add(goals, {figure, Fmt("%+.2f", fg) + " (" + Fmt("%.2f", f0) + " -> " + Fmt("%.2f", f1) + ")",
                        Fmt("%+.2f", gg) + " (" + Fmt("%.2f", g0) + " -> " + Fmt("%.2f", g1) + ")",
                        Fmt("%.1fx", gg / fg), "<= 1.5x floor's", gg <= 1.5 * fg ? "yes" : "no"});
        };
        const std::string cpuFigure = "window CPU per frame in Play, growth " + span + " (ms)";
        const std::string memFigure = "peak memory, window Play, growth " + span + " (MiB)";
        const Series &fs0 = floorAt[small.Name()], &fs1 = floorAt[big.Name()], &gs0 = playAt[small.Name()],
                     &gs1 = playAt[big.Name()];
        const bool haveAll = displays_.count(small.Name()) && displays_.count(big.Name()) && fs0.failure.empty() &&
                             fs1.failure.empty() && gs0.failure.empty() && gs1.failure.empty();
        if (!haveAll) {
            for (const auto& f : {cpuFigure, memFigure})
                Fail(f, "needs the Play and floor figures at " + small.Name() + " and " + big.Name());
        } else {
            growthRow(cpuFigure, Median(fs0.cpu), Median(fs1.cpu), Median(gs0.cpu), Median(gs1.cpu));
            growthRow(memFigure, Median(fs0.peakMiB), Median(fs1.peakMiB), Median(gs0.peakMiB), Median(gs1.peakMiB));
        }

        if (goalsOnly) return;
        for (const State& o : otherStates) {
            const std::string figure = "window CPU per frame in " + o.name + ", " + small.Name() + " (ms)";
            if (!DisplayFor(small, figure)) continue;
            cpuRow(others, figure, floorAt[small.Name()], otherAt[o.name]);
        }
        const std::string memory = "peak memory, window Play, " + small.Name() + " (MiB)";
        if (DisplayFor(small, memory) && fs0.failure.empty() && gs0.failure.empty()) {
            const double f = Median(fs0.peakMiB), g = Median(gs0.peakMiB);
            Add(others, {memory, Fmt("%.1f", f), Fmt("%.1f", g), Fmt("%.1fx", g / f), "<= 30", g <= 30 ? "yes" : "no"});
        } else if (displays_.count(small.Name())) {
            Fail(memory, "the Play runs above were not measured");
        }
    }

    // ------------------------------------------------------------ hitches

    /// The slowest frame interval of a window session against the sample settings served here:
    /// start-up, the promotion panel closed, a game and its game over with the interstitial, Share,
    /// and from the ad test panel a rewarded video and its toast.
    void HitchFigure(const WindowSize& size) {
        const std::string figure = "slowest frame interval, window session, samples served, " + size.Name() + " (ms)";
        const bench::XDisplay* d = DisplayFor(size, figure);
        if (!d) return;
        std::string error;
        // The panel's picture, 1024 x 500 as a store's feature picture, served here.
        auto picture = bench::PictureServer::Start(bench::MakePng(1024, 500), &error);
        if (!picture) return Fail(figure, error);
        auto served = bench::SampleServer::Start(server, samples, tmp_.string(), picture->url(), &error);
        if (!served) return Fail(figure, error);

        // Frames are the latest a step may come in a window (at most 60 frames a second); each comes
        // a second or more after the one before, so a slower machine still meets them.
        const std::string script = Script("session.txt",
                                          "60 tap CloseMenuad\n"           // the panel opens in the first frames
                                          "120 tap PlayGame\n"             // the built-in player scores 1, then loses
                                          "1100 tap Ad/Close\n"            // the interstitial 1.5 s after game over
                                          "1160 tap Dialog/No\n"           // the rate prompt after it
                                          "1220 tap ShareScreenShot\n"     // the picture saved
                                          "1280 tap Menu\n"                //
                                          "1340 tap OpenAdTest\n"          // developer options on
                                          "1400 tap AdTest/rewardCoins\n"  // 5 s of video, then the toast
        );
        const int frames = 1850;
        struct Step {
            const char* what;
            std::function<bool(const TraceFrame&)> seen;
        };
        auto event = [](const std::string& text) {
            return [text](const TraceFrame& f) {
                return std::any_of(f.events.begin(), f.events.end(),
                                   [&](const std::string& e) { return e.find(text) != std::string::npos; });
            };
        };
        const std::vector<Step> steps = {
            {"the promotion panel",
             [](const TraceFrame& f) { return std::count(f.ui.begin(), f.ui.end(), "GamePromotion_obj") > 0; }},
            {"Menu", event("scene Menu")},
            {"Play", event("scene Play")},
            {"a point scored", event("sound scoreGetSound")},
            {"game over", event("log I over ")},
            {"the interstitial", event("interstitial shown")},
            {"Share", event("share ")},
            {"the ad test panel", event("scene AdTest")},
            {"the rewarded video", event("rewarded finished")},
            {"the reward's toast", event("toast Coins_reward")},
        };

        std::vector<double> gameMax, floorMax;
        std::fprintf(stderr, "window sessions: %d rounds\n", rounds);
        for (int r = 0; r < rounds; ++r) {
            Command f = FloorCommand(frames, d->name(), &size, 60);
            f.timeoutSeconds = 120;
            const Usage fu = bench::Run(f);
            const double fmax = FloorValue(bench::ReadFile(f.out), "max_interval_ms");
            if (!fu.ok() || !Sound(fmax)) return Fail(figure, "floor: " + Why(fu, f));
            floorMax.push_back(fmax);

            const std::string trace = Fresh("trace", ".jsonl"), share = Fresh("share", "");
            fs::create_directories(share);
            Command c = GameCommand(
                {"--frames", std::to_string(frames), "--autoplay-score", "1", "--device",
                 samples + "/developer-device.json", "--input", script, "--trace", trace, "--share-dir", share},
                d->name(), served->DocumentUrl("demo-game"), served->DocumentUrl("demo-common"));
            c.timeoutSeconds = 180;
            const Usage u = bench::Run(c);
            if (!u.ok()) return Fail(figure, Why(u, c));
            std::string err;
            const std::vector<TraceFrame> t = ReadTrace(trace, true, &err);
            if (!err.empty()) return Fail(figure, err);
            for (const Step& s : steps)
                if (std::none_of(t.begin(), t.end(), s.seen))
                    return Fail(figure, std::string("the session did not reach ") + s.what);
            if (!served->Running()) return Fail(figure, "the configuration server stopped during the session");
            if (picture->served() < r + 1) return Fail(figure, "the session did not download the panel's picture");
            // Frame 1's interval runs from the app's start (nothing was shown before it): start-up, not a hitch.
            std::vector<const TraceFrame*> slowest;
            for (const TraceFrame& tf : t)
                if (tf.frame >= 2) slowest.push_back(&tf);
            std::sort(slowest.begin(), slowest.end(),
                      [](const TraceFrame* a, const TraceFrame* b) { return a->wallDt > b->wallDt; });
            if (slowest.empty()) return Fail(figure, "the session has no frame after the first");
            gameMax.push_back(slowest[0]->wallDt * 1e3);
            std::fprintf(stderr, "  session %d: slowest %.1f ms (floor %.1f ms); the slowest frames:\n", r + 1,
                         gameMax.back(), fmax);
            for (size_t i = 0; i < 3 && i < slowest.size(); ++i) {
                const TraceFrame& tf = *slowest[i];
                std::string what;
                std::string last;
                for (const std::string& e : tf.events) {
                    // Every turning frame's line and the game-over countdown's numbers say nothing here.
                    const bool number = e.starts_with("log I ") && e.find_first_not_of("0123456789.-", 6) == e.npos;
                    if (e == "log I Rotating" || number || e == last || what.size() >= 100) continue;
                    what += (what.empty() ? "" : "; ") + e;
                    last = e;
                }
                std::fprintf(stderr, "    %6.1f ms  frame %4ld  %s%s\n", tf.wallDt * 1e3, tf.frame, tf.scene.c_str(),
                             what.empty() ? "" : (": " + what.substr(0, 100)).c_str());
            }
        }
        const double g = Median(gameMax), fl = Median(floorMax);
        Add(goals, {figure, Fmt("%.1f", fl), Fmt("%.1f", g), Fmt("%.1fx", g / fl), "<= 25", g <= 25 ? "yes" : "no"});
    }

    // ------------------------------------------------------------ start-up

    void StartupFigure() {
        const std::string figure = "process start to first Menu frame, headless, offline, exit included (ms)";
        // Which frame is the Menu's first, read from a trace rather than assumed.
        const std::string trace = Fresh("trace", ".jsonl");
        Command probe = GameCommand({"--frames", "30", "--trace", trace}, "");
        const Usage pu = bench::Run(probe);
        if (!pu.ok()) return Fail(figure, Why(pu, probe));
        std::string err;
        long first = 0;
        for (const TraceFrame& f : ReadTrace(trace, false, &err))
            if (f.scene == "Menu") {
                first = f.frame;
                break;
            }
        if (!err.empty()) return Fail(figure, err);
        if (first == 0) return Fail(figure, "no Menu frame in the first 30 frames");

        std::vector<double> fl, gm;
        const int n = quick ? 10 : 10 * rounds;
        for (int r = 0; r < n; ++r) {
            Command f = FloorCommand(1, "", nullptr, 0);
            const Usage fu = bench::Run(f);
            if (!fu.ok()) return Fail(figure, "floor: " + Why(fu, f));
            fl.push_back(fu.wall * 1e3);
            Command g = GameCommand({"--frames", std::to_string(first)}, "");
            const Usage u = bench::Run(g);
            if (!u.ok()) return Fail(figure, Why(u, g));
            gm.push_back(u.wall * 1e3);
        }
        const double f = Median(fl), g = Median(gm);
        Add(goals, {figure + ", frame " + std::to_string(first), Fmt("%.1f", f), Fmt("%.1f", g), Fmt("%.1fx", g / f),
                    "<= 2x floor", g <= 2 * f ? "yes" : "no"});
        if (!goalsOnly)
            Add(others, {"process start to first Menu frame, headless, offline (ms)", Fmt("%.1f", f), Fmt("%.1f", g),
                         Fmt("%.1fx", g / f), "<= 50", g <= 50 ? "yes" : "no"});
    }

    // ------------------------------------------------------------ headless

    /// Frames per second of a headless game by the difference of two runs' wall times.
    double GameFps(std::vector<std::string> args, long n1, long n2, const std::string& figure,
                   const std::function<std::string(const std::string&)>& check) {
        std::vector<double> v;
        for (int r = 0; r < rounds; ++r) {
            Usage u[2];
            for (int i = 0; i < 2; ++i) {
                const std::string log = Fresh("log", ".txt");
                std::vector<std::string> a = {"--frames", std::to_string(i ? n2 : n1), "--log", log};
                a.insert(a.end(), args.begin(), args.end());
                Command c = GameCommand(a, "");
                c.timeoutSeconds = 120 + n2 / 100.0;
                u[i] = bench::Run(c);
                if (!u[i].ok()) return Fail(figure, Why(u[i], c)), NAN;
                if (std::string bad = check ? check(bench::ReadFile(log)) : ""; !bad.empty())
                    return Fail(figure, bad), NAN;
            }
            const double fps = (n2 - n1) / (u[1].wall - u[0].wall);
            if (!Sound(fps)) return Fail(figure, "the longer run took no longer than the shorter"), NAN;
            v.push_back(fps);
        }
        return Median(v);
    }

    void HeadlessFigures() {
        const long drawn = quick ? 5000 : 20000;
        const std::string play = Script("hplay.txt", "20 tap PlayGame\n");
        double floorFps = NAN;
        {
            std::vector<double> v;
            for (int r = 0; r < rounds && std::isnan(floorFps); ++r) {
                Command a = FloorCommand(200, "", nullptr, 0), b = FloorCommand(200 + drawn, "", nullptr, 0);
                const Usage ua = bench::Run(a), ub = bench::Run(b);
                if (!ua.ok() || !ub.ok()) {
                    Fail("headless floor fps", Why(ua.ok() ? ub : ua, ua.ok() ? b : a));
                    break;
                }
                const double fps = drawn / (ub.wall - ua.wall);
                if (Sound(fps)) v.push_back(fps);
            }
            if (!v.empty()) floorFps = Median(v);
        }
        auto row = [&](Table& t, const std::string& figure, double g, double goal) {
            if (!Sound(g)) return;
            const bool haveFloor = Sound(floorFps);
            Add(t, {figure, haveFloor ? Fmt("%.0f", floorFps) : "-", Fmt("%.0f", g),
                    haveFloor ? Fmt("%.2fx", g / floorFps) : "-", ">= " + Fmt("%.0f", goal), g >= goal ? "yes" : "no"});
        };
        const std::string drawnFigure = "headless Play drawn, 576x1024 (fps)";
        row(goals, drawnFigure, GameFps({"--autoplay", "--input", play}, 200, 200 + drawn, drawnFigure, CheckPlaying),
            1500);
        if (goalsOnly) return;
        const std::string sceneFigure = "headless --scene Play drawn (fps)";
        row(others, sceneFigure,
            GameFps({"--autoplay", "--scene", "Play"}, 200, 200 + drawn, sceneFigure, CheckPlaying), 1500);
        const long logic = quick ? 50000 : 200000;
        const std::string logicFigure = "headless Play logic only (fps)";
        const double logicFps =
            GameFps({"--autoplay", "--input", play, "--no-draw"}, 200, 200 + logic, logicFigure, CheckPlaying);
        if (Sound(logicFps))
            Add(others, {logicFigure, "-", Fmt("%.0f", logicFps), "-", ">= 100000", logicFps >= 100000 ? "yes" : "no"});
    }

    // ------------------------------------------------------------ long play

    void LongPlayMemory() {
        const long shortRun = 3000, longRun = quick ? 30000 : 216000;  // 216,000 frames: an hour at 60 fps
        const std::string figure = "peak memory headless drawn, " + std::to_string(shortRun) + " -> " +
                                   std::to_string(longRun) + " frames (MiB)";
        const std::string play = Script("lplay.txt", "20 tap PlayGame\n");
        Usage u[2];
        for (int i = 0; i < 2; ++i) {
            const std::string log = Fresh("log", ".txt");
            Command c = GameCommand(
                {"--autoplay", "--input", play, "--frames", std::to_string(i ? longRun : shortRun), "--log", log}, "");
            c.timeoutSeconds = 120 + longRun / 100.0;
            u[i] = bench::Run(c);
            if (!u[i].ok()) return Fail(figure, Why(u[i], c));
            if (std::string bad = CheckPlaying(bench::ReadFile(log)); !bad.empty()) return Fail(figure, bad);
        }
        Add(others, {figure, "-", Fmt("%.1f", u[0].maxRssKb / 1024.0) + " -> " + Fmt("%.1f", u[1].maxRssKb / 1024.0),
                     "-", "flat (+1 MiB)", u[1].maxRssKb <= u[0].maxRssKb + 1024 ? "yes" : "no"});
    }
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr,
                 "bench_side_by_side: %s\nusage: bench_side_by_side --game PELLAVINE --server CONFIG_SERVER --floor "
                 "BENCH_FLOOR --samples CONFIG_DIR [--rounds N] [--quick] [--goals-only] [--only GROUP,...]\n",
                 why);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    bench::StopAllOnSignal();
    Bench b;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage((a + " wants a value").c_str());
            return argv[++i];
        };
        if (a == "--game") b.game = fs::absolute(value()).string();
        else if (a == "--server") b.server = fs::absolute(value()).string();
        else if (a == "--floor") b.floor = fs::absolute(value()).string();
        else if (a == "--samples") b.samples = fs::absolute(value()).string();
        else if (a == "--rounds") b.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--quick") b.quick = true;
        else if (a == "--goals-only") b.goalsOnly = true;
        else if (a == "--only") b.only = value();
        else Usage(("unknown argument " + a).c_str());
    }
    for (const std::string* p : {&b.game, &b.server, &b.floor})
        if (p->empty() || access(p->c_str(), X_OK) != 0) Usage(("not a program: " + *p).c_str());
    if (b.samples.empty() || !fs::exists(fs::path(b.samples) / "game.json")) Usage("--samples wants config/");
    return b.Main();
}
