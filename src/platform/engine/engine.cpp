#include "platform/engine/engine.h"

#include <cxxabi.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>

#include "platform/log/log.h"
#include "platform/physics/physics.h"
#include "platform/screen/screen.h"

namespace pv {

double TaskClock::now = 0;
uint64_t TaskClock::frame = 0;

struct Engine::PostLock {
    std::mutex m;
};

// ---------------------------------------------------------------- Component

void Component::CallLater(double seconds, std::function<void()> op) {
    Engine& e = engine();
    e.delayed_.push_back({Ref<Component>(this), e.time_ + seconds, e.delayedSeq_++, std::move(op)});
}

void Component::StartTask(FrameTask task, bool runNow) {
    if (task.done()) return;
    tasks_.push_back(std::move(task));
    if (!std::exchange(listedTasks_, true)) engine().taskOwners_.emplace_back(this);
    if (runNow) {
        TaskClock::now = engine().time_;
        TaskClock::frame = engine().frame_;
        tasks_.back().resume();
    }
}

// ---------------------------------------------------------------- SceneObject

SceneObject::~SceneObject() = default;

ObjectTag& ObjectTag::operator=(std::string text) {
    text_ = std::move(text);
    if (engine_) ++engine_->tagChanges_;
    return *this;
}

const char* SceneObject::Demangle(const char* mangled) {
    // Demangled names are cached for the life of the process.
    static std::map<std::string, std::string> cache;
    static std::mutex m;
    std::lock_guard lock(m);
    auto it = cache.find(mangled);
    if (it == cache.end()) {
        int status = 0;
        char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::string full = (status == 0 && d) ? d : mangled;
        std::free(d);
        auto pos = full.rfind("::");
        if (pos != std::string::npos) full = full.substr(pos + 2);
        it = cache.emplace(mangled, full).first;
    }
    return it->second.c_str();
}

void SceneObject::Attach(std::unique_ptr<Component> c, const char* className, const std::type_info* type,
                         bool hasFrame) {
    c->object_ = this;
    c->engine_ = engine_;
    c->className_ = className;
    c->type_ = type;
    c->hasFrame_ = hasFrame;
    c->createdFrame_ = engine_->frame_;
    c->serial_ = ++engine_->componentSerial_;
    Component* raw = c.get();
    components_.push_back(std::move(c));
    ++engine_->treeVersion_;
    engine_->unstarted_.emplace_back(raw);
    raw->OnCreated();
}

void SceneObject::SetActive(bool on) {
    // Showing a hidden object may make its components' first steps due.
    if (on && !active_) ++engine_->activations_;
    active_ = on;
}

SceneObject* SceneObject::FindChild(std::string_view n) const {
    for (auto* ch : children_) {
        if (ch->name == n) return ch;
        if (auto* d = ch->FindChild(n)) return d;
    }
    return nullptr;
}

bool SceneObject::activeInHierarchy() const {
    for (const SceneObject* o = this; o; o = o->parent_)
        if (!o->active_) return false;
    return true;
}

Vec3 SceneObject::position() const { return parent_ ? parent_->LocalToWorld(localPosition) : localPosition; }

Vec3 SceneObject::LocalToWorld(Vec3 p) const {
    Vec3 s = localScale;
    Vec3 scaled{p.x * s.x, p.y * s.y, p.z * s.z};
    Vec3 local = Rotate(localRotation, scaled) + localPosition;
    return parent_ ? parent_->LocalToWorld(local) : local;
}

void SceneObject::SetPosition(Vec3 p) {
    if (!parent_) {
        localPosition = p;
        return;
    }
    // Invert the parent's transform: undo its position, rotation and scale.
    Vec3 d = p - parent_->position();
    Vec3 r = Rotate(Conjugate(parent_->rotation()), d);
    Vec3 s = parent_->scale();
    localPosition = {s.x != 0 ? r.x / s.x : 0, s.y != 0 ? r.y / s.y : 0, s.z != 0 ? r.z / s.z : 0};
}

Quat SceneObject::rotation() const { return parent_ ? Mul(parent_->rotation(), localRotation) : localRotation; }

void SceneObject::SetRotation(Quat q) {
    localRotation = parent_ ? Normalized(Mul(Conjugate(parent_->rotation()), q)) : q;
}

void SceneObject::RotateWorldZ(float degrees) {
    // In double, so that turns made of many small steps do not gather float
    // rounding on top of the one rounding when the result is stored.
    const double h = degrees * (3.14159265358979323846 / 360.0);
    const double dz = std::sin(h), dw = std::cos(h);
    const Quat q = rotation();
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // (0, 0, dz, dw) * (x, y, z, w)
    double rx = dw * x - dz * y, ry = dw * y + dz * x, rz = dw * z + dz * w, rw = dw * w - dz * z;
    const double n = std::sqrt(rx * rx + ry * ry + rz * rz + rw * rw);
    if (!(n > 0)) return;
    SetRotation({static_cast<float>(rx / n), static_cast<float>(ry / n), static_cast<float>(rz / n),
                 static_cast<float>(rw / n)});
}

void SceneObject::TranslateLocal(Vec3 d) { SetPosition(position() + Rotate(rotation(), d)); }

Vec3 SceneObject::scale() const {
    Vec3 s = localScale;
    for (const SceneObject* o = parent_; o; o = o->parent_)
        s = {s.x * o->localScale.x, s.y * o->localScale.y, s.z * o->localScale.z};
    return s;
}

// ---------------------------------------------------------------- Engine

Engine::Engine(Services services) : services_(services), postLock_(std::make_unique<PostLock>()) {}

Engine::~Engine() {
    // Destroy every object, survivors included, while the services live (the
    // physics world takes its colliders' bodies back).
    while (!roots_.empty()) DestroyObject(roots_.back());
    owned_.clear();
}

void Engine::RegisterScene(std::string name, SceneBuilder build) {
    scenes_.push_back({std::move(name), std::move(build)});
}

void Engine::LoadScene(std::string_view name) {
    for (size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].name == name) {
            pendingScene_ = i;
            return;
        }
    Log::Error("Scene '" + std::string(name) + "' couldn't be loaded: it is not in the scene list");
}

