// How the software backend copies each draw onto its target: a run-by-run
// copy, a turned or scaled (bilinear) copy, or a plain fill, with a flash laid
// over baked shapes and text. A turned or scaled copy drawn the same way in
// two frames running is kept as drawn (the wheel at rest) and copied as runs
// from then on. Internal to the renderer.
// Depends on: baker.h (the textures), geometry.h, raster.h (the copies), texture_cache.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/render/draw_list.h"
#include "platform/render/software/baker.h"
#include "platform/render/software/raster.h"
#include "platform/render/software/texture_cache.h"

namespace pv {

/// One copy onto the target, worked out once per frame and draw.
struct CopyPlan {
    enum class How : uint8_t { None, Runs, Affine, Fill } how = How::None;
    const raster::Texture* tex = nullptr;
    int x = 0, y = 0;                                           ///< Runs: the top-left texel's pixel
    double cx = 0, cy = 0, w = 0, h = 0, angle = 0, phase = 0;  ///< Affine: see raster::BlitAffine
    Color color;                                                ///< the tint
    raster::IRect rect;                                         ///< Fill
    uint8_t rgba[4] = {0, 0, 0, 0};                             ///< Fill: its colour
    bool spansView = false;  ///< Fill: over the whole view (part of the plain background's look)
    /// Draws the copy into `t`, only within `clip`.
    void Execute(const raster::Target& t, const raster::IRect& clip) const;
};

/// How a draw is drawn: its copy and what is laid over it (a flash).
struct DrawPlan {
    bool ready = false;
    CopyPlan main, over;
    void Execute(const raster::Target& t, const raster::IRect& clip) const {
        main.Execute(t, clip);
        over.Execute(t, clip);
    }
};

class TaskService;

/// Runs band(0) .. band(n - 1) and returns once all are done: band 0 on this
/// thread while `tasks`' workers take the others, then any a worker has not
/// taken. Bands write rows of their own (nothing else), so the result does not
/// depend on which thread drew which.
void RunInBands(TaskService& tasks, size_t n, const std::function<void(size_t)>& band);

class CopyPlanner {
public:
    /// Plans copies of `baker`'s textures. With `tasks` and a `bandWork`
    /// (RendererOptions::bandWork), a turned copy kept as drawn is drawn in
    /// bands side by side there.
    explicit CopyPlanner(TextureBaker& baker, TaskService* tasks = nullptr, long bandWork = 0)
        : baker_(baker), tasks_(tasks), bandWork_(bandWork) {}
    CopyPlanner(const CopyPlanner&) = delete;
    CopyPlanner& operator=(const CopyPlanner&) = delete;
    /// Starts a frame: copies kept or seen in the last one stay within reach.
    void BeginFrame();
    /// The plan of draw `c` on a frame of `view` (its bounds); its textures are the
    /// baker's, `found` what its Prepare found for `c` this frame (if anything).
    DrawPlan Of(const DrawCmd& c, const raster::IRect& view, TextureBaker::Found found = {});
    /// Bytes held by the kept copies.
    size_t bytes() const { return turned_.bytes(); }

private:
    /// Plans a copy of `e` into `dst` (pixels) turned by `angle`, tinted by `c`,
    /// the way copies have always been drawn; `key` names `e` for the kept copies.
    CopyPlan Copy(const raster::Texture& e, const std::string& key, float dx, float dy, float dw, float dh, float angle,
                  Color c);

    /// The turned copy `p` of `e` drawn over transparency within `box` and
    /// packed as runs, its top-left texel at the box's corner; in bands side by
    /// side when it pays, each band clearing, drawing and packing its own rows.
    raster::Texture DrawKept(const raster::IRect& box, const raster::Texture& e, const CopyPlan& p);

    TextureBaker& baker_;
    TaskService* tasks_;
    long bandWork_;
    /// Turned copies kept as drawn, untinted, keyed by the texture and the copy's exact geometry.
    TextureCache turned_{64, 1u << 20};
    std::unordered_set<uint64_t> seenTurned_, lastTurned_;  ///< turned copies of this and the last frame
    /// Where kept copies are drawn before packing (the wheel's takes most of a
    /// megabyte): kept while they are made, so that a burst of them (the wheel
    /// taken apart for a flash, then whole again) makes its pages once; given
    /// back after kScratchFrames frames without one.
    std::vector<uint32_t> scratch_;
    std::string key_, keptKey_;  ///< Of's and Copy's keys, made in reused room
    uint64_t frame_ = 0, scratchUsed_ = 0;
    static constexpr uint64_t kScratchFrames = 240;
};

}  // namespace pv
