// The texture baker (see baker.h).
#include "platform/render/software/baker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/render/shapes/shapes.h"
#include "platform/render/software/geometry.h"
#include "platform/tasks/tasks.h"

namespace pv {

using raster::IRect;
using raster::Target;
using Texture = raster::Texture;

namespace {
/// `v`'s bytes appended to `k`.
template <class T>
void Put(std::string& k, const T& v) {
    k.append(reinterpret_cast<const char*>(&v), sizeof v);
}
}  // namespace

ParallelRun RunnerOn(TaskService* tasks) {
    if (tasks) return [tasks](size_t count, const std::function<void(size_t)>& job) { tasks->ParallelFor(count, job); };
    return [](size_t count, const std::function<void(size_t)>& job) {
        for (size_t i = 0; i < count; ++i) job(i);
    };
}

TextureBaker::TextureBaker(ParallelRun run, TaskService* aside) : run_(std::move(run)), asideTasks_(aside) {}

TextureBaker::~TextureBaker() {
    // A picture under way refers to its job: it ends before the job goes.
    for (auto& [img, job] : aside_)
        if (job->done.valid()) job->done.wait();
}

void TextureBaker::BeginFrame() {
    ++frame_;
    shapes_.BeginFrame();
    text_.BeginFrame();
}

const Texture* TextureBaker::Shape(const std::string& key, const shapes::Desc& d, int w, int h, bool mask) {
    if (const auto* e = shapes_.Find(key)) return e;
    std::vector<uint32_t> px;
    shapes::Rasterize(d, w, h, mask, px);
    return shapes_.Insert(key, raster::MakeTexture(px.data(), w, h, w * 4, false));
}

const Texture* TextureBaker::Picture(const std::shared_ptr<const Image>& img) {
    // Named by its address: "picture " and the pointer's bytes.
    char bytes[8 + sizeof(const Image*)] = {'p', 'i', 'c', 't', 'u', 'r', 'e', ' '};
    const Image* at = img.get();
    std::memcpy(bytes + 8, &at, sizeof at);
    const std::string_view key(bytes, sizeof bytes);
    if (const Texture* full = shapes_.Find(key)) return full;
    // Image bytes are R, G, B, A in memory. Made aside, its grid is made with it: a
    // panel's picture is drawn scaled, and the grid takes as long again.
    auto make = [](const Image& from, bool grid) {
        Texture e = raster::MakeTexture(from.rgba.data(), from.width, from.height, from.width * 4, true);
        if (grid) e.Expand();
        return e;
    };
    Texture e;
    if (asideTasks_) {
        // A panel's picture takes milliseconds to index: on a worker, and drawn
        // once it is done. The job keeps the picture alive meanwhile.
        auto it = aside_.find(img.get());
        if (it == aside_.end()) {
            auto job = std::make_unique<Aside>();
            Aside* j = job.get();
            j->img = img;
            j->done = asideTasks_->Run([j, make] { j->texture = make(*j->img, true); });
            aside_.emplace(img.get(), std::move(job));
            return nullptr;
        }
        if (it->second->done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
        it->second->done.get();  // a job the service dropped at its end throws here; the service ends after us
        e = std::move(it->second->texture);
        aside_.erase(it);
    } else {
        e = make(*img, false);
    }
    // The cache keeps the picture alive so that its address is not reused under the same key.
    e.keep = img;
    return shapes_.Insert(std::string(key), std::move(e));
}

const Texture* TextureBaker::Dot(int diameter) {
    std::string key = "dot " + std::to_string(diameter);
    if (const auto* e = shapes_.Find(key)) return e;
    std::vector<uint32_t> px;
    shapes::RasterizeSoftDot(diameter, px);
    return shapes_.Insert(key, raster::MakeTexture(px.data(), diameter, diameter, diameter * 4, false));
}

const Texture* TextureBaker::Text(const DrawCmd& c) {
    return text_.Get(c.text, TextPixels(c), c.color, c.bold, c.outline);
}

template <class Cache, class MakeKey>
const Texture* TextureBaker::Look(Memo& m, Cache& cache, bool same, const MakeKey& key) {
    m.frame = frame_;
    const bool holds = m.cache == &cache && m.epoch == cache.epoch();
    if (holds && same) return m.tex = cache.Touch(m.at);
    key();
    if (holds && m.key == key_) return m.tex = cache.Touch(m.at);
    m.tex = cache.Find(key_, &m.at);
    m.cache = &cache;
    m.epoch = m.tex ? cache.epoch() : ~uint64_t{0};
    if (m.tex) m.key = key_;
    return m.tex;
}

TextureBaker::Found TextureBaker::Prepared(const DrawList& list, size_t i) const {
    for (const ListMemos& l : memos_)
        if (l.list == &list && i < l.memos.size() && l.memos[i].frame == frame_ && l.memos[i].tex)
            return {l.memos[i].tex, &l.memos[i].key};
    return {};
}

void TextureBaker::Prepare(const DrawList& list) {
    // The memos of this list's commands, by their place in it (those of last frame's command there).
    ListMemos* of = nullptr;
    for (ListMemos& l : memos_)
        if (l.list == &list) of = &l;
    if (!of) of = &memos_.emplace_back(ListMemos{&list, 0, {}});
    std::vector<Memo>& memos = of->memos;
    memos.resize(list.cmds.size());
    // The memos were made for the list's last build: those of the commands that look
    // as they did (their keys the same) hold as they are.
    const bool follows = of->build + 1 == list.build;
    of->build = list.build;
    std::vector<Job>& jobs = jobs_;
    jobs.clear();
    // The shapes that are not kept yet (key_ holds the key of d at w x h).
    auto want = [&](Memo& m, const shapes::Desc& d, int w, int h, bool mask, bool same) {
        m.frame = 0;
        if (w < 1 || h < 1) return;
        if (Look(m, shapes_, same, [&] { shapes::KeyInto(key_, d, w, h, mask); })) return;
        shapes::KeyInto(key_, d, w, h, mask);
        for (const Job& j : jobs)
            if (j.key == key_) return;
        jobs.push_back({key_, d, w, h, mask});
    };
    std::vector<TextCache::Request>& texts = texts_;
    texts.clear();
    size_t allTexts = 0;
    for (size_t i = 0; i < list.cmds.size(); ++i) {
        const DrawCmd& c = list.cmds[i];
        Memo& m = memos[i];
        m.frame = 0;
        const bool same = follows && c.lookUnchanged;
        if (c.kind == DrawCmd::Kind::Text) {
            ++allTexts;
            const int pixels = TextPixels(c);
            // What the text cache would skip, or make.
            if (c.text.empty() || pixels < 2 || !text_.hasFont()) continue;
            if (!Look(m, text_, same, [&] { TextCache::KeyInto(key_, c.text, pixels, c.color, c.bold, c.outline); }))
                texts.push_back({c.text, pixels, c.color, c.outline, c.bold, 0});
        }
        if (c.kind == DrawCmd::Kind::Shape) {
            const ShapeGeom g = GeomOf(c);
            if (!g.fill) want(m, c.desc, g.iw, g.ih, g.mask, same);
        } else if (c.kind == DrawCmd::Kind::Group) {
            m.parts.resize(c.members.size());
            for (size_t k = 0; k < c.members.size(); ++k) {
                const GroupMember& gm = c.members[k];
                const int iw = static_cast<int>(std::lround(std::abs(gm.bw))),
                          ih = static_cast<int>(std::lround(std::abs(gm.bh)));
                const bool mask = shapes::Tintable(gm.desc);
                if (!(mask && gm.desc.shape == Sprite::Shape::Rect)) want(m.parts[k], gm.desc, iw, ih, mask, same);
            }
        }
    }
    // The same work but once per count of jobs: none, one here, several side by side.
    auto run = [this](size_t count, const auto& job) {
        if (count == 1) job(size_t{0});
        else if (count > 1) run_(count, job);
    };
    // First the shapes (pure work: rasterise, index) side by side, and the fonts' part of the
    // texts beside them, on one thread (SDL_ttf's fonts are not shared between threads). The
    // fonts' job comes first: it is the longest (3 to 5 ms in a new scene's first frame), and
    // taken last it started after every shape had been, 2 to 3 ms late.
    std::vector<std::optional<Texture>> made(jobs.size());
    const bool fonts = allTexts > 1 && !texts.empty();
    const size_t first = fonts ? 1 : 0;
    size_t rendered = 0;
    run(jobs.size() + first, [&](size_t n) {
        if (n < first) {
            rendered = text_.Prepare(texts);
            return;
        }
        const size_t i = n - first;
        // Its own pixels, given back when done: kept per thread, the calling thread's
        // would hold the largest shape of every scene for good.
        std::vector<uint32_t> px;
        shapes::Rasterize(jobs[i].desc, jobs[i].w, jobs[i].h, jobs[i].mask, px);
        made[i] = raster::MakeTexture(px.data(), jobs[i].w, jobs[i].h, jobs[i].w * 4, false);
    });
    for (size_t i = 0; i < jobs.size(); ++i) shapes_.Insert(jobs[i].key, std::move(*made[i]));
    // Then the rest of each text, and the grids of shapes turned or scaled for the first time
    // (a flash takes the wheel apart into four turned quadrants at once).
    std::vector<const Texture*>& grids = grids_;
    grids.clear();
    gridsFound_.clear();
    for (size_t i = 0; i < list.cmds.size(); ++i) {
        const DrawCmd& c = list.cmds[i];
        const Texture* e = nullptr;
        if (c.kind == DrawCmd::Kind::Shape) {
            const ShapeGeom g = GeomOf(c);
            if (g.fill || g.iw < 1 || g.ih < 1 || (Unturned(g.angle) && c.scale == 1.0f)) continue;
            // Found above, or baked since (finding evicts nothing).
            Memo& m = memos[i];
            if (m.frame == frame_ && m.tex) {
                e = m.tex;
            } else {
                e = Look(m, shapes_, false, [&] { shapes::KeyInto(key_, c.desc, g.iw, g.ih, g.mask); });
            }
        }
        if (e && e->flat.empty() && std::find(grids.begin(), grids.end(), e) == grids.end()) {
            grids.push_back(e);
            gridsFound_.push_back(&memos[i]);
        }
    }
    // A group's picture (the wheel): its turned parts' grids made with the rest, then its rows
    // drawn in bands side by side.
    std::vector<GroupPlan> plans;
    for (size_t i = 0; i < list.cmds.size(); ++i) {
        const DrawCmd& c = list.cmds[i];
        if (c.kind != DrawCmd::Kind::Group) continue;
        if (Look(memos[i], shapes_, follows && c.lookUnchanged, [&] { GroupKey(c, key_); }))
            continue;  // kept: as PlanGroup finds it
        GroupPlan plan;
        if (PlanGroup(c, plan) || plan.H < 1 ||
            std::any_of(plans.begin(), plans.end(), [&](const GroupPlan& q) { return q.key == plan.key; }))
            continue;
        for (const GroupPlan::Part& p : plan.parts)
            if (p.e && !Unturned(p.angle) && p.e->flat.empty() &&
                std::find(grids.begin(), grids.end(), p.e) == grids.end())
                grids.push_back(p.e);
        plans.push_back(std::move(plan));
    }
    run(rendered + grids.size(), [&](size_t i) {
        if (i < rendered) text_.FinishPrepared(i);
        else grids[i - rendered]->Expand();
    });
    // The grids counted in their entries' bytes, as a lookup after them would count them.
    for (const Memo* m : gridsFound_) shapes_.Touch(m->at);
    text_.KeepPrepared();
    if (plans.empty()) return;
    struct Band {
        size_t group;
        int y0, y1;
    };
    std::vector<Band> bands;
    std::vector<std::vector<uint32_t>> pictures(plans.size());
    for (size_t g = 0; g < plans.size(); ++g) {
        const int rows = 2 * plans[g].V;
        pictures[g].assign(static_cast<size_t>(2 * plans[g].H) * rows, 0u);
        for (int y = 0; y < rows; y += 64) bands.push_back({g, y, std::min(rows, y + 64)});
    }
    run(bands.size(), [&](size_t i) {
        const Band& b = bands[i];
        DrawGroupRows(plans[b.group], pictures[b.group].data(), b.y0, b.y1);
    });
    for (size_t g = 0; g < plans.size(); ++g)
        shapes_.Insert(plans[g].key, FinishGroup(pictures[g], plans[g].H, plans[g].V));
}

void TextureBaker::GroupKey(const DrawCmd& c, std::string& k) {
    // Named by everything that shapes the picture: its parts and their place in the group.
    k = "group ";
    for (const GroupMember& m : c.members) {
        Put(k, m.desc), Put(k, m.bw), Put(k, m.bh), Put(k, m.x), Put(k, m.y), Put(k, m.angle);
        const uint8_t tint[4] = {ChannelByte(m.color.r), ChannelByte(m.color.g), ChannelByte(m.color.b),
                                 ChannelByte(m.color.a)};
        Put(k, tint);
    }
}

const Texture* TextureBaker::PlanGroup(const DrawCmd& c, GroupPlan& plan) {
    std::string& k = plan.key;
    GroupKey(c, k);
    if (const Texture* e = shapes_.Find(k)) return e;
    // Half extents about the origin, so that the texture's centre is the group's origin.
    double hx = 1, hy = 1;
    for (const GroupMember& m : c.members) {
        const int iw = static_cast<int>(std::lround(std::abs(m.bw))),
                  ih = static_cast<int>(std::lround(std::abs(m.bh)));
        if (iw < 1 || ih < 1) continue;
        const double rad = m.angle * 3.14159265358979323846 / 180.0;
        const double ex = std::abs(iw * 0.5 * std::cos(rad)) + std::abs(ih * 0.5 * std::sin(rad)) + 2,
                     ey = std::abs(iw * 0.5 * std::sin(rad)) + std::abs(ih * 0.5 * std::cos(rad)) + 2;
        hx = std::max(hx, std::abs(m.x) + ex), hy = std::max(hy, std::abs(m.y) + ey);
        // Each part as a lone sprite would be drawn, into the group's frame.
        GroupPlan::Part p{};
        p.dw = static_cast<float>(iw), p.dh = static_cast<float>(ih);
        p.dx = m.x - p.dw * 0.5f, p.dy = m.y - p.dh * 0.5f;
        const bool round = (m.desc.shape == Sprite::Shape::Circle || m.desc.shape == Sprite::Shape::Ring) && iw == ih &&
                           m.desc.shade.a <= 0;
        p.angle = round ? 0.0f : m.angle;
        const bool mask = shapes::Tintable(m.desc);
        p.tint = mask ? m.color : Color{1, 1, 1, 1};
        if (mask && m.desc.shape == Sprite::Shape::Rect && std::abs(p.angle) < 0.01f) {
            p.fill = raster::FillRectOf(p.dx, p.dy, p.dw, p.dh);
            p.rgba[0] = ChannelByte(m.color.r), p.rgba[1] = ChannelByte(m.color.g), p.rgba[2] = ChannelByte(m.color.b),
            p.rgba[3] = ChannelByte(m.color.a);
        } else if (!(p.e = Shape(shapes::KeyOf(m.desc, iw, ih, mask), m.desc, iw, ih, mask))) {
            continue;
        }
        plan.parts.push_back(p);
    }
    plan.H = static_cast<int>(std::ceil(hx)), plan.V = static_cast<int>(std::ceil(hy));
    if (static_cast<long>(plan.H) * plan.V > (4L << 20)) plan.H = plan.V = 0;  // too big to keep
    return nullptr;
}

void TextureBaker::DrawGroupRows(const GroupPlan& plan, uint32_t* px, int y0, int y1) {
    const int H = plan.H, V = plan.V;
    const Target buf{px, 2 * H, 2 * V, 2 * H, -H, -V};
    const IRect rows{-H, y0 - V, H, y1 - V};
    for (const GroupPlan::Part& p : plan.parts) {
        if (!p.e) raster::BlendFill(buf, p.fill, rows, p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
        else if (Unturned(p.angle))
            raster::BlitRuns(buf, rows, *p.e, static_cast<int>(std::floor(p.dx)), static_cast<int>(std::floor(p.dy)),
                             p.tint);
        else
            raster::BlitAffine(buf, rows, *p.e, double(p.dx) + p.dw * 0.5, double(p.dy) + p.dh * 0.5, p.dw, p.dh,
                               p.angle, p.tint);
    }
}

Texture TextureBaker::FinishGroup(const std::vector<uint32_t>& px, int H, int V) {
    Texture t = raster::MakeTexture(px.data(), 2 * H, 2 * V, 2 * H * 4, false, true);
    // The solid middle: the nearest texel to the centre that is not opaque.
    long best = static_cast<long>(std::min(H, V)) * std::min(H, V) * 4;  // squared, in half texels
    for (int y = 0; y < 2 * V; ++y) {
        const long dy = 2 * y + 1 - 2 * V;
        if (dy * dy >= best) continue;
        for (int x = 0; x < 2 * H; ++x)
            if (px[static_cast<size_t>(y) * 2 * H + x] >> 24 != 0xff) {
                const long dx = 2 * x + 1 - 2 * H;
                best = std::min(best, dx * dx + dy * dy);
            }
    }
    t.solidRadius = std::max(0.0f, std::sqrt(static_cast<float>(best)) * 0.5f - 1);
    // The reach: the farthest texel that is not transparent, to its far corner.
    long far = 0;
    for (int y = 0; y < 2 * V; ++y) {
        const uint32_t* row = px.data() + static_cast<size_t>(y) * 2 * H;
        int x0 = 0, x1 = 2 * H - 1;
        while (x0 <= x1 && !(row[x0] >> 24)) ++x0;
        while (x1 >= x0 && !(row[x1] >> 24)) --x1;
        if (x0 > x1) continue;
        const long dy = std::max(std::abs(2L * y - 2 * V), std::abs(2L * y + 2 - 2 * V));
        for (const int x : {x0, x1}) {
            const long dx = std::max(std::abs(2L * x - 2 * H), std::abs(2L * x + 2 - 2 * H));
            far = std::max(far, dx * dx + dy * dy);
        }
    }
    t.reach = std::sqrt(static_cast<float>(far)) * 0.5f;
    return t;
}

const Texture* TextureBaker::Group(const DrawCmd& c, std::string* key) {
    GroupPlan plan;
    const Texture* hit = PlanGroup(c, plan);
    *key = plan.key;
    if (hit || plan.H < 1) return hit;
    std::vector<uint32_t> px(static_cast<size_t>(2 * plan.H) * (2 * plan.V), 0u);
    DrawGroupRows(plan, px.data(), 0, 2 * plan.V);
    return shapes_.Insert(plan.key, FinishGroup(px, plan.H, plan.V));
}

}  // namespace pv
