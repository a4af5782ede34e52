// The screen flow of the whole app, driven headless frame by frame: scene
// switches, popups, the game-over panel and best score, the sound switch, the
// rate popup across restarts, the black cover.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app.h"
#include "content/palette.h"
#include "content/ui_kit.h"
#include "gameplay/circle.h"
#include "gameplay/common.h"
#include "gameplay/number_spawn.h"
#include "gameplay/quadrants.h"
#include "platform/image/image.h"
#include "platform/input/input.h"
#include "platform/net/form.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/store/pref_store.h"
#include "platform/ui/ui.h"
#include "screens/gui_event.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

/// A fresh store file for one test, removed afterwards.
struct TempStore {
    fs::path dir;
    TempStore() {
        char tmpl[] = "/tmp/pv-screens-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~TempStore() { fs::remove_all(dir); }
    std::string path() const { return (dir / "prefs.db").string(); }
};

AppConfig Config(std::string startScene = "", std::string prefsPath = "") {
    AppConfig c;
    c.draw = false;
    c.startScene = std::move(startScene);
    c.prefsPath = std::move(prefsPath);
    // Start-up takes the offline path whatever runs on this machine: nothing listens on port 0.
    c.configUrl = c.commonUrl = "http://127.0.0.1:0/macros/echo";
    return c;
}

/// Every test starts as a fresh app process would: sound on, no ad hooks.
class ScreensTest : public testing::Test {
protected:
    void SetUp() override {
        GUIEvent::isSoundOn = true;
        GUIEvent::onStartEnd = nullptr;
        GUIEvent::onGameoverFrameEnd = nullptr;
    }
    void TearDown() override { SetUp(); }
};

bool Shown(App& app, std::string_view name) { return ui::FindShown(app.engine(), name) != nullptr; }

GUIEvent& Gui(App& app) {
    GUIEvent* g = app.engine().FindByName("GUI")->Get<GUIEvent>();
    EXPECT_NE(g, nullptr);
    return *g;
}

bool HasEvent(const App& app, std::string_view e) {
    const auto& ev = app.last().events;
    return std::find(ev.begin(), ev.end(), e) != ev.end();
}

/// Presses and releases the shown element `name` (a frame each); the button fires on the release frame.
void Tap(App& app, std::string_view name) {
    SceneObject* el = ui::FindShown(app.engine(), name);
    ASSERT_NE(el, nullptr) << "no shown element " << name << " in " << app.engine().sceneName();
    app.input().Down(ui::CentreOf(*el));
    app.Frame();
    app.input().Up();
    app.Frame();
}

/// Runs frames until the loaded scene is `scene` (at most `limit`); returns the frames run.
int RunUntilScene(App& app, std::string_view scene, int limit = 60) {
    int n = 0;
    while (app.engine().sceneName() != scene && n < limit) {
        app.Frame();
        ++n;
    }
    return n;
}

/// Taps `button` and expects the delayed switch to `scene` within 0.1 s and a frame or two.
void ExpectTapLeadsTo(App& app, std::string_view button, std::string_view scene) {
    Tap(app, button);
    RunUntilScene(app, scene, 8);
    EXPECT_EQ(app.engine().sceneName(), scene) << "after " << button;
}

/// Starts the app as a player would (start-up scene first) and runs until "Menu" has had its first frame.
void LaunchToMenu(App& app) {
    ASSERT_LT(RunUntilScene(app, "Menu"), 60);
    app.Frame();
}

// ---------------------------------------------------------------- scene flow

TEST_F(ScreensTest, LaunchGoesStartupMenuPlayAndGameOverLeadsBack) {
    App app(Config());
    EXPECT_EQ(app.engine().sceneName(), "Start");
    EXPECT_TRUE(Shown(app, "logo"));
    LaunchToMenu(app);
    EXPECT_EQ(app.screen().height(), 1024);  // the start-up scene capped the resolution

    // PlayGame: touch sound at the press, the switch 0.1 s later.
    SceneObject* play = ui::FindShown(app.engine(), "PlayGame");
    ASSERT_TRUE(play);
    app.input().Down(ui::CentreOf(*play));
    app.Frame();
    app.input().Up();
    app.Frame();
    EXPECT_TRUE(HasEvent(app, "sound touchSound"));
    int frames = RunUntilScene(app, "Play");
    EXPECT_EQ(app.engine().sceneName(), "Play");
    EXPECT_GE(frames, 5);  // 0.1 s at 60 frames a second, not at once
    EXPECT_LE(frames, 7);

    // No input: the first number lands wherever the wheel stands; keep going until one lands wrong.
    for (int i = 0; i < 20000 && !Common::ShareInstance()->isGameover; ++i) app.Frame();
    ASSERT_TRUE(Common::ShareInstance()->isGameover);
    app.Frame();
    ASSERT_TRUE(Shown(app, "gameoverPopup"));

    const Ref<Common> ended(Common::ShareInstance());
    Tap(app, "gameoverPopup/Replay");
    app.Run(8);  // the switch loads a fresh "Play"
    EXPECT_EQ(app.engine().sceneName(), "Play");
    EXPECT_FALSE(ended);  // the old scene's state is gone
    ASSERT_TRUE(Common::ShareInstance());
    EXPECT_FALSE(Common::ShareInstance()->isGameover);
    EXPECT_FALSE(Shown(app, "gameoverPopup"));

    Common::ShareInstance()->isGameover = true;
    app.Frame();
    ExpectTapLeadsTo(app, "gameoverPopup/Menu", "Menu");
}

TEST_F(ScreensTest, PausePopupHoldsTheGameAndLeadsToTheMenu) {
    App app(Config("Play"));
    app.Run(2);
    EXPECT_FALSE(Shown(app, "pausePopup"));
    Tap(app, "OpenPausePopup");
    EXPECT_TRUE(Common::ShareInstance()->isPause);
    EXPECT_TRUE(Shown(app, "pausePopup"));
    Tap(app, "ClosePausePopup");
    EXPECT_FALSE(Common::ShareInstance()->isPause);
    EXPECT_FALSE(Shown(app, "pausePopup"));
    Tap(app, "OpenPausePopup");
    ExpectTapLeadsTo(app, "pausePopup/Menu", "Menu");
}

TEST_F(ScreensTest, MenuShowsTheBestScoreOnceThereIsOne) {
    for (int best : {0, 42}) {
        SCOPED_TRACE(best);
        TempStore store;
        if (best) PrefStore::Open(store.path(), nullptr)->SetInt("Highscore", best);
        App app(Config("Menu", store.path()));
        app.Run(2);
        SceneObject* shown = ui::FindShown(app.engine(), "menuBest");
        EXPECT_EQ(shown != nullptr, best > 0);
        if (shown) { EXPECT_EQ(shown->Get<TextLabel>()->text, "42"); }
    }
}

TEST_F(ScreensTest, OpenLeaderboardOnlyPlaysTheTouchSound) {
    App app(Config("Menu"));
    app.Run(2);
    const std::vector<std::string> logs = app.logLines();
    Tap(app, "OpenLeaderboard");
    EXPECT_TRUE(HasEvent(app, "sound touchSound"));
    app.Run(20);
    EXPECT_EQ(app.engine().sceneName(), "Menu");
    EXPECT_EQ(app.logLines(), logs);
    EXPECT_TRUE(app.openedUrls().empty());
}

TEST_F(ScreensTest, HooksRunAtTheEndOfStartAndOfEveryGameOverFrame) {
    int starts = 0, overFrames = 0;
    bool badgeShownAtHook = false;
    GUIEvent::onStartEnd = [&](GUIEvent& g) {
        ++starts;
        if (g.engine().sceneName() == "Menu") {
            EXPECT_EQ(g.engine().prefs().GetInt("TimesPlay"), 1);  // after the counter step
        }
    };
    GUIEvent::onGameoverFrameEnd = [&](GUIEvent& g) {
        ++overFrames;
        badgeShownAtHook = g.scoreNew->activeSelf() && g.engine().prefs().GetInt("Highscore") == 4;
    };
    {
        App menu(Config("Menu"));
        menu.Run(3);
    }
    EXPECT_EQ(starts, 1);
    App app(Config("Play"));
    app.Run(3);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(overFrames, 0);
    Common::ShareInstance()->score = 4;
    Common::ShareInstance()->isGameover = true;
    app.Run(5);
    EXPECT_EQ(overFrames, 5);
    EXPECT_TRUE(badgeShownAtHook);
}

// ---------------------------------------------------------------- game over and the best score

TEST_F(ScreensTest, GameOverPanelBadgeAndStoredBest) {
    struct Case {
        const char* name;
        int stored;
        int score;
        bool badge;
        int storedAfter;
    };
    const Case cases[] = {
        {"no best, score 0", -1, 0, false, 0},    {"score equals the best", 5, 5, false, 5},
        {"score below the best", 9, 2, false, 9}, {"new best", 3, 7, true, 7},
        {"first best", -1, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App app(Config("Play"));
        if (c.stored >= 0) app.prefs().SetInt("Highscore", c.stored);
        app.Run(2);
        Common& common = *Common::ShareInstance();
        ASSERT_EQ(common.highscore, std::max(c.stored, 0));
        app.Run(3);
        EXPECT_FALSE(Shown(app, "gameoverPopup"));
        common.score = c.score;
        common.highscore = std::max(common.highscore, c.score);  // as the spawner raises it
        common.isGameover = true;
        app.Frame();
        EXPECT_TRUE(Shown(app, "gameoverPopup"));
        EXPECT_EQ(Shown(app, "scoreNew"), c.badge);
        EXPECT_EQ(app.prefs().GetInt("Highscore"), c.storedAfter);
        EXPECT_EQ(app.prefs().HasKey("Highscore"), c.stored >= 0 || c.score > 0);
        const GUIEvent& gui = Gui(app);
        EXPECT_EQ(gui.score->Get<TextLabel>()->text, std::to_string(c.score));
        EXPECT_EQ(gui.highScore->Get<TextLabel>()->text, std::to_string(std::max(c.stored, c.score)));
        // The badge, once shown, stays while the panel stands.
        app.Run(3);
        EXPECT_EQ(Shown(app, "scoreNew"), c.badge);
    }
}

TEST_F(ScreensTest, GameOverPanelIsRefreshedEveryFrame) {
    App app(Config("Play"));
    app.Run(2);
    Common& common = *Common::ShareInstance();
    common.score = 2;
    common.highscore = 2;
    common.isGameover = true;
    app.Frame();
    EXPECT_EQ(app.prefs().GetInt("Highscore"), 2);
    common.score = 6;
    common.highscore = 6;
    app.Frame();
    const GUIEvent& gui = Gui(app);
    EXPECT_EQ(gui.score->Get<TextLabel>()->text, "6");
    EXPECT_EQ(gui.highScore->Get<TextLabel>()->text, "6");
    EXPECT_EQ(app.prefs().GetInt("Highscore"), 6);
}

TEST_F(ScreensTest, TutorialHintShowsUntilABestScoreExists) {
    TempStore store;
    {
        App app(Config("Play", store.path()));
        EXPECT_FALSE(Shown(app, "labelTutorial"));
        app.Run(2);
        EXPECT_TRUE(Shown(app, "labelTutorial"));
        // A game over at 0 keeps the hint for the next game.
        Common::ShareInstance()->isGameover = true;
        app.Run(2);
        Tap(app, "Replay");
        app.Run(8);
        EXPECT_TRUE(Shown(app, "labelTutorial"));
        // A best score written in this scene does not hide the hint again.
        Common::ShareInstance()->score = 3;
        Common::ShareInstance()->isGameover = true;
        app.Run(2);
        EXPECT_EQ(app.prefs().GetInt("Highscore"), 3);
        EXPECT_TRUE(Shown(app, "labelTutorial"));
    }
    App next(Config("Play", store.path()));
    next.Run(3);
    EXPECT_FALSE(Shown(next, "labelTutorial"));
}

TEST_F(ScreensTest, BestScoreSurvivesAKillRightAfterTheGameOverFrame) {
    TempStore store;
    const std::string path = store.path();
    // Forked as it stands, so that the child writes to this test's store file.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            App app(Config("Play", path));
            app.Run(2);
            Common::ShareInstance()->score = 11;
            Common::ShareInstance()->isGameover = true;
            app.Frame();
            std::raise(SIGKILL);
        },
        testing::KilledBySignal(SIGKILL), "");
    auto prefs = PrefStore::Open(path, nullptr);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->GetInt("Highscore"), 11);
}

