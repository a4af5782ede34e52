/*
 * Attaches a Common to a scene object and fills in its clips, score label and four particle
 * bursts, which differ only in name and colour.
 */
#include "content/common_setup.h"

#include "content/sounds.h"
#include "platform/render/render.h"

namespace pv::content {

namespace {
// The object gets no parent, so the burst stays at its own point and does not follow the host.
ParticleEmitter* MakeBurst(Engine& engine, const char* name, Color color, Vec3 at) {
    SceneObject* obj = engine.CreateObject(name);
    obj->localPosition = at;
    auto& e = obj->Add<ParticleEmitter>();
    e.color = color;
    e.speed = 6.0f;
    e.lifetime = 0.9f;
    e.size = 0.3f;
    e.gravity = -9.0f;
    return &e;
}
}  // namespace

Common& AddCommon(Engine& engine, const GameSounds& s, SceneObject* host, SceneObject* scoreLabel, Vec3 burstAt) {
    if (!host) host = engine.CreateObject("Common");
    Common& c = host->Add<Common>();
    c.touchSound = s.touchSound;
    c.trueSound = s.trueSound;
    c.scoreGetSound = s.scoreGetSound;
    c.gameOverSound = s.gameOverSound;
    c.spinSound = s.spinSound;
    c.backgroundSound = s.backgroundSound;
    // The indices follow kQuadrantColors (0 green, 1 blue, 2 yellow, 3 red); reordering that array
    // without these lines would give bursts the wrong colours.
    c.particleGreen = MakeBurst(engine, "particleGreen", kQuadrantColors[0], burstAt);
    c.particleBlue = MakeBurst(engine, "particleBlue", kQuadrantColors[1], burstAt);
    c.particleYellow = MakeBurst(engine, "particleYellow", kQuadrantColors[2], burstAt);
    c.particleRed = MakeBurst(engine, "particleRed", kQuadrantColors[3], burstAt);
    c.scoreLabel = scoreLabel;
    return c;
}

}  // namespace pv::content
