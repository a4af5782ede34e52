// pellavine: the game, and its own test and QA harness. `--help` lists the flags.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/device_profile.h"
#include "app/file_checks.h"
#include "app/heap.h"
#include "app/input_script.h"
#include "app/session_plan.h"
#include "app/share_folder.h"
#include "gameplay/autoplay.h"
#include "gameplay/session_player.h"
#include "platform/device/device.h"
#include "platform/image/image.h"
#include "platform/net/net.h"
#include "platform/screen/screen.h"
#include "remote_config/endpoints.h"
#include "screens/setup_resolution.h"

namespace {

// This is a printf format: its single %s receives the scene names in PrintUsage. A literal percent
// sign added to the text has to be doubled.
constexpr const char* kUsage = R"(usage: pellavine [options]

Runs Pellavine on a simulated phone, in a window or headless.

  --headless               no window and no sound device (frames are still drawn)
  --frames N               stop after N frames (N from 1)
  --fixed-dt S             every frame lasts S seconds (default 1/60 headless; real time in a window)
  --seed N                 seed of every random draw (default: 1 headless, drawn at launch in a
                           window; written in the log and the trace either way)
  --scene NAME             start in scene NAME instead of the start-up scene (scenes: %s)
  --input FILE             input script (docs/input-script.md)
  --autoplay               a built-in player that turns the wheel to the right quadrant; without
                           --input it also closes the promotion panel and presses Play
  --autoplay-score N       autoplay until the score is N, then stop giving input
  --session-plan FILE      a built-in player goes through a whole session as the plan says
                           (JSON: player kind, session length; docs/session-plan.md)
  --log FILE               debug log, one line per entry: FRAME LEVEL TEXT
  --trace FILE             JSON Lines, one object per frame (docs/trace.md)
  --trace-events-only      trace only the frames in which something happened
  --prefs FILE             the player's store (default in a window $XDG_DATA_HOME/pellavine/prefs.sqlite;
                           headless, a store in memory)
  --screenshot FRAME:FILE  save the drawn screen of frame FRAME as a PNG (repeatable)
  --share-dir DIR          where a share saves its picture and message
                           (default $XDG_PICTURES_DIR/Pellavine, else ~/Pictures/Pellavine)
  --device FILE            device profile (JSON: screen, identities, installed apps, ad networks;
                           docs/device-profile.md)
  --platform phone|desktop platform kind (default phone)
  --inspector              show the ads inspector from the start (F2 toggles it in a window)
  --no-draw                headless without drawing (logic only), but for the --screenshot frames
  --config-url URL         the game settings document (default below)
  --common-url URL         the common settings document (default below)
  --web-timeout S          limit on connecting and on each whole download, seconds (default 10)
  --help                   this text

Output files (--log, --trace, --screenshot) must be new names or regular files,
and never the player store, its journal files, the input script, the session plan or
the device profile.
)";

// Never returns, so callers go on to use the value they just checked without a branch of their
// own. Status 2 tells a bad command line from a finished run.
[[noreturn]] void Usage(const std::string& msg) {
    std::fprintf(stderr, "pellavine: %s\nTry 'pellavine --help'.\n", pv::Printable(msg).c_str());
    std::exit(2);
}

void PrintUsage() {
    std::string scenes;
    for (const auto& n : pv::App::SceneNames()) scenes += (scenes.empty() ? "" : ", ") + n;
    std::printf(kUsage, scenes.c_str());
}

template <class T>
T Number(const std::string& flag, const std::string& v) {
    // The whole value has to be the number: "12x" leaves an x behind and is refused, as are an
    // empty string and a value that does not fit T. For an unsigned T a minus sign is refused too.
    T out{};
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size()) Usage(flag + " takes a number, got '" + v + "'");
    return out;
}

/// A seed from the system, for runs that do not ask for one.
uint64_t SystemSeed() {
    // Two 32-bit draws fill the upper and lower halves of the 64 bits; the mask then clears the
    // top 11.
    std::random_device rd;
    // Kept below 2^53 so that tools reading the trace as JSON numbers get it exactly.
    return ((uint64_t(rd()) << 32) | rd()) & ((uint64_t(1) << 53) - 1);
}