// ---------------------------------------------------------------- sound switch

TEST_F(ScreensTest, OnlyAStoredOneTurnsSoundOffAtStart) {
    struct Case {
        const char* name;
        std::function<void(PrefStore&)> store;
        bool on;
    };
    const Case cases[] = {
        {"absent", [](PrefStore&) {}, true},
        {"0", [](PrefStore& p) { p.SetInt("Sound", 0); }, true},
        {"1", [](PrefStore& p) { p.SetInt("Sound", 1); }, false},
        {"2", [](PrefStore& p) { p.SetInt("Sound", 2); }, true},
        {"-1", [](PrefStore& p) { p.SetInt("Sound", -1); }, true},
        {"text \"1\"", [](PrefStore& p) { p.SetString("Sound", "1"); }, true},
    };
    for (const Case& c : cases)
        for (const char* scene : {"Menu", "Play"}) {
            SCOPED_TRACE(testing::Message() << c.name << " in " << scene);
            GUIEvent::isSoundOn = true;
            App app(Config(scene));
            c.store(app.prefs());
            app.Run(2);
            EXPECT_EQ(GUIEvent::isSoundOn, c.on);
            EXPECT_EQ(app.audio().muted(), !c.on);
        }
}

TEST_F(ScreensTest, ToggleSoundFlipsSwitchPictureAndStoreInEachScene) {
    for (const char* scene : {"Menu", "Play"}) {
        SCOPED_TRACE(scene);
        GUIEvent::isSoundOn = true;
        App app(Config(scene));
        app.Run(2);
        GUIEvent& gui = Gui(app);
        Sprite* picture = content::kit::PictureOf(gui.soundButton.get());
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->picture, gui.soundOn);

        Tap(app, "ToggleSound");
        EXPECT_FALSE(GUIEvent::isSoundOn);
        EXPECT_EQ(picture->picture, gui.soundOff);
        EXPECT_EQ(app.prefs().GetInt("Sound"), 1);
        EXPECT_EQ(app.logLines().back(), "Sound Off");
        EXPECT_FALSE(HasEvent(app, "sound touchSound"));

        Tap(app, "ToggleSound");
        EXPECT_TRUE(GUIEvent::isSoundOn);
        EXPECT_EQ(picture->picture, gui.soundOn);
        EXPECT_EQ(app.prefs().GetInt("Sound"), 0);
        EXPECT_EQ(app.logLines().back(), "Sound On");
    }
}

