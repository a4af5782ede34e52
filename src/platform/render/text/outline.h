// Outlines of text that never close a narrow gap of their glyphs: the loops
// of 0, 6, 8, 9, the notches of 5 and e. Pure code on coverage bytes, no SDL.
#pragma once
#include <cstdint>

namespace pv::text_detail {

/// Thins `outline` (W x H coverage, `pitch` bytes a row) where it would fill
/// a gap of the glyphs narrower than twice its width `width`: there it keeps
/// to half the gap, so the middle stays open. Gaps that open to the outside
/// in two places or more (between two letters) keep the whole outline.
/// `fill` is the glyphs' coverage (w x h, `fillPitch` a row) placed at (dx,
/// dy) in the outline's pixels.
void KeepGapsOpen(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                  int dy, int width);

}  // namespace pv::text_detail
