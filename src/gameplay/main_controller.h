// The play scene's stream of division problems: one falling number at a time,
// its problem, the four answers on the wheel's labels, the score text, the
// best score during play, and the two opening hints.
#pragma once
#include <array>
#include <cstdint>

#include "platform/engine/engine.h"

namespace pv {

/// The four label values for quotient `q`, divisor `divide` and the right
/// quadrant `rightIndex`: q at rightIndex, wrong answers two apart around it
/// (below it before rightIndex, above after) when q > divide + 1, else all
/// above it in index order.
std::array<int32_t, 4> LabelValues(int32_t q, int32_t divide, int32_t rightIndex);

class MainController : public Component {
public:
    Template numberTemplate;                 ///< the falling number: NumberSpawn, TextLabel, tag "spawn"
    std::array<Ref<SceneObject>, 4> labels;  ///< entry i: the TextLabel object on quadrant i
    Ref<SceneObject> transformScore;         ///< on-screen score text
    Ref<SceneObject> left;                   ///< opening hint, hidden after 4.9 s
    Ref<SceneObject> right;                  ///< opening hint, hidden after 4.9 s
    int32_t spawnNumber = 0;                 ///< dividend of the current problem
    int32_t rightIndex = 0;                  ///< quadrant whose label shows the answer
    int32_t spawnDivide = 0;                 ///< divisor of the current problem (2 to 9)
    Vec2 spawnPostion;                       ///< screen point (pixels) where numbers appear

    void OnCreated() override;
    void OnStart() override;
    void OnFrame() override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    void SpawnNumber();
    void RandomDivide();
    void RandomNumber();
    void RandomLabel();
};

}  // namespace pv
