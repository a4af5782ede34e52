// The scene list and the content of the start-up scene, "Menu" and the
// on-screen layer of "Play" (its world comes from BuildPlayWorld).
#include "content/scenes.h"

#include <cmath>

#include "content/sounds.h"

#include "ads/sk_ads.h"
#include "content/ad_scenes.h"
#include "content/assets.h"
#include "content/common_setup.h"
#include "content/palette.h"
#include "content/play_world.h"
#include "content/promotion_panel.h"
#include "content/ui_kit.h"
#include "platform/engine/system.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/store/pref_store.h"
#include "platform/ui/ui.h"
#include "promotion/app_checker.h"
#include "promotion/game_promotion.h"
#include "promotion/load_image_data.h"
#include "remote_config/json_reader.h"
#include "screens/background_control.h"
#include "screens/cloud_movement.h"
#include "screens/gui_event.h"
#include "screens/setup_resolution.h"

namespace pv::content {

namespace {

using kit::Place;
using kit::Style;

// Drawing order of the on-screen layers (higher on top).
constexpr int kHudOrder = 10, kPauseOrder = 40, kGameoverOrder = 45, kRateOrder = 50, kCoverOrder = 100;
constexpr int kIconPx = 128;  // icon pictures, drawn scaled into their buttons

Camera& AddCamera(Engine& e, Color background) {
    auto* cam = e.CreateObject("Main Camera");
    cam->localPosition = {0, 0, -10};
    Camera& c = cam->Add<Camera>();
    c.background = background;
    return c;
}

/// The colour-cycling sky and the drifting clouds of both game scenes.
void AddSky(Engine& e, SceneObject& cameraObject, std::initializer_list<Vec2> clouds) {
    cameraObject.Add<BackgroundControl>();
    int n = 0;
    for (Vec2 c : clouds) kit::Cloud(e, "cloud" + std::to_string(n++), c.x, c.y)->Add<CloudMovement>();
}

/// The sound switch's picture when the scene is built: the switch itself is
/// read from "Sound" only at the controller's start, which comes later.
bool SoundShownOn(Engine& e) { return GUIEvent::isSoundOn && e.prefs().GetInt("Sound") != 1; }

/// The controller of a game scene with its sound switch (top right).
GUIEvent& AddController(Engine& e, Assets& assets) {
    GUIEvent& gui = e.CreateObject("GUI")->Add<GUIEvent>();
    gui.soundOn = assets.icons(kIconPx).soundOn;
    gui.soundOff = assets.icons(kIconPx).soundOff;
    return gui;
}

// ---------------------------------------------------------------- start-up

// The logo while the settings download; then the promotion panel or, without
// one, straight on to the scene at position 1 (the download decides).
void BuildStartup(Engine& e, const SceneSettings& settings) {
    AddCamera(e, Rgb(0x26304A));
    SceneObject* logo = kit::Panel(e, "logo", nullptr, {520, 520}, {{0, 120}}, palette::kPrimary, 0.5f);
    logo->Get<Sprite>()->shape = Sprite::Shape::Circle;
    kit::Text(e, "mark", logo, "\xC3\xB7", 330, palette::kWhite, {{0, 10}});  // the division sign
    kit::Text(e, "name", logo, "Pellavine", 120, palette::kWhite, {{0, -400}});

    SceneObject* startup = e.CreateObject("startup");
    startup->Add<SetupResolution>();
    JsonReader& reader = startup->Add<JsonReader>();
    if (!settings.gameDocumentUrl.empty()) reader.Json_MGameUrl = settings.gameDocumentUrl;
    if (!settings.commonDocumentUrl.empty()) reader.Json_CommonUrl = settings.commonDocumentUrl;
    startup->Add<AppChecker>();
    startup->Add<LoadImageData>().fallback = PromotionFallbackPicture;
    BuildPromotionPanel(e, startup->Add<GamePromotion>());

    // The scheduler on an object of its own, which it keeps across scene switches;
    // before its first frame it starts the download.
    e.CreateObject("SKAds")->Add<SKAds>().logo = logo;
    // The network adapter, the reward receiver and the toast bridge, kept across scenes.
    AddAdServices(e);
}

// ---------------------------------------------------------------- Menu

void BuildMenu(Engine& e, Assets& assets) {
    Camera& cam = AddCamera(e, palette::kSecondary);
    AddSky(e, cam.object(), {{3.7f, 0.9f}, {2.1f, 0.55f}, {-1.0f, 0.7f}, {-3.4f, 0.5f}});
    AddCommon(e, assets.sounds());
    GUIEvent& gui = AddController(e, assets);

    // A still wheel behind the title: the game's four quadrants, each pushed out along its
    // middle so that the gaps between them are even strips (cut by angle, they widened outwards).
    constexpr float kGap = 0.07f;  // world units between two quadrants
    SceneObject* wheel = e.CreateObject("menuWheel");
    wheel->localPosition = {0, 0.35f, 0};
    for (int i = 0; i < 4; ++i) {
        SceneObject* q = e.CreateObject("quadrant", wheel);
        const float middle = (90.0f * static_cast<float>(i) + 45.0f) * 3.14159265f / 180.0f;
        const float out = kGap / std::sqrt(2.0f);  // each edge moves out by half the gap
        q->localPosition = {out * std::cos(middle), out * std::sin(middle), 0};
        auto& s = q->Add<Sprite>();
        s.shape = Sprite::Shape::Sector;
        s.size = {3.2f, 3.2f};
        s.inner = 0.34f;
        s.fromDeg = 90.0f * static_cast<float>(i);
        s.toDeg = 90.0f * static_cast<float>(i + 1);
        s.color = kQuadrantColors[i];
        s.layer = -5;
    }

    kit::Text(e, "title", nullptr, "Pellavine", 190, palette::kWhite, {{0, 690}}, true);
    kit::Text(e, "subtitle", nullptr, "divide, spin, match", 62, palette::kWhite, {{0, 560}}, true);

    // The best score so far in the wheel's hole, once there is one.
    if (const int32_t best = e.prefs().GetInt("Highscore"); best > 0) {
        const float holeY = 0.35f * 192.0f;  // the wheel's centre in reference pixels (5 world units a half height)
        kit::Text(e, "menuBestCaption", nullptr, "BEST", 40, palette::kWhite, {{0, holeY + 56}}, true);
        kit::Text(e, "menuBest", nullptr, std::to_string(best), 100, palette::kWhite, {{0, holeY - 16}}, true);
    }

    kit::Button(e, "PlayGame", nullptr, "Play", {600, 190}, {{0, -430}}, Style::Primary, [&gui] { gui.PlayGame(); });
    SceneObject* sound = kit::IconButton(e, "ToggleSound", nullptr, 170, {{-150, -680}},
                                         SoundShownOn(e) ? gui.soundOn : gui.soundOff, [&gui] { gui.ToggleSound(); });
    kit::IconButton(e, "OpenLeaderboard", nullptr, 170, {{150, -680}}, assets.icons(kIconPx).podium,
                    [&gui] { gui.OpenLeaderboard(); });
    gui.soundButton = sound;
    // The ad test panel, for devices with developer options on.
    if (e.services().system && e.system().developerOptions())
        kit::Button(e, "OpenAdTest", nullptr, "Ad test", {230, 110}, {{-395, 440}}, Style::Secondary,
                    [&e] { e.LoadScene("AdTest"); });

    SceneObject* rate = kit::Popup(e, "popUpRate", {880, 780}, kRateOrder);
    kit::Text(e, "rateTitle", rate, "Enjoying Pellavine?", 82, palette::kInk, {{0, 260}});
    kit::Text(e, "rateText", rate, "Rate us to support future updates!", 44, palette::kInkSoft, {{0, 160}});
    kit::Button(e, "PopupRateBeginRate", rate, "Rate", {620, 160}, {{0, -10}}, Style::Primary,
                [&gui] { gui.PopupRateBeginRate(); });
    kit::Button(e, "PopupRateLater", rate, "Later", {300, 140}, {{-160, -220}}, Style::Secondary,
                [&gui] { gui.PopupRateLater(); });
    kit::Button(e, "PopupRateNo", rate, "No", {300, 140}, {{160, -220}}, Style::Secondary,
                [&gui] { gui.PopupRateNo(); });
    gui.popUpRate = rate;
}

// ---------------------------------------------------------------- Play

void BuildPlayScreens(Engine& e, Assets& assets) {
    BuildPlayWorld(e, assets.sounds());
    if (Camera* cam = e.mainCamera()) AddSky(e, cam->object(), {{4.0f, 0.7f}, {2.6f, 0.45f}, {1.2f, 0.6f}});
    GUIEvent& gui = AddController(e, assets);

    // Always on screen: pause (top left) and the sound switch (top right).
    SceneObject* pause = kit::IconButton(e, "OpenPausePopup", nullptr, 150, {{110, -110}, {0, 1}},
                                         assets.icons(kIconPx).pause, [&gui] { gui.OpenPausePopup(); });
    pause->order = kHudOrder;
    SceneObject* sound = kit::IconButton(e, "ToggleSound", nullptr, 150, {{-110, -110}, {1, 1}},
                                         SoundShownOn(e) ? gui.soundOn : gui.soundOff, [&gui] { gui.ToggleSound(); });
    sound->order = kHudOrder;
    gui.soundButton = sound;

    // The hint until a best score exists; the controller shows it.
    // Two plates, one per side, so that the falling numbers' column stays clear.
    SceneObject* hint = kit::Panel(e, "labelTutorial", nullptr, {1080, 200}, {{0, 130}}, Color{0, 0, 0, 0}, 0);
    for (int side = -1; side <= 1; side += 2) {
        SceneObject* plate = kit::Panel(e, side < 0 ? "tutorialLeft" : "tutorialRight", hint, {330, 200},
                                        {{side * 345.0f, 0}}, palette::kHint, 0.3f);
        kit::Text(e, "line1", plate, "Tap this side", 44, palette::kWhite, {{0, 40}});
        kit::Text(e, "line2", plate, side < 0 ? "to turn left" : "to turn right", 44, palette::kGold, {{0, -35}});
    }
    hint->SetActive(false);
    gui.labelTutorial = hint;

    SceneObject* paused = kit::Popup(e, "pausePopup", {780, 720}, kPauseOrder);
    kit::Text(e, "pauseTitle", paused, "Paused", 110, palette::kInk, {{0, 210}});
    kit::Button(e, "ClosePausePopup", paused, "Resume", {580, 170}, {{0, 10}}, Style::Primary,
                [&gui] { gui.ClosePausePopup(); });
    kit::Button(e, "Menu", paused, "Menu", {580, 150}, {{0, -190}}, Style::Secondary, [&gui] { gui.Menu(); });
    gui.pausePopup = paused;

    // The game-over card sits high and compact, score and best side by side,
    // so that the top of the wheel, where the number landed, stays in view below it.
    constexpr float kOverY = 290;  // the card's centre above the screen's
    auto onCard = [](float x, float y) { return Place{{x, y + kOverY}}; };
    SceneObject* over = kit::Popup(e, "gameoverPopup", {840, 780}, kGameoverOrder);
    over->FindChild("card")->localPosition.y = kOverY;
    kit::Text(e, "overTitle", over, "Game Over", 116, palette::kInk, onCard(0, 255));
    // The scores a little smaller than the title block would allow, and lifted, so that a
    // clear band of card separates their digits from Replay.
    kit::Text(e, "scoreCaption", over, "SCORE", 50, palette::kInkSoft, onCard(-200, 145));
    gui.score = kit::Text(e, "score", over, "0", 150, palette::kPrimary, onCard(-200, 50));
    kit::Text(e, "bestCaption", over, "BEST", 50, palette::kInkSoft, onCard(200, 145));
    gui.highScore = kit::Text(e, "highScore", over, "0", 150, palette::kInk, onCard(200, 50));
    SceneObject* badge = kit::Panel(e, "scoreNew", over, {440, 110}, onCard(0, 390), palette::kGold, 0.5f);
    badge->Get<Sprite>()->shade = {palette::kGoldShade.r, palette::kGoldShade.g, palette::kGoldShade.b, 0.9f};
    kit::Text(e, "badgeText", badge, "NEW BEST!", 60, palette::kInk, {});
    badge->SetActive(false);
    gui.scoreNew = badge;
    kit::Button(e, "Replay", over, "Replay", {580, 160}, onCard(0, -125), Style::Primary, [&gui] { gui.Replay(); });
    kit::Button(e, "Menu", over, "Menu", {280, 150}, onCard(-150, -295), Style::Secondary, [&gui] { gui.Menu(); });
    kit::Button(e, "ShareScreenShot", over, "Share", {280, 150}, onCard(150, -295), Style::Secondary,
                [&gui] { gui.ShareScreenShot(); });
    gui.gameoverPopup = over;

    // The black cover while the app is away, with a quiet line that says why.
    SceneObject* cover = kit::Cover(e, "blackScreen", palette::kCover, kCoverOrder, true);
    kit::Text(e, "pausedLine", cover, "Paused", 72, palette::kCoverText, {});
    gui.blackScreen = cover;
}

}  // namespace

namespace {
/// The scene list's names, in order; RegisterScenes registers them in this order.
constexpr const char* kSceneNames[] = {"Start", "Menu", "Play", "AdTest"};
}  // namespace

void RegisterScenes(Engine& engine, Assets& assets, SceneSettings settings) {
    assets.PrepareIcons(kIconPx);  // the menu's first frame shows them; made while the start-up scene runs
    engine.RegisterScene(kSceneNames[0], [settings](Engine& e) { BuildStartup(e, settings); });
    engine.RegisterScene(kSceneNames[1], [&assets](Engine& e) { BuildMenu(e, assets); });
    engine.RegisterScene(kSceneNames[2], [&assets](Engine& e) { BuildPlayScreens(e, assets); });
    engine.RegisterScene(kSceneNames[3], BuildAdTest);
}

const std::vector<std::string>& SceneNames() {
    static const std::vector<std::string> names(std::begin(kSceneNames), std::end(kSceneNames));
    return names;
}

}  // namespace pv::content
