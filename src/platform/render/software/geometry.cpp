// Draw geometry on the target (see geometry.h).
#include "platform/render/software/geometry.h"

#include <cmath>

namespace pv {

using raster::IRect;

ShapeGeom GeomOf(const DrawCmd& c) {
    ShapeGeom g;
    const float w = c.bw, h = c.bh;
    // A negative width or height counts by its size, and halves round away from zero: 10.5 and
    // -10.5 both give 11.
    g.iw = static_cast<int>(std::lround(std::abs(w))), g.ih = static_cast<int>(std::lround(std::abs(h)));
    // Textures are made at the sprite's own size; tweens scale the copy.
    const float dw = g.iw * c.scale, dh = g.ih * c.scale;
    const float cx = c.cx, cy = c.cy;
    // The scale is applied about the draw's centre: cx 50 with dw 20 starts at x 40.
    g.dst = {cx - dw * 0.5f, cy - dh * 0.5f, dw, dh};
    g.angle = c.angle;
    if (c.kind == DrawCmd::Kind::Shape) {
        // Round shapes look the same at any turn: skip the costly turned copy.
        const bool round = (c.desc.shape == Sprite::Shape::Circle || c.desc.shape == Sprite::Shape::Ring) &&
                           g.iw == g.ih && c.desc.shade.a <= 0;
        if (round) g.angle = 0;
        g.mask = shapes::Tintable(c.desc);
        g.fill = g.mask && c.desc.shape == Sprite::Shape::Rect && std::abs(g.angle) < 0.01f;
    }
    return g;
}

int DotDiameter(const DrawCmd& c) { return static_cast<int>(std::lround(c.bw)); }

int TextPixels(const DrawCmd& c) { return static_cast<int>(std::lround(c.textSize)); }

// Rounds outward before adding the two-pixel margin: cx 10 with r 3.5 spans 4 to 16.
IRect WithinReach(double cx, double cy, double r) {
    return {static_cast<int>(std::floor(cx - r)) - 2, static_cast<int>(std::floor(cy - r)) - 2,
            static_cast<int>(std::ceil(cx + r)) + 2, static_cast<int>(std::ceil(cy + r)) + 2};
}

IRect CopyBox(int ew, int eh, float dx, float dy, float dw, float dh, float angle) {
    // Sizes are compared after truncation, so a 10-texel texture copied 10.7 wide still counts as
    // unscaled and takes the last branch.
    if (Unturned(angle) && (static_cast<int>(dw) != ew || static_cast<int>(dh) != eh)) {
        const int x = static_cast<int>(dx), y = static_cast<int>(dy);
        return {x - 1, y - 1, x + static_cast<int>(dw) + 1, y + static_cast<int>(dh) + 1};
    }
    if (!Unturned(angle)) {
        // AffineBounds reads only the texture's size, so a probe without texels is enough; a dw or
        // dh of zero or less gives an empty box.
        raster::Texture probe;
        probe.w = ew, probe.h = eh;
        return raster::AffineBounds(probe, double(dx) + double(dw) * 0.5, double(dy) + double(dh) * 0.5, dw, dh, angle);
    }
    // An unscaled copy puts one texel on each pixel, so the box needs no margin.
    const int x = static_cast<int>(dx), y = static_cast<int>(dy);
    return {x, y, x + ew, y + eh};
}

}  // namespace pv
