/*
 * Runs the play scene's loop: each frame it spawns a division problem if none is in play, then
 * refreshes the score text and best score from Common. SpawnNumber draws the divisor, then the
 * dividend, then the labels, and must keep that order because each draw uses the earlier ones. The
 * problem is then copied into the new NumberSpawn, which falls and judges itself; once that object
 * is gone, a later frame spawns the next.
 */
#include "gameplay/main_controller.h"

#include <string>

#include "gameplay/common.h"
#include "gameplay/number_spawn.h"
#include "platform/engine/trace_fields.h"
#include "platform/random/random.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"

namespace pv {

namespace {
/// Seconds after the scene loads until the opening hints go.
constexpr double kHintSeconds = 4.9;

void SetText(const Ref<SceneObject>& obj, const std::string& text) {
    if (!obj) return;
    if (auto* label = obj->Get<TextLabel>()) label->text = text;
}
}  // namespace

// With q = 8, divide = 3 and rightIndex = 2 the result is 6, 4, 8, 10. With q = 3, divide = 5 and
// the same index it is 5, 7, 3, 9, because 3 is not above 6.
std::array<int32_t, 4> LabelValues(int32_t q, int32_t divide, int32_t rightIndex) {
    std::array<int32_t, 4> out{};
    int32_t up = 1, down = 1;
    for (int32_t i = 0; i < 4; ++i) {
        if (i == rightIndex) {
            out[i] = q;
        } else if (q > divide + 1 && i < rightIndex) {
            out[i] = q - 2 * down++;
        } else {
            out[i] = q + 2 * up++;
        }
    }
    return out;
}

void MainController::OnCreated() { engine().SetTargetFrameRate(60); }

void MainController::OnStart() {
    const int w = engine().screen().width(), h = engine().screen().height();
    spawnPostion = {static_cast<float>(w / 2), static_cast<float>(h - h / 10)};
}

void MainController::OnFrame() {
    Common& common = *Common::ShareInstance();
    // 1. Keep one number in play.
    SpawnNumber();
    // 2. Score text.
    SetText(transformScore, std::to_string(common.score));
    // 3. Best score follows the score during play.
    if (common.highscore < common.score) common.highscore = common.score;
    // 4. Opening hints go after a few seconds.
    if (engine().timeSinceSceneLoad() > kHintSeconds) {
        if (right) right->SetActive(false);
        if (left) left->SetActive(false);
    }
}

void MainController::SpawnNumber() {
    if (engine().FindWithTag("spawn") || Common::ShareInstance()->isGameover) return;
    Camera* cam = engine().mainCamera();
    Vec3 at = cam ? cam->ScreenToWorld({spawnPostion.x, spawnPostion.y, 0}) : Vec3{};
    SceneObject* copy = engine().Instantiate(numberTemplate, at, Quat{});
    RandomDivide();
    RandomNumber();
    RandomLabel();
    // These must be in place before NumberSpawn::OnStart, which builds its text from number and
    // divide.
    if (auto* n = copy ? copy->Get<NumberSpawn>() : nullptr) {
        n->number = spawnNumber;
        n->rightIndex = rightIndex;
        n->divide = spawnDivide;
    }
}

void MainController::RandomDivide() { spawnDivide = engine().random().Range(1, 9) + 1; }

void MainController::RandomNumber() {
    spawnNumber = 0;
    // Redraws until the product has at most two digits; with divisor 9, only factors up to 11
    // pass. The dividend is a multiple of the divisor, so RandomLabel's division leaves no
    // remainder.
    do {
        int32_t h = engine().random().Range(1, 100);
        spawnNumber = h * spawnDivide;
    } while (spawnNumber > 99);
}

void MainController::RandomLabel() {
    rightIndex = engine().random().Range(0, 4);
    const int32_t q = spawnNumber / spawnDivide;
    const auto values = LabelValues(q, spawnDivide, rightIndex);
    for (size_t i = 0; i < labels.size(); ++i) SetText(labels[i], std::to_string(values[i]));
}

void MainController::TraceFields(std::vector<std::pair<std::string, std::string>>& out) const {
    trace::Add(out, "spawnNumber", spawnNumber);
    trace::Add(out, "rightIndex", rightIndex);
    trace::Add(out, "spawnDivide", spawnDivide);
}

}  // namespace pv
