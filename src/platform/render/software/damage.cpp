// Damage tracking: two placements into the regions to draw again (see damage.h).
#include "platform/render/software/damage.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace pv {

using raster::IRect;

std::vector<IRect> Damage(const std::vector<PlacedDraw>& before, const std::vector<PlacedDraw>& now,
                          const IRect& view) {
    std::vector<IRect> dirty;
    auto add = [&](const IRect& r) {
        if (!r.empty()) dirty.push_back(r);
    };
    // Draws match across frames by their component; one that is gone, new,
    // changed or moved in the order marks where it was and where it is.
    struct Key {
        const void* id;
        uint32_t sub;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<const void*>()(k.id) * 31 + k.sub; }
    };
    std::unordered_map<Key, size_t, KeyHash> old;
    old.reserve(before.size());
    for (size_t i = 0; i < before.size(); ++i) old.emplace(Key{before[i].id, before[i].sub}, i);
    std::vector<bool> used(before.size(), false);
    long lastOld = -1;
    for (const PlacedDraw& p : now) {
        auto it = old.find(Key{p.id, p.sub});
        if (it == old.end() || used[it->second]) {
            add(p.box);
            continue;
        }
        const PlacedDraw& q = before[it->second];
        used[it->second] = true;
        if (q.sig != p.sig || q.box != p.box || static_cast<long>(it->second) < lastOld) {
            add(q.box);
            add(p.box);
        }
        lastOld = std::max(lastOld, static_cast<long>(it->second));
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
    return dirty;
}

}  // namespace pv
