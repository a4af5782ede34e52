// The falling number: shows its problem, falls at the game's speed, and judges
// its landing on the wheel from the wheel's rotation alone.
#pragma once
#include <array>
#include <cstdint>

#include "platform/engine/engine.h"

namespace pv {

class NumberSpawn : public Component {
public:
    int32_t rightIndex = 0;  ///< quadrant that is right for this number; set by the spawner
    int32_t number = 0;      ///< the dividend; set by the spawner
    int32_t divide = 0;      ///< the divisor; set by the spawner

    /// Name of a hidden child a quadrant may carry: a wrong landing on the
    /// quadrant shows it, so the player sees where the number landed.
    static constexpr const char* kWrongMarkName = "wrongLanding";

    /// Judges a landing on `obj` (the wheel).
    void checkAngel(SceneObject& obj);
    /// Flashes the quadrant `obj` and plays the right-landing sounds.
    void applyAnimation(SceneObject* obj);
    /// Bursts the particles of quadrant `index` (0 green, 1 blue, 2 yellow, 3 red).
    void applyParticle(int32_t index);

    void OnCreated() override;
    void OnStart() override;
    void OnFrame() override;
    void OnTriggerBegan(SceneObject& other) override;
    void TraceFields(std::vector<std::pair<std::string, std::string>>& out) const override;

private:
    std::array<float, 4> angles{};
};

}  // namespace pv
