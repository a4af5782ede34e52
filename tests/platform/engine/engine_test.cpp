// The runtime's promises: lifecycle order, end-of-frame removal and scene
// switches, delayed calls and tasks that die with their component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/engine/engine.h"
#include "platform/engine/off_frame.h"
#include "platform/log/log.h"
#include "platform/screen/screen.h"
#include "platform/tasks/tasks.h"
#include "rig.h"

namespace pv {
namespace {

std::vector<std::string> journal;

struct Probe : Component {
    std::string id;
    std::function<void(Probe&)> onFrame;
    explicit Probe(std::string i) : id(std::move(i)) {}
    void OnCreated() override { journal.push_back(id + ":created"); }
    void OnStart() override { journal.push_back(id + ":start"); }
    void OnFrame() override {
        journal.push_back(id + ":frame");
        if (onFrame) onFrame(*this);
    }
    void OnRemoved() override { journal.push_back(id + ":removed"); }
};

using test::Rig;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { journal.clear(); }
};

TEST_F(EngineTest, LifecycleOrderAndMidFrameCreationStartsNextFrame) {
    Rig r;
    auto& a = r.engine.CreateObject("a")->Add<Probe>("a");
    bool spawned = false;
    a.onFrame = [&](Probe& self) {
        if (spawned) return;
        spawned = true;
        self.engine().CreateObject("b")->Add<Probe>("b");
    };
    r.Frame();
    r.Frame();
    std::vector<std::string> want = {"a:created", "a:start", "a:frame", "b:created",  // frame 1
                                     "b:start",   "a:frame", "b:frame"};              // frame 2
    EXPECT_EQ(journal, want);
}

TEST_F(EngineTest, InactiveObjectsGetNoSteps) {
    Rig r;
    auto* o = r.engine.CreateObject("a");
    o->Add<Probe>("a");
    o->SetActive(false);
    r.Frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"a:created"}));
    o->SetActive(true);
    r.Frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"a:created", "a:start", "a:frame"}));
}

// A component that only starts: it has no per-frame step of its own.
struct Starter : Component {
    std::string id;
    explicit Starter(std::string i) : id(std::move(i)) {}
    void OnStart() override { journal.push_back(id + ":start"); }
};

// A per-frame step inherited from a base class counts as the class's own.
struct Stepper : Component {
    void OnFrame() override { journal.push_back("stepper:frame"); }
};
struct DerivedStepper : Stepper {};

TEST_F(EngineTest, ComponentsWaitingToStartStartOnceTheyCan) {
    // Components not started yet are looked at only when something changed
    // that may let one start: each case makes one such change after frames
    // in which none could.
    struct Case {
        const char* name;
        std::function<SceneObject*(Engine&)> make;          // builds the waiting component's tree
        std::function<void(Engine&, SceneObject*)> change;  // lets it start
    };
    const std::vector<Case> cases = {
        {"its object shown",
         [](Engine& e) {
             auto* o = e.CreateObject("o");
             o->SetActive(false);
             return o;
         },
         [](Engine&, SceneObject* o) { o->SetActive(true); }},
        {"a parent shown",
         [](Engine& e) {
             auto* p = e.CreateObject("p");
             p->SetActive(false);
             return e.CreateObject("o", e.CreateObject("mid", p));
         },
         [](Engine& e, SceneObject*) { e.FindByName("p")->SetActive(true); }},
        {"moved under a shown parent",
         [](Engine& e) {
             auto* p = e.CreateObject("p");
             p->SetActive(false);
             return e.CreateObject("o", p);
         },
         [](Engine& e, SceneObject* o) { e.SetParent(o, e.CreateObject("shown")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        Rig r;
        r.engine.CreateObject("other")->Add<Starter>("other");
        SceneObject* o = c.make(r.engine);
        o->Add<Starter>("waiting");
        for (int i = 0; i < 3; ++i) r.Frame();
        EXPECT_EQ(journal, (std::vector<std::string>{"other:start"}));
        c.change(r.engine, o);
        r.Frame();
        EXPECT_EQ(journal, (std::vector<std::string>{"other:start", "waiting:start"}));
    }
}

TEST_F(EngineTest, AComponentMadeInAFrameBeforeItsStepsStartsInTheNext) {
    // Made after the frame began (as a button's press does), it is too young
    // to start in that frame's steps, and must not be forgotten after them.
    Rig r;
    r.engine.CreateObject("a")->Add<Starter>("a");
    r.Frame();
    r.engine.BeginFrame(1.0 / 60);
    r.engine.CreateObject("b")->Add<Starter>("b");
    r.engine.RunUpdate();
    r.engine.RunEndOfFrame();
    r.engine.FinishFrame();
    EXPECT_EQ(journal, (std::vector<std::string>{"a:start"}));
    r.Frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"a:start", "b:start"}));
}

