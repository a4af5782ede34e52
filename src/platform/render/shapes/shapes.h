// Procedural shapes rasterised with signed-distance antialiasing into 32-bit
// ARGB pixels (0xAARRGGBB, rows top to bottom), at the exact pixel size they
// are drawn at. Pure code, no SDL: the renderer turns the pixels into textures.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/render/render.h"

namespace pv::shapes {

/// Whether `s` can be drawn as a white coverage mask tinted by its colour
/// (no outline, no shade), which lets one texture serve every colour.
bool Tintable(const Sprite& s);

/// Cache key of `s` rasterised at w x h pixels (`mask`: white coverage only).
std::string KeyOf(const Sprite& s, int w, int h, bool mask);

/// Rasterises `s` (not Shape::Picture) into `out` (w * h pixels). With `mask`
/// the colours are ignored: white, alpha = coverage.
void Rasterize(const Sprite& s, int w, int h, bool mask, std::vector<uint32_t>& out);

/// A white dot of `diameter` pixels whose alpha falls off smoothly to its rim
/// (particles).
void RasterizeSoftDot(int diameter, std::vector<uint32_t>& out);

}  // namespace pv::shapes
