// Where a draw lands on the software backend's frame: the size its texture
// is baked at, where it is copied, and the pixels a copy may touch. Shared by
// the baker (what to bake) and the backend (placing and copying), so both see
// the same numbers. Internal to the renderer.
// Depends on: draw_list.h (draws), raster.h (rectangles).
#pragma once
#include <cmath>

#include "platform/render/draw_list.h"
#include "platform/render/render.h"
#include "platform/render/software/raster.h"

namespace pv {

/// Whether `angle` (degrees) draws as no turn at all.
inline bool Unturned(float angle) { return std::abs(angle) < 0.01f || std::abs(angle + 360.0f) < 0.01f; }

/// A rectangle of float pixels, as copies see it.
struct FRect {
    float x, y, w, h;
};

/// A shape's or picture's geometry on the target.
struct ShapeGeom {
    int iw = 0, ih = 0;  ///< the texture's size: the sprite's own, before tweens
    FRect dst{};         ///< where it is copied, tween included
    float angle = 0;     ///< its turn (0 for round shapes, which look the same at any turn)
    bool mask = false;   ///< baked as a white coverage mask, tinted when copied
    bool fill = false;   ///< drawn as a plain filled rectangle, no texture
};
/// The geometry of a Shape or Picture draw `c` on the frame.
ShapeGeom GeomOf(const DrawCmd& c);

/// A Dot draw's diameter, pixels.
int DotDiameter(const DrawCmd& c);
/// A Text draw's line height, whole pixels (the size its texture is baked at).
int TextPixels(const DrawCmd& c);

/// The square that a copy turned about (cx, cy) stays within when its pixels reach no
/// farther than `r` from there (the bilinear samples spread a pixel more).
raster::IRect WithinReach(double cx, double cy, double r);

/// Pixels one copy of an `ew` x `eh` texture into (dx, dy, dw, dh) turned by `angle` may touch.
raster::IRect CopyBox(int ew, int eh, float dx, float dy, float dw, float dh, float angle);

}  // namespace pv
