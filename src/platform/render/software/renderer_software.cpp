// The software backend: our own rasteriser on 32-bit pixels, replaying the
// front end's draw list into its own surface of the screen's size, which a
// headless run reads and a window scales to fit. Only the parts of the
// picture whose draws changed since the last frame are drawn again
// (damage.h), and what an opaque draw hides is not drawn at all. The
// draws go over transparency into a picture kept beside the frame, which is
// then composed onto the background: a new background colour is one pass over
// that picture where it shows (background_tiles.h), not a redraw. Textures
// come from the baker (baker.h), copies are planned by copy_plan.h. The
// phone's layer above the game is drawn over the frame, with the game's pixels
// under it kept aside.
// Depends on: draw_list.h (the front end), software/ (baker, copies, damage,
// background tiles, buffers, raster), render.h (the contract).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/render/draw_list.h"
#include "platform/render/render.h"
#include "platform/render/shapes/shapes.h"
#include "platform/render/software/background_tiles.h"
#include "platform/render/software/baker.h"
#include "platform/render/software/buffer.h"
#include "platform/render/software/copy_plan.h"
#include "platform/render/software/damage.h"
#include "platform/render/software/geometry.h"
#include "platform/render/software/raster.h"
#include "platform/screen/screen.h"
#include "platform/tasks/tasks.h"

namespace pv {

namespace {

using raster::IRect;
using raster::Target;
using raster::Texture;

/// FNV-1a over bytes.
struct Hasher {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T>
    void Add(const T& v) {
        Bytes(&v, sizeof v);
    }
    void Add(const std::string& s) { Bytes(s.data(), s.size()), Add(s.size()); }
};

/// Adds where a copy lands to `hs`. Unturned, a copy is drawn from the whole pixels of its
/// truncated corner and size (copy_plan.h): those are all that its pixels depend on, so
/// a draw that moves by less than a pixel, and keeps them, is not drawn again. Turned, its
/// pixels follow every fraction.
void AddPlacement(Hasher& hs, float x, float y, float w, float h, float angle) {
    if (Unturned(angle)) {
        hs.Add(true);
        hs.Add(static_cast<int>(x)), hs.Add(static_cast<int>(y)), hs.Add(static_cast<int>(w)),
            hs.Add(static_cast<int>(h));
        return;
    }
    hs.Add(false);
    hs.Add(x), hs.Add(y), hs.Add(w), hs.Add(h), hs.Add(angle);
}

class SoftwareRenderer final : public Renderer {
public:
    explicit SoftwareRenderer(RendererOptions options)
        : baker_(RunnerOn(options.tasks), options.picturesAside ? options.tasks : nullptr),
          copies_(baker_, options.tasks, options.bandWork),
          tasks_(options.tasks),
          bandWork_(options.bandWork) {
        // The first frame's surface and marks are written whole, and making their
        // pages is most of that frame's cost (a full-size frame's 10 MB): made on
        // the workers while the app opens its store and loads its first scene.
        const size_t n = static_cast<size_t>(std::max(options.firstWidth, 0)) * std::max(options.firstHeight, 0);
        // Mapped here, touched in parts side by side: a page fault takes about
        // a microsecond, and one worker alone was still at it when a busy
        // machine's first frame began.
        auto* px = reinterpret_cast<uint8_t*>(options.tasks && n > 0 ? own_.Reserve(n) : nullptr);
        auto* marks = reinterpret_cast<uint8_t*>(px ? opaque_.Reserve(n) : nullptr);
        if (marks) {
            const size_t bytes = n * sizeof(uint32_t),
                         part = std::max<size_t>((bytes / kPageParts + 4095) / 4096 * 4096, 4096);
            for (size_t at = 0; at < bytes; at += part)
                pagesAhead_.push_back(
                    options.tasks->Run([px, at, len = std::min(part, bytes - at)] { TouchPages(px + at, len); }));
            pagesAhead_.push_back(options.tasks->Run([marks, n] { TouchPages(marks, n); }));
        }
    }
    ~SoftwareRenderer() override { AwaitPages(); }
    void DrawFrame(Engine& engine) override;
    void DrawLayer(Engine& layer) override;
    Image ReadPixels() const override;
    FrameView frame() const override {
        if (!target_.px) return {};
        return {target_.px, target_.w, target_.h, target_.stride * 4};
    }
    std::vector<FrameRect> changed() const override { return changed_; }
    void Invalidate() override { full_ = true; }
    size_t textureBytes() const override { return baker_.bytes() + copies_.bytes(); }

private:
    /// Places `list` on a frame of `view` (its bounds). `last` is the placement of
    /// the list's last build on `lastView`: a command unchanged since keeps its place.
    void Place(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& last, const IRect& lastView,
               std::vector<PlacedDraw>& out);
    /// Plans the drawing of the parts `regions` of `list` into the frame (which
    /// has opaque marks): over transparency into above_, then composed onto the
    /// frame. The passes go to passes_, the copies they make to `plans`.
    void Render(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& placed,
                const std::vector<IRect>& regions, std::vector<DrawPlan>& plans);
    /// Runs passes_ on `t` (and its above_), in horizontal bands side by side when there is enough to draw.
    void RunPasses(const Target& t);
    /// Runs the rows [y0, y1) of passes_ on `t`, in order.
    void RunBand(const Target& t, int y0, int y1);
    /// The background as the plain parts of the view show it: through the fills that span it all.
    static uint32_t Effective(const DrawList& list, const std::vector<PlacedDraw>& placed, const IRect& view);

