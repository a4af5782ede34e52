/*
 * Holds a requested screen size until ApplyPending takes it over, and converts points between
 * screen pixels and the world. Both conversions scale by pixelsPerUnit and place the camera's
 * object at the middle of the screen. Rays start from ScreenToWorld at depth 0.
 */
#include "platform/screen/screen.h"

namespace pv {

void Screen::RequestResolution(int w, int h, bool /*fullScreen*/, int refreshHz) {
    if (w <= 0 || h <= 0) return;
    pendingW_ = w;
    pendingH_ = h;
    refreshHz_ = refreshHz;
    pending_ = true;
}

bool Screen::ApplyPending() {
    if (!pending_) return false;
    pending_ = false;
    bool changed = pendingW_ != width_ || pendingH_ != height_;
    width_ = pendingW_;
    height_ = pendingH_;
    return changed;
}

float Camera::pixelsPerUnit() const {
    float h = static_cast<float>(engine().screen().height());
    // A height of 1000 with `halfHeight` 5 gives 100 pixels a unit. The fallback of 1 avoids
    // dividing by zero.
    return halfHeight > 0 ? h / (2.0f * halfHeight) : 1.0f;
}

Vec3 Camera::ScreenToWorld(Vec3 px) const {
    const Screen& s = engine().screen();
    float ppu = pixelsPerUnit();
    Vec3 c = object().position();
    return {c.x + (px.x - s.width() * 0.5f) / ppu, c.y + (px.y - s.height() * 0.5f) / ppu, c.z + px.z};
}

Vec2 Camera::WorldToScreen(Vec3 p) const {
    const Screen& s = engine().screen();
    float ppu = pixelsPerUnit();
    Vec3 c = object().position();
    return {(p.x - c.x) * ppu + s.width() * 0.5f, (p.y - c.y) * ppu + s.height() * 0.5f};
}

Ray Camera::ScreenPointToRay(Vec2 px) const {
    Vec3 o = ScreenToWorld({px.x, px.y, 0});
    return {o, {0, 0, 1}};
}

}  // namespace pv
