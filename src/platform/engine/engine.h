// The runtime: scenes, scene objects, components and the frame loop's steps.
//
// A scene is built by a function registered under its name. Objects form a
// tree; each carries a transform and components. Components get lifecycle
// steps: created, before first frame, every frame, trigger contact began,
// app paused/resumed, app quit. Removal and scene switches wait for the end
// of the frame. Delayed calls and FrameTasks belong to a component and die
// with it; they run on game time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "platform/engine/handle.h"
#include "platform/engine/task.h"
#include "platform/math/math.h"

namespace pv {

class Engine;
class SceneObject;

/// Where an object lives: the world (seen through the main camera) or the
/// screen (on-screen elements, positioned in reference pixels, see ui.h).
enum class Space { World, Screen };

/// Base of every component. Override the steps you need.
class Component : public Living {
public:
    virtual ~Component() = default;

    /// Called right after the component is added (its fields may not be set yet).
    virtual void OnCreated() {}
    /// Called once, before the component's first per-frame step.
    virtual void OnStart() {}
    /// Called every frame while the component's object is active.
    virtual void OnFrame() {}
    /// A 2D trigger contact with `other` began this physics step.
    virtual void OnTriggerBegan(SceneObject& /*other*/) {}
    /// The app was paused (true) or resumed (false).
    virtual void OnAppPause(bool /*paused*/) {}
    /// The app is quitting.
    virtual void OnAppQuit() {}
    /// The component is about to be destroyed (object removed or scene unloaded).
    virtual void OnRemoved() {}

    /// The object this component is attached to.
    SceneObject& object() const { return *object_; }
    /// The runtime.
    Engine& engine() const { return *engine_; }

    /// Calls `op` (usually one of this component's own operations) after
    /// `seconds` of game time; dropped if the component is destroyed first.
    void CallLater(double seconds, std::function<void()> op);
    /// Starts a task owned by this component; it first runs in this frame's
    /// due-work step (or at once when `runNow`), and ends with the component.
    void StartTask(FrameTask task, bool runNow = true);
    /// Class name used in traces ("Common"); set by Add<T>.
    const char* className() const { return className_; }
    /// Fields shown in the trace: name -> JSON literal text. Default: none.
    virtual void TraceFields(std::vector<std::pair<std::string, std::string>>& /*out*/) const {}
    /// False until OnStart has run.
    bool started() const { return started_; }

private:
    friend class SceneObject;
    friend class Engine;
    SceneObject* object_ = nullptr;
    Engine* engine_ = nullptr;
    const char* className_ = "";
    const std::type_info* type_ = nullptr;  // the class it was made as (Add<T>)
    bool started_ = false;
    bool hasFrame_ = false;     // its class has a per-frame step of its own (Add<T> knows)
    bool listedTasks_ = false;  // in the engine's list of components that hold tasks
    uint64_t createdFrame_ = 0;
    uint64_t serial_ = 0;  // unique in its engine, never reused (addresses are)
    std::vector<FrameTask> tasks_;
};

/// An object's tag ("spawn"; empty for none): text that reads like a string.
/// Setting it tells the engine, which keeps the tagged objects in a list for
/// Engine::FindWithTag.
class ObjectTag {
public:
    ObjectTag() = default;
    ObjectTag(const ObjectTag&) = default;
    /// Sets the tag.
    ObjectTag& operator=(std::string text);
    /// Sets the tag to `other`'s text.
    ObjectTag& operator=(const ObjectTag& other) { return *this = other.text_; }
    /// Takes the tag away.
    void clear() { *this = std::string(); }
    /// The tag's text.
    const std::string& str() const { return text_; }
    operator const std::string&() const { return text_; }
    bool empty() const { return text_.empty(); }
    friend bool operator==(const ObjectTag& a, std::string_view b) { return a.text_ == b; }

private:
    friend class Engine;
    std::string text_;
    Engine* engine_ = nullptr;  // set when the object is made
};

/// An object of a scene: name, tag, active flag, transform, parent, ordered
/// children, components.
class SceneObject : public Living {
public:
    ~SceneObject() override;

    std::string name;            ///< shown in logs and traces
    ObjectTag tag;               ///< e.g. "spawn"; empty for none
    Space space = Space::World;  ///< world or on-screen element
    int order = 0;               ///< draw order among siblings' subtrees (higher on top)

    // ---- hierarchy ----
    /// Parent, or nullptr for a root object.
    SceneObject* parent() const { return parent_; }
    /// Children in order.
    const std::vector<SceneObject*>& children() const { return children_; }
    /// Child at `i`, or nullptr when out of range.
    SceneObject* child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    /// First descendant (depth first) named `n`, or nullptr.
    SceneObject* FindChild(std::string_view n) const;