TEST_F(EngineTest, PerFrameStepsFollowTheTreeAsItChanges) {
    Rig r;
    auto* a = r.engine.CreateObject("a");
    a->Add<Probe>("a");
    a->Add<Starter>("quiet");  // no step of its own: left out, but still started
    r.engine.CreateObject("d")->Add<DerivedStepper>();
    auto frame = [&] {
        journal.clear();
        r.Frame();
        return journal;
    };
    using Steps = std::vector<std::string>;
    EXPECT_EQ(frame(), (Steps{"a:start", "quiet:start", "a:frame", "stepper:frame"}));
    // A component added to an object already stepped, an object moved after
    // another in tree order, one removed: the next frame's steps see each.
    a->Add<Probe>("a2");
    EXPECT_EQ(frame(), (Steps{"a2:start", "a:frame", "a2:frame", "stepper:frame"}));
    auto* b = r.engine.CreateObject("b");
    b->Add<Probe>("b");
    r.engine.SetParent(a, b);
    EXPECT_EQ(frame(), (Steps{"b:start", "stepper:frame", "b:frame", "a:frame", "a2:frame"}));
    r.engine.Remove(a);
    EXPECT_EQ(frame(), (Steps{"stepper:frame", "b:frame", "a:frame", "a2:frame", "a2:removed", "a:removed"}));
    EXPECT_EQ(frame(), (Steps{"stepper:frame", "b:frame"}));
}

TEST_F(EngineTest, LookupsByTagAndTheMainCameraFollowObjectsAsTheyComeAndGo) {
    Rig r;
    EXPECT_EQ(r.engine.FindWithTag("spawn"), nullptr);
    EXPECT_EQ(r.engine.mainCamera(), nullptr);
    auto* first = r.engine.CreateObject("first");
    first->tag = "spawn";
    EXPECT_EQ(r.engine.FindWithTag("spawn"), first);
    // Moved under one made later, it comes after that one in tree order.
    auto* holder = r.engine.CreateObject("holder");
    auto* second = r.engine.CreateObject("second");
    second->tag = "spawn";
    EXPECT_EQ(r.engine.FindWithTag("spawn"), first);
    r.engine.SetParent(first, second);
    EXPECT_EQ(r.engine.FindWithTag("spawn"), second);
    // A tag taken, or a parent hidden, after the object was made counts at once.
    second->tag.clear();
    EXPECT_EQ(r.engine.FindWithTag("spawn"), first);
    second->SetActive(false);
    EXPECT_EQ(r.engine.FindWithTag("spawn"), nullptr);
    second->SetActive(true);
    holder->tag = "spawn";  // given later, to one before them in tree order
    EXPECT_EQ(r.engine.FindWithTag("spawn"), holder);
    holder->tag.clear();
    r.engine.Remove(first);
    EXPECT_EQ(r.engine.FindWithTag("spawn"), nullptr);
    r.Frame();
    EXPECT_EQ(r.engine.FindByName("first"), nullptr);

    auto& cam = r.engine.CreateObject("camera")->Add<Camera>();
    EXPECT_EQ(r.engine.mainCamera(), &cam);
    auto& other = r.engine.CreateObject("other", holder)->Add<Camera>();
    EXPECT_EQ(r.engine.mainCamera(), &other);  // earlier in tree order
    other.isMain = false;
    EXPECT_EQ(r.engine.mainCamera(), &cam);
    r.engine.Remove(&cam.object());
    r.Frame();
    EXPECT_EQ(r.engine.mainCamera(), nullptr);
}

