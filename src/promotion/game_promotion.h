// The promotion panel of the start-up scene: the promoted game's picture, a
// title, an install button and a close button. Either button leads on to the
// scene at position 1. ShowMenuAd is also the start-up scene's way out when
// no panel is wanted (or the settings download failed).
#pragma once
#include <string>
#include <vector>

#include "platform/engine/engine.h"

namespace pv {

class GamePromotion : public Component {
public:
    std::vector<Ref<SceneObject>>
        GameInfo;  ///< element 0 shows the promoted game's picture (its Picture Sprite, fitted to its rectangle)
    Ref<SceneObject> GamePromotion_obj;  ///< the panel, shown and hidden as a whole
    Ref<SceneObject> AddTitleTxt;        ///< the panel's title (a TextLabel); fitted to its rectangle's width
    std::string MenuadUrl;               ///< store link of the promoted game, built when the panel opens
    /// The smallest line height the title may shrink to when it is long (it wraps onto a
    /// second line first, and is cut short past that); 0 for the title's own size.
    float titleMinPx = 0;

    /// The start-up scene's panel, or nullptr while none is alive.
    static GamePromotion* mee() { return instance_.get(); }

    /// Opens the panel, or moves straight on when the settings want none.
    void ShowMenuAd();
    /// The install button: closes the panel, moves on, opens the promoted game's store page.
    void OpenUrl();
    /// The close button: closes the panel, moves on, and with forceOpen "yes" opens
    /// the store page of the first promoted game that is not installed.
    void CloseMenuad();

    void OnCreated() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    /// Hides the start-up logo and switches to the scene at position 1.
    void CallNextScene();
    void HidePanel();
    void ShowPicture();

    float titlePx_ = 0;  // the title's designed size, taken when the panel first opens
    static inline Ref<GamePromotion> instance_;
};

}  // namespace pv