    // ---- active flag ----
    /// Own flag.
    bool activeSelf() const { return active_; }
    /// Own flag and every ancestor's.
    bool activeInHierarchy() const;
    /// Shows/hides this object and its subtree.
    void SetActive(bool on);

    // ---- transform (local to the parent) ----
    Vec3 localPosition;
    Quat localRotation;
    Vec3 localScale{1, 1, 1};
    /// World position.
    Vec3 position() const;
    /// Moves the object so that its world position is `p`.
    void SetPosition(Vec3 p);
    /// World rotation.
    Quat rotation() const;
    /// Sets the world rotation.
    void SetRotation(Quat q);
    /// World Euler angles in degrees, each in [0, 360).
    Vec3 eulerAngles() const { return EulerAngles(rotation()); }
    /// Turns about the screen axis by `degrees` in world space (pre-multiplied
    /// and renormalised in double precision, stored as float).
    void RotateWorldZ(float degrees);
    /// Moves by `d` world units along the object's own axes (its rotation
    /// turns the direction; its scale does not change the length).
    void TranslateLocal(Vec3 d);
    /// World scale (product of local scales up the tree, rotation ignored).
    Vec3 scale() const;
    /// Maps a point of this object's frame into the world.
    Vec3 LocalToWorld(Vec3 p) const;

    // ---- components ----
    /// Adds a component of type T constructed from `args`; its OnCreated runs at once.
    template <class T, class... A>
    T& Add(A&&... args) {
        auto c = std::make_unique<T>(std::forward<A>(args)...);
        T& ref = *c;
        // A class that keeps the base's empty per-frame step is left out of the frame's steps.
        constexpr bool hasFrame = !std::is_same_v<decltype(&T::OnFrame), void (Component::*)()>;
        Attach(std::move(c), TypeName<T>(), &typeid(T), hasFrame);
        return ref;
    }
    /// First component of type T (or derived), or nullptr.
    template <class T>
    T* Get() const {
        for (auto& c : components_)
            if (auto* p = As<T>(c.get())) return p;
        return nullptr;
    }
    /// `c` as a T (or derived), or nullptr: dynamic_cast's answer, found
    /// without it in the usual cases (a component of class T, or of a class
    /// already found not to be a T on this thread).
    template <class T>
    static T* As(Component* c) {
        const std::type_info* type = c->type_;
        if (type == &typeid(T)) return static_cast<T*>(c);
        // Classes found not to be a T, in a small table by address (a class
        // whose slot another took is looked at again).
        constexpr size_t kSlots = 64;
        thread_local const std::type_info* notT[kSlots] = {};
        const auto bits = reinterpret_cast<uintptr_t>(type);
        const std::type_info*& slot = notT[((bits >> 3) ^ (bits >> 9)) % kSlots];
        if (type && slot == type) return nullptr;
        T* p = dynamic_cast<T*>(c);
        if (!p && type) slot = type;
        return p;
    }
    /// First component of type T on this object or its descendants.
    template <class T>
    T* GetInTree() const {
        if (auto* p = Get<T>()) return p;
        for (auto* ch : children_)
            if (auto* p = ch->GetInTree<T>()) return p;
        return nullptr;
    }
    /// All components in order of addition.
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

    /// The runtime that owns this object.
    Engine& engine() const { return *engine_; }
    /// True once removal was requested (the object goes at the end of the frame).
    bool removing() const { return removing_; }
    /// Creation sequence number (stable, increasing): a fixed order for ties.
    uint64_t serial() const { return serial_; }

    /// Class name for traces: the demangled type name without namespaces.
    template <class T>
    static const char* TypeName() {
        return Demangle(typeid(T).name());
    }

private:
    friend class Engine;
    static const char* Demangle(const char* mangled);
    void Attach(std::unique_ptr<Component> c, const char* className, const std::type_info* type, bool hasFrame);

