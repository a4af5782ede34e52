/*
 * Moves the number down until it touches another object, then judges that contact once and removes
 * the number. The other object's rotation picks the quadrant that was hit: a match raises the
 * score and perhaps the speed, while a miss sets the game-over and pause flags in the shared
 * Common. Those flags stop further spawning and falling.
 */
#include "gameplay/number_spawn.h"

#include <string>

#include "gameplay/common.h"
#include "gameplay/quadrants.h"
#include "platform/engine/trace_fields.h"
#include "platform/log/log.h"
#include "platform/render/render.h"

namespace pv {

void NumberSpawn::OnCreated() { angles = quadrants::kAngles; }

void NumberSpawn::OnStart() {
    if (auto* label = object().Get<TextLabel>()) label->text = std::to_string(number) + "/" + std::to_string(divide);
}

void NumberSpawn::OnFrame() {
    Common& common = *Common::ShareInstance();
    if (common.isPause) return;
    const float dt = static_cast<float>(engine().deltaTime());
    // Scaled by the frame's length, so numberSpeed is a distance per second at any frame rate.
    object().TranslateLocal({0.0f, -common.numberSpeed * dt, 0.0f});
}

void NumberSpawn::OnTriggerBegan(SceneObject& other) {
    // Judged once: a second contact reported in the same step is ignored.
    if (object().removing()) return;
    checkAngel(other);
    engine().Remove(&object());
}

void NumberSpawn::checkAngel(SceneObject& obj) {
    Common& common = *Common::ShareInstance();
    const float z = obj.eulerAngles().z;
    // A wheel at 100 degrees is nearest to 135, which gives index 1; where the number itself
    // touched plays no part.
    const int32_t index = quadrants::NearestIndex(angles, z);
    if (index != rightIndex) {
        Log::Info("over " + obj.name);
        common.PlayGameoverSound();
        common.isGameover = true;
        common.isPause = true;
        // Marks the quadrant it landed on, drawn in this frame under the coming panel.
        if (SceneObject* q = obj.child(static_cast<size_t>(index)))
            if (SceneObject* mark = q->FindChild(kWrongMarkName)) mark->SetActive(true);
        return;
    }
    applyAnimation(obj.child(static_cast<size_t>(index)));
    common.score += 1;
    common.ZoomScore();
    applyParticle(index);
    // The limit is tested before the step, so the speed can finish up to one numberSpeedIncrease
    // above maxNumberSpeed, after which it stays put.
    if (common.numberSpeed <= common.maxNumberSpeed) {
        common.numberSpeed += common.numberSpeedIncrease;
        Log::Info(FloatText(common.numberSpeed));
    }
}

void NumberSpawn::applyAnimation(SceneObject* obj) {
    if (obj)
        if (auto* anim = obj->Get<Animator>()) anim->Fire("flash");
    Common::ShareInstance()->PlayTrueSound();
}

void NumberSpawn::applyParticle(int32_t index) {
    Common& common = *Common::ShareInstance();
    switch (index) {
        case 0: common.EmitParticleGreen(); break;
        case 1: common.EmitParticleBlue(); break;
        case 2: common.EmitParticleYellow(); break;
        case 3: common.EmitParticleRed(); break;
        default: break;
    }
}

void NumberSpawn::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "rightIndex", rightIndex);
    trace::Add(out, "number", number);
    trace::Add(out, "divide", divide);
}

}  // namespace pv
