#include "app/app.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "app/demo_scene.h"
#include "app/log_router.h"
#include "app/phone_demo_scene.h"
#include "app/share_folder.h"
#include "app/sim_services.h"
#include "content/assets.h"
#include "content/scenes.h"
#include "platform/audio/audio.h"
#include "platform/engine/trace_fields.h"
#include "platform/input/input.h"
#include "platform/java/jni/java_jni.h"
#include "platform/log/log.h"
#include "platform/net/net.h"
#include "platform/physics/physics.h"
#include "platform/random/random.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/store/pref_store.h"
#include "platform/tasks/tasks.h"
#include "platform/ui/ui.h"
#include "remote_config/json_reader.h"
#include "screens/gui_event.h"

namespace pv {

namespace {

// Wraps the real player so that every sound started shows in the trace.
class TracedAudio final : public Audio {
public:
    TracedAudio(std::unique_ptr<Audio> inner, Engine*& engine) : inner_(std::move(inner)), engine_(engine) {}
    void SetClip(std::shared_ptr<const AudioClip> clip) override { inner_->SetClip(std::move(clip)); }
    void SetLoop(bool loop) override { inner_->SetLoop(loop); }
    void Play() override {
        inner_->Play();
        if (engine_ && inner_->clip()) engine_->Event("sound " + inner_->clip()->name);
    }
    void PlayOnce(std::shared_ptr<const AudioClip> clip) override {
        if (engine_ && clip) engine_->Event("sound " + clip->name);
        inner_->PlayOnce(std::move(clip));
    }
    void SetMute(bool mute) override { inner_->SetMute(mute); }
    bool muted() const override { return inner_->muted(); }
    const AudioClip* clip() const override { return inner_->clip(); }
    double position() const override { return inner_->position(); }
    void Advance(double dt) override { inner_->Advance(dt); }

private:
    std::unique_ptr<Audio> inner_;
    Engine*& engine_;
};

/// Seconds the notice of a store moved aside stays up: it names a file to find.
constexpr double kSetAsideNoticeSeconds = 8;

std::string Num(float v) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(v)) return "null";
    return FloatText(v);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string App::NoSuchScene(const std::string& name) {
    std::string msg = "there is no scene named '" + name + "'";
    const auto names = App::SceneNames();
    for (const auto& n : names)
        if (SameIgnoringCase(n, name)) msg += "; did you mean '" + n + "'?";
    msg += " (scenes: ";
    for (size_t i = 0; i < names.size(); ++i) msg += (i ? ", " : "") + names[i];
    return msg + ")";
}

std::vector<std::string> App::SceneNames() {
    std::vector<std::string> names = content::SceneNames();
    names.push_back("Demo");
    names.push_back("PhoneDemo");
    return names;
}

struct App::Impl {
    Engine* enginePtr = nullptr;  // set once the engine exists; services refer to it
    std::unique_ptr<SimSystem> system;
    std::unique_ptr<SimDialog> dialog;
    std::unique_ptr<WebClient> web;
    std::unique_ptr<phone::Phone> phone;
    std::ofstream trace;
    LogRouter log;
    bool seedWritten = false;
    std::string scene;             // the scene the last frame ended in
    bool inspectorBefore = false;  // the inspector before the ad test scene showed it
    // Wall-clock start of the last frame (the app's own start before the first)
    // and the interval to it, as a player lives it: hitches show there.
    std::chrono::steady_clock::time_point frameStart = std::chrono::steady_clock::now();
    double wallDt = 0;
    std::vector<std::string> panels;  // the game's panels shown in the last traced frame
    // The phone's JVM is started on the task service once the first frame is
    // done: the dynamic loader loads one library at a time, and the JVM's
    // would hold up those the start itself loads.
    bool startJavaAfterFirstFrame = false;

