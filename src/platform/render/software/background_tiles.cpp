// Background tiles of the software backend (see background_tiles.h).
#include "platform/render/software/background_tiles.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>

namespace pv {

using raster::IRect;
using raster::Target;

void BackgroundTiles::Reset(const IRect& view) {
    changed_.store(true, std::memory_order_relaxed);
    seen_.assign(
        static_cast<size_t>((view.x1 - view.x0 + kTile - 1) / kTile) * ((view.y1 - view.y0 + kTile - 1) / kTile), 0);
}

void BackgroundTiles::Scan(const Target& t, const IRect& view, const IRect& area0) {
    const IRect area = raster::Intersect(area0, view);
    if (area.empty()) return;
    const int tilesX = (view.x1 - view.x0 + kTile - 1) / kTile;
    const int fullTiles = (view.x1 - view.x0) / kTile;
    const int c0 = (area.x0 - view.x0) / kTile, c1 = (area.x1 - view.x0 + kTile - 1) / kTile;
    const int r0 = (area.y0 - view.y0) / kTile, r1 = (area.y1 - view.y0 + kTile - 1) / kTile;
    bool changed = false;
#ifdef __SSE2__
    struct Acc {
        __m128i zeros, twos;
    };
    std::vector<Acc> acc;
#endif
    for (int row = r0; row < r1; ++row) {
        const int ty = view.y0 + row * kTile, y1 = std::min(ty + kTile, view.y1);
        uint8_t* seen = seen_.data() + static_cast<size_t>(row) * tilesX;
        int i = c0;
#ifdef __SSE2__
        // Row by row (the marks are read in order), each tile's 16 marks compared at once.
        const int sseEnd = std::min(c1, fullTiles);
        if (i < sseEnd) {
            const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi8(2);
            acc.assign(static_cast<size_t>(sseEnd - i), Acc{zero, zero});
            for (int y = ty; y < y1; ++y) {
                const uint8_t* m = t.opaqueAt(view.x0, y);
                for (int k = i; k < sseEnd; ++k) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + k * kTile));
                    Acc& a = acc[static_cast<size_t>(k - i)];
                    a.zeros = _mm_or_si128(a.zeros, _mm_cmpeq_epi8(v, zero));
                    a.twos = _mm_or_si128(a.twos, _mm_cmpeq_epi8(v, two));
                }
            }
            for (int k = i; k < sseEnd; ++k) {
                const Acc& a = acc[static_cast<size_t>(k - i)];
                const auto v =
                    static_cast<uint8_t>((_mm_movemask_epi8(a.zeros) ? 1 : 0) | (_mm_movemask_epi8(a.twos) ? 2 : 0));
                if (seen[k] != v) seen[k] = v, changed = true;
            }
            i = sseEnd;
        }
#endif
        for (; i < c1; ++i) {
            const int x0 = view.x0 + i * kTile, x1 = std::min(x0 + kTile, view.x1);
            uint8_t k = 0;
            for (int y = ty; y < y1; ++y) {
                const uint8_t* m = t.opaqueAt(x0, y);
                for (int x = 0; x < x1 - x0; ++x) k |= m[x] == 0 ? 1 : m[x] == 2 ? 2 : 0;
            }
            if (seen[i] != k) seen[i] = k, changed = true;
        }
    }
    // Bands scan tiles of their own side by side: only ever set here, and read after they are done.
    if (changed) changed_.store(true, std::memory_order_relaxed);
}

void BackgroundTiles::Regions(const IRect& view, bool plainStays, std::vector<IRect>& out,
                              std::vector<IRect>& plainOut) const {
    // A pure function of the tiles: the last answer holds while they stay as they were.
    if (changed_.load(std::memory_order_relaxed) || !(view == lastView_) || plainStays != lastPlainStays_) {
        changed_.store(false, std::memory_order_relaxed);
        lastView_ = view, lastPlainStays_ = plainStays;
        lastRecompose_.clear(), lastPlain_.clear();
        Work(view, plainStays, lastRecompose_, lastPlain_);
    }
    out.insert(out.end(), lastRecompose_.begin(), lastRecompose_.end());
    plainOut.insert(plainOut.end(), lastPlain_.begin(), lastPlain_.end());
}

void BackgroundTiles::Work(const IRect& view, bool plainStays, std::vector<IRect>& out,
                           std::vector<IRect>& plainOut) const {
    const int tilesX = (view.x1 - view.x0 + kTile - 1) / kTile;
    // Per tile of a row of tiles: 2 when the background shows through something there
    // (a 0), else 1 when it shows plain (a 2, unless plain stays as it was), else 0.
    std::vector<uint8_t>& kind = kind_;
    struct Runs {
        std::vector<IRect>* out;
        std::vector<IRect>&row, &prev;
    } runs[2] = {{&plainOut, row_[0], prev_[0]}, {&out, row_[1], prev_[1]}};
    for (Runs& r : runs) r.prev.clear();
    std::vector<uint8_t>& lastKind = lastKind_;
    for (int ty = view.y0, row = 0; ty < view.y1; ty += kTile, ++row) {
        const int y1 = std::min(ty + kTile, view.y1);
        const uint8_t* seen = seen_.data() + static_cast<size_t>(row) * tilesX;
        // A row of tiles like the one above: each run of that row grows down by this one
        // (`kind` still holds that row's kinds).
        if (row > 0 && std::memcmp(seen, seen - tilesX, static_cast<size_t>(tilesX)) == 0) {
            for (Runs& r : runs)
                for (IRect& p : r.prev) p.y1 = y1;
            continue;
        }
        kind.swap(lastKind);
        kind.resize(static_cast<size_t>(tilesX));
        for (int j = 0; j < tilesX; ++j) {
            const uint8_t k = seen[j];
            kind[static_cast<size_t>(j)] = k & 1 ? 2 : (k & 2) && !plainStays ? 1 : 0;
        }
        if (row > 0 && kind == lastKind) {
            for (Runs& r : runs)
                for (IRect& p : r.prev) p.y1 = y1;
            continue;
        }
        for (int c = 1; c <= 2; ++c) {
            Runs& r = runs[c - 1];
            r.row.clear();
            for (int i = 0; i < tilesX;) {
                if (kind[static_cast<size_t>(i)] != c) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < tilesX && kind[static_cast<size_t>(j)] == c) ++j;
                r.row.push_back({view.x0 + i * kTile, ty, std::min(view.x0 + j * kTile, view.x1), y1});
                i = j;
            }
            // Runs that continue those of the row above with the same columns grow downwards.
            std::vector<IRect>& merged = merged_;
            merged.clear();
            for (IRect& q : r.row) {
                auto above = std::find_if(r.prev.begin(), r.prev.end(),
                                          [&](const IRect& p) { return p.x0 == q.x0 && p.x1 == q.x1 && p.y1 == q.y0; });
                if (above != r.prev.end()) {
                    q.y0 = above->y0;
                    r.prev.erase(above);
                }
                merged.push_back(q);
            }
            r.out->insert(r.out->end(), r.prev.begin(), r.prev.end());
            r.prev.swap(merged);
        }
    }
    for (Runs& r : runs) r.out->insert(r.out->end(), r.prev.begin(), r.prev.end());
}

}  // namespace pv