void Engine::LoadScene(size_t index) {
    if (index >= scenes_.size()) {
        Log::Error("Scene index " + std::to_string(index) + " is out of range of the scene list");
        return;
    }
    pendingScene_ = index;
}

void Engine::LoadSceneNow(std::string_view name) {
    LoadScene(name);
    if (pendingScene_) {
        size_t i = *pendingScene_;
        pendingScene_.reset();
        DoSceneSwitch(i);
    }
}

void Engine::DoSceneSwitch(size_t index) {
    // The old scene goes first, so shared instances of the new one register cleanly.
    std::vector<SceneObject*> doomed;
    for (auto* r : roots_)
        if (!r->survives_) doomed.push_back(r);
    for (auto* r : doomed) DestroyObject(r);
    delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(), [](const Delayed& d) { return !d.owner; }),
                   delayed_.end());
    sceneName_ = scenes_[index].name;
    sceneLoadTime_ = time_;
    scenes_[index].build(*this);
    Event("scene " + sceneName_);
}

SceneObject* Engine::CreateObject(std::string name, SceneObject* parent, Space space) {
    auto obj = std::make_unique<SceneObject>();
    obj->name = std::move(name);
    obj->engine_ = this;
    obj->tag.engine_ = this;
    obj->space = parent ? parent->space : space;
    obj->serial_ = ++serial_;
    SceneObject* raw = obj.get();
    owned_.push_back(std::move(obj));
    ++treeVersion_;
    if (parent) {
        raw->parent_ = parent;
        parent->children_.push_back(raw);
    } else {
        roots_.push_back(raw);
    }
    return raw;
}

