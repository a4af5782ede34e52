// Particle bursts and trigger tweens: plain per-frame state, drawn by the renderer.
// Depends on: engine (the frame's time).
#include "platform/render/render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pv {

// ---------------------------------------------------------------- ParticleEmitter

namespace {
/// xorshift32 step mapped to [0, 1).
float NextUnit(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
}
}  // namespace

void ParticleEmitter::Emit(int n) {
    if (n <= 0) return;
    Vec2 origin = object().position().xy();
    // Directions spread evenly round the circle with a little jitter, so a
    // small burst never clumps on one side.
    float turn = 2.0f * std::numbers::pi_v<float> / static_cast<float>(n);
    float start = NextUnit(seed_) * turn;
    for (int i = 0; i < n; ++i) {
        float a = start + turn * (static_cast<float>(i) + 0.6f * (NextUnit(seed_) - 0.5f));
        float v = speed * (0.55f + 0.45f * NextUnit(seed_));
        float life = lifetime * (0.7f + 0.3f * NextUnit(seed_));
        float sz = size * (0.7f + 0.6f * NextUnit(seed_));
        particles_.push_back({origin, {std::cos(a) * v, std::sin(a) * v}, 0.0f, life, sz});
    }
}

void ParticleEmitter::OnFrame() {
    float dt = static_cast<float>(engine().deltaTime());
    for (auto& p : particles_) {
        p.age += dt;
        p.vel.y += gravity * dt;
        p.pos = p.pos + p.vel * dt;
    }
    std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });
}

// ---------------------------------------------------------------- Animator

void Animator::Fire(const std::string& trigger) {
    auto it = tweens_.find(trigger);
    if (it == tweens_.end()) return;
    active_ = &it->second;
    t_ = 0;
    last_ = trigger;
}

void Animator::OnFrame() {
    if (!active_) return;
    t_ += static_cast<float>(engine().deltaTime());
    if (t_ >= active_->seconds) active_ = nullptr;
}

namespace {
/// 0 at both ends of the tween, 1 half-way: a smooth rise and fall.
float Bump(float t, float seconds) {
    if (seconds <= 0) return 0;
    float u = std::clamp(t / seconds, 0.0f, 1.0f);
    return std::sin(std::numbers::pi_v<float> * u);
}
}  // namespace

float Animator::scaleFactor() const {
    if (!active_) return 1.0f;
    return 1.0f + (active_->peakScale - 1.0f) * Bump(t_, active_->seconds);
}

Color Animator::flash() const {
    if (!active_) return {1, 1, 1, 0};
    Color c = active_->flash;
    c.a *= Bump(t_, active_->seconds);
    return c;
}

}  // namespace pv