    DrawListBuilder front_;
    TextureBaker baker_;
    CopyPlanner copies_;

    // ---- passes over the frame
    /// One pass of a frame over a rectangle, in the order the frame makes
    /// them. Each pass sets every row of its rectangle from that row alone (the
    /// raster's operations give a pixel the same value whatever their clip),
    /// so that rows drawn apart, in any order, make the frame drawn whole.
    struct Pass {
        enum class Kind : uint8_t {
            FillPlain,  ///< the plain background pixels take `colour`
            Fill,       ///< an opaque fill of the frame, `colour`, marked `mark`
            FillAbove,  ///< a fill of above_, `colour`, marks left alone
            Clear,      ///< above_ cleared to transparency, marked plain
            Draw,       ///< `plan` copied into above_
            Compose,    ///< above_ composed onto the frame over `colour`, plain pixels `plain`
            Scan,       ///< the background tiles brought up to date from the marks
        } kind;
        IRect r;
        uint32_t colour = 0, plain = 0;
        uint8_t mark = 0;
        bool keepOpaque = false;
        const DrawPlan* plan = nullptr;
    };
    /// A turned copy's pixel costs about as much as eight of the other passes' (it
    /// samples the texture pixel by pixel, a cache miss at every edge).
    static constexpr long kTurnedWork = 8;
    /// Bands start at whole tiles of the background, so that a band's scans read only its own rows.
    static constexpr int kBandAlign = BackgroundTiles::kTile;
    /// The app's workers (or nullptr: all on this thread): bands drawn side by
    /// side, and pages made ahead and given back there.
    TaskService* tasks_;
    long bandWork_;              ///< kBandWork, or a test's own
    std::vector<Pass> passes_;   ///< the frame's passes, in order
    std::vector<long> rowWork_;  ///< work per row of tiles, to cut bands of equal work

    // ---- the frame
    DrawList scene_;                   ///< what the last frame drew
    std::vector<PlacedDraw> placed_;   ///< its draws as placed
    IRect placedView_{};               ///< the view they were placed on
    std::vector<PlacedDraw> placing_;  ///< this frame's, swapped into placed_ at its end
    Buffer<uint32_t> own_;             ///< the own surface
    Buffer<uint8_t> opaque_;           ///< per target pixel: covered opaquely, so the background does not show there
    /// The game's frame drawn over transparency instead of its background, laid
    /// out as the target: a new background colour is then one pass over it.
    Buffer<uint32_t> above_;
    BackgroundTiles tiles_;  ///< where the background shows, by tiles
    Target target_;          ///< where the last frame went (own_ and its marks)
    bool full_ = true;       ///< the next frame is drawn whole
    /// The pages of own_ and opaque_ being made ahead for the first frame; neither is drawn in until they are.
    std::vector<std::shared_future<void>> pagesAhead_;
    /// The parts the surface's pages are made in ahead, each a job.
    static constexpr size_t kPageParts = 3;
    /// Makes the pages of `bytes` at `p` by writing to each. Not MAP_POPULATE:
    /// that holds the process's map lock for the whole range, and the main
    /// thread's own mappings (the store's) would wait for it.
    static void TouchPages(void* p, size_t bytes) {
        auto* b = static_cast<volatile uint8_t*>(p);
        if (b)
            for (size_t i = 0; i < bytes; i += 4096) b[i] = 0;
    }
    /// Waits for the pages made ahead, if any (a job the task service dropped counts as done).
    void AwaitPages() {
        for (const auto& part : pagesAhead_) part.wait();
        pagesAhead_.clear();
    }
    uint32_t lastBackground_ = 0, lastEffective_ = 0;
    std::vector<FrameRect> changed_;
    DamageScratch damageScratch_;  ///< Damage's room
    /// A frame's lists, kept for their room: the regions it draws, those of plain
    /// background that take a new colour, those composed again; its copies' plans.
    std::vector<IRect> regions_, plain_, recompose_;
    std::vector<DrawPlan> plans_;
    /// Render's room.
    struct Cover {
        size_t index;
        IRect r;
    };
    std::vector<Cover> covers_;
    std::vector<IRect> pieces_, next_, plainParts_, busy_, add_, scratch_;
    /// The target's layout over above_.
    Target Above(const Target& t) const {
        Target a = t;
        a.px = above_.data();
        return a;
    }