SceneObject* Engine::Instantiate(const Template& t, Vec3 pos, Quat rot) {
    SceneObject* obj = t(*this);
    if (!obj) return nullptr;
    obj->SetPosition(pos);
    obj->SetRotation(rot);
    return obj;
}

void Engine::SetParent(SceneObject* child, SceneObject* parent) {
    assert(child && child != parent && "SetParent: an object cannot be its own parent");
    auto& from = child->parent_ ? child->parent_->children_ : roots_;
    from.erase(std::remove(from.begin(), from.end(), child), from.end());
    child->parent_ = parent;
    (parent ? parent->children_ : roots_).push_back(child);
    ++treeVersion_;
}

void Engine::Remove(SceneObject* obj) {
    if (!obj || obj->removing_) return;
    obj->removing_ = true;
    removals_ = true;
    for (auto* ch : obj->children_) Remove(ch);
}

void Engine::KeepAcrossScenes(SceneObject* obj) {
    while (obj->parent_) obj = obj->parent_;  // only whole trees survive
    obj->survives_ = true;
}

namespace {
/// Depth first over `o`'s tree, in tree order (children by index, so those
/// added on the way are seen too); stops when `f` returns true.
template <class F>
bool Walk(SceneObject* o, F& f) {
    if (f(*o)) return true;
    for (size_t i = 0; i < o->children().size(); ++i)
        if (Walk(o->children()[i], f)) return true;
    return false;
}
template <class F>
void WalkAll(const std::vector<SceneObject*>& roots, F&& f) {
    for (size_t i = 0; i < roots.size(); ++i)
        if (Walk(roots[i], f)) return;
}
}  // namespace

void Engine::RefreshLists() const {
    if (listsVersion_ == treeVersion_) return;
    objects_.clear();
    all_.clear();
    frames_.clear();
    cameras_.clear();
    WalkAll(roots_, [&](SceneObject& o) {
        objects_.push_back(&o);
        for (auto& c : o.components_) {
            all_.emplace_back(c.get(), c->serial_);
            if (c->hasFrame_) frames_.emplace_back(c.get(), c->serial_);
        }
        if (auto* cam = o.Get<Camera>()) cameras_.push_back(cam);
        return false;
    });
    listsVersion_ = treeVersion_;
}

const std::vector<SceneObject*>& Engine::Objects() const {
    RefreshLists();
    return objects_;
}

const Engine::ComponentList& Engine::Components(bool framesOnly) const {
    RefreshLists();
    return framesOnly ? frames_ : all_;
}

SceneObject* Engine::FindWithTag(std::string_view tag) const {
    // Among the tagged objects, listed again after the tree or a tag changed.
    RefreshLists();
    if (taggedVersion_ != listsVersion_ || taggedChanges_ != tagChanges_) {
        tagged_.clear();
        for (SceneObject* o : objects_)
            if (!o->tag.empty()) tagged_.push_back(o);
        taggedVersion_ = listsVersion_;
        taggedChanges_ = tagChanges_;
    }
    for (SceneObject* o : tagged_)
        if (o->tag == tag && !o->removing_ && o->activeInHierarchy()) return o;
    return nullptr;
}

SceneObject* Engine::FindByName(std::string_view name) const {
    for (SceneObject* o : Objects())
        if (o->name == name && !o->removing_) return o;
    return nullptr;
}

void Engine::ForEachObject(const std::function<void(SceneObject&)>& f) const {
    WalkAll(roots_, [&](SceneObject& o) {
        f(o);
        return false;
    });
}

Camera* Engine::mainCamera() const {
    // The first camera of each object, in tree order: the first shown main one.
    RefreshLists();
    for (Camera* c : cameras_) {
        const SceneObject& o = c->object();
        if (!o.removing_ && o.activeInHierarchy() && c->isMain) return c;
    }
    return nullptr;
}

