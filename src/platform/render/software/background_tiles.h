// Where the background shows in the software backend's frame, by tiles of
// 16 x 16 pixels, so that a new background colour touches only those: tiles
// where it shows through something are composed again, tiles where it shows
// plain just take the new colour, and the rest stay. Kept up to date from the
// frame's opaque marks where frames draw. Internal to the renderer.
// Depends on: raster.h (targets and their opaque marks).
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/render/software/raster.h"

namespace pv {

class BackgroundTiles {
public:
    static constexpr int kTile = 16;  ///< pixels a side
    /// Forgets every tile: `view` (the screen's pixels on the target) is scanned afresh by Scan.
    void Reset(const raster::IRect& view);
    /// Brings the tiles that `area` touches up to date from `t`'s opaque marks.
    void Scan(const raster::Target& t, const raster::IRect& view, const raster::IRect& area);
    /// Where a new background colour changes the frame: the tiles where it shows
    /// through something, to be composed again (added to `recompose`), and those
    /// where it shows only plain (`plain`), whose plain pixels just take the new
    /// colour. With `plainStays`, the pixels drawn as plain background keep their
    /// colour (the background seen through the covers that span the view did not change).
    void Regions(const raster::IRect& view, bool plainStays, std::vector<raster::IRect>& recompose,
                 std::vector<raster::IRect>& plain) const;

private:
    /// Regions worked out afresh into `recompose` and `plain`.
    void Work(const raster::IRect& view, bool plainStays, std::vector<raster::IRect>& recompose,
              std::vector<raster::IRect>& plain) const;
    /// Per tile of the view, row by row, which opaque marks its pixels hold (bit 0: a 0, bit 1: a 2).
    std::vector<uint8_t> seen_;
    /// Regions' room, kept from call to call: per tile of a row its kind, and per
    /// kind the runs of this row, of the rows above still growing, and those grown on.
    mutable std::vector<uint8_t> kind_, lastKind_;
    mutable std::vector<raster::IRect> row_[2], prev_[2], merged_;
    /// The last Regions answer, for the view and plainStays it was for; the tiles changed since when set.
    mutable std::vector<raster::IRect> lastRecompose_, lastPlain_;
    mutable raster::IRect lastView_{};
    mutable bool lastPlainStays_ = false;
    mutable std::atomic<bool> changed_{true};
};

}  // namespace pv