    Engine* engine_ = nullptr;
    SceneObject* parent_ = nullptr;
    std::vector<SceneObject*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    bool active_ = true;
    bool removing_ = false;
    bool survives_ = false;
    uint64_t serial_ = 0;
};

/// A template: a function that builds an object (and its subtree) on demand.
/// Instantiate() then places the copy.
using Template = std::function<SceneObject*(Engine&)>;

/// A scene's set-up: builds its objects into the engine.
using SceneBuilder = std::function<void(Engine&)>;

/// One event of the frame, for the trace ("log I text", "sound spinSound", ...).
using EventSink = std::function<void(const std::string&)>;

class Physics;
class Input;
class Screen;
class Audio;
class PrefStore;
class WebClient;
class Random;
class System;
class Dialog;
class Camera;
class Renderer;
class TaskService;
namespace ads {
class Networks;
}

/// The services a game reaches through the engine; set by the app at start-up.
/// None is owned here. Any may be null in a test that does not need it.
struct Services {
    Input* input = nullptr;
    Screen* screen = nullptr;
    Audio* audio = nullptr;
    PrefStore* prefs = nullptr;
    WebClient* web = nullptr;
    Random* random = nullptr;
    System* system = nullptr;
    Dialog* dialog = nullptr;
    const Renderer* renderer = nullptr;  ///< the drawn frames (screen captures); null when nothing is drawn
    ads::Networks* ads = nullptr;        ///< the phone's ad network SDKs
    Physics* physics = nullptr;          ///< colliders, trigger contacts and queries; null: no physics step
    TaskService* tasks = nullptr;        ///< the app's worker threads; null: background work runs on the loop
};

/// The runtime: owns the objects of the loaded scene and the survivors.
class Engine {
public:
    explicit Engine(Services services);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- services ----
    const Services& services() const { return services_; }
    Input& input() const { return *services_.input; }
    Screen& screen() const { return *services_.screen; }
    Audio& audio() const { return *services_.audio; }
    PrefStore& prefs() const { return *services_.prefs; }
    WebClient& web() const { return *services_.web; }
    Random& random() const { return *services_.random; }
    System& system() const { return *services_.system; }
    Dialog& dialog() const { return *services_.dialog; }
    /// The ad networks A, I and U (platform/ads/networks.h).
    ads::Networks& ads() const { return *services_.ads; }
    Physics& physics() const { return *services_.physics; }
    /// The app's worker threads (platform/tasks/tasks.h), or nullptr.
    TaskService* tasks() const { return services_.tasks; }
    /// True when frames have a fixed length and must repeat run for run
    /// (headless): background work that a task awaits is waited for in the
    /// frame that awaits it (see off_frame.h). Set by the app.
    bool lockstep() const { return lockstep_; }
    void SetLockstep(bool on) { lockstep_ = on; }

    // ---- scenes ----
    /// Appends a scene to the scene list (position = order of registration).
    void RegisterScene(std::string name, SceneBuilder build);
    /// Number of registered scenes.
    size_t sceneCount() const { return scenes_.size(); }
    /// Asks for a switch to the named scene at the end of this frame. Unknown
    /// names log an error and do nothing.
    void LoadScene(std::string_view name);
    /// Asks for a switch to the scene at `index` of the scene list.
    void LoadScene(size_t index);
    /// Loads a scene at once (used before the first frame).
    void LoadSceneNow(std::string_view name);
    /// Name of the loaded scene.
    const std::string& sceneName() const { return sceneName_; }

    // ---- objects ----
    /// Creates an empty active object in the loaded scene (under `parent` if given).
    SceneObject* CreateObject(std::string name, SceneObject* parent = nullptr, Space space = Space::World);
    /// Builds a copy of `t` at world position `pos` with rotation `rot`.
    SceneObject* Instantiate(const Template& t, Vec3 pos, Quat rot = {});
    /// Moves `child` under `parent` (nullptr: root), keeping its local transform.
    void SetParent(SceneObject* child, SceneObject* parent);
    /// Marks `obj` and its subtree for removal at the end of the frame.
    void Remove(SceneObject* obj);
    /// Keeps `obj` (a root object) alive across scene switches.
    void KeepAcrossScenes(SceneObject* obj);
    /// First live, active object with tag `tag` (not being removed), or nullptr.
    SceneObject* FindWithTag(std::string_view tag) const;
    /// First live object named `name` (active or not), or nullptr.
    SceneObject* FindByName(std::string_view name) const;
    /// Every root object, survivors included, in creation order.
    const std::vector<SceneObject*>& roots() const { return roots_; }
    /// Calls `f` for every live object, depth first in tree order.
    void ForEachObject(const std::function<void(SceneObject&)>& f) const;
    /// The main camera, or nullptr.
    Camera* mainCamera() const;

    // ---- time ----
    double deltaTime() const { return dt_; }         ///< this frame's elapsed seconds
    double time() const { return time_; }            ///< game seconds since start
    double fixedTime() const { return fixedTime_; }  ///< start of the latest fixed step
    double fixedStep() const { return fixedStep_; }  ///< the fixed step's length (s)
    double timeSinceSceneLoad() const { return time_ - sceneLoadTime_; }
    uint64_t frameCount() const { return frame_; }  ///< frames begun, from 1
    int targetFrameRate() const { return targetFps_; }
    void SetTargetFrameRate(int fps) { targetFps_ = fps; }

