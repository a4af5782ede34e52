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

class SoftwareRenderer final : public Renderer {
public:
    explicit SoftwareRenderer(RendererOptions options)
        : baker_(RunnerOn(options.tasks), options.picturesAside ? options.tasks : nullptr),
          copies_(baker_),
          tasks_(options.tasks) {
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
    /// Places `list` on a frame of `view` (its bounds).
    void Place(const DrawList& list, const IRect& view, std::vector<PlacedDraw>& out);
    /// Draws the parts `regions` of `list` into `t` (which has opaque marks):
    /// over transparency into `above` (laid out as `t`), then composed onto `t`.
    void Render(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& placed, const Target& t,
                const Target& above, const std::vector<IRect>& regions);
    /// The background as the plain parts of the view show it: through the fills that span it all.
    static uint32_t Effective(const DrawList& list, const std::vector<PlacedDraw>& placed, const IRect& view);

    DrawListBuilder front_;
    TextureBaker baker_;
    CopyPlanner copies_;

    // ---- the frame
    DrawList scene_;                  ///< what the last frame drew
    std::vector<PlacedDraw> placed_;  ///< its draws as placed
    Buffer<uint32_t> own_;            ///< the own surface
    Buffer<uint8_t> opaque_;          ///< per target pixel: covered opaquely, so the background does not show there
    /// The game's frame drawn over transparency instead of its background, laid
    /// out as the target: a new background colour is then one pass over it.
    Buffer<uint32_t> above_;
    BackgroundTiles tiles_;  ///< where the background shows, by tiles
    Target target_;          ///< where the last frame went (own_ and its marks)
    bool full_ = true;       ///< the next frame is drawn whole
    TaskService* tasks_;     ///< the app's workers (or nullptr): pages made ahead and given back there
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

void SoftwareRenderer::Place(const DrawList& list, const IRect& view, std::vector<PlacedDraw>& out) {
    out.clear();
    out.reserve(list.cmds.size());
    for (const DrawCmd& c : list.cmds) {
        PlacedDraw p{};
        p.id = c.id, p.sub = c.sub;
        Hasher hs;
        hs.Add(c.kind);
        switch (c.kind) {
            case DrawCmd::Kind::Shape:
            case DrawCmd::Kind::Picture: {
                const ShapeGeom g = GeomOf(c);
                if (g.iw < 1 || g.ih < 1) break;
                hs.Add(g.iw), hs.Add(g.ih), hs.Add(g.dst), hs.Add(g.angle), hs.Add(c.color);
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
                const Texture* e = baker_.Text(c);
                if (!e) break;
                hs.Add(c.text), hs.Add(c.textSize), hs.Add(c.color), hs.Add(c.flash), hs.Add(c.outline), hs.Add(c.bold),
                    hs.Add(c.align), hs.Add(c.cx), hs.Add(c.cy), hs.Add(c.scale), hs.Add(c.angle);
                const float dw = e->w * c.scale, dh = e->h * c.scale, cx = c.cx, cy = c.cy;
                const float x = c.align == TextLabel::Align::Center ? cx - dw * 0.5f
                                : c.align == TextLabel::Align::Left ? cx
                                                                    : cx - dw;
                p.box = CopyBox(e->w, e->h, x, cy - dh * 0.5f, dw, dh, c.angle);
                break;
            }
            case DrawCmd::Kind::Group: {
                std::string key;
                const Texture* e = baker_.Group(c, &key);
                if (!e) break;
                hs.Add(key);
                const float cx = c.cx, cy = c.cy;
                hs.Add(cx), hs.Add(cy), hs.Add(c.angle);
                const float x = cx - e->w * 0.5f, y = cy - e->h * 0.5f;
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
                hs.Add(d), hs.Add(x), hs.Add(y), hs.Add(c.color);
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

    std::vector<PlacedDraw> placed;
    const IRect view = t.bounds();
    baker_.Prepare(scene_);
    Place(scene_, view, placed);
    std::vector<IRect> regions, plain, recompose;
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
        regions = Damage(placed_, placed, view);
        // A new background colour changes every pixel it shows through, and no other.
        if (newBackground && !(regions.size() == 1 && regions[0] == view)) {
            tiles_.Regions(view, plainStays, recompose, plain);
            // Plain tiles under the layer are drawn whole.
            for (const IRect& r : plain)
                if (underLayer(r)) regions.push_back(r);
            plain.erase(std::remove_if(plain.begin(), plain.end(), underLayer), plain.end());
            for (const IRect& r : plain) raster::FillPlain(t, r, effective);
        }
    }
    Render(scene_, view, placed, t, Above(t), regions);
    // The marks changed only where the frame drew.
    if (full_) {
        tiles_.Reset(view);
        tiles_.Scan(t, view, view);
    } else {
        for (const IRect& r : regions) tiles_.Scan(t, view, r);
    }
    // Where the background shows through something: the drawn picture over the new colour.
    // Opaque pixels keep theirs, unless the layer's pixels lie there.
    for (const IRect& r : recompose) raster::Compose(t, Above(t), r, scene_.background, effective, !underLayer(r));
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
}

uint32_t SoftwareRenderer::Effective(const DrawList& list, const std::vector<PlacedDraw>& placed, const IRect& view) {
    uint32_t effective = list.background;
    for (const PlacedDraw& p : placed)
        if (p.fill && p.box == view)
            effective = raster::BlendPixel(effective, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
    return effective;
}

void SoftwareRenderer::Render(const DrawList& list, const IRect& view, const std::vector<PlacedDraw>& placed,
                              const Target& t, const Target& above, const std::vector<IRect>& regions) {
    // Large opaque covers, and where each sits in the order: what lies under one is not drawn.
    struct Cover {
        size_t index;
        IRect r;
    };
    std::vector<Cover> covers;
    const long big = std::max<long>(view.area() / 64, 1024);
    for (size_t i = 0; i < placed.size(); ++i)
        if (placed[i].opaque.area() >= big) covers.push_back({i, placed[i].opaque});
    std::vector<IRect> pieces, next;
    std::vector<DrawPlan> plans(placed.size());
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
    std::vector<IRect> plain, busy, add, scratch;
    const uint32_t effective = Effective(list, placed, view);
    Target aboveNoMarks = above;
    aboveNoMarks.opaque = nullptr;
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
            raster::Fill(t, p, p, shown, mark);
            if (mark != 2) raster::Fill(aboveNoMarks, p, p, over);  // Compose reads it only there
        }
        for (const IRect& piece : busy) {
            if (visible(piece, 0))
                for (const IRect& p : pieces) raster::Fill(above, p, p, 0, 2);
            for (size_t i = 0; i < placed.size(); ++i) {
                const IRect area = raster::Intersect(placed[i].box, piece);
                if (area.empty() || !visible(area, i + 1)) continue;
                DrawPlan& plan = plans[i];
                if (!plan.ready) plan = copies_.Of(list.cmds[i], view);
                for (const IRect& p : pieces) plan.Execute(above, p);
            }
            raster::Compose(t, above, piece, list.background, effective);
        }
    }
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
        Place(layer_, target_.bounds(), placed);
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
        copies_.Of(layer_.cmds[i], view).Execute(over, area);
        layerDrawn_.push_back(area);
        changed_.push_back({area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0});
    }
    layerPlaced_.swap(placed);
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