TEST_F(ScreensTest, OnlyThePlaySceneKeepsThePictureInLineWithTheSwitchEveryFrame) {
    for (const char* scene : {"Menu", "Play"}) {
        SCOPED_TRACE(scene);
        GUIEvent::isSoundOn = true;
        App app(Config(scene));
        app.Run(2);
        GUIEvent& gui = Gui(app);
        GUIEvent::isSoundOn = false;  // changed elsewhere, not by the button
        app.Frame();
        const bool inPlay = std::string(scene) == "Play";
        EXPECT_EQ(content::kit::PictureOf(gui.soundButton.get())->picture, inPlay ? gui.soundOff : gui.soundOn);
    }
}

TEST_F(ScreensTest, SwitchSurvivesSceneChanges) {
    App app(Config("Menu"));
    app.Run(2);
    Tap(app, "ToggleSound");
    ExpectTapLeadsTo(app, "PlayGame", "Play");
    app.Run(2);
    EXPECT_FALSE(GUIEvent::isSoundOn);
    EXPECT_TRUE(app.audio().muted());
    EXPECT_EQ(content::kit::PictureOf(Gui(app).soundButton.get())->picture, Gui(app).soundOff);
}

// ---------------------------------------------------------------- rate popup

/// One launch of the app to its first "Menu" frame: is the rate popup up?
bool RatePopupOnLaunch(const std::string& prefs, std::function<void(App&)> then = nullptr) {
    App app(Config("", prefs));
    LaunchToMenu(app);
    bool shown = Shown(app, "popUpRate");
    if (then) then(app);
    return shown;
}

