#include "gameplay/autoplay.h"

#include <optional>

#include "gameplay/circle.h"
#include "gameplay/common.h"
#include "gameplay/number_spawn.h"
#include "gameplay/quadrants.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/screen/screen.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {
/// A point on the given half of the screen whose ray hits no body, so that a
/// press there is a tap turn; nullopt when none of the candidates is clear.
std::optional<Vec2> ClearTapPoint(Engine& e, bool leftHalf) {
    const Camera* cam = e.mainCamera();
    if (!cam) return std::nullopt;
    const float w = static_cast<float>(e.screen().width()), h = static_cast<float>(e.screen().height());
    const float x = leftHalf ? w * 0.2f : w * 0.8f;
    for (float fy : {0.55f, 0.65f, 0.45f, 0.75f}) {
        const Vec2 px{x, h * fy};
        const Ray ray = cam->ScreenPointToRay(px);
        if (!e.physics().Raycast(ray.origin.xy(), ray.direction.xy())) return px;
    }
    return std::nullopt;
}
}  // namespace

Autoplay::Autoplay(int stopAtScore, AtScore atScore) : stopAtScore_(stopAtScore), atScore_(atScore) {}

bool Autoplay::Press(Engine& game, Input& input, const char* name) {
    SceneObject* el = ui::FindShown(game, name);
    if (!el) return false;
    input.Down(ui::CentreOf(*el));
    down_ = true;
    return true;
}

void Autoplay::Step(Engine& e, Input& input) {
    if (down_) {
        input.Up();
        down_ = false;
        return;
    }
    // Outside play: a panel over the screen first, then the Menu's Play button.
    if (leadScreens && (Press(e, input, "CloseMenuad") || Press(e, input, "PopupRateLater"))) return;
    if (leadScreens && e.sceneName() == "Menu" && Press(e, input, "PlayGame")) return;

    const Common* common = Common::ShareInstance();
    if (!common || common->isGameover || common->isPause) return;
    const bool reached = stopAtScore_ >= 0 && common->score >= stopAtScore_;
    if (reached && atScore_ == AtScore::Stop) return;

    SceneObject* number = e.FindWithTag("spawn");
    SceneObject* wheel = e.FindByName("circle");
    const NumberSpawn* ns = number ? number->Get<NumberSpawn>() : nullptr;
    const Circle* circle = wheel ? wheel->Get<Circle>() : nullptr;
    // Let a turn finish before judging where the wheel stands.
    if (!ns || !circle || circle->isRotating || circle->isButtonDown) return;

    const int on = quadrants::NearestIndex(quadrants::kAngles, wheel->eulerAngles().z);
    int need = ((ns->rightIndex - on) % 4 + 4) % 4;  // quarter turns counter-clockwise
    // Past the score, one quarter turn off the right quadrant, and no more once off it.
    if (reached) need = need == 0 ? 1 : 0;
    if (need == 0) return;
    // A left tap brings quadrant on+1 up, a right tap quadrant on+3.
    if (auto px = ClearTapPoint(e, need != 3)) {
        input.Down(*px);
        down_ = true;
    }
}

}  // namespace pv
