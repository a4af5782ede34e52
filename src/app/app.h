// The game's shell: the device (window or headless), the services, the scene
// list and the frame loop. main() and the scene-level tests both drive it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ads/ads.h"
#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "platform/net/net.h"
#include "platform/phone/phone.h"

namespace pv {

class Renderer;
class Audio;
class Input;
class Screen;
class PrefStore;
class Random;
class WebForm;
class Physics;
class TaskService;
namespace java {
class Backend;
}
namespace content {
class Assets;
}

/// How to run.
struct AppConfig {
    bool headless = true;             ///< no window, no sound device
    int width = 1080, height = 1920;  ///< screen pixels (the device profile's)
    double fixedDt = 1.0 / 60;        ///< seconds per frame; 0 = real time (window)
    uint64_t seed = 1;                ///< seed of every random draw; written in the log and the trace
    std::string startScene;           ///< empty: the scene at position 0
    std::string prefsPath;            ///< PrefStore file; empty: in memory
    std::string logPath;              ///< debug log file; empty: none
    std::string tracePath;            ///< JSON Lines trace; empty: none
    bool traceEventsOnly = false;     ///< trace only the frames in which an event happened
    bool phone = true;                ///< platform kind: phone (true) or desktop
    std::string packageId = "com.pellavine.game";
    std::string deviceId = "sim-0001";
    std::vector<phone::InstalledApp> installedApps;  ///< apps on the phone besides this one
    bool developerOptions = false;                   ///< the device profile's developer options
    ads::Profiles adProfiles;                        ///< how the simulated ad networks behave
    bool inspector = false;                          ///< show the ads inspector from the start
    /// The Java bridge's backend; empty: the platform's own (a JVM on a phone,
    /// none on a desktop). Tests may give a stand-in.
    std::shared_ptr<java::Backend> javaBackend;
    /// Whether the phone's JVM starts at launch (on the task service, from the
    /// end of the first frame), so that no frame waits for it: a bridge call
    /// waits only if it comes sooner.
    /// nullopt: in a window; headless runs start it at their first bridge call,
    /// so that runs without Java (most tests and tools) never pay for it.
    std::optional<bool> javaAtLaunch;
    bool draw = true;  ///< draw frames (headless too); false: logic only
    /// With `draw` false: the frames still drawn (those a screenshot saves), in
    /// any order; the renderer is made for them. The game's logic is the same either way.
    std::vector<uint64_t> drawFrames;
    std::string configUrl;  ///< the game settings document; empty: the local configuration server
    std::string commonUrl;  ///< the common settings document; empty: the local configuration server
    double webTimeoutSeconds = kWebTimeoutSeconds;  ///< limit on connecting and on each whole web transfer
    Random* random = nullptr;                       ///< overrides the seeded generator (tests)
    std::string shareDir;                           ///< where a share saves its picture and message; empty: not saved
    /// Puts a text on the clipboard (a window's); empty: no clipboard.
    std::function<void(const std::string&)> clipboard;
};

/// Why the app is paused. It stays paused while any source holds: the window
/// lost its focus (or the input script paused it), or a platform overlay
/// such as a full-screen ad covers the game.
enum class PauseSource : unsigned { Focus = 1, Overlay = 2 };

/// One frame's record, as written to the trace.
struct FrameRecord {
    uint64_t frame = 0;
    std::vector<std::string> events;  ///< "log I text", "sound spinSound", "scene Play", ...
};

class App {
public:
    /// Builds the services and loads the start scene. Throws std::runtime_error
    /// with a clear message when a service cannot start (bad prefs path, no display).
    explicit App(AppConfig config);
    /// Makes the store's kept writes (see PrefStore::Finish), then shuts down.
    ~App();
    /// The names of the scenes the app can start in, in scene-list order.
    static std::vector<std::string> SceneNames();
    /// The message for `name` when it is not among SceneNames(): the name that
    /// differs only in case, if any, and the list.
    static std::string NoSuchScene(const std::string& name);

    /// Runs one frame: input, steps, due work, physics, draw, end-of-frame
    /// tasks, removals and scene switch; writes the trace line. Its length is
    /// the config's fixed step, else `realDt` (seconds measured by the
    /// caller's clock, already clamped), else 1/60 s.
    void Frame(double realDt = 0);
    /// Runs `n` frames.
    void Run(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    /// True once a quit was requested (window closed, script "quit").
    bool quitRequested() const { return quit_; }
    /// Requests quit: app-quit steps run at the end of this frame.
    void RequestQuit() { quit_ = true; }
    /// Sets or clears one source of the app's pause. The app's pause and resume
    /// steps are delivered at the start of the next frame that changes the
    /// outcome. While the app is paused, game time stands still: no per-frame
    /// steps, delayed calls, tasks or physics run and no input reaches the
    /// game; frames are still drawn, and the platform's clock goes on.
    void SetPaused(bool paused, PauseSource source = PauseSource::Focus);
    /// True while the app is paused (as of the current frame).
    bool paused() const { return paused_; }
    /// Seconds on the platform's clock: advances every frame, paused or not.
    /// Platform overlays (ads, toasts) time themselves by it.
    double platformTime() const { return platformTime_; }
    /// This frame's elapsed time on the platform's clock.
    double platformDeltaTime() const { return platformDt_; }

    Engine& engine() { return *engine_; }
    /// The app's worker threads: every piece of background work of the run.
    TaskService& tasks() { return *tasks_; }
    Input& input() { return *input_; }
    Screen& screen() { return *screen_; }
    PrefStore& prefs() { return *prefs_; }
    Audio& audio() { return *audio_; }
    /// The renderer, or nullptr when drawing is off.
    Renderer* renderer() { return renderer_.get(); }
    /// The simulated phone around the game: its screen layer (toasts, ads,
    /// inspector), its ad networks and what its Java runtime asks for.
    phone::Phone& phone();
    /// The last frame's record (its events in order).
    const FrameRecord& last() const { return last_; }
    /// The log lines of the run so far (the text only), in order; the oldest
    /// are dropped past 100,000 lines.
    std::vector<std::string> logLines() const;
    /// Addresses opened with the system so far.
    std::vector<std::string> openedUrls() const;
    /// The last share form handed to the system, or nullptr.
    const WebForm* lastShare() const;
    /// Whether the system's busy indicator was started.
    bool busyIndicatorStarted() const;
    /// The last drawn frame as the player sees it, the phone's own layer
    /// (toasts, ads) included. The game's own read-back of the drawn screen
    /// (Renderer::ReadPixels during the frame's end-of-frame tasks) has the
    /// game's frame only, as a phone's read-back of its surface would.
    Image Screenshot() const;
    /// Called after each frame's steps and before its trace line (autoplay, scripts).
    std::function<void(App&)> beforeFrame;

private:
    struct Impl;
    void WirePhone();
    AppConfig config_;
    // First made, last gone: every service may hand it work until it goes, and
    // it joins its threads before the app is gone.
    std::unique_ptr<TaskService> tasks_;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<Input> input_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Audio> audio_;
    std::unique_ptr<PrefStore> prefs_;
    std::unique_ptr<Random> ownRandom_;
    std::unique_ptr<Physics> physics_;
    std::unique_ptr<content::Assets> assets_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Renderer> renderer_;
    FrameRecord last_;
    unsigned pauseSources_ = 0;  // PauseSource bits
    bool paused_ = false;
    double platformTime_ = 0, platformDt_ = 0;
    bool quit_ = false;
};

}  // namespace pv
