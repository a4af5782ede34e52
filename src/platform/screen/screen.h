// The screen (pixel size, resolution requests) and the orthographic camera.
#pragma once
#include "platform/engine/engine.h"

namespace pv {

/// The device screen in pixels. A resolution request takes effect at the start
/// of the next frame, as on a phone.
class Screen {
public:
    Screen(int w, int h) : width_(w), height_(h) {}
    int width() const { return width_; }
    int height() const { return height_; }
    /// Asks for a full-screen display of w x h pixels at `refreshHz`.
    void RequestResolution(int w, int h, bool fullScreen, int refreshHz);
    /// Applies a pending request; returns true if the size changed.
    bool ApplyPending();
    /// The last requested refresh rate (0 when none).
    int refreshHz() const { return refreshHz_; }
    /// Sets the size directly (window resized by the user, tests).
    void SetSize(int w, int h) {
        width_ = w;
        height_ = h;
    }
    /// Pixels at the bottom of the screen that the phone's own overlays keep
    /// covered (banners at the bottom edge); 0 when none. Set by the phone
    /// every frame, read by a game that keeps its play area clear of them.
    float coveredBottom() const { return coveredBottom_; }
    void SetCoveredBottom(float px) { coveredBottom_ = px > 0 ? px : 0; }

private:
    int width_, height_;
    float coveredBottom_ = 0;
    int pendingW_ = 0, pendingH_ = 0, refreshHz_ = 0;
    bool pending_ = false;
};

/// A ray in world space.
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

/// An orthographic camera looking head-on along +z. The first Camera created
/// in a scene with `isMain` is the main camera.
class Camera : public Component {
public:
    float halfHeight = 5.0f;           ///< half the visible height, world units
    Color background = Rgb(0x203040);  ///< clear colour
    bool isMain = true;

    /// Screen point (pixels, y from the bottom; z = depth from the camera) to world.
    Vec3 ScreenToWorld(Vec3 px) const;
    /// World point to screen pixels (y from the bottom).
    Vec2 WorldToScreen(Vec3 p) const;
    /// The ray through a screen point: origin on the camera plane, direction +z.
    Ray ScreenPointToRay(Vec2 px) const;
    /// Pixels per world unit on the current screen.
    float pixelsPerUnit() const;
};

}  // namespace pv