TEST_F(EngineTest, ComponentsAreFoundByTheirClassOrABaseClass) {
    // Asked twice each, in turns: an answer remembered for one class must
    // not stand for another.
    Rig r;
    auto* o = r.engine.CreateObject("o");
    auto& starter = o->Add<Starter>("s");
    auto& derived = o->Add<DerivedStepper>();
    auto* bare = r.engine.CreateObject("bare");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(o->Get<Starter>(), &starter);
        EXPECT_EQ(o->Get<Stepper>(), &derived);  // by its base class
        EXPECT_EQ(o->Get<DerivedStepper>(), &derived);
        EXPECT_EQ(o->Get<Component>(), &starter);
        EXPECT_EQ(o->Get<Probe>(), nullptr);
        EXPECT_EQ(bare->Get<Stepper>(), nullptr);
        EXPECT_EQ(SceneObject::As<Stepper>(&starter), nullptr);
        EXPECT_EQ(SceneObject::As<Starter>(&starter), &starter);
    }
}

TEST_F(EngineTest, RemovalWaitsForTheEndOfTheFrame) {
    Rig r;
    auto* victim = r.engine.CreateObject("victim");
    victim->tag = "spawn";
    victim->Add<Probe>("v");
    auto* child = r.engine.CreateObject("child", victim);
    Ref<SceneObject> childRef(child);
    auto& killer = r.engine.CreateObject("killer")->Add<Probe>("k");
    killer.onFrame = [&](Probe& self) {
        if (auto* v = self.engine().FindByName("victim")) self.engine().Remove(v);
    };
    r.Frame();
    // Still present until the frame ended; gone with its subtree afterwards.
    EXPECT_EQ(r.engine.FindByName("victim"), nullptr);
    EXPECT_FALSE(childRef);
    EXPECT_EQ(r.engine.FindWithTag("spawn"), nullptr);
    EXPECT_NE(std::find(journal.begin(), journal.end(), "v:removed"), journal.end());
}

TEST_F(EngineTest, SceneSwitchAtEndOfFrameOldSceneGoesFirst) {
    Rig r;
    r.engine.RegisterScene("One", [](Engine& e) { e.CreateObject("one")->Add<Probe>("one"); });
    r.engine.RegisterScene("Two", [](Engine& e) { e.CreateObject("two")->Add<Probe>("two"); });
    r.engine.LoadSceneNow("One");
    auto* keeper = r.engine.CreateObject("keeper");
    keeper->Add<Probe>("keep");
    r.engine.KeepAcrossScenes(keeper);
    r.Frame();
    journal.clear();
    r.engine.LoadScene("Two");
    EXPECT_EQ(r.engine.sceneName(), "One");  // not yet
    r.Frame();
    EXPECT_EQ(r.engine.sceneName(), "Two");
    auto removed = std::find(journal.begin(), journal.end(), "one:removed");
    auto created = std::find(journal.begin(), journal.end(), "two:created");
    ASSERT_NE(removed, journal.end());
    ASSERT_NE(created, journal.end());
    EXPECT_LT(removed, created);
    EXPECT_NE(r.engine.FindByName("keeper"), nullptr);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "keep:removed"), 0);
    // Load by position, and an unknown name changes nothing.
    r.engine.LoadScene(size_t{0});
    r.engine.LoadScene("Nowhere");
    r.Frame();
    EXPECT_EQ(r.engine.sceneName(), "One");
}