std::string DefaultPrefsPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty variable counts as an unset one. With neither variable set, the store lands below
    // the current directory, at ./.local/share/pellavine/prefs.sqlite.
    std::string base = (xdg && *xdg) ? xdg : "";
    if (base.empty()) {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.local/share";
    }
    return base + "/pellavine/prefs.sqlite";
}

/// Applies the device profile in `path`, or the default profile when there is none.
void LoadDevice(const std::string& path, pv::AppConfig& cfg) {
    std::string err;
    // Starts out as the default profile, so only a file that was named and failed to load leaves
    // it empty and ends the program.
    std::optional<pv::DeviceProfile> profile = pv::DeviceProfile{};
    if (!path.empty()) profile = pv::LoadDeviceProfile(path, &err);
    if (!profile) Usage(err);
    cfg.width = profile->width;
    cfg.height = profile->height;
    cfg.packageId = profile->packageId;
    cfg.deviceId = profile->deviceId;
    cfg.installedApps = profile->installedApps;
    cfg.developerOptions = profile->developerOptions;
    cfg.adProfiles = profile->ads;
}

/// The real length of each frame, for a window without --fixed-dt: seconds
/// since the last call (1/60 for the first), clamped as the platform clamps
/// its frame time, so that a stall (a dragged window, a debugger) does not
/// make the game jump.
class RealFrameTime {
public:
    static constexpr double kMaxSeconds = 1.0 / 3;
    double Next() {
        const auto now = std::chrono::steady_clock::now();
        // last_ holds no real time until the first call has set it, so started_ keeps it from
        // being read before that.
        const double dt = started_ ? std::chrono::duration<double>(now - last_).count() : 1.0 / 60;
        started_ = true;
        last_ = now;
        // The lower bound keeps the step above zero even when two calls read the same clock value.
        // At the upper end, a stall of 2 s counts as a third of a second.
        return std::clamp(dt, 1e-6, kMaxSeconds);
    }

private:
    std::chrono::steady_clock::time_point last_;
    bool started_ = false;
};

}  // namespace