int StoredInt(const std::string& path, const char* key) { return PrefStore::Open(path, nullptr)->GetInt(key); }

TEST_F(ScreensTest, RatePopupComesOnTheFourthMenuStartAndLaterStartsTheCountAgain) {
    TempStore store;
    const std::string p = store.path();
    for (int start = 1; start <= 3; ++start) {
        EXPECT_FALSE(RatePopupOnLaunch(p)) << "start " << start;
        EXPECT_EQ(StoredInt(p, "TimesPlay"), start);
    }
    // Starting straight in "Play" does not count.
    {
        App play(Config("Play", p));
        play.Run(3);
    }
    EXPECT_EQ(StoredInt(p, "TimesPlay"), 3);
    // Due: shown on every start until answered, the counter staying at 3.
    EXPECT_TRUE(RatePopupOnLaunch(p));
    EXPECT_TRUE(RatePopupOnLaunch(p, [](App& app) {
        Tap(app, "PopupRateLater");
        EXPECT_FALSE(Shown(app, "popUpRate"));
        EXPECT_TRUE(HasEvent(app, "sound touchSound"));
    }));
    EXPECT_EQ(StoredInt(p, "TimesPlay"), 0);
    for (int start = 1; start <= 3; ++start) EXPECT_FALSE(RatePopupOnLaunch(p)) << "start " << start << " after Later";
    EXPECT_TRUE(RatePopupOnLaunch(p));
}