    void WriteTrace(App& app, std::vector<std::string> events);
    /// Appends "panel NAME shown" / "panel NAME hidden" for the game's panels that came or went.
    void NotePanels(Engine& game, Engine& layer, std::vector<std::string>& events);
    // The log's sink points here: it goes with the router, also when the app's
    // construction fails half way.
    ~Impl() { Log::SetSink(nullptr); }
};

App::App(AppConfig config)
    : config_(std::move(config)), tasks_(std::make_unique<TaskService>()), impl_(std::make_unique<Impl>()) {
    // The settings download at start needs libcurl: it loads on the task
    // service meanwhile, off the start's critical path.
    impl_->web = std::make_unique<WebClient>(config_.webTimeoutSeconds, tasks_.get());
    // Class-wide state starts afresh with every start of the app.
    GUIEvent::isSoundOn = true;
    ResetRemoteSettings();

    if (!config_.logPath.empty() && !impl_->log.OpenFile(config_.logPath))
        throw std::runtime_error("cannot write the log file " + config_.logPath);
    if (!config_.tracePath.empty()) {
        impl_->trace.open(config_.tracePath, std::ios::trunc);
        if (!impl_->trace) throw std::runtime_error("cannot write the trace file " + config_.tracePath);
    }
    impl_->log.WriteFileOnly("seed " + std::to_string(config_.seed));
    Impl* impl = impl_.get();
    Log::SetSink([impl](LogLevel level, const std::string& text) { impl->log.Write(level, text); });

    // The sound device first, before the frame's buffers: the media library's
    // start forks a helper when the desktop has no session bus (D-Bus
    // autolaunch), and a fork makes every page the process has written
    // copy-on-write. Opened after the first frame's pages were made, it cost
    // that frame a write fault on each of them again (4 ms at 1080 x 1920).
    std::unique_ptr<Audio> inner;
    if (!config_.headless) {
        std::string err;
        inner = MakeMixerAudio(&err);
        if (!inner) std::fprintf(stderr, "pellavine: no sound (%s); running silent\n", err.c_str());
    }
    input_ = std::make_unique<Input>();
    screen_ = std::make_unique<Screen>(config_.width, config_.height);
    // A window leaves a new picture out until a worker has made it; headless frames wait for it.
    // Made before the store opens: the pages of a drawn first frame are made meanwhile.
    // Headless runs go as fast as they can: large frames are drawn in bands on the workers.
    if (config_.draw || !config_.drawFrames.empty())
        renderer_ = MakeSoftwareRenderer({.picturesAside = !config_.headless,
                                          .tasks = tasks_.get(),
                                          .firstWidth = config_.draw ? screen_->width() : 0,
                                          .firstHeight = config_.draw ? screen_->height() : 0,
                                          .bandWork = config_.headless ? kHeadlessBandWork : 0});
    // Sounds are made only for a player that plays them, behind the first frames.
    assets_ = std::make_unique<content::Assets>(tasks_.get(), inner != nullptr);
    if (!inner) inner = MakeSilentAudio();
    audio_ = std::make_unique<TracedAudio>(std::move(inner), impl_->enginePtr);
    if (config_.prefsPath.empty()) {
        prefs_ = PrefStore::OpenMemory();
    } else {
        std::string err;
        // Problems with the store are told once each, on the terminal too. Its
        // retries are paced by the platform's clock, which runs paused or not.
        prefs_ = PrefStore::Open(
            config_.prefsPath, &err,
            [](const std::string& text) { std::fprintf(stderr, "pellavine: %s\n", text.c_str()); },
            [this] { return platformTime_; });
        if (!prefs_) throw std::runtime_error("cannot open the player store " + config_.prefsPath + ": " + err);
    }
    if (!config_.random) ownRandom_ = std::make_unique<SeededRandom>(config_.seed);
    impl_->system = std::make_unique<SimSystem>(impl_->enginePtr, config_.packageId, config_.deviceId, config_.phone,
                                                config_.developerOptions);
    impl_->system->shareDir = config_.shareDir;
    impl_->system->clipboard = config_.clipboard;
    impl_->dialog = std::make_unique<SimDialog>(impl_->enginePtr);
    physics_ = std::make_unique<Physics>();

    Services s;
    s.input = input_.get();
    s.screen = screen_.get();
    s.audio = audio_.get();
    s.prefs = prefs_.get();
    s.web = impl_->web.get();
    s.random = config_.random ? config_.random : ownRandom_.get();
    s.system = impl_->system.get();
    s.dialog = impl_->dialog.get();
    s.physics = physics_.get();
    s.tasks = tasks_.get();
    // The phone around the game: its screen layer, its ad networks, its Java runtime.
    phone::PhoneConfig pc;
    pc.packageId = config_.packageId;
    pc.installedApps = config_.installedApps;
    pc.seed = config_.seed;
    pc.ads = config_.adProfiles;
    impl_->phone = std::make_unique<phone::Phone>(*screen_, *input_, std::move(pc));
    s.ads = &impl_->phone->ads();
    std::sort(config_.drawFrames.begin(), config_.drawFrames.end());
    // A run without drawing gives the game no renderer, screenshot frames or not.
    s.renderer = config_.draw ? renderer_.get() : nullptr;
    engine_ = std::make_unique<Engine>(s);
    impl_->enginePtr = engine_.get();
    engine_->SetLockstep(config_.headless);
    WirePhone();

    content::RegisterScenes(*engine_, *assets_, {config_.configUrl, config_.commonUrl});
    engine_->RegisterScene("Demo", BuildDemoScene);  // after the game's scenes: not part of their order
    engine_->RegisterScene("PhoneDemo", BuildPhoneDemoScene);
    if (config_.startScene.empty()) {
        engine_->LoadScene(size_t{0});
        engine_->FinishFrame();
    } else {
        engine_->LoadSceneNow(config_.startScene);
        if (engine_->sceneName() != config_.startScene) throw std::runtime_error(NoSuchScene(config_.startScene));
    }
    // A store that had to be moved aside is shown to the player too, with where it went.
    if (const std::string aside = prefs_->setAside(); !aside.empty()) {
        const char* home = std::getenv("HOME");
        impl_->system->ShowNotice("Saved game damaged, kept as\n" + HomeShortened(aside, home ? home : ""),
                                  kSetAsideNoticeSeconds);
    }
}

App::~App() {
    // The engine goes first: components may still log or play sounds while they go.
    impl_->log.SetEventSink(nullptr);
    engine_.reset();
    impl_->enginePtr = nullptr;
    // Writes the store could not take yet are made now, while the log still records.
    if (prefs_) prefs_->Finish();
    // Then its close (SQLite's checkpoint: two syncs, and the journal files
    // removed) runs on a worker beside the rest of the teardown: nothing uses
    // the store any more, and the task service's end waits for the job (or
    // closes the store itself if the job never started).
    if (prefs_) (void)tasks_->Run([store = std::move(prefs_)]() mutable { store.reset(); });
    // Then the phone's Java runtime lets go of this phone, then the phone.
    java::SetBackend(nullptr);
    impl_->phone.reset();
    // The rest goes with the members; the task service last, when it has let
    // the jobs under way end and joined its threads.
    impl_.reset();
}

void App::WirePhone() {
    Engine* e = engine_.get();
    phone::Phone& ph = *impl_->phone;
    impl_->log.SetEventSink([e](const std::string& ev) { e->Event(ev); });
    ph.onEvent = [e](const std::string& ev) { e->Event(ev); };
    ph.onCover = [this](bool covered) { SetPaused(covered, PauseSource::Overlay); };
    // The networks notify through the queue that the due-work step drains: a
    // paused game hears them, in order, once it resumes.
    ph.SetNotificationQueue([e](std::function<void()> work) { e->Post(std::move(work)); });
    ph.SetInspectorShown(config_.inspector);
    // The native dialog is the phone's: on its layer, over the inspector and under full-screen ads.
    impl_->dialog->layer = &ph.layer();
    impl_->dialog->order = phone::kDialogOrder;
    if (config_.javaBackend) {
        java::SetBackend(config_.javaBackend);
    } else if (config_.phone) {
        java::JniOptions opts;
        opts.hooks = ph.JavaHooks();
        java::SetBackend(java::MakeJniBackend(std::move(opts)));
        // The JVM takes 60 to 80 ms to start: behind the frames, from the end of the first (Frame).
        impl_->startJavaAfterFirstFrame = config_.javaAtLaunch.value_or(!config_.headless);
        ph.syncUiThread = [] { java::AwaitUiThreadIdle(0.5); };
    } else {
        java::SetBackend(java::MakeNoJavaBackend());
    }
}

phone::Phone& App::phone() { return *impl_->phone; }

void App::SetPaused(bool paused, PauseSource source) {
    if (paused) pauseSources_ |= static_cast<unsigned>(source);
    else pauseSources_ &= ~static_cast<unsigned>(source);
}

std::vector<std::string> App::logLines() const { return impl_->log.lines(); }

std::vector<std::string> App::openedUrls() const { return impl_->system->urls(); }

const WebForm* App::lastShare() const { return impl_->system->lastShare(); }

bool App::busyIndicatorStarted() const { return impl_->system->busy(); }

Image App::Screenshot() const { return renderer_ ? renderer_->ReadPixels() : Image{}; }

void App::Frame(double realDt) {
    Engine& e = *engine_;
    double dt = config_.fixedDt > 0 ? config_.fixedDt : realDt > 0 ? realDt : 1.0 / 60;
    auto now = std::chrono::steady_clock::now();
    impl_->wallDt = std::chrono::duration<double>(now - impl_->frameStart).count();
    impl_->frameStart = now;
    impl_->log.SetFrame(e.frameCount() + 1);
    platformDt_ = dt;
    platformTime_ += dt;
    impl_->system->Tick(platformTime_);
    prefs_->Retry();
    screen_->ApplyPending();
    e.BeginFrame(dt);
    // Without drawing, only the frames asked for are drawn, each whole.
    Renderer* renderer = renderer_.get();
    if (renderer && !config_.draw) {
        renderer = std::binary_search(config_.drawFrames.begin(), config_.drawFrames.end(), e.frameCount())
                       ? renderer_.get()
                       : nullptr;
        if (renderer) renderer->Invalidate();
    }
    if (beforeFrame) beforeFrame(*this);
    // The app's pause and resume steps come first in the frame that changes them.
    if (bool want = pauseSources_ != 0; want != paused_) {
        paused_ = want;
        e.SendAppPause(paused_);
    }
    input_->BeginFrame();
    // The phone's own layer lies above the game: it takes the presses on it first.
    phone::Phone& ph = *impl_->phone;
    if (input_->keyPressed("F2")) ph.SetInspectorShown(!ph.inspectorShown());
    ph.BeginFrame(platformTime_, platformDt_);
    if (paused_) {
        // Paused, as on a phone: the game's loop stands still; transfers go on
        // in the background and the frame is still drawn.
        e.StandStill();
        impl_->web->Poll();
        if (renderer) renderer->DrawFrame(e);
    } else {
        // 1: input; shown buttons take their presses first.
        ui::HandleInput(e);
        // 2, 3: per-frame steps, due work; downloads are polled first so that
        // tasks waiting on them resume in this frame.
        impl_->web->Poll();
        e.RunUpdate();
        // 4: physics.
        e.RunPhysics();
        // 5: draw, then end-of-frame tasks.
        audio_->Advance(dt);
        if (renderer) renderer->DrawFrame(e);
        e.RunEndOfFrame();
    }
    // The ad test scene shows the ads inspector; leaving it puts the inspector back as it was.
    if (e.sceneName() != impl_->scene) {
        if (e.sceneName() == "AdTest") {
            impl_->inspectorBefore = ph.inspectorShown();
            ph.SetInspectorShown(true);
        } else if (impl_->scene == "AdTest") {
            ph.SetInspectorShown(impl_->inspectorBefore);
        }
        impl_->scene = e.sceneName();
    }
    // The phone's layer: what its UI thread did this frame, the ad networks'
    // timers, toasts and ads on its own clock; drawn over the game's frame.
    ph.Step();
    impl_->log.Flush();
    if (renderer) renderer->DrawLayer(ph.layer());
    // Headless frames have a fixed length: a transfer sent in this frame is
    // waited for here (each within its time-out), so that it completes in the
    // next frame in every run. A window keeps transfers in the background.
    if (config_.headless) impl_->web->Settle();
    if (quit_) e.SendAppQuit();
    // 6: removals, then a scene switch.
    e.FinishFrame();
    if (std::exchange(impl_->startJavaAfterFirstFrame, false)) (void)tasks_->Run([] { java::StartJvm(); });

    last_.frame = e.frameCount();
    last_.events = e.TakeEvents();
    if (impl_->trace.is_open()) impl_->WriteTrace(*this, last_.events);
}

void App::Impl::NotePanels(Engine& game, Engine& layer, std::vector<std::string>& events) {
    // A panel is a root on-screen element that takes every press on it: a
    // popup, a cover, the promotion panel; on the phone's layer, the native dialog.
    std::vector<std::string> now;
    for (SceneObject* o : ui::Shown(game)) {
        const UiRect* r = o->parent() ? nullptr : o->Get<UiRect>();
        if (r && r->blocksInput) now.push_back(o->name);
    }
    if (ui::FindShown(layer, "Dialog")) now.push_back("Dialog");
    auto has = [](const std::vector<std::string>& v, const std::string& n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    for (const std::string& n : panels)
        if (!has(now, n)) events.push_back("panel " + n + " hidden");
    for (const std::string& n : now)
        if (!has(panels, n)) events.push_back("panel " + n + " shown");
    panels = std::move(now);
}

void App::Impl::WriteTrace(App& app, std::vector<std::string> events) {
    Engine& e = app.engine();
    NotePanels(e, app.phone().layer(), events);
    if (app.config_.traceEventsOnly && events.empty()) return;
    std::string out;
    out.reserve(2048);
    char buf[192];
    std::snprintf(buf, sizeof buf,
                  "{\"frame\": %llu, \"time\": %.6f, \"dt\": %.6f, \"wall_dt\": %.6f, \"platform_time\": %.6f, ",
                  static_cast<unsigned long long>(e.frameCount()), e.time(), e.deltaTime(), wallDt, app.platformTime());
    out += buf;
    // The first line carries the seed, so that the run can be replayed.
    if (!seedWritten) {
        out += "\"seed\": " + std::to_string(app.config_.seed) + ", ";
        seedWritten = true;
    }
    out += app.paused() ? "\"paused\": true, " : "\"paused\": false, ";
    out += "\"scene\": " + trace::Quote(e.sceneName());
    out +=
        ", \"screen\": [" + std::to_string(app.screen().width()) + ", " + std::to_string(app.screen().height()) + "]";
    if (Camera* cam = e.mainCamera()) {
        Vec3 p = cam->object().position();
        out += ", \"camera\": {\"pos\": [" + Num(p.x) + ", " + Num(p.y) +
               "], \"half_height\": " + Num(cam->halfHeight) + "}";
    } else {
        out += ", \"camera\": null";
    }
    out += ", \"objects\": [";
    bool first = true;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> seenClasses;
    e.ForEachObject([&](SceneObject& o) {
        if (o.removing()) return;
        bool active = o.activeInHierarchy();
        if (active && o.space == Space::World) {
            Vec3 p = o.position();
            out += first ? "" : ", ";
            first = false;
            out += "{\"name\": " + trace::Quote(o.name) + ", \"tag\": " + trace::Quote(o.tag) + ", \"pos\": [" +
                   Num(p.x) + ", " + Num(p.y) + "], \"z\": " + Num(EulerZ(o.rotation()));
            if (auto* t = o.Get<TextLabel>()) out += ", \"text\": " + trace::Quote(t->text);
            out += "}";
        }
        // Fields of the first live instance of every class.
        for (auto& c : o.components()) {
            std::string cls = c->className();
            bool seen = false;
            for (auto& s : seenClasses) seen = seen || s == cls;
            if (seen) continue;
            std::vector<std::pair<std::string, std::string>> own;
            c->TraceFields(own);
            if (own.empty()) continue;
            seenClasses.push_back(cls);
            for (auto& [k, v] : own) fields.emplace_back(cls + "." + k, v);
        }
    });
    out += "], \"fields\": {";
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? ", " : "") + trace::Quote(fields[i].first) + ": " + fields[i].second;
    out += "}, \"ui\": [";
    auto shown = ui::ShownNames(e);
    for (auto& n : ui::ShownNames(app.phone().layer())) shown.push_back(n);
    for (size_t i = 0; i < shown.size(); ++i) out += (i ? ", " : "") + trace::Quote(shown[i]);
    // The phone's banners where the player sees them: pixels, y from the bottom.
    out += "], \"banners\": [";
    first = true;
    for (SceneObject* o : ui::Shown(app.phone().layer())) {
        if (o->parent() || !o->name.starts_with("AdBanner_")) continue;
        const ui::PixelRect r = ui::RectOf(*o);
        out += first ? "" : ", ";
        first = false;
        out += "{\"network\": " + trace::Quote(o->name.substr(9)) + ", \"rect\": [" + Num(r.x) + ", " + Num(r.y) +
               ", " + Num(r.w) + ", " + Num(r.h) + "]}";
    }
    out += "], \"events\": [";
    for (size_t i = 0; i < events.size(); ++i) out += (i ? ", " : "") + trace::Quote(events[i]);
    out += "]}\n";
    trace << out << std::flush;  // whole lines as they come, for tools that follow the run
}

}  // namespace pv