// Works in stages: read the options, settle the defaults that depend on them, load and check the
// input files, then open the app and the window and run the frame loop. Mistakes in the options or
// input files end the program through Usage before the app exists.
int main(int argc, char** argv) {
    // Has to stay first: the settings are meant to be in place before any thread starts, and the
    // app starts some.
    pv::TuneHeap();
    pv::AppConfig cfg;
    // Stays 0 for a window without --fixed-dt, where the loop passes in the measured time of each
    // frame instead.
    cfg.fixedDt = 0;
    long long frames = -1;  // -1: until the window closes or the script quits
    bool fixedGiven = false, autoplay = false, seedGiven = false, shareDirGiven = false;
    int autoplayScore = -1;
    std::string inputPath, devicePath, planPath, platform = "phone";
    // A multimap, because one frame may be saved under several file names.
    std::multimap<uint64_t, std::string> shots;
    bool prefsGiven = false;

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the value, so the loop does not read it as an option afterwards. The
        // reference a still names the option itself, which is why messages built after the call
        // show the right flag.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) Usage(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            PrintUsage();
            std::printf(
                "\nSettings documents by default (a pellavine-config-server on this machine; `make play` starts one):\n"
                "  game    %s\n  common  %s\n",
                pv::DefaultGameDocumentUrl().c_str(), pv::DefaultCommonDocumentUrl().c_str());
            return 0;
        } else if (a == "--headless") cfg.headless = true;
        else if (a == "--frames") {
            std::string v = value();
            frames = Number<long long>(a, v);
            if (frames < 1) Usage("--frames takes a number of frames from 1, got '" + v + "'");
        } else if (a == "--fixed-dt") {
            std::string v = value();
            char* end = nullptr;
            double d = std::strtod(v.c_str(), &end);
            // The range test is written as a negated "inside" test so that it also refuses "nan",
            // which strtod accepts: both comparisons are false for it. *end refuses text after the
            // number.
            if (v.empty() || *end || !(d > 0 && d <= 1))
                Usage("--fixed-dt takes seconds greater than 0 and at most 1, got '" + v + "'");
            cfg.fixedDt = d;
            fixedGiven = true;
        } else if (a == "--seed") {
            cfg.seed = Number<uint64_t>(a, value());
            seedGiven = true;
        } else if (a == "--scene") cfg.startScene = value();
        else if (a == "--input") inputPath = value();
        else if (a == "--autoplay") autoplay = true;
        else if (a == "--autoplay-score") {
            autoplay = true;
            autoplayScore = Number<int>(a, value());
        } else if (a == "--session-plan") planPath = value();
        else if (a == "--log") cfg.logPath = value();
        else if (a == "--trace") cfg.tracePath = value();
        else if (a == "--trace-events-only") cfg.traceEventsOnly = true;
        else if (a == "--prefs") {
            cfg.prefsPath = value();
            prefsGiven = true;
        } else if (a == "--screenshot") {
            std::string v = value();
            // Splits at the first colon, so the file name may contain more of them: "30:a:b.png"
            // saves frame 30 as "a:b.png".
            auto colon = v.find(':');
            if (colon == std::string::npos || colon + 1 == v.size()) Usage("--screenshot takes FRAME:FILE.png");
            const uint64_t f = Number<uint64_t>(a, v.substr(0, colon));
            if (f < 1) Usage("--screenshot frames count from 1, got '" + v + "'");
            shots.emplace(f, v.substr(colon + 1));
        } else if (a == "--share-dir") {
            cfg.shareDir = value();
            shareDirGiven = true;
        } else if (a == "--device") devicePath = value();
        else if (a == "--platform") {
            platform = value();
            if (platform != "phone" && platform != "desktop") Usage("--platform is phone or desktop");
        } else if (a == "--no-draw") cfg.draw = false;
        else if (a == "--inspector") cfg.inspector = true;
        else if (a == "--config-url") cfg.configUrl = value();
        else if (a == "--common-url") cfg.commonUrl = value();
        else if (a == "--web-timeout") {
            std::string v = value();
            char* end = nullptr;
            double d = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(d > 0 && d <= 3600))
                Usage("--web-timeout takes seconds above 0 (at most 3600), got '" + v + "'");
            cfg.webTimeoutSeconds = d;
        } else Usage("unknown option '" + a + "'");
    }
    // Headless unless asked otherwise only when there is no window device.
    bool wantWindow = true;
    for (auto& a : args)
        if (a == "--headless") wantWindow = false;
    // Settled before the defaults below, because the step length, the player's store, the seed and
    // the window all depend on it.
    cfg.headless = !wantWindow;
    if (cfg.headless && !fixedGiven) cfg.fixedDt = 1.0 / 60;
    // Logic only, but for the frames a screenshot saves.
    if (!cfg.draw)
        for (const auto& [f, path] : shots) cfg.drawFrames.push_back(f);
    if (cfg.traceEventsOnly && cfg.tracePath.empty()) Usage("--trace-events-only needs --trace FILE");
    if (!cfg.draw && !cfg.headless) Usage("--no-draw needs --headless: a window shows what is drawn");
    // A picture that could never be taken is refused at the start: with --frames 100, frame 101 is
    // an error. Without --frames, frames is -1 and any frame number passes.
    for (const auto& [f, path] : shots)
        if (frames > 0 && f > uint64_t(frames))
            Usage("--screenshot " + std::to_string(f) + ":" + path + " is after the last frame (--frames " +
                  std::to_string(frames) + ")");
    cfg.phone = platform == "phone";
    if (!cfg.startScene.empty()) {
        bool known = false;
        for (const auto& n : pv::App::SceneNames()) known = known || n == cfg.startScene;
        if (!known) Usage("--scene: " + pv::App::NoSuchScene(cfg.startScene));
    }
    // The profile also supplies the width and height that the window is opened with further down.
    LoadDevice(devicePath, cfg);
    // Headless runs (tests, tools) leave the player's own store alone unless asked.
    if (!prefsGiven && !cfg.headless) cfg.prefsPath = DefaultPrefsPath();
    // A window run draws its seed, so no two launches play the same problems;
    // either way the seed goes into the log and the trace, to replay the run.
    if (!seedGiven && !cfg.headless) cfg.seed = SystemSeed();
    if (!shareDirGiven) cfg.shareDir = pv::DefaultShareDir();

    std::optional<pv::InputScript> script;
    if (!inputPath.empty()) {
        std::string err;
        // Read in full before the app is created, so a bad line stops the run before a frame is
        // played.
        script = pv::InputScript::Load(inputPath, &err);
        if (!script) Usage(err);
    }
    // The session plan's player gives all the input and turns the wheel itself.
    std::optional<pv::SessionPlan> plan;
    if (!planPath.empty()) {
        if (autoplay) Usage("--session-plan plays the wheel itself: drop --autoplay");
        if (script) Usage("--session-plan gives all the input: drop --input");
        std::string err;
        plan = pv::LoadSessionPlan(planPath, &err);
        if (!plan) Usage(err);
    }

    // Outputs never replace what the game reads or keeps, nor each other.
    {
        // Grows as the outputs are checked: each accepted one joins the list, so the next is
        // compared with it as well as with the input files. Giving --log and --trace the same name
        // therefore fails at the second check.
        std::vector<pv::Guarded> guarded;
        if (!cfg.prefsPath.empty()) guarded = pv::StoreFiles(cfg.prefsPath);
        if (!inputPath.empty()) guarded.emplace_back(inputPath, "the input script");
        if (!planPath.empty()) guarded.emplace_back(planPath, "the session plan");
        if (!devicePath.empty()) guarded.emplace_back(devicePath, "the device profile");
        auto check = [&](const std::string& path, const std::string& what) {
            std::string err;
            if (!pv::CheckOutput(path, what, guarded, &err)) Usage(err);
            guarded.emplace_back(path, "the " + what + " file");
        };
        if (!cfg.logPath.empty()) check(cfg.logPath, "--log");
        if (!cfg.tracePath.empty()) check(cfg.tracePath, "--trace");
        for (const auto& [f, path] : shots) check(path, "--screenshot");
    }

    // Declared outside the try block so that it outlives the app, which is destroyed first. The
    // clipboard callback below refers to this pointer.
    std::unique_ptr<pv::Device> device;
    if (!cfg.headless) {
        // Without a display, say so in one line before the video library adds lines
        // of its own (unless a video driver was asked for by name).
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        // A variable that is set but empty counts as missing, so DISPLAY="" alone does not get
        // past this test.
        if (!(x11 && *x11) && !(wayland && *wayland) && !(driver && *driver)) {
            std::fprintf(stderr,
                         "pellavine: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set). "
                         "Run headless with --headless.\n");
            return 2;
        }
        // Captures the pointer itself by reference, since it is still null here and is filled in
        // only once the app exists. The callback must not run before MakeWindowDevice has
        // succeeded.
        cfg.clipboard = [&device](const std::string& text) { device->SetClipboardText(text); };
    }

    try {
        // The app first: its task service loads libcurl while the window opens.
        pv::App app(cfg);
        if (!cfg.headless) {
            std::string err;
            device = pv::MakeWindowDevice(cfg.width, cfg.height, "Pellavine", &err);
            if (!device) {
                std::fprintf(stderr, "pellavine: cannot open a window: %s. Run headless with --headless.\n",
                             pv::Printable(err).c_str());
                return 2;
            }
        }
        std::optional<pv::Autoplay> player;
        if (autoplay) player.emplace(autoplayScore);
        // Without a script to lead the screens, the built-in player gets itself to play.
        if (player) player->leadScreens = !script;
        std::optional<pv::SessionPlayer> session;
        if (plan) session.emplace(*plan, cfg.seed);
        std::string scriptError;
        bool scriptFailed = false;
        // The order decides who sees what: window events come first, then the script, then the
        // built-in players, which therefore act on the state the script has left. A quit is only
        // requested here; the loop below acts on it after the frame has been completed.
        app.beforeFrame = [&](pv::App& a) {
            if (device) {
                bool quit = false;
                std::optional<bool> focus;
                device->PollEvents(a.input(), quit, focus);
                if (quit) a.RequestQuit();
                // Losing the focus pauses the app and regaining it resumes. Without a focus value
                // the pause state is left alone, so a pause made by the script stays.
                if (focus) a.SetPaused(!*focus);
            }
            // Keeps the message and lets the frame finish; the loop prints it afterwards and ends
            // with status 2.
            if (script && !script->Apply(a, &scriptError)) {
                scriptFailed = true;
                a.RequestQuit();
            }
            if (player) player->Step(a.engine(), a.input());
            // The session ends at its length: the app quits at the end of this frame.
            if (session && session->Step(a.engine(), a.phone().layer(), a.input(), a.platformTime())) a.RequestQuit();
        };
        // A named start scene skips the start-up scene: take its display set-up, as a normal start has.
        if (!cfg.startScene.empty()) pv::SetupResolution::Request(app.screen());
        RealFrameTime realTime;
        // False in headless runs even without --fixed-dt, because they were given a step of 1/60
        // above.
        const bool realDt = !cfg.headless && !fixedGiven;
        auto frameStart = std::chrono::steady_clock::now();
        // A negative count means no limit; the loop then ends through a quit request or a failure.
        for (long long n = 0; frames < 0 || n < frames; ++n) {
            // The 0 goes in whenever cfg.fixedDt already holds the step.
            app.Frame(realDt ? realTime.Next() : 0);
            uint64_t f = app.engine().frameCount();
            // The frame number is read after the frame has run, so the picture shows the frame it
            // was asked for. The range covers each file requested for that frame and is empty for
            // most frames.
            for (auto [it, end] = shots.equal_range(f); it != end; ++it) {
                std::string err;
                if (!pv::SavePng(app.Screenshot(), it->second, &err)) {
                    std::fprintf(stderr, "pellavine: cannot save the screenshot %s: %s\n",
                                 pv::Printable(it->second).c_str(), pv::Printable(err).c_str());
                    // Status 1 is kept for a picture that could not be saved; the other failures
                    // here end with 2.
                    return 1;
                }
            }
            // Comes after the screenshots, so a picture due in the frame where the script failed
            // is still written.
            if (scriptFailed) {
                std::fprintf(stderr, "pellavine: %s\n", pv::Printable(scriptError).c_str());
                return 2;
            }
            // Leaves before presenting, so the last frame is neither shown in the window nor
            // waited for.
            if (app.quitRequested()) break;
            if (device) {
                device->Present(*app.renderer());
                // Cap the frame rate in every state; menus cost as little as play.
                int fps = app.engine().targetFrameRate() > 0 ? app.engine().targetFrameRate() : 60;
                // The deadline is counted from the previous deadline and not from now, so a short
                // oversleep is made up in the next frame. At 60 frames a second the step is 16666
                // microseconds.
                auto next = frameStart + std::chrono::microseconds(1000000 / fps);
                std::this_thread::sleep_until(next);
                // Limits how much lost time is made up. After a stall of 2 s the base moves to 100
                // ms ago, so only about six frames at 60 a second run without sleeping, and not
                // the 120 that were missed.
                frameStart = std::max(next, std::chrono::steady_clock::now() - std::chrono::milliseconds(100));
            }
        }
    } catch (const std::exception& e) {
        // Also reached when the app's constructor throws, before there is a window.
        std::fprintf(stderr, "pellavine: %s\n", pv::Printable(e.what()).c_str());
        return 2;
    }
    return 0;
}