TEST_F(ScreensTest, RatePopupNoAndRateSilenceItForGood) {
    for (const char* answer : {"PopupRateNo", "PopupRateBeginRate"}) {
        SCOPED_TRACE(answer);
        TempStore store;
        const std::string p = store.path();
        PrefStore::Open(p, nullptr)->SetInt("TimesPlay", 3);
        std::vector<std::string> urls;
        EXPECT_TRUE(RatePopupOnLaunch(p, [&](App& app) {
            Tap(app, answer);
            EXPECT_FALSE(Shown(app, "popUpRate"));
            urls = app.openedUrls();
        }));
        EXPECT_EQ(PrefStore::Open(p, nullptr)->GetString("NoRating"), "No");
        if (std::string(answer) == "PopupRateBeginRate")
            EXPECT_EQ(urls, std::vector<std::string>{"market://details?id=com.pellavine.game"});
        else EXPECT_TRUE(urls.empty());
        for (int start = 0; start < 5; ++start) EXPECT_FALSE(RatePopupOnLaunch(p));
        EXPECT_EQ(StoredInt(p, "TimesPlay"), 3);  // no longer counted
    }
}

TEST_F(ScreensTest, RateButtonOpensTheAddressTheSceneSet) {
    App app(Config("Menu"));
    app.prefs().SetInt("TimesPlay", 3);
    Gui(app).storePageUrl = "market://details?id=com.example.other";
    app.Run(2);
    Tap(app, "PopupRateBeginRate");
    EXPECT_EQ(app.openedUrls(), std::vector<std::string>{"market://details?id=com.example.other"});
}