template <class F>
void Engine::ForEachComponent(const ComponentList& list, F&& f) {
    // A copy first: steps may add objects and components (and remake the
    // lists). The copy's storage is kept from call to call (a step may call
    // this again inside). A step may also destroy objects (a scene switched
    // at once): those destroyed while any walk runs are noted by serial (a
    // new component may take a freed address), and skipped by the walks.
    ComponentList all;
    all.swap(snapshot_);
    all.assign(list.begin(), list.end());
    struct Walking {
        Engine& e;
        explicit Walking(Engine& engine) : e(engine) { ++e.walking_; }
        ~Walking() {
            if (--e.walking_ == 0) e.gone_.clear();
        }
    } walking(*this);
    for (auto [c, serial] : all)
        if (gone_.empty() || !gone_.count(serial)) f(*c);
    all.clear();
    if (all.capacity() > snapshot_.capacity()) all.swap(snapshot_);
}

void Engine::BeginFrame(double dt) {
    ++frame_;
    prevTime_ = time_;
    prevFixedTime_ = fixedTime_;
    dt_ = dt;
    time_ += dt;
    // The fixed-step clock advances in whole steps up to the game time.
    while (fixedTime_ + fixedStep_ <= time_ + 1e-9) fixedTime_ += fixedStep_;
    TaskClock::now = time_;
    TaskClock::frame = frame_;
}

void Engine::StandStill() {
    dt_ = 0;
    time_ = prevTime_;
    fixedTime_ = prevFixedTime_;
    TaskClock::now = time_;
}

bool Engine::AnyStartDue() {
    // Nothing has been made, moved or shown since a look that found no start due.
    if (noStartVersion_ == treeVersion_ && noStartActivations_ == activations_) return false;
    std::erase_if(unstarted_, [](const Ref<Component>& r) { return !r || r->started_; });
    bool young = false;
    for (const Ref<Component>& r : unstarted_) {
        const Component& c = *r;
        if (c.createdFrame_ >= frame_) {
            young = true;  // due in a later frame, without any other change
            continue;
        }
        if (c.object().activeInHierarchy() && !c.object().removing_) return true;
    }
    // The rest wait for their objects to be shown (or moved under a shown parent).
    noStartVersion_ = young ? 0 : treeVersion_;
    noStartActivations_ = activations_;
    return false;
}

template <class P>
bool Engine::AnyTask(P p) {
    bool any = false;
    std::erase_if(taskOwners_, [&](const Ref<Component>& r) {
        Component* c = r.get();
        if (!c) return true;
        if (c->tasks_.empty()) {
            c->listedTasks_ = false;
            return true;
        }
        any = any || p(*c);
        return false;
    });
    return any;
}

void Engine::StartPending() {
    // Most frames start no component: a look at those not started yet comes
    // before a pass over every component, which starts them in tree order.
    if (!AnyStartDue()) return;
    ForEachComponent([&](Component& c) {
        if (!c.started_ && c.createdFrame_ < frame_ && c.object().activeInHierarchy() && !c.object().removing_) {
            c.started_ = true;
            c.OnStart();
        }
    });
}

