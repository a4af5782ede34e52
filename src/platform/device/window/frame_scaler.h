// Scales the renderer's frames onto a window of another size, as a phone's
// display shows a capped rendering resolution: one factor for both axes,
// centred, black bars where the shapes differ, sampled bilinearly. Every
// window pixel is a fixed function of the frame's pixels, so scaling only the
// part of the window that a frame's changes reach gives what scaling it all
// gives. Each axis is sampled between two frame pixels, weighed in 256ths, the
// rows mixed after being scaled across, or before when the window has fewer
// rows than the frame. Pure code on 32-bit pixels, no SDL. Internal to the window device.
// Depends on: device.h (Fit), render.h (FrameRect).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/device/device.h"

namespace pv {

class FrameScaler {
public:
    /// Frames of `srcW` x `srcH` pixels onto a target of `dstW` x `dstH`; keeps
    /// its tables when the sizes are the ones it has.
    void Resize(int srcW, int srcH, int dstW, int dstH);
    /// Where the frame lands on the target.
    const Fit& fit() const { return fit_; }
    /// The target's pixels that show frame pixels of `r` (frame pixels, y down),
    /// within the frame's place on the target; empty when none.
    FrameRect TargetRect(const FrameRect& r) const;
    /// Target rectangle `r` (within fit()) scaled from `src` (the frame,
    /// `srcPitch` bytes a row) into `dst` (the target, `dstPitch` bytes a row).
    void Scale(const uint32_t* src, int srcPitch, uint32_t* dst, int dstPitch, const FrameRect& r);
    /// The target rectangles that show the frame's `changed` rectangles: their
    /// reach on the target, joined by cells of 16 x 16 pixels into a few that
    /// do not overlap, each to be scaled once.
    std::vector<FrameRect> TargetRects(const std::vector<FrameRect>& changed);
    /// The bars beside the frame's place, black, into `dst`.
    void Bars(uint32_t* dst, int dstPitch) const;

private:
    /// Along one axis: target pixel i samples frame pixels `at[i]` and `at[i] + 1`
    /// (clamped to the frame), weighing the second by `w[i]` / 256.
    struct Axis {
        std::vector<int> at;
        std::vector<uint16_t> w;
        std::vector<uint16_t> ws, vs;        ///< per pixel, for each of its four channels: w, and 256 - w
        std::vector<int> firstFor, lastFor;  ///< by frame pixel p (0 to src): Reach(p, ...).first, Reach(..., p).second
        void Make(int src, int dst);
        /// The first and one past the last target pixel whose samples touch frame pixels [from, to).
        std::pair<int, int> Reach(int from, int to, int srcSize) const;
    };
    /// A frame row (frame columns) scaled across target columns [x0, x1) into `out`.
    void Row(const uint32_t* row, int x0, int x1, uint32_t* out) const;

    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
    Fit fit_;
    bool same_ = false;       ///< no scaling at all: a copy
    bool rowsFirst_ = false;  ///< fewer target rows than frame rows: rows mixed first, then scaled across
    Axis xs_, ys_;
    std::vector<uint32_t> rowA_, rowB_;  ///< the two frame rows the current target row blends
    std::vector<uint8_t> cells_;         ///< TargetRects' cells of the frame's place, row by row
};

}  // namespace pv