// ---------------------------------------------------------------- score sharing

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/// The share saved in this frame ("share PATH" event), or "".
std::string SharedPath(const App& app) {
    for (const auto& e : app.last().events)
        if (e.rfind("share ", 0) == 0) return e.substr(6);
    return "";
}

/// A drawn "Play" on the capped 576 x 1024 screen, saving shares in `dir`.
AppConfig DrawnPlay(const std::string& shareDir) {
    AppConfig c = Config("Play");
    c.draw = true;
    c.width = 576;
    c.height = 1024;
    c.shareDir = shareDir;
    return c;
}

TEST_F(ScreensTest, ShareCapturesTheFrameOfThePressWithThePanelOncePerScene) {
    TempStore tmp;
    const std::string shares = (tmp.dir / "shares").string();
    App app(DrawnPlay(shares));
    app.Run(2);
    Common::ShareInstance()->isGameover = true;  // score 0
    app.Frame();
    ASSERT_TRUE(Shown(app, "gameoverPopup/ShareScreenShot"));

    Tap(app, "gameoverPopup/ShareScreenShot");  // fires on the release frame
    EXPECT_TRUE(HasEvent(app, "sound touchSound"));
    EXPECT_TRUE(HasEvent(app, "log I Screen shot"));
    EXPECT_TRUE(Gui(app).isTakeScreen);
    EXPECT_TRUE(app.busyIndicatorStarted());

    // The form: the PNG with its file name, then the message on three lines.
    const WebForm* form = app.lastShare();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->fields().size(), 2u);
    const WebForm::Field& image = form->fields()[0];
    const WebForm::Field& message = form->fields()[1];
    EXPECT_EQ(image.name, "image");
    EXPECT_TRUE(image.isFile);
    EXPECT_EQ(image.fileName, "InteractiveConsole.png");
    EXPECT_EQ(message.name, "message");
    EXPECT_FALSE(message.isFile);
    const std::string text(message.data.begin(), message.data.end());
    EXPECT_EQ(text,
              "I got 0 points on Pellavine game! Can you catch me?\n"
              "Download on Appstore: " +
                  std::string(store_pages::kAppStore) +
                  "\n"
                  "Download on Google Play: " +
                  std::string(store_pages::kGooglePlay));

    // Saved beside the message; a 24-bit PNG of the frame drawn in the press frame, panel and all.
    const std::string png = SharedPath(app);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png, shares + "/pellavine-share-001.png");
    EXPECT_TRUE(HasEvent(app, "notice Saved in " + shares + ":\npellavine-share-001.png"));
    EXPECT_EQ(ReadFile(shares + "/pellavine-share-001.txt"), text);
    const std::string bytes = ReadFile(png);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), image.data);
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    EXPECT_EQ(static_cast<int>(bytes[24]), 8);  // bits a channel
    EXPECT_EQ(static_cast<int>(bytes[25]), 2);  // colour type RGB: no alpha
    std::string err;
    auto decoded = DecodePicture({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, &err);
    ASSERT_TRUE(decoded) << err;
    EXPECT_EQ(decoded->width, 576);
    EXPECT_EQ(decoded->height, 1024);
    const Image frame = app.Screenshot();
    ASSERT_EQ(frame.rgba.size(), decoded->rgba.size());
    size_t differing = 0;
    for (size_t i = 0; i < frame.rgba.size(); i += 4)
        differing += frame.rgba[i] != decoded->rgba[i] || frame.rgba[i + 1] != decoded->rgba[i + 1] ||
                     frame.rgba[i + 2] != decoded->rgba[i + 2];
    EXPECT_EQ(differing, 0u);
    const size_t onCard = (512 * 576 + 86) * 4;  // the card's left margin, level with its middle
    EXPECT_EQ(decoded->rgba[onCard], 0xFF);
    EXPECT_EQ(decoded->rgba[onCard + 1], 0xF9);
    EXPECT_EQ(decoded->rgba[onCard + 2], 0xF0);

    // Once per scene: a second press only plays the touch sound.
    Tap(app, "gameoverPopup/ShareScreenShot");
    EXPECT_TRUE(HasEvent(app, "sound touchSound"));
    EXPECT_FALSE(HasEvent(app, "log I Screen shot"));
    app.Run(3);
    EXPECT_EQ(std::distance(fs::directory_iterator(shares), fs::directory_iterator{}), 2);

    // A fresh scene allows one more, saved beside the first without replacing it.
    Tap(app, "gameoverPopup/Replay");
    app.Run(8);
    Common::ShareInstance()->score = 3;
    Common::ShareInstance()->isGameover = true;
    app.Frame();
    Tap(app, "gameoverPopup/ShareScreenShot");
    EXPECT_TRUE(HasEvent(app, "log I Screen shot"));
    EXPECT_EQ(SharedPath(app), shares + "/pellavine-share-002.png");
    EXPECT_EQ(ReadFile(shares + "/pellavine-share-001.png"), bytes);
    EXPECT_EQ(ReadFile(shares + "/pellavine-share-002.txt").substr(0, 7), "I got 3");
}

