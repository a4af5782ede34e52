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

    /// What the last Prepare of `list` in this frame found kept for its command
    /// `i`: a Shape's texture (as Shape gives it), a Text's (as Text), a Group's
    /// picture and its key (as Group). Empty (tex nullptr) when it found none.
    struct Found {
        const Texture* tex = nullptr;
        const std::string* key = nullptr;  ///< the key it is kept under
    };
    Found Prepared(const DrawList& list, size_t i) const;

    /// Bytes held by the shape and text caches.
    size_t bytes() const { return shapes_.bytes() + text_.bytes(); }

private:
    /// What Prepare found for a command (or a group's part) when it was last
    /// prepared: next frame, the same key is touched where it sits instead of looked up.
    struct Memo {
        std::string key;                ///< the key it was found under
        TextureCache::Handle at;        ///< where, in the cache's epoch `epoch`
        uint64_t epoch = ~uint64_t{0};  ///< none when it was not found
        const Texture* tex = nullptr;   ///< found in frame `frame` (good through it)
        uint64_t frame = 0;
        const void* cache = nullptr;  ///< the cache it was found in
        std::vector<Memo> parts;      ///< a group's parts
    };
    /// The texture under the key that `key` makes (into key_) in `cache`, as Find,
    /// through `m`; `m` then holds this frame's answer. With `same` (the command is
    /// the one `m` was last looked up for), not even its key is made while `m` holds.
    template <class Cache, class MakeKey>
    const Texture* Look(Memo& m, Cache& cache, bool same, const MakeKey& key);
    /// The key of a group's picture (its parts and their places) into `k`.
    static void GroupKey(const DrawCmd& c, std::string& k);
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
    uint64_t frame_ = 0;  ///< frames begun
    /// Per list prepared (the scene's, the layer's), a memo per command.
    struct ListMemos {
        const DrawList* list;
        uint64_t build = 0;  ///< the list's build they were made for
        std::vector<Memo> memos;
    };
    std::vector<ListMemos> memos_;
    std::string key_;  ///< keys are made here, its room reused
    /// A shape to bake, and the texts and grids to make: Prepare's, kept for their room.
    struct Job {
        std::string key;
        shapes::Desc desc;
        int w, h;
        bool mask;
    };
    std::vector<Job> jobs_;
    std::vector<TextCache::Request> texts_;
    std::vector<const Texture*> grids_;
    std::vector<const Memo*> gridsFound_;                             ///< the memos of commands whose grids are made
    std::unordered_map<const Image*, std::unique_ptr<Aside>> aside_;  ///< pictures being made
    // Caps that hold what the scenes use at once (textures are kept as runs, a few
    // hundred kilobytes for a scene), with room for a scene switch.
    TextureCache shapes_{512, 4u << 20};  ///< shapes, pictures, dots and groups
    TextCache text_;
};

}  // namespace pv