TEST_F(EngineTest, ASceneSwitchedAtOnceInsideAStepStopsTheOldScenesSteps) {
    // The first object's step switches scenes at once: the old scene's later
    // components are destroyed in the middle of the frame's steps and must not
    // be stepped (nor touched: the sanitizer build sees a freed one); the new
    // scene's start in the next frame.
    Rig r;
    r.engine.RegisterScene("Old", [](Engine& e) {
        e.CreateObject("switcher")->Add<Probe>("switcher").onFrame = [](Probe& self) {
            self.engine().LoadSceneNow("New");
        };
        for (int i = 0; i < 3; ++i) e.CreateObject("later")->Add<Probe>("later" + std::to_string(i));
    });
    r.engine.RegisterScene("New", [](Engine& e) { e.CreateObject("fresh")->Add<Probe>("fresh"); });
    r.engine.LoadSceneNow("Old");
    r.Frame();  // the old scene starts, and switches
    EXPECT_EQ(r.engine.sceneName(), "New");
    for (int i = 0; i < 3; ++i) {
        const std::string id = "later" + std::to_string(i);
        EXPECT_EQ(std::count(journal.begin(), journal.end(), id + ":frame"), 0) << id;
        EXPECT_EQ(std::count(journal.begin(), journal.end(), id + ":removed"), 1) << id;
    }
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "fresh:frame"), 0);
    journal.clear();
    r.Frame();
    EXPECT_EQ(journal, (std::vector<std::string>{"fresh:start", "fresh:frame"}));
}

TEST_F(EngineTest, DelayedCallsRunOnGameTimeAndDieWithTheirComponent) {
    Rig r;
    auto* o = r.engine.CreateObject("a");
    auto& p = o->Add<Probe>("a");
    auto* o2 = r.engine.CreateObject("b");
    auto& doomed = o2->Add<Probe>("b");
    int fired = 0, orphan = 0;
    p.CallLater(0.1, [&] { ++fired; });
    doomed.CallLater(0.05, [&] { ++orphan; });
    r.engine.Remove(o2);
    for (int i = 0; i < 5; ++i) r.Frame();  // 5/60 s < 0.1 s
    EXPECT_EQ(fired, 0);
    r.Frame();  // 6/60 s = 0.1 s
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(orphan, 0);
}

FrameTask Counter(int& steps, bool& ended) {
    ++steps;
    co_await NextFrame{};
    ++steps;
    co_await WaitSeconds{0.5};
    ++steps;
    co_await EndOfFrame{};
    ++steps;
    ended = true;
}

TEST_F(EngineTest, TasksStepByTheirWaitsAndEndWithTheirComponent) {
    Rig r;
    auto* o = r.engine.CreateObject("a");
    auto& p = o->Add<Probe>("a");
    int steps = 0;
    bool ended = false;
    p.StartTask(Counter(steps, ended));
    EXPECT_EQ(steps, 1);  // runs at once up to its first wait
    r.Frame();
    EXPECT_EQ(steps, 2);
    for (int i = 0; i < 29; ++i) r.Frame();
    EXPECT_EQ(steps, 2);
    r.Frame();  // 0.5 s after the second step
    EXPECT_EQ(steps, 4);
    EXPECT_TRUE(ended);

    int steps2 = 0;
    bool ended2 = false;
    auto* o2 = r.engine.CreateObject("b");
    o2->Add<Probe>("b").StartTask(Counter(steps2, ended2));
    r.engine.Remove(o2);
    for (int i = 0; i < 60; ++i) r.Frame();
    EXPECT_EQ(steps2, 2);  // the next-frame step ran in the removal frame, then the task died
    EXPECT_FALSE(ended2);
}

FrameTask AtEndOfFrame(std::vector<std::string>& seen, std::string id) {
    co_await EndOfFrame{};
    seen.push_back(id);
}

