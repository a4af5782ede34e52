// The falling number: its fall, its verdict on the wheel, and what right and
// wrong landings play, log and change.
#include "play_fixture.h"
#include "screens/gui_event.h"

namespace pv::test {
namespace {

// Follows a number from its fall to checkAngel, which compares the quadrant on top of the wheel
// with the number's rightIndex. A match raises the score and speed and sets off sounds, animations
// and particles; a mismatch sets the game-over and pause flags. Some tests script a problem and
// wait for the landing, others call checkAngel directly on a live number, after one Step to spawn
// it and one to start it.
int Particles(Engine& e, const char* name) {
    return static_cast<int>(e.FindByName(name)->Get<ParticleEmitter>()->particles().size());
}

TEST_F(PlayTest, NumberFallsStraightDownAtTheCurrentSpeed) {
    Step();
    Step();
    SceneObject* n = number();
    const Vec3 before = n->position();
    // Changed in mid-fall: the number follows the shared speed of the moment, so 60 frames, or one
    // second, take it down 1.5 units.
    common().numberSpeed = 1.5f;
    Run(60);
    EXPECT_NEAR(n->position().x, before.x, 1e-5);
    EXPECT_NEAR(before.y - n->position().y, 1.5f, 1e-3);
}

TEST_F(PlayTest, RightLandingScoresFlashesBurstsAndSpeedsUp) {
    random.Problem(6, {7}, 0);  // quadrant 0 is on top at the start
    auto ev = RunUntilLanded();
    EXPECT_EQ(common().score, 1);
    EXPECT_FALSE(common().isGameover);
    EXPECT_EQ(common().numberSpeed, 1.05f);
    EXPECT_TRUE(Has(ev, "log I 1.05"));
    // Both right-landing clips, together, and no game-over sound.
    auto t = std::find(ev.begin(), ev.end(), "sound trueSound");
    ASSERT_NE(t, ev.end());
    // Checked before reading *(t + 1), which would be past the end if trueSound were the last
    // event.
    ASSERT_NE(t + 1, ev.end());
    EXPECT_EQ(*(t + 1), "sound scoreGetSound");
    EXPECT_FALSE(Has(ev, "sound gameOverSound"));
    EXPECT_EQ(wheel().child(0)->Get<Animator>()->lastTrigger(), "flash");
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(wheel().child(i)->Get<Animator>()->lastTrigger(), "");
    EXPECT_EQ(engine().FindByName("transformScore")->Get<Animator>()->lastTrigger(), "ScoreZoom");
    EXPECT_EQ(Particles(engine(), "particleGreen"), 7);
    for (const char* other : {"particleBlue", "particleYellow", "particleRed"})
        EXPECT_EQ(Particles(engine(), other), 0);
    // The next number comes in the next frame.
    EXPECT_EQ(number(), nullptr);
    Step();
    EXPECT_NE(number(), nullptr);
}

TEST_F(PlayTest, WrongLandingEndsTheGameAndChangesNothingElse) {
    random.Problem(6, {7}, 2);
    auto ev = RunUntilLanded();
    EXPECT_TRUE(Has(ev, "log I over circle"));
    EXPECT_TRUE(Has(ev, "sound gameOverSound"));
    EXPECT_FALSE(Has(ev, "sound trueSound"));
    EXPECT_FALSE(Has(ev, "sound scoreGetSound"));
    EXPECT_TRUE(common().isGameover);
    EXPECT_TRUE(common().isPause);
    EXPECT_EQ(common().score, 0);
    EXPECT_EQ(common().numberSpeed, 1.0f);
    for (const char* e : {"particleGreen", "particleBlue", "particleYellow", "particleRed"})
        EXPECT_EQ(Particles(engine(), e), 0);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(wheel().child(i)->Get<Animator>()->lastTrigger(), "");
}

TEST_F(PlayTest, VerdictReadsTheWheelAngle) {
    // Whole angles on the sector edges, and a turn from 45 to 135 counting as
    // quadrant 0 up to 90 and quadrant 1 past it.
    struct Case {
        float z;
        int index;
    };
    // The upper edge belongs to the sector below it: 90 reads as 0, 180 as 1, 270 as 2. Beyond 270
    // comes 3, and angle 0 reads as 0, not as the end of 3.
    const Case cases[] = {{90, 0}, {180, 1}, {270, 2}, {0, 0}, {359, 3}, {89.5f, 0}, {90.5f, 1}};
    Step();
    Step();
    auto* ns = number()->Get<NumberSpawn>();
    for (const Case& c : cases) {
        SetWheel(c.z);
        const int before = common().score;
        ns->rightIndex = c.index;
        ns->checkAngel(wheel());
        EXPECT_EQ(common().score, before + 1) << c.z;
        // The next index, wrapping from 3 to 0, is a wrong answer at the same angle.
        ns->rightIndex = (c.index + 1) % 4;
        ns->checkAngel(wheel());
        EXPECT_TRUE(common().isGameover) << c.z;
        // A wrong verdict sets both flags. Left set, they would let the next case's game-over
        // check pass whatever its verdict.
        common().isGameover = common().isPause = false;
    }
}

TEST_F(PlayTest, SpeedRisesTwentyOneTimesInSinglePrecision) {
    Step();
    Step();
    auto* ns = number()->Get<NumberSpawn>();
    ns->rightIndex = wheelIndex();
    const size_t logsBefore = app->logLines().size();
    // No frame runs between these calls, so the new log lines come from the verdicts alone. Each
    // rise adds 0.05 in float: the 20th gives 1.999999 rather than 2, a 21st still follows, to
    // 2.049999, and the 22nd landing scores without a rise.
    for (int i = 0; i < 22; ++i) ns->checkAngel(wheel());
    const std::vector<std::string> logs = app->logLines();
    std::vector<std::string> speeds(logs.begin() + static_cast<long>(logsBefore), logs.end());
    ASSERT_EQ(speeds.size(), 21u) << "the 22nd right landing logs no speed";
    EXPECT_EQ(speeds[0], "1.05");
    EXPECT_EQ(speeds[1], "1.1");
    EXPECT_EQ(speeds[10], "1.549999");
    EXPECT_EQ(speeds[19], "1.999999");
    EXPECT_EQ(speeds[20], "2.049999");
    EXPECT_EQ(common().numberSpeed, 2.049999f);
    EXPECT_EQ(common().score, 22);
}

TEST_F(PlayTest, PauseFreezesNumberAndWheelAndKeepsLabelsUpright) {
    Step();
    Step();
    Tap(Clear(true));  // a turn under way
    Step();
    common().isPause = true;
    SceneObject* n = number();
    const Vec3 at = n->position();
    const float z = wheelZ();
    auto ev = Run(600);  // long enough to have landed without the pause
    EXPECT_EQ(number(), n);
    EXPECT_EQ(n->position(), at);
    EXPECT_EQ(wheelZ(), z);
    // A turning wheel logs this in each frame of the turn, so its absence shows that the turn
    // itself is halted.
    EXPECT_FALSE(Has(ev, "log I Rotating"));
    // Input during the pause does nothing.
    ev = Tap(Clear(false));
    Step();
    EXPECT_FALSE(Has(ev, "sound spinSound"));
    EXPECT_EQ(wheelZ(), z);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(controller().labels[i]->rotation(), Quat{});
    common().isPause = false;
    Run(10);
    EXPECT_LT(n->position().y, at.y);
}

TEST_F(PlayTest, SoundSwitchMutesEverythingAndMusicLoops) {
    Step();
    ASSERT_NE(app->audio().clip(), nullptr);
    EXPECT_EQ(app->audio().clip()->name, "backgroundSound");
    EXPECT_FALSE(app->audio().muted());
    GUIEvent::isSoundOn = false;
    // The switch reaches the audio in the next frame, so each change needs a Step before its
    // check. The flag is static and outlasts the scene, and the test ends with it on again.
    Step();
    EXPECT_TRUE(app->audio().muted());
    GUIEvent::isSoundOn = true;
    Step();
    EXPECT_FALSE(app->audio().muted());
}

}  // namespace
}  // namespace pv::test
