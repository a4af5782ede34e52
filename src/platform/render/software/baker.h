// The software backend's texture baker: shapes rasterised at the size they
// are drawn, text rendered by the fonts, pictures indexed, particles' dots
// and the pictures of groups drawn as one (the wheel), each kept in a cache
// bounded by entries and bytes. A new scene needs dozens at once: Prepare
// bakes them side by side through the parallel runner it was given.
// Internal to the renderer.
// Depends on: draw_list.h (what a frame draws), geometry.h (the sizes drawn),
// shapes/ (rasterising), text/ (the fonts), texture_cache.h, raster.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/render/draw_list.h"
#include "platform/render/render.h"
#include "platform/render/software/raster.h"
#include "platform/render/software/texture_cache.h"
#include "platform/render/text/text.h"

namespace pv {

/// Runs job(0) .. job(count - 1), in parallel where it can, and returns once
/// every one has finished. Jobs touch no shared state unguarded.
using ParallelRun = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

/// A runner for `tasks` (the app's task service), or, without one, a loop on the calling thread.
ParallelRun RunnerOn(TaskService* tasks);

class TextureBaker {
public:
    using Texture = raster::Texture;

    /// Bakes batches through `run`; with `aside` (the app's task service), pictures
    /// are made there and drawn once ready (RendererOptions::picturesAside).
    explicit TextureBaker(ParallelRun run = RunnerOn(nullptr), TaskService* aside = nullptr);
    ~TextureBaker();
    TextureBaker(const TextureBaker&) = delete;
    TextureBaker& operator=(const TextureBaker&) = delete;

    /// Starts a frame: the textures it finds or bakes stay through it, whatever the caps.
    void BeginFrame();
    /// Bakes the textures that `list` needs and that are not kept yet, several at a time.
    void Prepare(const DrawList& list);

    /// The texture of `d` at `w` x `h` pixels (`mask`: white coverage, tinted
    /// when copied), named `key` (shapes::KeyOf of the same), baked now if not
    /// kept. Owned by the baker; valid through the frame, as are all it returns.
    const Texture* Shape(const std::string& key, const shapes::Desc& d, int w, int h, bool mask);
    /// The texture of the picture `img` at its own size (copies scale it); with
    /// pictures aside, nullptr until a worker has made it (and its grid).
    const Texture* Picture(const std::shared_ptr<const Image>& img);
    /// A particle's soft dot, `diameter` pixels.
    const Texture* Dot(int diameter);
    /// The texture of the Text draw `c`; nullptr without a font or text.
    const Texture* Text(const DrawCmd& c);
    /// The glyphs' own coverage of a text texture, for a flash laid over it.
    static const Texture* TextFill(const Texture& text) { return text.fillMask.get(); }
    /// The picture of the Group draw `c`, its origin at the texture's
    /// centre, and the key that names it (its parts, their places, the scale);
    /// nullptr when it has no parts or is too big to keep.
    const Texture* Group(const DrawCmd& c, std::string* key);

    /// Bytes held by the shape and text caches.
    size_t bytes() const { return shapes_.bytes() + text_.bytes(); }

private:
    /// What drawing a group's picture takes: its parts, in the group's frame.
    struct GroupPlan {
        std::string key;
        int H = 0, V = 0;  ///< half extents; 0 when too big to keep
        struct Part {
            const Texture* e;  ///< nullptr: a plain rectangle, `fill` in `rgba`
            float dx, dy, dw, dh, angle;
            Color tint;
            raster::IRect fill;
            uint8_t rgba[4];
        };
        std::vector<Part> parts;
    };
    /// The group's picture when kept already; else nullptr, with `plan` filled in.
    const Texture* PlanGroup(const DrawCmd& c, GroupPlan& plan);
    /// Draws rows [y0, y1) of the group's picture into `px` (2H x 2V).
    static void DrawGroupRows(const GroupPlan& plan, uint32_t* px, int y0, int y1);
    /// The group's drawn pixels as a texture, with its solid middle and its reach.
    static Texture FinishGroup(const std::vector<uint32_t>& px, int H, int V);

    /// A picture made into a texture on a worker.
    struct Aside {
        std::shared_ptr<const Image> img;
        Texture texture;
        std::shared_future<void> done;
    };
    ParallelRun run_;
    TaskService* asideTasks_;
    std::unordered_map<const Image*, std::unique_ptr<Aside>> aside_;  ///< pictures being made
    // Caps that hold what the scenes use at once (textures are kept as runs, a few
    // hundred kilobytes for a scene), with room for a scene switch.
    TextureCache shapes_{512, 4u << 20};  ///< shapes, pictures, dots and groups
    TextCache text_;
};

}  // namespace pv
