// The screen controller of the game scenes "Menu" and "Play": the delayed
// scene switches, the pause popup, the game-over panel and the best score,
// the tutorial hint, the sound switch, the rate popup and the black cover
// shown while the app is paused in "Play".
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/image/image.h"
#include "screens/store_pages.h"

namespace pv {

/// The share message: three lines joined by single line feeds, none at the end.
std::string ShareMessage(int32_t score, const std::string& appStoreUrl, const std::string& googlePlayUrl);

class GUIEvent : public Component {
public:
    /// The sound switch: true when the app starts; survives scene switches.
    static inline bool isSoundOn = true;

    // ---- on-screen elements, set up with each scene (any may be unset) ----
    Ref<SceneObject> pausePopup;            ///< the pause popup
    Ref<SceneObject> gameoverPopup;         ///< the game-over panel
    Ref<SceneObject> blackScreen;           ///< covers the play screen while the app is paused
    Ref<SceneObject> score;                 ///< game-over score text (a TextLabel)
    Ref<SceneObject> scoreNew;              ///< the new-best badge
    Ref<SceneObject> highScore;             ///< game-over best-score text (a TextLabel)
    Ref<SceneObject> popUpRate;             ///< the rate popup (No, Later, Rate)
    Ref<SceneObject> soundButton;           ///< the sound switch; its Picture Sprite shows soundOn/soundOff
    std::shared_ptr<const Image> soundOn;   ///< the switch's picture while sound is on
    std::shared_ptr<const Image> soundOff;  ///< the switch's picture while sound is off
    Ref<SceneObject> labelTutorial;         ///< the play screen's tutorial hint
    bool isTakeScreen = false;              ///< set when a capture starts; never cleared (one capture per scene load)

    /// The game's own store page, opened by the rate button. Empty until the
    /// component is created; then "market://details?id=" + the app's package id.
    std::string storePageUrl;
    /// The game's pages on the two app stores, named in the share message.
    std::string appStoreUrl = store_pages::kAppStore;
    std::string googlePlayUrl = store_pages::kGooglePlay;

    // ---- attachment points for the ad scheduler (empty until it is built) ----
    /// Runs at the end of the start step (the banner request).
    static inline std::function<void(GUIEvent&)> onStartEnd;
    /// Runs at the end of the game-over part of every per-frame step (the interstitial request).
    static inline std::function<void(GUIEvent&)> onGameoverFrameEnd;

    // ---- button operations ----
    void PlayGame();
    void Replay();
    void Menu();
    void OpenPausePopup();
    void ClosePausePopup();
    void ToggleSound();
    void OpenLeaderboard();
    void PopupRateNo();
    void PopupRateLater();
    void PopupRateBeginRate();
    /// Captures the screen as drawn at the end of this frame, with the share
    /// message, once per scene load; later presses only play the touch sound.
    void ShareScreenShot();

    // ---- platform call-ins ----
    void OnCreated() override;
    void OnStart() override;
    void OnFrame() override;
    void OnAppPause(bool paused) override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    /// The capture task, made but not started.
    FrameTask TakeScreenshot();
    void ChangeScenePlay();
    void ChangeSceneMenu();
    void PlayTouchSound();
    void ShowSoundPicture(bool on);
};

}  // namespace pv