TEST_F(ScreensTest, ShareMessageLines) {
    EXPECT_EQ(
        ShareMessage(0, "A", "G"),
        "I got 0 points on Pellavine game! Can you catch me?\nDownload on Appstore: A\nDownload on Google Play: G");
    EXPECT_EQ(ShareMessage(-2, "", ""),
              "I got -2 points on Pellavine game! Can you catch me?\nDownload on Appstore: "
              "\nDownload on Google Play: ");
}

TEST_F(ScreensTest, WrongLandingMarksTheQuadrantInTheLandingFrameAndThePanelFollows) {
    TempStore tmp;
    App app(DrawnPlay((tmp.dir / "shares").string()));
    app.Run(3);
    SceneObject* wheel = app.engine().FindByName("circle");
    SceneObject* number = app.engine().FindWithTag("spawn");
    ASSERT_TRUE(wheel && number);
    // Hold the wheel on the quadrant after the right one: the landing is wrong.
    const int wrong = (number->Get<NumberSpawn>()->rightIndex + 1) % 4;
    const Quat at = QuatFromZ(quadrants::kAngles[static_cast<size_t>(wrong)]);
    for (int i = 0; i < 2000 && !Common::ShareInstance()->isGameover; ++i) {
        wheel->SetRotation(at);
        app.Frame();
    }
    ASSERT_TRUE(Common::ShareInstance()->isGameover);
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(wheel->child(q)->FindChild(NumberSpawn::kWrongMarkName)->activeSelf(), q == wrong) << q;
    EXPECT_FALSE(Shown(app, "gameoverPopup"));  // the panel comes with the next frame's step, as ever
    // Drawn in this frame: a point of the quadrant under the numbers, beside the landing spot.
    const Camera* cam = app.engine().mainCamera();
    const Vec3 centre = wheel->position();
    const Vec2 px = cam->WorldToScreen(centre + Vec3{-1.2f, 1.6f, 0});  // 127 degrees, 2 units out
    const Image frame = app.Screenshot();
    const size_t i =
        (static_cast<size_t>(frame.height - 1 - static_cast<int>(px.y)) * frame.width + static_cast<size_t>(px.x)) * 4;
    const Color red = palette::kWrong;
    EXPECT_NEAR(frame.rgba[i], red.r * 255, 2);
    EXPECT_NEAR(frame.rgba[i + 1], red.g * 255, 2);
    EXPECT_NEAR(frame.rgba[i + 2], red.b * 255, 2);
    app.Frame();
    EXPECT_TRUE(Shown(app, "gameoverPopup"));
}

