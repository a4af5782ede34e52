// The spawner in the real "Play" scene: one number at a time at the spawn
// point, its problem and labels, the score text, hints, and the long-run
// invariants under the built-in player.
#include "gameplay/autoplay.h"
#include "platform/store/pref_store.h"
#include "play_fixture.h"

namespace pv::test {
namespace {

// Plays the real scene frame by frame and compares the places that hold the same problem: the
// MainController fields, the quadrant labels and the NumberSpawn on the falling object. Problems
// are queued in random before the first Step, because that frame already spawns. Landings then
// feed the shared score, best score and speed, and the last two tests leave the steering to
// Autoplay through beforeFrame.
std::string TextOf(SceneObject* o) { return o->Get<TextLabel>()->text; }

TEST_F(PlayTest, FirstFrameSpawnsTheScriptedProblemAboveTheWheel) {
    random.Problem(6, {7}, 2);  // 42 / 6, right answer on quadrant 2
    Step();
    SceneObject* n = number();
    ASSERT_NE(n, nullptr);
    MainController& mc = controller();
    EXPECT_EQ(mc.spawnPostion, (Vec2{540, 1728}));
    EXPECT_EQ(mc.spawnNumber, 42);
    EXPECT_EQ(mc.spawnDivide, 6);
    EXPECT_EQ(mc.rightIndex, 2);
    EXPECT_NEAR(n->position().x, wheel().position().x, 1e-4);
    EXPECT_GT(n->position().y, wheel().position().y);
    const char* want[] = {"9", "11", "7", "13"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(TextOf(mc.labels[i].get()), want[i]);
    auto* ns = n->Get<NumberSpawn>();
    EXPECT_EQ(ns->number, 42);
    EXPECT_EQ(ns->divide, 6);
    EXPECT_EQ(ns->rightIndex, 2);
    Step();  // the copy's own start builds its text
    EXPECT_EQ(TextOf(n), "42/6");
    // Still one number in play while it falls.
    int tagged = 0;
    engine().ForEachObject([&](SceneObject& o) { tagged += o.tag == "spawn"; });
    EXPECT_EQ(tagged, 1);
}

TEST_F(PlayTest, DividendsOver99AreDrawnAgain) {
    random.Problem(2, {50, 99, 49}, 0);  // 100 and 198 are refused, 98 kept
    Step();
    EXPECT_EQ(controller().spawnNumber, 98);
    EXPECT_EQ(controller().spawnDivide, 2);
}

TEST_F(PlayTest, HintsGoInTheFirstFrameAfter4Point9Seconds) {
    // At 60 frames a second 4.9 s falls on frame 294. Checking at 293 and 295 keeps the test clear
    // of how the summed frame times round at the limit itself.
    Run(293);  // 4.883 s
    EXPECT_TRUE(controller().left->activeSelf());
    EXPECT_TRUE(controller().right->activeSelf());
    Run(2);  // 4.917 s
    EXPECT_FALSE(controller().left->activeSelf());
    EXPECT_FALSE(controller().right->activeSelf());
}

TEST_F(PlayTest, BestScoreFollowsTheScoreOnlyOnceItIsPassed) {
    app->prefs().SetInt("Highscore", 1);
    random.Problem(9, {1}, 0);  // the wheel starts with quadrant 0 on top
    // With no input the wheel keeps quadrant 0 on top, so this second number lands right too and
    // takes the score to 2, past the stored best of 1.
    random.Problem(9, {1}, 0);
    Step();
    EXPECT_EQ(common().highscore, 1);
    RunUntilLanded();
    Step();
    EXPECT_EQ(common().score, 1);
    EXPECT_EQ(common().highscore, 1);
    EXPECT_EQ(TextOf(controller().transformScore.get()), "1");
    RunUntilLanded();
    Step();
    EXPECT_EQ(common().score, 2);
    EXPECT_EQ(common().highscore, 2);
    EXPECT_EQ(app->prefs().GetInt("Highscore"), 1) << "stored only at game over";
}

TEST_F(PlayTest, AfterGameOverNothingSpawns) {
    random.Problem(9, {1}, 1);  // wrong: quadrant 0 is on top
    RunUntilLanded();
    ASSERT_TRUE(common().isGameover);
    // A right landing brings the next number one frame later, so 300 frames, or 5 s, without one
    // show that spawning has stopped.
    Run(300);
    EXPECT_EQ(number(), nullptr);
}

TEST_F(PlayTest, ReplayStartsFromFreshState) {
    app->prefs().SetInt("Highscore", 4);
    random.Problem(9, {1}, 0);
    RunUntilLanded();
    // Speed and pause are changed by hand, and the landing has left the score at 1, so all three
    // differ from the fresh values expected below.
    common().numberSpeed = 1.5f;
    common().isPause = true;
    engine().LoadScene("Play");
    // The switch happens at the end of this frame and the new scene's components start in the
    // next, hence two steps.
    Step();
    Step();
    EXPECT_EQ(common().score, 0);
    EXPECT_FALSE(common().isPause);
    EXPECT_FALSE(common().isGameover);
    EXPECT_EQ(common().numberSpeed, 1.0f);
    EXPECT_EQ(common().highscore, 4);
}

TEST_F(PlayTest, AutoplayLongRunKeepsEverySpawnValidAndNeverMisses) {
    Autoplay player;
    app->beforeFrame = [&](App& a) { player.Step(a.engine(), a.input()); };
    uint64_t lastSerial = 0;
    int spawns = 0;
    for (int f = 0; f < 20000; ++f) {
        Step();
        ASSERT_FALSE(common().isGameover) << "frame " << f;
        SceneObject* n = number();
        // Serial numbers tell spawns apart where pointers might not, since a new number can reuse
        // a freed address. The checks below thus run once per number.
        if (!n || n->serial() == lastSerial) continue;
        lastSerial = n->serial();
        ++spawns;
        const MainController& mc = controller();
        const int q = mc.spawnNumber / mc.spawnDivide;
        ASSERT_GE(mc.spawnDivide, 2);
        ASSERT_LE(mc.spawnDivide, 9);
        ASSERT_EQ(mc.spawnNumber % mc.spawnDivide, 0);
        ASSERT_GE(q, 1);
        ASSERT_LE(mc.spawnNumber, 99);
        ASSERT_GE(mc.rightIndex, 0);
        ASSERT_LT(mc.rightIndex, 4);
        ASSERT_EQ(TextOf(mc.labels[mc.rightIndex].get()), std::to_string(q));
    }
    EXPECT_GT(spawns, 100);
    EXPECT_GE(common().score, spawns - 1);  // the last one may still be falling
    EXPECT_LE(common().score, spawns);
    EXPECT_EQ(common().numberSpeed, 2.049999f);
}

TEST_F(PlayTest, AutoplayStopsGivingInputAtItsScore) {
    Autoplay player(3);
    app->beforeFrame = [&](App& a) { player.Step(a.engine(), a.input()); };
    bool reached = false;
    for (int f = 0; f < 20000 && !common().isGameover; ++f) {
        auto ev = Step();
        if (reached) { EXPECT_FALSE(Has(ev, "sound spinSound")) << "a tap after the score was reached"; }
        // Updated after the check, so a tap in the very frame that reaches 3 is still allowed.
        reached = reached || common().score >= 3;
    }
    EXPECT_TRUE(common().isGameover);
    // Without taps a number can still land right by chance, so the score may pass 3 before the
    // game ends.
    EXPECT_GE(common().score, 3);
}

}  // namespace
}  // namespace pv::test