void Engine::RunUpdate() {
    // 2: before-first-frame steps of components made in earlier frames, then per-frame steps.
    StartPending();
    ForEachComponent(Components(true), [&](Component& c) {
        if (c.started_ && c.object().activeInHierarchy()) c.OnFrame();
    });

    // 3: work posted from other threads, due delayed calls, then tasks whose waits are over.
    std::vector<std::function<void()>> posted;
    {
        std::lock_guard lock(postLock_->m);
        posted.swap(posted_);
    }
    for (auto& w : posted) w();

    std::vector<Delayed> due;
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (!it->owner) {
            it = delayed_.erase(it);
            continue;
        }
        if (it->due <= time_ + 1e-9) {
            due.push_back(std::move(*it));
            it = delayed_.erase(it);
        } else ++it;
    }
    std::sort(due.begin(), due.end(),
              [](const Delayed& a, const Delayed& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
    for (auto& d : due)
        if (d.owner) d.op();

    if (!AnyTask([](const Component&) { return true; })) return;
    ForEachComponent([&](Component& c) {
        for (size_t i = 0; i < c.tasks_.size(); ++i) {
            if (!c.alive()) return;
            FrameTask& t = c.tasks_[i];
            if (t.done()) continue;
            auto& s = t.state();
            bool ready = false;
            switch (s.wait) {
                case WaitKind::None: ready = true; break;
                case WaitKind::Seconds: ready = s.until <= time_ + 1e-9; break;
                case WaitKind::NextFrame: ready = frame_ > s.afterFrame; break;
                case WaitKind::Condition: ready = !s.ready || s.ready(); break;
                case WaitKind::EndOfFrame: break;
            }
            if (ready) {
                s.wait = WaitKind::None;
                FrameTask::Handle h = FrameTask::Handle::from_promise(s);
                h.resume();
            }
        }
        c.tasks_.erase(std::remove_if(c.tasks_.begin(), c.tasks_.end(), [](const FrameTask& t) { return t.done(); }),
                       c.tasks_.end());
    });
}

void Engine::RunPhysics() {
    if (services_.physics) services_.physics->Step(*this, static_cast<float>(dt_));
}

void Engine::RunEndOfFrame() {
    if (!AnyTask([](const Component& c) {
            for (const FrameTask& t : c.tasks_)
                if (!t.done() && t.state().wait == WaitKind::EndOfFrame) return true;
            return false;
        }))
        return;
    ForEachComponent([&](Component& c) {
        for (size_t i = 0; i < c.tasks_.size(); ++i) {
            if (!c.alive()) return;
            FrameTask& t = c.tasks_[i];
            if (!t.done() && t.state().wait == WaitKind::EndOfFrame) {
                auto& s = t.state();
                s.wait = WaitKind::None;
                FrameTask::Handle::from_promise(s).resume();
            }
        }
    });
}

void Engine::DestroyObject(SceneObject* obj) {
    // Children first, then the object's components in reverse order of addition.
    while (!obj->children_.empty()) DestroyObject(obj->children_.back());
    for (auto it = obj->components_.rbegin(); it != obj->components_.rend(); ++it) {
        (*it)->OnRemoved();
        (*it)->MarkDead();
        if (walking_) gone_.insert((*it)->serial_);
    }
    obj->MarkDead();
    ++treeVersion_;
    auto& siblings = obj->parent_ ? obj->parent_->children_ : roots_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
    obj->components_.clear();
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](auto& p) { return p.get() == obj; });
    if (it != owned_.end()) owned_.erase(it);
}

void Engine::FinishFrame() {
    // Removals asked for while these go (a component's last step) wait for the next frame's end.
    if (std::exchange(removals_, false)) {
        std::vector<SceneObject*> doomed;
        ForEachObject([&](SceneObject& o) {
            if (o.removing_ && !(o.parent_ && o.parent_->removing_)) doomed.push_back(&o);
        });
        for (auto* o : doomed) DestroyObject(o);
    }
    if (pendingScene_) {
        size_t i = *pendingScene_;
        pendingScene_.reset();
        DoSceneSwitch(i);
    }
}

void Engine::SendAppPause(bool paused) {
    ForEachComponent([&](Component& c) { c.OnAppPause(paused); });
}

void Engine::SendAppQuit() {
    ForEachComponent([&](Component& c) { c.OnAppQuit(); });
}

void Engine::Post(std::function<void()> work) {
    std::lock_guard lock(postLock_->m);
    posted_.push_back(std::move(work));
}

void Engine::Event(std::string text) {
    std::lock_guard lock(postLock_->m);
    events_.push_back(std::move(text));
}

std::vector<std::string> Engine::TakeEvents() {
    std::lock_guard lock(postLock_->m);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

}  // namespace pv
