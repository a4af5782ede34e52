// The start-up scene's promotion panel: its on-screen elements, bound to a
// GamePromotion, and the picture it shows when the promoted game's picture
// cannot be fetched.
#pragma once
#include <memory>

#include "platform/engine/engine.h"
#include "platform/image/image.h"

namespace pv {
class GamePromotion;
}

namespace pv::content {

/// Builds the hidden panel "GamePromotion_obj" (picture frame "GameInfo", title
/// "AddTitleTxt", buttons "OpenUrl" and "CloseMenuad") and binds it to `promotion`.
void BuildPromotionPanel(Engine& e, GamePromotion& promotion);

/// The game's own stand-in for a promotion picture: 800 x 450 pixels, made on the first call.
std::shared_ptr<const Picture> PromotionFallbackPicture();

}  // namespace pv::content
