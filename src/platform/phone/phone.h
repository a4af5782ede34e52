// The simulated phone around the game: what the phone itself puts on its
// screen above the game (toasts, the ad networks' banners and full-screen
// ads, the ads inspector, and the native dialog that the app draws there)
// and what its Java runtime asks of the native side
// (the installed apps, the toasts that Toast.show hands over).
//
// The phone's screen is a layer of its own: a small Engine of on-screen
// elements that the app steps, hit-tests and draws every frame after the
// game's frame, paused or not, on the platform's clock. Its elements take the
// presses that land on them before the game's own buttons do; a full-screen
// ad takes every press. The input script's `tap NAME` finds them too
// (`Ad/Close`).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ads/networks.h"
#include "platform/engine/engine.h"
#include "platform/java/java.h"

namespace pv::phone {

/// An app installed on the phone; `launchable` when it has a launch entry.
struct InstalledApp {
    std::string package;
    bool launchable = true;
};

/// Drawing order of the layer's roots, bottom to top: banners, the ads
/// inspector, a native dialog (which the app draws on the layer), full-screen
/// ads, toasts. Full-screen ads and dialogs cover the inspector.
inline constexpr int kBannerOrder = 0, kInspectorOrder = 50, kDialogOrder = 80, kFullScreenOrder = 100,
                     kToastOrder = 200;

/// How long a toast shows: Toast.LENGTH_SHORT (0) and LENGTH_LONG (1).
inline constexpr double kShortToastSeconds = 2.0, kLongToastSeconds = 3.5;

/// The phone's set-up (from the device profile).
struct PhoneConfig {
    std::string packageId = "com.pellavine.game";  ///< the app's own package (installed, launchable)
    std::vector<InstalledApp> installedApps;       ///< the other apps
    uint64_t seed = 1;                             ///< the run's seed: the ad networks' draws
    ads::Profiles ads;                             ///< the ad networks' behaviour
};

class Phone final : public ads::Presenter {
public:
    /// The layer lays itself out on `screen` and reads presses from `input`.
    Phone(Screen& screen, Input& input, PhoneConfig config);
    ~Phone() override;
    Phone(const Phone&) = delete;
    Phone& operator=(const Phone&) = delete;

    // ---- wiring (the app sets these) ----
    /// Records a trace event ("toast TEXT", "ad A banner shown tm").
    std::function<void(const std::string&)> onEvent;
    /// A full-screen ad came up (true) or went away (false): the app's pause.
    std::function<void(bool covered)> onCover;
    /// Waits for the UI thread to run what was posted to it (called once a
    /// frame, before toasts are taken), so that every run shows the same frames.
    std::function<void()> syncUiThread;
    /// Sends the ad networks' notifications to the main loop's queue.
    void SetNotificationQueue(std::function<void(std::function<void()>)> post);

    // ---- what the phone offers ----
    /// The hooks that the Java runtime's stand-in classes call: "toast.show",
    /// "package.state", "app.package", "log.error". They stay safe to call
    /// after the phone has gone (they then do nothing).
    std::map<std::string, java::NativeHook> JavaHooks();
    /// The three ad networks.
    ads::Networks& ads() { return *ads_; }
    /// Queues a toast: shown after the ones before it, for `seconds`. Any thread.
    void ShowToast(const std::string& text, double seconds = kShortToastSeconds);
    /// Whether `package` is installed, and whether it has a launch entry.
    bool IsInstalled(const std::string& package, bool* launchable = nullptr) const;
    /// Shows or hides the ads inspector.
    void SetInspectorShown(bool shown);
    bool inspectorShown() const { return inspector_; }

    // ---- the frame (the app calls these in order) ----
    /// First in the frame, after the input's BeginFrame: the layer's elements
    /// take the presses that land on them. `now` and `dt` are the platform's clock.
    void BeginFrame(double now, double dt);
    /// After the game's steps: takes the UI thread's toasts, runs the ad
    /// networks' timers and the overlays' own (close button, countdown, toast time).
    void Step();
    /// The layer to draw on top of the game's frame.
    Engine& layer() { return *layer_; }
    /// Toasts waiting or on screen.
    size_t pendingToasts() const;

    // ---- ads::Presenter ----
    void ShowBanner(const ads::BannerSpec& spec) override;
    void HideBanner(const std::string& key) override;
    bool ShowFullScreen(ads::FullScreenSpec spec) override;
    bool covered() const override { return fullScreen_ != nullptr; }

private:
    struct Shared;      // what the Java hooks reach: thread-safe, outlives the phone if need be
    struct FullScreen;  // the full-screen ad on screen
    struct Banner {
        ads::BannerSpec spec;
        Ref<SceneObject> root;
    };

    void LayoutBanners();
    void EndFullScreen(ads::End end);
    void StepFullScreen();
    void StepToasts();
    void StepInspector();
    void Emit(const std::string& e) {
        if (onEvent) onEvent(e);
    }

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Engine> layer_;
    std::unique_ptr<ads::Networks> ads_;
    double now_ = 0, dt_ = 0;

    std::vector<Banner> banners_;
    std::unique_ptr<FullScreen> fullScreen_;

    struct Toast {
        std::string text;
        double seconds;
    };
    std::deque<Toast> toasts_;  // taken from the shared inbox, waiting
    Ref<SceneObject> toast_;    // on screen
    double toastStart_ = 0, toastSeconds_ = 0;

    bool inspector_ = false;
    Ref<SceneObject> inspectorRoot_;
    std::vector<std::string> inspectorText_;
};

}  // namespace pv::phone