TEST_F(EngineTest, AComponentWhoseTasksEndedRunsItsNextTask) {
    Rig r;
    auto& p = r.engine.CreateObject("a")->Add<Probe>("a");
    std::vector<std::string> seen;
    p.StartTask(AtEndOfFrame(seen, "first"));
    r.Frame();
    for (int i = 0; i < 3; ++i) r.Frame();  // no task left
    p.StartTask(AtEndOfFrame(seen, "second"));
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    r.Frame();
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST_F(EngineTest, WorkPostedFromAnotherThreadRunsOnTheLoop) {
    Rig r;
    int ran = 0;
    std::thread t([&] { r.engine.Post([&] { ++ran; }); });
    t.join();
    EXPECT_EQ(ran, 0);
    r.Frame();
    EXPECT_EQ(ran, 1);
}

TEST_F(EngineTest, TransformsComposeThroughParents) {
    Rig r;
    auto* parent = r.engine.CreateObject("p");
    parent->localPosition = {1, 2, 0};
    parent->localRotation = QuatFromZ(90);
    parent->localScale = {2, 2, 1};
    auto* child = r.engine.CreateObject("c", parent);
    child->localPosition = {1, 0, 0};
    Vec3 w = child->position();
    EXPECT_NEAR(w.x, 1, 1e-5);
    EXPECT_NEAR(w.y, 4, 1e-5);
    child->SetPosition({0, 0, 0});
    EXPECT_NEAR(child->position().x, 0, 1e-5);
    EXPECT_NEAR(child->position().y, 0, 1e-5);
    child->SetRotation({});  // upright in the world whatever the parent does
    EXPECT_NEAR(EulerZ(child->rotation()), 0, 1e-4);
    // Moves in the object's own frame are in world units: the direction turns
    // with the object, the length does not grow with its scale (2 here).
    child->TranslateLocal({0, -1, 0});
    EXPECT_NEAR(child->position().x, 0, 1e-5);
    EXPECT_NEAR(child->position().y, -1, 1e-5);
    child->SetRotation(QuatFromZ(90));
    child->localScale = {3, 3, 1};
    child->TranslateLocal({0, -1, 0});  // "down" in its own frame is +x in the world
    EXPECT_NEAR(child->position().x, 1, 1e-5);
    EXPECT_NEAR(child->position().y, -1, 1e-5);
}

// A task that hands work off the frame: "asked" and "took" with their frames.
FrameTask Offload(Component& c, std::atomic<bool>& release, std::vector<std::string>& seen) {
    seen.push_back("asked " + std::to_string(c.engine().frameCount()));
    OffFrame<int> work(c.engine(), [&release] {
        while (!release) std::this_thread::yield();
        Log::Error("worked");
        return 7;
    });
    const int got = co_await work;
    seen.push_back("took " + std::to_string(got) + " " + std::to_string(c.engine().frameCount()));
    Log::Info("after");
}

TEST_F(EngineTest, WorkOffTheFrameResumesLaterOrInLockstepWhereItStands) {
    std::vector<std::string> lines;
    Log::SetSink(
        [&](LogLevel level, const std::string& t) { lines.push_back((level == LogLevel::Error ? "E " : "I ") + t); });
    for (bool lockstep : {false, true}) {
        SCOPED_TRACE(lockstep ? "lockstep" : "free-running");
        lines.clear();
        TaskService tasks(2);
        Input input;
        Screen screen{1080, 1920};
        Engine engine{Services{.input = &input, .screen = &screen, .tasks = &tasks}};
        engine.SetLockstep(lockstep);
        auto& p = engine.CreateObject("p")->Add<Probe>("p");
        std::atomic<bool> release{lockstep};  // in lockstep the frame waits: let the work run at once
        std::vector<std::string> seen;
        auto frame = [&] {
            engine.BeginFrame(1.0 / 60);
            engine.RunUpdate();
            engine.RunEndOfFrame();
            engine.FinishFrame();
        };
        frame();
        p.StartTask(Offload(p, release, seen));
        for (int i = 0; i < 3; ++i) frame();  // the frames go on while the work waits
        release = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the work is done by now, most likely
        Log::Info("loop");
        for (int i = 0; i < 200 && seen.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frame();
        }
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0], "asked 1");
        // The work's line is told where the task takes the result, just before what follows it there.
        if (lockstep) {
            EXPECT_EQ(seen[1], "took 7 1");
            EXPECT_EQ(lines, (std::vector<std::string>{"E worked", "I after", "I loop"}));
        } else {
            EXPECT_NE(seen[1], "took 7 1");
            EXPECT_EQ(lines, (std::vector<std::string>{"I loop", "E worked", "I after"}));
        }
    }
    Log::SetSink(nullptr);
}

TEST_F(EngineTest, WorkOffTheFrameRunsAtOnceWithoutATaskService) {
    Rig r;
    auto& p = r.engine.CreateObject("p")->Add<Probe>("p");
    std::atomic<bool> release{true};
    std::vector<std::string> seen;
    r.Frame();
    p.StartTask(Offload(p, release, seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"asked 1", "took 7 1"}));
}

}  // namespace
}  // namespace pv