    // ---- frame loop (called by the app) ----
    /// Starts frame `dt` seconds long: advances the clocks.
    void BeginFrame(double dt);
    /// Takes back this frame's clock advance: game time stands still in this
    /// frame (the app is paused) and its elapsed time is 0. The frame number
    /// still counts. Call right after BeginFrame.
    void StandStill();
    /// Steps 2 and 3: per-frame steps, then due delayed calls and tasks.
    void RunUpdate();
    /// Step 4: physics sync, step and trigger reports.
    void RunPhysics();
    /// Step 5b: tasks waiting for the end of the frame.
    void RunEndOfFrame();
    /// Step 6: removals, then a requested scene switch.
    void FinishFrame();
    /// Delivers app pause/resume to every live component.
    void SendAppPause(bool paused);
    /// Delivers app quit to every live component.
    void SendAppQuit();
    /// Queues work to run on the main loop at the start of the next due-work
    /// step. Safe to call from any thread.
    void Post(std::function<void()> work);

    // ---- trace events ----
    /// Records an event of this frame ("sound spinSound").
    void Event(std::string text);
    /// Hands over the events recorded since the last call, in order.
    std::vector<std::string> TakeEvents();

private:
    friend class SceneObject;
    friend class Component;
    friend class ObjectTag;
    struct SceneDef {
        std::string name;
        SceneBuilder build;
    };
    struct Delayed {
        Ref<Component> owner;
        double due;
        uint64_t seq;
        std::function<void()> op;
    };

    using ComponentList = std::vector<std::pair<Component*, uint64_t>>;  // component and its serial

    void StartPending();
    bool AnyStartDue();
    void DestroyObject(SceneObject* obj);
    void DoSceneSwitch(size_t index);
    /// The live components in tree order, all of them or only those with a
    /// per-frame step: kept from frame to frame, remade after the tree changed.
    const ComponentList& Components(bool framesOnly) const;
    /// Calls `f` for each component of `list` (a copy is walked: steps may
    /// change the tree), skipping those destroyed on the way.
    template <class F>
    void ForEachComponent(const ComponentList& list, F&& f);
    template <class F>
    void ForEachComponent(F&& f) {
        ForEachComponent(Components(false), f);
    }
    /// Whether a task owner holds a task satisfying `p`; drops owners without tasks.
    template <class P>
    bool AnyTask(P p);

    Services services_;
    bool lockstep_ = false;
    std::vector<SceneDef> scenes_;
    std::string sceneName_;
    std::optional<size_t> pendingScene_;
    std::vector<SceneObject*> roots_;
    std::vector<std::unique_ptr<SceneObject>> owned_;
    std::vector<Delayed> delayed_;
    uint64_t delayedSeq_ = 0;
    std::vector<std::function<void()>> posted_;
    struct PostLock;
    std::unique_ptr<PostLock> postLock_;
    std::vector<std::string> events_;
    ComponentList snapshot_;             // ForEachComponent's storage, reused
    int walking_ = 0;                    // ForEachComponent calls under way (they nest)
    std::unordered_set<uint64_t> gone_;  // serials of components destroyed while one runs
    uint64_t componentSerial_ = 0;
    // What the frame's steps need, kept between frames. The tree's version
    // counts every change to the trees' shape or their components (an object
    // made, moved or destroyed, a component added); the lists in tree order
    // are remade when it moved on.
    uint64_t treeVersion_ = 1;
    mutable uint64_t listsVersion_ = 0;
    mutable ComponentList all_, frames_;         // every component; those with a per-frame step
    mutable std::vector<SceneObject*> objects_;  // every object, depth first
    mutable std::vector<Camera*> cameras_;       // every camera component
    mutable std::vector<SceneObject*> tagged_;   // every object with a tag, depth first
    uint64_t tagChanges_ = 0;                    // tags set, on any object
    mutable uint64_t taggedVersion_ = 0, taggedChanges_ = 0;
    const std::vector<SceneObject*>& Objects() const;
    void RefreshLists() const;
    // Components not started yet (a start may be due), and what the last look
    // at them found: none due, as of that tree version and activation count,
    // none of them made in the frame of that look (such a one is due in the next).
    std::vector<Ref<Component>> unstarted_;
    uint64_t activations_ = 0;  // SetActive calls that showed a hidden object
    uint64_t noStartVersion_ = 0, noStartActivations_ = 0;
    // Components that started a task, until their tasks are over.
    std::vector<Ref<Component>> taskOwners_;
    bool removals_ = false;  // a removal was asked for since the last FinishFrame
    double dt_ = 0, time_ = 0, fixedTime_ = 0, fixedStep_ = 0.02, sceneLoadTime_ = 0;
    double prevTime_ = 0, prevFixedTime_ = 0;  // the clocks before this frame's advance
    uint64_t frame_ = 0, serial_ = 0;
    int targetFps_ = 60;
};

}  // namespace pv
