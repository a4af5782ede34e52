// Procedural shapes rasterised with signed-distance antialiasing into 32-bit
// ARGB pixels (0xAARRGGBB, rows top to bottom), at the exact pixel size they
// are drawn at. Pure code, no SDL: the renderer turns the pixels into textures.
// Depends on: render.h (Sprite's shapes and colours).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/render/render.h"

namespace pv::shapes {

/// What a Sprite's shape looks like, apart from its size.
struct Desc {
    Sprite::Shape shape = Sprite::Shape::Rect;
    Color color{1, 1, 1, 1}, outline{0, 0, 0, 0}, shade{0, 0, 0, 0};
    float corner = 0.2f, inner = 0, fromDeg = 0, toDeg = 90, outlineWidth = 0;
    friend bool operator==(const Desc&, const Desc&) = default;
};
Desc DescOf(const Sprite& s);

/// Whether `s` can be drawn as a white coverage mask tinted by its colour
/// (no outline, no shade), which lets one texture serve every colour.
bool Tintable(const Desc& s);

/// Cache key of `s` rasterised at w x h pixels (`mask`: white coverage only).
std::string KeyOf(const Desc& s, int w, int h, bool mask);
/// KeyOf into `key` (its room reused).
void KeyInto(std::string& key, const Desc& s, int w, int h, bool mask);

/// Rasterises `s` (not Shape::Picture) into `out` (w * h pixels). With `mask`
/// the colours are ignored: white, alpha = coverage.
void Rasterize(const Desc& s, int w, int h, bool mask, std::vector<uint32_t>& out);

/// The same pixels as Rasterize, by the plain definition: the distance
/// formula at every pixel (slow; Rasterize skips what lies clear of the edges).
void RasterizeEveryPixel(const Desc& s, int w, int h, bool mask, std::vector<uint32_t>& out);

/// A white dot of `diameter` pixels whose alpha falls off smoothly to its rim
/// (particles).
void RasterizeSoftDot(int diameter, std::vector<uint32_t>& out);

}  // namespace pv::shapes
