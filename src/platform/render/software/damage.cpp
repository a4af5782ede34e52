// Damage tracking: two placements into the regions to draw again (see damage.h).
#include "platform/render/software/damage.h"

#include <algorithm>
#include <functional>

namespace pv {

using raster::IRect;

std::vector<IRect> Damage(const std::vector<PlacedDraw>& before, const std::vector<PlacedDraw>& now,
                          const IRect& view) {
    DamageScratch scratch;
    std::vector<IRect> dirty;
    Damage(before, now, view, scratch, dirty);
    return dirty;
}

void Damage(const std::vector<PlacedDraw>& before, const std::vector<PlacedDraw>& now, const IRect& view,
            DamageScratch& scratch, std::vector<IRect>& dirty) {
    dirty.clear();
    auto add = [&](const IRect& r) {
        if (!r.empty()) dirty.push_back(r);
    };
    // Draws match across frames by their component; one that is gone, new,
    // changed or moved in the order marks where it was and where it is. The
    // draws of `before` by component, in a table of twice as many slots or more:
    // the first draw of each (id, sub) is the one found.
    size_t size = 16;
    while (size < before.size() * 2) size *= 2;
    std::vector<uint32_t>& slots = scratch.slots;
    slots.assign(size, 0);
    auto slotOf = [&](const void* id, uint32_t sub) {
        size_t h = (std::hash<const void*>()(id) * 31 + sub) * 0x9e3779b97f4a7c15ull;
        for (size_t s = (h >> 32) & (size - 1);; s = (s + 1) & (size - 1))
            if (const uint32_t at = slots[s]; at == 0 || (before[at - 1].id == id && before[at - 1].sub == sub))
                return s;
    };
    for (size_t i = 0; i < before.size(); ++i)
        if (uint32_t& at = slots[slotOf(before[i].id, before[i].sub)]; at == 0) at = static_cast<uint32_t>(i + 1);
    std::vector<uint8_t>& used = scratch.used;
    used.assign(before.size(), 0);
    long lastOld = -1;
    for (const PlacedDraw& p : now) {
        const uint32_t at = slots[slotOf(p.id, p.sub)];
        if (at == 0 || used[at - 1]) {
            add(p.box);
            continue;
        }
        const size_t i = at - 1;
        const PlacedDraw& q = before[i];
        used[i] = 1;
        if (q.sig != p.sig || q.box != p.box || static_cast<long>(i) < lastOld) {
            add(q.box);
            add(p.box);
        }
        lastOld = std::max(lastOld, static_cast<long>(i));
    }
    for (size_t i = 0; i < before.size(); ++i)
        if (!used[i]) add(before[i].box);
    // Join two rectangles when the box holding both wastes little: those that overlap
    // or lie side by side. Two that only touch (a wide one and a tall one, an L)
    // stay apart, or the box of the two covers far more than either.
    auto waste = [](const IRect& a, const IRect& b) {
        return raster::Union(a, b).area() - a.area() - b.area() + raster::Intersect(a, b).area();
    };
    constexpr long kLittle = 4096;
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < dirty.size() && !merged; ++i)
            for (size_t j = i + 1; j < dirty.size(); ++j) {
                if (raster::Union(dirty[i], dirty[j]).area() > dirty[i].area() + dirty[j].area() + kLittle) continue;
                dirty[i] = raster::Union(dirty[i], dirty[j]);
                dirty.erase(dirty.begin() + static_cast<long>(j));
                merged = true;
                break;
            }
    }
    // Many apart: the pairs that waste least are joined, until a dozen are left.
    while (dirty.size() > 12) {
        size_t bi = 0, bj = 1;
        long best = waste(dirty[0], dirty[1]);
        for (size_t i = 0; i < dirty.size(); ++i)
            for (size_t j = i + 1; j < dirty.size(); ++j)
                if (const long w = waste(dirty[i], dirty[j]); w < best) best = w, bi = i, bj = j;
        dirty[bi] = raster::Union(dirty[bi], dirty[bj]);
        dirty.erase(dirty.begin() + static_cast<long>(bj));
    }
    // Most of the view: all of it, in one pass.
    long area = 0;
    for (auto& r : dirty) area += raster::Intersect(r, view).area();
    if (area * 2 > view.area()) dirty.assign(1, view);
}

}  // namespace pv