    // ---- the phone's layer
    // The layer over the frame stays on the target from frame to frame; the
    // game's own pixels under it are kept aside, so that taking it off (where
    // it moved or went) is a copy, not a redraw, and an unchanged layer over an
    // unchanged part of the frame costs nothing.
    DrawList layer_;                       ///< the last layer drawn over the frame
    std::vector<PlacedDraw> layerPlaced_;  ///< its draws as placed
    IRect layerView_{};                    ///< the view they were placed on
    std::vector<IRect> layerDrawn_;        ///< where it drew (its pixels are on the target there)
    Buffer<uint32_t> under_;               ///< the game's pixels under layerDrawn_, laid out as the target
    std::vector<IRect> rendered_;          ///< what the game's frames drew over layerDrawn_ since
    bool layerStale_ = false;              ///< the game's frame was drawn after the layer (read-backs skip it)
    /// Copies `r` between the target and under_ (to under_ with `toUnder`).
    void CopyUnder(const IRect& r, bool toUnder);
    /// Takes the layer off the target: the game's pixels go back under it.
    void TakeLayerOff();
};

// ---------------------------------------------------------------- placing draws

void SoftwareRenderer::Place(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& last,
                             const IRect& lastView, std::vector<PlacedDraw>& out) {
    out.clear();
    out.reserve(list.cmds.size());
    for (size_t i = 0; i < list.cmds.size(); ++i) {
        const DrawCmd& c = list.cmds[i];
        // Placing is a function of the command's bits and the view, but for a picture, which
        // waits for its texture while that is made aside.
        if (c.unchanged && c.kind != DrawCmd::Kind::Picture && view == lastView && i < last.size() &&
            last[i].id == c.id && last[i].sub == c.sub) {
            out.push_back(last[i]);
            continue;
        }
        PlacedDraw p{};
        p.id = c.id, p.sub = c.sub;
        Hasher hs;
        hs.Add(c.kind);
        switch (c.kind) {
            case DrawCmd::Kind::Shape:
            case DrawCmd::Kind::Picture: {
                const ShapeGeom g = GeomOf(c);
                if (g.iw < 1 || g.ih < 1) break;
                hs.Add(g.iw), hs.Add(g.ih), hs.Add(c.color);
                AddPlacement(hs, g.dst.x, g.dst.y, g.dst.w, g.dst.h, g.angle);
                if (c.kind == DrawCmd::Kind::Picture) {
                    // Nothing while its texture is being made aside; drawn, and so changed, once it is.
                    const Texture* e = baker_.Picture(c.picture);
                    if (!e) break;
                    hs.Add(e);
                    p.box = CopyBox(g.iw, g.ih, g.dst.x, g.dst.y, g.dst.w, g.dst.h, g.angle);
                    break;
                }
                hs.Add(c.desc);
                if (!g.mask) hs.Add(c.dim), hs.Add(c.flash);
                if (g.fill) {
                    p.box = raster::FillRectOf(g.dst.x, g.dst.y, g.dst.w, g.dst.h);
                    if (ChannelByte(c.color.a) == 255) p.opaque = p.box;
                    p.fill = true;
                    const uint8_t rgba[4] = {ChannelByte(c.color.r), ChannelByte(c.color.g), ChannelByte(c.color.b),
                                             ChannelByte(c.color.a)};
                    std::memcpy(p.rgba, rgba, 4);
                    break;
                }
                p.box = CopyBox(g.iw, g.ih, g.dst.x, g.dst.y, g.dst.w, g.dst.h, g.angle);
                if (!Unturned(g.angle)) {
                    // Turned, it touches only what its visible texels reach (a sector of the
                    // wheel, apart for a flash: its quarter of the wheel's box), and what
                    // those of the flash's mask laid over it reach.
                    const double cx = double(g.dst.x) + double(g.dst.w) * 0.5,
                                 cy = double(g.dst.y) + double(g.dst.h) * 0.5;
                    auto reachOf = [&](bool mask) {
                        const Texture* e = mask == g.mask ? baker_.Prepared(list, i).tex : nullptr;
                        if (!e) e = baker_.Shape(shapes::KeyOf(c.desc, g.iw, g.ih, mask), c.desc, g.iw, g.ih, mask);
                        return e ? raster::AffineReach(*e, cx, cy, g.dst.w, g.dst.h, g.angle) : p.box;
                    };
                    IRect reach = reachOf(g.mask);
                    if (!g.mask && c.flash.a > 0) reach = raster::Union(reach, reachOf(true));
                    p.box = raster::Intersect(p.box, reach);
                }
                // An opaque, unturned round rectangle or disc hides the middle of its box.
                const bool solid = g.mask ? ChannelByte(c.color.a) == 255
                                          : c.desc.color.a >= 1 && (c.desc.outline.a >= 1 || c.desc.outlineWidth <= 0 ||
                                                                    c.desc.outline.a <= 0);
                if (solid && Unturned(g.angle) && c.flash.a <= 0) {
                    const float cx = g.dst.x + g.dst.w * 0.5f, cy = g.dst.y + g.dst.h * 0.5f;
                    float hw = g.dst.w * 0.5f - 2, hh = g.dst.h * 0.5f - 2;
                    if (c.desc.shape == Sprite::Shape::RoundRect) {
                        const float r = std::clamp(c.desc.corner, 0.0f, 0.5f) * std::min(g.dst.w, g.dst.h);
                        (hw - r) * hh > hw*(hh - r) ? hw -= r : hh -= r;
                    } else if (c.desc.shape == Sprite::Shape::Circle && std::abs(g.dst.w - g.dst.h) < 1) {
                        hw = hh = g.dst.w * 0.5f * 0.7071f - 2;
                    } else if (c.desc.shape != Sprite::Shape::Rect) {
                        hw = hh = 0;
                    }
                    if (hw > 0 && hh > 0)
                        p.opaque = {static_cast<int>(std::ceil(cx - hw)), static_cast<int>(std::ceil(cy - hh)),
                                    static_cast<int>(std::floor(cx + hw)), static_cast<int>(std::floor(cy + hh))};
                }
                break;
            }
            case DrawCmd::Kind::Text: {
                const Texture* e = baker_.Prepared(list, i).tex;
                if (!e) e = baker_.Text(c);
                if (!e) break;
                hs.Add(c.text), hs.Add(c.textSize), hs.Add(c.color), hs.Add(c.flash), hs.Add(c.outline), hs.Add(c.bold),
                    hs.Add(c.align);
                // As the copy places it (copy_plan.cpp).
                const float dw = e->w * c.scale, dh = e->h * c.scale, cx = c.cx, cy = c.cy;
                const float x = c.align == TextLabel::Align::Center ? cx - dw * 0.5f
                                : c.align == TextLabel::Align::Left ? cx
                                                                    : cx - dw;
                AddPlacement(hs, x, cy - dh * 0.5f, dw, dh, c.angle);
                p.box = CopyBox(e->w, e->h, x, cy - dh * 0.5f, dw, dh, c.angle);
                break;
            }
            case DrawCmd::Kind::Group: {
                const TextureBaker::Found found = baker_.Prepared(list, i);
                const Texture* e = found.tex;
                if (e) {
                    hs.Add(*found.key);
                } else {
                    std::string key;
                    if (!(e = baker_.Group(c, &key))) break;
                    hs.Add(key);
                }
                const float cx = c.cx, cy = c.cy;
                const float x = cx - e->w * 0.5f, y = cy - e->h * 0.5f;
                AddPlacement(hs, x, y, static_cast<float>(e->w), static_cast<float>(e->h), c.angle);
                p.box = CopyBox(e->w, e->h, x, y, static_cast<float>(e->w), static_cast<float>(e->h), c.angle);
                // Turned, it still stays within its reach of the centre.
                if (e->reach > 0 && !Unturned(c.angle)) p.box = raster::Intersect(p.box, WithinReach(cx, cy, e->reach));
                // Turned about its centre, its solid middle still hides a square.
                if (const float half = e->solidRadius * 0.7071f - 2; half > 8)
                    p.opaque = {static_cast<int>(std::ceil(cx - half)), static_cast<int>(std::ceil(cy - half)),
                                static_cast<int>(std::floor(cx + half)), static_cast<int>(std::floor(cy + half))};
                break;
            }
            case DrawCmd::Kind::Dot: {
                const int d = DotDiameter(c);
                if (d < 1) break;
                const float x = c.cx - d * 0.5f, y = c.cy - d * 0.5f;
                hs.Add(d), hs.Add(c.color);
                AddPlacement(hs, x, y, static_cast<float>(d), static_cast<float>(d), 0);
                p.box = CopyBox(d, d, x, y, static_cast<float>(d), static_cast<float>(d), 0);
                break;
            }
        }
        p.box = raster::Intersect(p.box, view);
        p.opaque = raster::Intersect(p.opaque, p.box);
        p.sig = hs.h;
        out.push_back(p);
    }
}

// ---------------------------------------------------------------- drawing

void SoftwareRenderer::DrawFrame(Engine& engine) {
    AwaitPages();
    baker_.BeginFrame();
    copies_.BeginFrame();
    front_.Build(engine, scene_);
    const int w = std::max(scene_.screenW, 1), h = std::max(scene_.screenH, 1);
    // The own surface at the screen's size. It and its marks are written whole by the
    // first frame, so their pages are made at once: the start-up scene's first frame
    // takes 9 ms instead of 11.5 (bench/perf/frame_times.cpp, frame 1). The other
    // buffers are written in parts.
    Target t{own_.Reserve(static_cast<size_t>(w) * h, true, tasks_), w, h, w};
    if (t.px != target_.px || t.w != target_.w || t.h != target_.h) full_ = true;
    const bool newBackground = scene_.background != lastBackground_;
    t.opaque = opaque_.Reserve(static_cast<size_t>(t.stride) * t.h, true, tasks_);
    if (!t.px || !t.opaque || !above_.Reserve(static_cast<size_t>(t.stride) * t.h, false, tasks_)) {
        // No memory for the frame (said once): nothing drawn, and the next frame that has it is drawn whole.
        target_ = {};
        changed_.clear();
        placed_.clear();
        full_ = true;
        return;
    }
    target_ = t;
    lastBackground_ = scene_.background;

    std::vector<PlacedDraw>& placed = placing_;
    const IRect view = t.bounds();
    baker_.Prepare(scene_);
    Place(scene_, view, placed_, placedView_, placed);
    std::vector<IRect>&regions = regions_, &plain = plain_, &recompose = recompose_;
    regions.clear(), plain.clear(), recompose.clear();
    const uint32_t effective = Effective(scene_, placed, view);
    const bool plainStays = effective == lastEffective_;
    lastEffective_ = effective;
    // Where the layer's pixels lie on the target, every pixel must be the game's again.
    auto underLayer = [&](const IRect& r) {
        return std::any_of(layerDrawn_.begin(), layerDrawn_.end(),
                           [&](const IRect& a) { return !raster::Intersect(a, r).empty(); });
    };
    if (full_) {
        regions.push_back(view);
    } else {
        Damage(placed_, placed, view, damageScratch_, regions);
        // A new background colour changes every pixel it shows through, and no other.
        if (newBackground && !(regions.size() == 1 && regions[0] == view)) {
            tiles_.Regions(view, plainStays, recompose, plain);
            // Plain tiles under the layer are drawn whole.
            for (const IRect& r : plain)
                if (underLayer(r)) regions.push_back(r);
            plain.erase(std::remove_if(plain.begin(), plain.end(), underLayer), plain.end());
        }
    }
    // The frame's passes, in order, then run in bands.
    passes_.clear();
    for (const IRect& r : plain) passes_.push_back({.kind = Pass::Kind::FillPlain, .r = r, .colour = effective});
    std::vector<DrawPlan>& plans = plans_;
    plans.resize(placed.size());
    for (DrawPlan& p : plans) p.ready = false;  // planned when first drawn
    Render(scene_, view, placed, regions, plans);
    // The marks changed only where the frame drew.
    if (full_) tiles_.Reset(view);
    for (const IRect& r : regions) passes_.push_back({.kind = Pass::Kind::Scan, .r = r});
    // Where the background shows through something: the drawn picture over the new colour.
    // Opaque pixels keep theirs, unless the layer's pixels lie there.
    for (const IRect& r : recompose)
        passes_.push_back({.kind = Pass::Kind::Compose,
                           .r = r,
                           .colour = scene_.background,
                           .plain = effective,
                           .keepOpaque = !underLayer(r)});
    RunPasses(t);
    regions.insert(regions.end(), recompose.begin(), recompose.end());
    regions.insert(regions.end(), plain.begin(), plain.end());  // changed too: shown like the rest
    changed_.clear();
    if (full_) {
        // All of it is the game's now: a layer must be drawn again whole.
        layerDrawn_.clear();
        layerPlaced_.clear();
        rendered_.clear();
        layerStale_ = false;
        changed_.push_back({0, 0, t.w, t.h});
    } else {
        for (const IRect& r0 : regions)
            if (const IRect r = raster::Intersect(r0, view); !r.empty())
                changed_.push_back({r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0});
        if (!layerDrawn_.empty()) {
            // Where the game drew over the layer, for the next DrawLayer.
            for (const IRect& r : regions)
                if (const IRect v = raster::Intersect(r, view); !v.empty()) rendered_.push_back(v);
            // Frames drawn again and again with no layer drawn over them: take it off for good.
            if (rendered_.size() > 1024) TakeLayerOff();
            layerStale_ = !layerDrawn_.empty();
        }
    }
    full_ = false;
    placed_.swap(placed);
    placedView_ = view;
}

uint32_t SoftwareRenderer::Effective(const DrawList& list, const std::vector<PlacedDraw>& placed, const IRect& view) {
    uint32_t effective = list.background;
    for (const PlacedDraw& p : placed)
        if (p.fill && p.box == view)
            effective = raster::BlendPixel(effective, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
    return effective;
}

void SoftwareRenderer::Render(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& placed,
                              const std::vector<IRect>& regions, std::vector<DrawPlan>& plans) {
    // Large opaque covers, and where each sits in the order: what lies under one is not drawn.
    std::vector<Cover>& covers = covers_;
    covers.clear();
    const long big = std::max<long>(view.area() / 64, 1024);
    for (size_t i = 0; i < placed.size(); ++i)
        if (placed[i].opaque.area() >= big) covers.push_back({i, placed[i].opaque});
    std::vector<IRect>&pieces = pieces_, &next = next_;
    // The parts of `area` not hidden by a cover above order `from`.
    auto visible = [&](const IRect& area, size_t from) {
        pieces.assign(1, area);
        for (const Cover& c : covers) {
            if (c.index < from) continue;
            next.clear();
            for (const IRect& p : pieces) raster::Subtract(p, c.r, next);
            pieces.swap(next);
            if (pieces.empty()) break;
        }
        return !pieces.empty();
    };
    std::vector<IRect>&plain = plainParts_, &busy = busy_, &add = add_, &scratch = scratch_;
    const uint32_t effective = Effective(list, placed, view);
    for (const IRect& region0 : regions) {
        const IRect region = raster::Intersect(region0, view);
        if (region.empty()) continue;
        // Where only plain fills that cover the whole region lie over the background (the sky
        // under a popup's dim backdrop), every pixel takes one colour: fill that at once. The
        // rest is drawn command by command, in the pieces that the other commands touch.
        // Plain pixels are marked 2 when they show the background through the fills that span
        // the view and nothing else, 1 when an opaque fill hides it, else 0.
        uint32_t colour = list.background, over = 0;  // the fills over the background, and over nothing
        uint8_t mark = 2;
        plain.assign(1, region);
        busy.clear();
        for (size_t i = 0; i < placed.size(); ++i) {
            const IRect area = raster::Intersect(placed[i].box, region);
            if (area.empty()) continue;
            if (placed[i].fill && area == region) {
                const uint8_t* k = placed[i].rgba;
                colour = raster::BlendPixel(colour, k[0], k[1], k[2], k[3]);
                over = raster::BlendPixel(over, k[0], k[1], k[2], k[3]);
                if (k[3] == 255) mark = 1;
                else if (mark == 2 && placed[i].box != view) mark = 0;
                continue;
            }
            scratch.clear();
            for (const IRect& p : plain) raster::Subtract(p, area, scratch);
            plain.swap(scratch);
            add.assign(1, area);
            for (const IRect& q : busy) {
                scratch.clear();
                for (const IRect& p : add) raster::Subtract(p, q, scratch);
                add.swap(scratch);
                if (add.empty()) break;
            }
            busy.insert(busy.end(), add.begin(), add.end());
        }
        // Shown as Compose would show it.
        const uint32_t shown = mark == 0 ? raster::OverPixel(list.background, over) : colour;
        for (const IRect& p : plain) {
            passes_.push_back({.kind = Pass::Kind::Fill, .r = p, .colour = shown, .mark = mark});
            // Compose reads it only there.
            if (mark != 2) passes_.push_back({.kind = Pass::Kind::FillAbove, .r = p, .colour = over});
        }
        for (const IRect& piece : busy) {
            if (visible(piece, 0))
                for (const IRect& p : pieces) passes_.push_back({.kind = Pass::Kind::Clear, .r = p});
            for (size_t i = 0; i < placed.size(); ++i) {
                const IRect area = raster::Intersect(placed[i].box, piece);
                if (area.empty() || !visible(area, i + 1)) continue;
                DrawPlan& plan = plans[i];
                if (!plan.ready) {
                    plan = copies_.Of(list.cmds[i], view, baker_.Prepared(list, i));
                    // Turned copies read the padded grid: made here, before bands read it side by side.
                    for (const CopyPlan* c : {&plan.main, &plan.over})
                        if (c->how == CopyPlan::How::Affine) c->tex->Expand();
                }
                for (const IRect& p : pieces) passes_.push_back({.kind = Pass::Kind::Draw, .r = p, .plan = &plan});
            }
            passes_.push_back({.kind = Pass::Kind::Compose, .r = piece, .colour = list.background, .plain = effective});
        }
    }
}

void SoftwareRenderer::RunBand(const Target& t, int y0, int y1) {
    const Target above = Above(t);
    Target aboveNoMarks = above;
    aboveNoMarks.opaque = nullptr;
    const IRect view = t.bounds();
    const IRect band{view.x0, y0, view.x1, y1};
    for (const Pass& p : passes_) {
        const IRect r = raster::Intersect(p.r, band);
        if (r.empty()) continue;
        switch (p.kind) {
            case Pass::Kind::FillPlain: raster::FillPlain(t, r, p.colour); break;
            case Pass::Kind::Fill: raster::Fill(t, r, r, p.colour, p.mark); break;
            case Pass::Kind::FillAbove: raster::Fill(aboveNoMarks, r, r, p.colour); break;
            case Pass::Kind::Clear: raster::Fill(above, r, r, 0, 2); break;
            case Pass::Kind::Draw: p.plan->Execute(above, r); break;
            case Pass::Kind::Compose: raster::Compose(t, above, r, p.colour, p.plain, p.keepOpaque); break;
            // A band starts at a whole tile: the tiles it brings up to date are its own.
            case Pass::Kind::Scan: tiles_.Scan(t, view, r); break;
        }
    }
}

void SoftwareRenderer::RunPasses(const Target& t) {
    // The work of each row of tiles.
    const int tileRows = (t.h + kBandAlign - 1) / kBandAlign;
    long total = 0;
    rowWork_.assign(static_cast<size_t>(tileRows), 0);
    const IRect view = t.bounds();
    for (const Pass& p : passes_) {
        const IRect r = raster::Intersect(p.r, view);
        if (r.empty()) continue;
        const long weight = p.kind == Pass::Kind::Draw && p.plan->main.how == CopyPlan::How::Affine ? kTurnedWork : 1;
        const int w = r.x1 - r.x0;
        for (int row = (r.y0 - view.y0) / kBandAlign; row * kBandAlign + view.y0 < r.y1; ++row) {
            const int a = std::max(r.y0, view.y0 + row * kBandAlign),
                      b = std::min(r.y1, view.y0 + (row + 1) * kBandAlign);
            rowWork_[static_cast<size_t>(row)] += weight * w * (b - a);
        }
        total += weight * r.area();
    }
    const long most = tasks_ && bandWork_ > 0 ? static_cast<long>(tasks_->workers()) + 1 : 1;
    const long bands = std::min({most, total / std::max(bandWork_, 1L), static_cast<long>(tileRows)});
    if (bands <= 1) return RunBand(t, view.y0, view.y1);
    // Bands of about equal work, at whole rows of tiles; the last reaches the bottom.
    std::vector<int> cuts{view.y0};
    long sum = 0;
    for (int row = 0; row < tileRows && static_cast<long>(cuts.size()) < bands; ++row) {
        sum += rowWork_[static_cast<size_t>(row)];
        if (sum * bands >= total * static_cast<long>(cuts.size()))
            cuts.push_back(std::min(view.y1, view.y0 + (row + 1) * kBandAlign));
    }
    if (cuts.back() < view.y1) cuts.push_back(view.y1);
    RunInBands(*tasks_, cuts.size() - 1, [&](size_t i) { RunBand(t, cuts[i], cuts[i + 1]); });
}

// ---------------------------------------------------------------- the phone's layer

void SoftwareRenderer::CopyUnder(const IRect& r0, bool toUnder) {
    const Target& t = target_;
    const IRect r = raster::Intersect(r0, t.bounds());
    if (r.empty()) return;
    const size_t n = static_cast<size_t>(r.x1 - r.x0) * 4;
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* on = t.at(r.x0, y);
        uint32_t* kept = under_.data() + (on - t.px);
        std::memcpy(toUnder ? kept : on, toUnder ? on : kept, n);
    }
}

void SoftwareRenderer::TakeLayerOff() {
    // The game's pixels under it: those drawn since it was, the kept ones elsewhere.
    for (const IRect& a : layerDrawn_)
        for (const IRect& r : rendered_) CopyUnder(raster::Intersect(a, r), true);
    for (const IRect& a : layerDrawn_) {
        CopyUnder(a, false);
        changed_.push_back({a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0});
    }
    layerDrawn_.clear();
    layerPlaced_.clear();
    rendered_.clear();
    layerStale_ = false;
}

void SoftwareRenderer::DrawLayer(Engine& layer) {
    if (!target_.px) return;
    // Over a frame of the layer's size only.
    std::vector<PlacedDraw> placed;
    if (!layer.roots().empty() && layer.screen().width() == scene_.screenW &&
        layer.screen().height() == scene_.screenH) {
        front_.BuildLayer(layer, layer_);
        baker_.Prepare(layer_);
        Place(layer_, target_.bounds(), layerPlaced_, layerView_, placed);
    } else {
        layer_.cmds.clear();
    }
    const IRect view = target_.bounds();
    std::vector<IRect> areas(placed.size());
    for (size_t i = 0; i < placed.size(); ++i) areas[i] = raster::Intersect(placed[i].box, view);
    // The same commands, and the game drew nothing under them: the target shows it all already.
    const bool same = std::equal(placed.begin(), placed.end(), layerPlaced_.begin(), layerPlaced_.end(),
                                 [](const PlacedDraw& a, const PlacedDraw& b) {
                                     return a.id == b.id && a.sub == b.sub && a.sig == b.sig && a.box == b.box;
                                 });
    bool touched = false;
    for (const IRect& a : layerDrawn_)
        for (const IRect& r : rendered_) touched = touched || !raster::Intersect(a, r).empty();
    layerStale_ = false;
    if (same && !touched) {
        rendered_.clear();
        layerPlaced_.swap(placed);  // the same, bit for bit: placed from this build
        layerView_ = view;
        return;
    }
    TakeLayerOff();
    // The game's pixels under the new layer are kept, then it is drawn over them (the
    // target's opaque marks stay the game's).
    const Target& t = target_;
    if (!under_.Reserve(static_cast<size_t>(t.stride) * t.h)) return;  // no room to keep the game's pixels
    for (const IRect& a : areas) CopyUnder(a, true);
    Target over = t;
    over.opaque = nullptr;
    for (size_t i = 0; i < placed.size(); ++i) {
        const IRect& area = areas[i];
        if (area.empty()) continue;
        copies_.Of(layer_.cmds[i], view, baker_.Prepared(layer_, i)).Execute(over, area);
        layerDrawn_.push_back(area);
        changed_.push_back({area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0});
    }
    layerPlaced_.swap(placed);
    layerView_ = view;
}

Image SoftwareRenderer::ReadPixels() const {
    Image img;
    if (!target_.px) return img;
    img.width = scene_.screenW;
    img.height = scene_.screenH;
    const uint32_t* src = target_.px;
    const int stride = target_.stride;
    img.rgba.resize(static_cast<size_t>(img.width) * img.height * 4);
    auto put = [&](const uint32_t* from, int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = from[static_cast<size_t>(y) * stride + x];
            uint8_t* q = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
            q[0] = static_cast<uint8_t>(p >> 16), q[1] = static_cast<uint8_t>(p >> 8), q[2] = static_cast<uint8_t>(p),
            q[3] = 255;
        }
    };
    for (int y = 0; y < img.height; ++y) put(src, 0, img.width, y);
    // Read between the game's frame and the layer, the layer's old pixels are not the
    // frame's: the game's kept ones are, where it has not drawn since.
    if (layerStale_) {
        std::vector<IRect> pieces, next;
        for (const IRect& a : layerDrawn_) {
            pieces.assign(1, raster::Intersect(a, {0, 0, img.width, img.height}));
            for (const IRect& r : rendered_) {
                next.clear();
                for (const IRect& p : pieces) raster::Subtract(p, r, next);
                pieces.swap(next);
            }
            for (const IRect& p : pieces)
                for (int y = p.y0; y < p.y1; ++y) put(under_.data(), p.x0, p.x1, y);
        }
    }
    return img;
}

}  // namespace

std::unique_ptr<Renderer> MakeSoftwareRenderer(RendererOptions options) {
    return std::make_unique<SoftwareRenderer>(options);
}

}  // namespace pv