// ---------------------------------------------------------------- black cover

TEST_F(ScreensTest, BlackCoverOnlyWhileTheAppIsPausedInPlay) {
    App app(Config("Play"));
    app.Run(2);
    EXPECT_FALSE(Shown(app, "blackScreen"));
    app.SetPaused(true);
    app.Frame();
    EXPECT_TRUE(Shown(app, "blackScreen"));
    SceneObject* line = ui::FindShown(app.engine(), "blackScreen/pausedLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Get<TextLabel>()->text, "Paused");
    app.SetPaused(false);
    app.Frame();
    EXPECT_FALSE(Shown(app, "blackScreen"));
}

TEST_F(ScreensTest, GameTimeStandsStillWhileTheAppIsPaused) {
    // A number mid-fall, a pending delayed scene switch and the game clock all
    // wait while the app is away; taps then reach nothing. After the resume
    // everything goes on from where it stood.
    App app(Config("Play"));
    app.Run(30);
    SceneObject* number = app.engine().FindWithTag("spawn");
    ASSERT_NE(number, nullptr);
    Gui(app).Menu();  // a scene switch 0.1 s from now
    app.SetPaused(true);
    app.Frame();
    const Vec3 at = number->position();
    const double clock = app.engine().time();
    const uint64_t frame = app.engine().frameCount();
    for (int i = 0; i < 120; ++i) {
        app.input().Down({10, 10});
        app.Frame();
        app.input().Up();
    }
    EXPECT_EQ(app.engine().sceneName(), "Play");
    EXPECT_EQ(number->position().y, at.y);
    EXPECT_EQ(app.engine().time(), clock);
    EXPECT_EQ(app.engine().deltaTime(), 0.0);
    EXPECT_EQ(app.engine().frameCount(), frame + 120);  // frames are still drawn and counted
    EXPECT_GT(app.platformTime(), clock + 1.9);         // the platform's clock goes on
    EXPECT_TRUE(Shown(app, "blackScreen"));

    app.SetPaused(false);
    app.Frame();
    EXPECT_LT(number->position().y, at.y);
    RunUntilScene(app, "Menu", 10);
    EXPECT_EQ(app.engine().sceneName(), "Menu");
}

TEST_F(ScreensTest, PauseHoldsWhileAnySourceHoldsIt) {
    App app(Config("Play"));
    app.Run(2);
    app.SetPaused(true, PauseSource::Focus);
    app.SetPaused(true, PauseSource::Overlay);
    app.Frame();
    app.SetPaused(false, PauseSource::Focus);
    app.Frame();
    EXPECT_TRUE(app.paused());
    EXPECT_TRUE(Shown(app, "blackScreen"));
    app.SetPaused(false, PauseSource::Overlay);
    app.Frame();
    EXPECT_FALSE(app.paused());
    EXPECT_FALSE(Shown(app, "blackScreen"));
}

TEST_F(ScreensTest, PauseStepDoesNothingOutsidePlay) {
    // The same controller and cover in a scene of another name: the cover stays hidden.
    App app(Config("Menu"));
    app.Run(2);
    SceneObject* cover = content::kit::Cover(app.engine(), "blackScreen", {0, 0, 0, 1}, 100, true);
    Gui(app).blackScreen = cover;
    app.SetPaused(true);
    app.Frame();
    EXPECT_FALSE(cover->activeSelf());
    app.SetPaused(false);
    app.Frame();
    EXPECT_FALSE(cover->activeSelf());
}

}  // namespace
}  // namespace pv
