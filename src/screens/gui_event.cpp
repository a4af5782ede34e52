#include "screens/gui_event.h"

#include <string>

#include "gameplay/common.h"
#include "platform/engine/off_frame.h"
#include "platform/engine/system.h"
#include "platform/engine/trace_fields.h"
#include "platform/image/rgb_texture.h"
#include "platform/log/log.h"
#include "platform/net/form.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/store/pref_store.h"

namespace pv {

namespace {

constexpr double kSceneSwitchDelay = 0.1;  // seconds: lets the touch sound start first

void Show(const Ref<SceneObject>& element, bool on) {
    if (element) element->SetActive(on);
}

void SetText(const Ref<SceneObject>& element, const std::string& text) {
    if (!element) return;
    if (auto* label = element->Get<TextLabel>()) label->text = text;
}

bool InScene(const Engine& e, const char* name) { return e.sceneName() == name; }

}  // namespace

std::string ShareMessage(int32_t score, const std::string& appStoreUrl, const std::string& googlePlayUrl) {
    return "I got " + std::to_string(score) + " points on Pellavine game! Can you catch me?\n" +
           "Download on Appstore: " + appStoreUrl + "\n" + "Download on Google Play: " + googlePlayUrl;
}

// ---- button operations ----

void GUIEvent::PlayGame() {
    PlayTouchSound();
    CallLater(kSceneSwitchDelay, [this] { ChangeScenePlay(); });
}

void GUIEvent::Replay() { PlayGame(); }

void GUIEvent::Menu() {
    PlayTouchSound();
    CallLater(kSceneSwitchDelay, [this] { ChangeSceneMenu(); });
}

void GUIEvent::OpenPausePopup() {
    if (Common* c = Common::ShareInstance()) c->isPause = true;
    Show(pausePopup, true);
}

void GUIEvent::ClosePausePopup() {
    if (Common* c = Common::ShareInstance()) c->isPause = false;
    Show(pausePopup, false);
}

void GUIEvent::ToggleSound() {
    if (isSoundOn) {
        Log::Info("Sound Off");
        isSoundOn = false;
        ShowSoundPicture(false);
        engine().prefs().SetInt("Sound", 1);
    } else {
        Log::Info("Sound On");
        isSoundOn = true;
        ShowSoundPicture(true);
        engine().prefs().SetInt("Sound", 0);
    }
}

void GUIEvent::OpenLeaderboard() { PlayTouchSound(); }

void GUIEvent::PopupRateNo() {
    PlayTouchSound();
    engine().prefs().SetString("NoRating", "No");
    Show(popUpRate, false);
}

void GUIEvent::PopupRateLater() {
    PlayTouchSound();
    engine().prefs().SetInt("TimesPlay", 0);
    Show(popUpRate, false);
}

void GUIEvent::PopupRateBeginRate() {
    PlayTouchSound();
    // The outcome of opening the page is not examined: the popup closes and
    // the prompt is silenced whatever the system does with the address.
    if (engine().services().system) engine().system().OpenURL(storePageUrl);
    Show(popUpRate, false);
    engine().prefs().SetString("NoRating", "No");
}

void GUIEvent::ShareScreenShot() {
    PlayTouchSound();
    if (!isTakeScreen) StartTask(TakeScreenshot());
}

// ---- score sharing ----

FrameTask GUIEvent::TakeScreenshot() {
    // 1.
    isTakeScreen = true;
    if (engine().services().system) engine().system().StartBusyIndicator();
    Log::Info("Screen shot");
    co_await EndOfFrame{};
    // 2. The screen as drawn in this frame, copied whole into a 24-bit texture
    // (in memory, so the copy is applied as it is made).
    const int w = engine().screen().width(), h = engine().screen().height();
    RgbTexture texture(w, h);
    if (const Renderer* r = engine().services().renderer) {
        const FrameView frame = r->frame();
        texture.CopyFrame(frame.pixels, frame.width, frame.height, frame.pitch, 0, 0, w, h, 0, 0);
    }
    // 3. Encoded off the frame: a whole screen takes tens of milliseconds.
    OffFrame<std::vector<uint8_t>> encode(engine(), [&texture] { return texture.EncodePng(); });
    std::vector<uint8_t> png = co_await encode;
    // 4.
    const Common* common = Common::ShareInstance();
    WebForm form;
    form.AddBinary("image", std::move(png), "InteractiveConsole.png", "image/png");
    form.AddField("message", ShareMessage(common ? common->score : 0, appStoreUrl, googlePlayUrl));
    // 5. The system takes the form from here (a phone's share sheet; the simulator saves it).
    if (engine().services().system) engine().system().Share(form);
}

// ---- platform call-ins ----

void GUIEvent::OnCreated() {
    if (storePageUrl.empty() && engine().services().system)
        storePageUrl = "market://details?id=" + engine().system().packageId();
}

void GUIEvent::OnStart() {
    PrefStore& prefs = engine().prefs();
    // 1. Only a stored 1 turns sound off; anything else leaves the switch as it is.
    if (prefs.GetInt("Sound") == 1) isSoundOn = false;
    // 2.
    Log::Info("init");
    // 3. Count "Menu" starts towards the rate popup until the player answers it.
    if (InScene(engine(), "Menu") && prefs.GetString("NoRating") != "No") {
        const int32_t n = prefs.GetInt("TimesPlay");
        if (n >= 3) Show(popUpRate, true);
        else prefs.SetInt("TimesPlay", n + 1);
    }
    // 4. Attachment point: the ad scheduler's banner request.
    if (onStartEnd) onStartEnd(*this);
}

void GUIEvent::OnFrame() {
    PrefStore& prefs = engine().prefs();
    // 1. Outside "Menu" the switch's picture follows the sound switch every frame.
    if (!InScene(engine(), "Menu")) {
        ShowSoundPicture(isSoundOn);
        if (prefs.GetInt("Highscore") == 0) Show(labelTutorial, true);
    }
    // 2.
    Common* common = Common::ShareInstance();
    if (!common || !common->isGameover) return;
    // 3.
    Show(gameoverPopup, true);
    // 4.
    SetText(score, std::to_string(common->score));
    SetText(highScore, std::to_string(common->highscore));
    // 5. From the next frame on the stored best equals the score: one write per game.
    if (common->score > prefs.GetInt("Highscore")) {
        Show(scoreNew, true);
        prefs.SetInt("Highscore", common->score);
    }
    // 6. Attachment point: the ad scheduler's interstitial request.
    if (onGameoverFrameEnd) onGameoverFrameEnd(*this);
}

void GUIEvent::OnAppPause(bool paused) {
    if (InScene(engine(), "Play")) Show(blackScreen, paused);
}

void GUIEvent::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "isSoundOn", isSoundOn);
    trace::Add(out, "isTakeScreen", isTakeScreen);
}

// ---- private ----

void GUIEvent::ChangeScenePlay() { engine().LoadScene("Play"); }

void GUIEvent::ChangeSceneMenu() { engine().LoadScene("Menu"); }

void GUIEvent::PlayTouchSound() {
    if (Common* c = Common::ShareInstance()) c->PlayTouchSound();
}

void GUIEvent::ShowSoundPicture(bool on) {
    if (!soundButton) return;
    for (auto& comp : soundButton->components())
        if (auto* s = SceneObject::As<Sprite>(comp.get()); s && s->shape == Sprite::Shape::Picture) {
            s->picture = on ? soundOn : soundOff;
            return;
        }
}

}  // namespace pv
