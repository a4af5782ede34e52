// Damage tracking of the software backend: where one frame's placed draws
// differ from the last frame's, as a short list of rectangles to draw again.
// Pure functions of two placements; no pixels. Internal to the renderer.
// Depends on: raster.h (rectangles).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/render/software/raster.h"

namespace pv {

/// A draw placed on the frame: its pixel geometry and what hides it.
struct PlacedDraw {
    raster::IRect box;         ///< pixels it may touch
    raster::IRect opaque;      ///< pixels it covers opaquely (empty when none)
    uint64_t sig = 0;          ///< everything that decides its pixels
    const void* id = nullptr;  ///< the draw's component: draws match across frames by it and `sub`
    uint32_t sub = 0;          ///< which of the component's draws
    bool fill = false;         ///< a plain rectangle of one colour, all of `box`
    uint8_t rgba[4]{};         ///< its colour (fills)
};

/// What changed from `before` to `now` within `view`: where a draw went,
/// came, changed or moved in the order, both where it was and where it is.
/// Rectangles whose joint box wastes little (64 x 64 pixels at most) are
/// joined; of more than twelve, those that waste least when joined, and when
/// they cover more than half of `view` the answer is `view` itself. Empty
/// when nothing changed.
std::vector<raster::IRect> Damage(const std::vector<PlacedDraw>& before, const std::vector<PlacedDraw>& now,
                                  const raster::IRect& view);

/// Damage's room, kept from frame to frame so that a frame allocates nothing.
struct DamageScratch {
    std::vector<uint32_t> slots;  ///< an open-addressed table: 1 + the first index of a draw in `before`, or 0
    std::vector<uint8_t> used;    ///< per draw of `before`: matched by one of `now`
};
/// Damage into `out` (cleared first), in `scratch`'s room.
void Damage(const std::vector<PlacedDraw>& before, const std::vector<PlacedDraw>& now, const raster::IRect& view,
            DamageScratch& scratch, std::vector<raster::IRect>& out);

}  // namespace pv
