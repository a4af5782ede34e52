// Copy planning of the software backend (see copy_plan.h).
#include "platform/render/software/copy_plan.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/render/shapes/shapes.h"
#include "platform/render/software/geometry.h"
#include "platform/tasks/tasks.h"

namespace pv {

using raster::IRect;
using raster::Target;
using raster::Texture;

namespace {
/// `v`'s bytes appended to `k`.
template <class T>
void Put(std::string& k, const T& v) {
    k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
}  // namespace

void CopyPlanner::BeginFrame() {
    if (++frame_ - scratchUsed_ > kScratchFrames) std::vector<uint32_t>().swap(scratch_);
    turned_.BeginFrame();
    lastTurned_.swap(seenTurned_);
    seenTurned_.clear();
}

CopyPlan CopyPlanner::Copy(const Texture& e, const std::string& key, float dx, float dy, float dw, float dh,
                           float angle, Color c) {
    CopyPlan p;
    p.tex = &e;
    p.color = c;
    // Unscaled and unturned: run by run from the truncated corner.
    if (Unturned(angle) && static_cast<int>(dw) == e.w && static_cast<int>(dh) == e.h) {
        p.how = CopyPlan::How::Runs;
        p.x = static_cast<int>(dx), p.y = static_cast<int>(dy);
        return p;
    }
    double phase = 0;  // turned copies keep the half-texel offset they always had
    if (Unturned(angle)) {
        // Scaled, unturned: into the whole pixels of the truncated corner and size, texel
        // centres on pixel centres, as SDL's copies were.
        angle = 0;
        phase = 0.5;
        dx = static_cast<float>(static_cast<int>(dx)), dy = static_cast<float>(static_cast<int>(dy));
        dw = static_cast<float>(static_cast<int>(dw)), dh = static_cast<float>(static_cast<int>(dh));
        if (dw < 1 || dh < 1) return {};
    }
    p.how = CopyPlan::How::Affine;
    p.cx = double(dx) + double(dw) * 0.5, p.cy = double(dy) + double(dh) * 0.5;
    p.w = dw, p.h = dh, p.angle = angle, p.phase = phase;
    if (key.empty()) return p;
    // A turned or scaled copy drawn the same way in the last frame is kept as drawn and
    // copied as runs. It is kept untinted and tinted as it is copied: a turned copy
    // tints each sample after blending the texels, and its pixel over transparency is
    // that sample itself, so the runs tinted give the same pixels. One kept copy then
    // serves a tint that changes every frame (a flashing quadrant of the wheel).
    std::string& k = keptKey_;
    k.clear();
    Put(k, p.cx), Put(k, p.cy), Put(k, dw), Put(k, dh), Put(k, angle);
    k += key;
    auto keptPlan = [c](const Texture* kept) {
        CopyPlan q;
        q.how = CopyPlan::How::Runs, q.tex = kept, q.x = kept->atX, q.y = kept->atY, q.color = c;
        return q;
    };
    if (const Texture* kept = turned_.Find(k)) return keptPlan(kept);
    const uint64_t h = std::hash<std::string_view>()(k);
    if (lastTurned_.count(h)) {
        // Draw it once into a buffer of its own, in the target's coordinates, and keep that.
        IRect box = raster::AffineBounds(e, p.cx, p.cy, dw, dh, angle);
        // Nothing lies beyond the texture's reach of its centre (the wheel's corners are empty).
        if (e.reach > 0)
            box =
                raster::Intersect(box, WithinReach(p.cx, p.cy, e.reach * std::max(double(dw) / e.w, double(dh) / e.h)));
        if (!box.empty() && box.area() <= 4L << 20) {
            CopyPlan untinted = p;
            untinted.color = {1, 1, 1, 1};
            Texture kept = DrawKept(box, e, untinted);
            kept.atX = box.x0, kept.atY = box.y0;
            kept.keep = e.keep;  // a picture's address stays its own while the copy is kept
            return keptPlan(turned_.Insert(k, std::move(kept)));
        }
    }
    seenTurned_.insert(h);
    return p;
}

Texture CopyPlanner::DrawKept(const IRect& box, const Texture& e, const CopyPlan& p) {
    const int w = box.x1 - box.x0, h = box.y1 - box.y0;
    if (scratch_.size() < static_cast<size_t>(box.area())) {
        std::vector<uint32_t>().swap(scratch_);  // its pages go before the larger one's are made
        scratch_.resize(static_cast<size_t>(box.area()));
    }
    scratchUsed_ = frame_;
    const Target buf{scratch_.data(), w, h, w, box.x0, box.y0};
    // A turned copy's pixel counts eight (RendererOptions::bandWork).
    const long work = box.area() * 8;
    long bands = 1;
    if (tasks_ && bandWork_ > 0)
        bands = std::clamp(work / bandWork_, 1L, std::min(static_cast<long>(tasks_->workers()) + 1, long{h}));
    // Every row of a turned copy is drawn from that row alone, and packed from that
    // row alone, so bands drawn and packed apart make the whole.
    std::vector<Texture> parts(static_cast<size_t>(bands));
    auto rows = [&](long i) {
        const int y0 = static_cast<int>(h * i / bands), y1 = static_cast<int>(h * (i + 1) / bands);
        uint32_t* from = scratch_.data() + static_cast<size_t>(y0) * w;
        std::fill(from, from + static_cast<size_t>(y1 - y0) * w, 0u);
        raster::BlitAffine(buf, {box.x0, box.y0 + y0, box.x1, box.y0 + y1}, e, p.cx, p.cy, p.w, p.h, p.angle, p.color,
                           p.phase);
        parts[static_cast<size_t>(i)] = raster::PackRuns(from, w, y1 - y0, w);
    };
    if (bands <= 1) {
        rows(0);
    } else {
        // The grid is made first: the bands read it side by side.
        e.Expand();
        RunInBands(*tasks_, static_cast<size_t>(bands), [&](size_t i) { rows(static_cast<long>(i)); });
    }
    return raster::StackRuns(parts);
}

void RunInBands(TaskService& tasks, size_t n, const std::function<void(size_t)>& band) {
    std::atomic<size_t> started{0}, finished{0};
    const std::function<void(size_t)> other = [&](size_t i) {
        started.fetch_add(1, std::memory_order_relaxed);
        band(i + 1);
        finished.fetch_add(1, std::memory_order_release);
    };
    TaskBatch batch(&tasks);
    batch.AddEach(n - 1, other);
    band(0);
    // Once every band is under way the last ones end within a band's time: wait for
    // them awake rather than asleep, as being woken takes about as long as a band
    // (a tenth of a millisecond). A band no worker has taken yet is drawn here by Finish.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
    while (started.load(std::memory_order_relaxed) == n - 1 && finished.load(std::memory_order_acquire) < n - 1 &&
           std::chrono::steady_clock::now() < until) {
#ifdef __SSE2__
        _mm_pause();
#endif
    }
    batch.Finish();
}

void CopyPlan::Execute(const Target& t, const IRect& clip) const {
    const CopyPlan& p = *this;
    switch (p.how) {
        case CopyPlan::How::None: return;
        case CopyPlan::How::Runs: raster::BlitRuns(t, clip, *p.tex, p.x, p.y, p.color); return;
        case CopyPlan::How::Affine:
            raster::BlitAffine(t, clip, *p.tex, p.cx, p.cy, p.w, p.h, p.angle, p.color, p.phase);
            return;
        case CopyPlan::How::Fill:
            raster::BlendFill(t, p.rect, clip, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3], p.spansView);
            return;
    }
}

DrawPlan CopyPlanner::Of(const DrawCmd& c, const IRect& view, TextureBaker::Found found) {
    DrawPlan plan;
    plan.ready = true;
    switch (c.kind) {
        case DrawCmd::Kind::Shape:
        case DrawCmd::Kind::Picture: {
            const ShapeGeom g = GeomOf(c);
            if (g.iw < 1 || g.ih < 1) return plan;
            const FRect& d = g.dst;
            if (c.kind == DrawCmd::Kind::Picture) {
                if (const Texture* e = baker_.Picture(c.picture)) {
                    std::string& key = key_;
                    key = "picture ";
                    Put(key, c.picture.get());
                    plan.main = Copy(*e, key, d.x, d.y, d.w, d.h, g.angle, c.color);
                }
                return plan;
            }
            if (g.fill) {
                plan.main.how = CopyPlan::How::Fill;
                plan.main.rect = raster::FillRectOf(d.x, d.y, d.w, d.h);
                plan.main.spansView = plan.main.rect.contains(view);
                const uint8_t rgba[4] = {ChannelByte(c.color.r), ChannelByte(c.color.g), ChannelByte(c.color.b),
                                         ChannelByte(c.color.a)};
                std::memcpy(plan.main.rgba, rgba, 4);
                return plan;
            }
            // As the baker's Prepare found it, else looked up (or baked) now.
            if (!found.tex) shapes::KeyInto(key_, c.desc, g.iw, g.ih, g.mask);
            const std::string& key = found.tex ? *found.key : key_;
            const Texture* e = found.tex ? found.tex : baker_.Shape(key, c.desc, g.iw, g.ih, g.mask);
            if (!e) return plan;
            if (g.mask) {
                plan.main = Copy(*e, key, d.x, d.y, d.w, d.h, g.angle, c.color);
                return plan;
            }
            // Baked colours: darken by colour modulation, flash with a tinted coverage mask on top.
            plan.main = Copy(*e, key, d.x, d.y, d.w, d.h, g.angle, {c.dim, c.dim, c.dim, 1});
            if (c.flash.a > 0) {
                const std::string mkey = shapes::KeyOf(c.desc, g.iw, g.ih, true);
                if (const Texture* m = baker_.Shape(mkey, c.desc, g.iw, g.ih, true))
                    plan.over = Copy(*m, mkey, d.x, d.y, d.w, d.h, g.angle,
                                     {c.flash.r, c.flash.g, c.flash.b, c.flash.a * c.desc.color.a});
            }
            return plan;
        }
        case DrawCmd::Kind::Text: {
            const Texture* e = found.tex ? found.tex : baker_.Text(c);
            if (!e) return plan;
            const float dw = e->w * c.scale, dh = e->h * c.scale, cx = c.cx, cy = c.cy;
            const float x = c.align == TextLabel::Align::Center ? cx - dw * 0.5f
                            : c.align == TextLabel::Align::Left ? cx
                                                                : cx - dw;
            const float y = cy - dh * 0.5f;
            std::string& key = key_;
            key = "text ";
            Put(key, e->w), Put(key, c.bold), Put(key, c.textSize), Put(key, c.color), Put(key, c.outline);
            key += c.text;
            plan.main = Copy(*e, key, x, y, dw, dh, c.angle, {1, 1, 1, c.color.a});
            if (c.flash.a > 0)
                if (const Texture* m = TextureBaker::TextFill(*e))
                    plan.over = Copy(*m, "fill " + key, x, y, dw, dh, c.angle,
                                     {c.flash.r, c.flash.g, c.flash.b, c.flash.a * c.color.a});
            return plan;
        }
        case DrawCmd::Kind::Group: {
            std::string& key = key_;
            const Texture* e = found.tex;
            if (e) key = *found.key;
            else if (!(e = baker_.Group(c, &key))) return plan;
            const float cx = c.cx, cy = c.cy;
            plan.main = Copy(*e, key, cx - e->w * 0.5f, cy - e->h * 0.5f, static_cast<float>(e->w),
                             static_cast<float>(e->h), c.angle, {1, 1, 1, 1});
            return plan;
        }
        case DrawCmd::Kind::Dot: {
            const int dd = DotDiameter(c);
            if (dd < 1) return plan;
            if (const Texture* e = baker_.Dot(dd)) {
                const float x = c.cx - dd * 0.5f, y = c.cy - dd * 0.5f;
                plan.main = Copy(*e, "", x, y, static_cast<float>(dd), static_cast<float>(dd), 0, c.color);
            }
            return plan;
        }
    }
    return plan;
}

}  // namespace pv
