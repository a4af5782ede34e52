// Outlines of text that never close the loop of a glyph (0, 6, 8, 9, e, a)
// and fill its notches as the font's own stroke does. Pure code on coverage
// bytes, no SDL.
#pragma once
#include <cstdint>

namespace pv::text_detail {

/// Thins `outline` (W x H coverage, `pitch` bytes a row) where it would fill
/// a loop of the glyphs (background they enclose) narrower than twice its
/// width `width`: there it keeps to half the loop, so the middle stays open.
/// Gaps open to the outside (a notch, the space between letters) keep the
/// whole outline, so no background shows inside the drawn text.
/// `fill` is the glyphs' coverage (w x h, `fillPitch` a row) placed at (dx,
/// dy) in the outline's pixels.
void KeepGapsOpen(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                  int dy, int width);

/// Covers with `outline` the pockets that the drawn text (the fill over the
/// outline) encloses outside the glyphs' loops: the inside of a notch whose
/// mouth the outline closes, a crack of the stroke. Arguments as KeepGapsOpen's.
void FillPockets(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                 int dy);

}  // namespace pv::text_detail
