#include "platform/render/text/outline.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace pv {

namespace {

/// Squared distances along one line (Felzenszwalb and Huttenlocher): d[q] =
/// min over p of (q - p)^2 + f[p]. `v`, `z` are scratch of n and n + 1.
void Edt1(const float* f, float* d, int n, int* v, float* z) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    int k = -1;  // the lower envelope's last parabola; none yet
    for (int q = 0; q < n; ++q) {
        if (f[q] == kInf) continue;
        float s = 0;
        while (k >= 0) {
            s = ((f[q] + float(q) * q) - (f[v[k]] + float(v[k]) * v[k])) / (2.0f * float(q - v[k]));
            if (s > z[k]) break;
            --k;
        }
        if (k < 0) {
            k = 0;
            v[0] = q, z[0] = -kInf, z[1] = kInf;
        } else {
            ++k;
            v[k] = q, z[k] = s, z[k + 1] = kInf;
        }
    }
    if (k < 0) {
        std::fill(d, d + n, kInf);
        return;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const float dq = float(q - v[k]);
        d[q] = dq * dq + f[v[k]];
    }
}

/// In place: `g` (W x H, 0 on the set, infinity elsewhere) becomes the squared distance to the set.
void Edt2(std::vector<float>& g, int W, int H) {
    const int n = std::max(W, H);
    std::vector<float> f(n), d(n), z(n + 1);
    std::vector<int> v(n);
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) f[y] = g[static_cast<size_t>(y) * W + x];
        Edt1(f.data(), d.data(), H, v.data(), z.data());
        for (int y = 0; y < H; ++y) g[static_cast<size_t>(y) * W + x] = d[y];
    }
    for (int y = 0; y < H; ++y) {
        float* row = &g[static_cast<size_t>(y) * W];
        std::copy(row, row + W, f.begin());
        Edt1(f.data(), row, W, v.data(), z.data());
    }
}

/// The largest radius, at most `reach`, of a disc outside the glyphs that holds pixel (px, py):
/// the most, over the centres c within `reach` each way with a clearance dc(c) > 0 and c at
/// most dc(c) from the pixel, of dc(c). `dcs` holds the clearances, `pw` a row; `offsets` the
/// squared horizontal offsets -reach .. reach, padded to `lanes` (a multiple of four) with infinity.
float LargestDiscHolding(const float* dcs, int pw, int px, int py, int reach, const float* offsets, int lanes) {
    const float cap = static_cast<float>(reach);
    __m128 best = _mm_setzero_ps();
    for (int j = -reach; j <= reach; ++j) {
        const float* row = dcs + static_cast<size_t>(py + j) * pw + (px - reach);
        const __m128 jj = _mm_set1_ps(float(j * j));
        for (int i = 0; i < lanes; i += 4) {
            const __m128 dc = _mm_loadu_ps(row + i);
            const __m128 d2 = _mm_add_ps(_mm_loadu_ps(offsets + i), jj);
            const __m128 holds = _mm_and_ps(_mm_cmple_ps(d2, _mm_mul_ps(dc, dc)), _mm_cmpgt_ps(dc, _mm_setzero_ps()));
            best = _mm_max_ps(best, _mm_and_ps(holds, dc));
        }
    }
    alignas(16) float b[4];
    _mm_store_ps(b, best);
    return std::min(std::max(std::max(b[0], b[1]), std::max(b[2], b[3])), cap);
}

/// The pixels of a W x H picture where `pass` holds that connect to its edge through such
/// pixels, four ways (two pixels that fail it touching at a corner close what lies between
/// them), or also through corners with `eightWays`.
template <class Pass>
std::vector<uint8_t> ReachedFromEdge(int W, int H, bool eightWays, Pass pass) {
    std::vector<uint8_t> reached(static_cast<size_t>(W) * H, 0);
    std::vector<std::pair<int, int>> stack;
    auto visit = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        uint8_t& r = reached[static_cast<size_t>(y) * W + x];
        if (r || !pass(x, y)) return;
        r = 1;
        stack.push_back({x, y});
    };
    for (int x = 0; x < W; ++x) visit(x, 0), visit(x, H - 1);
    for (int y = 0; y < H; ++y) visit(0, y), visit(W - 1, y);
    while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        visit(x + 1, y), visit(x - 1, y), visit(x, y + 1), visit(x, y - 1);
        if (eightWays) visit(x + 1, y + 1), visit(x - 1, y + 1), visit(x + 1, y - 1), visit(x - 1, y - 1);
    }
    return reached;
}

/// Whether outline pixel (x, y) is inside the glyphs' fill (`fill` w x h, placed at dx, dy).
bool IsFill(const uint8_t* fill, int w, int h, int fillPitch, int dx, int dy, int x, int y) {
    const int fx = x - dx, fy = y - dy;
    return fx >= 0 && fy >= 0 && fx < w && fy < h && fill[static_cast<size_t>(fy) * fillPitch + fx] >= 128;
}

/// The loops of the glyphs (W x H, outline pixels): background that the fill encloses and that
/// is more than a seam, holding a pixel with no fill among its eight neighbours. A seam (where
/// two contours of a glyph meet and the fill is not quite whole) is not a loop.
template <class IsFillAt>
std::vector<uint8_t> LoopsOf(int W, int H, IsFillAt isFill) {
    auto background = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && !isFill(x, y); };
    const auto outer = ReachedFromEdge(W, H, false, background);
    std::vector<uint8_t> loop(static_cast<size_t>(W) * H, 0), seen(static_cast<size_t>(W) * H, 0);
    std::vector<std::pair<int, int>> members, stack;
    for (int y0 = 0; y0 < H; ++y0)
        for (int x0 = 0; x0 < W; ++x0) {
            const size_t at0 = static_cast<size_t>(y0) * W + x0;
            if (outer[at0] || seen[at0] || !background(x0, y0)) continue;
            // One stretch of background that the fill encloses, four ways.
            members.clear();
            stack.assign(1, {x0, y0});
            seen[at0] = 1;
            bool wide = false;
            while (!stack.empty()) {
                auto [x, y] = stack.back();
                stack.pop_back();
                members.push_back({x, y});
                bool clear = true;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) clear = clear && background(x + i, y + j);
                wide = wide || clear;
                const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
                for (int k = 0; k < 4; ++k) {
                    if (!background(nx[k], ny[k])) continue;
                    uint8_t& v = seen[static_cast<size_t>(ny[k]) * W + nx[k]];
                    if (!v) v = 1, stack.push_back({nx[k], ny[k]});
                }
            }
            if (wide)
                for (auto [x, y] : members) loop[static_cast<size_t>(y) * W + x] = 1;
        }
    return loop;
}
}  // namespace

namespace text_detail {

void KeepGapsOpen(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                  int dy, int width) {
    if (width < 1 || W < 1 || H < 1) return;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // A gap at least this wide (a disc of twice the outline's width fits in it) keeps the
    // whole outline on both sides and is still open in the middle; a narrower one is shared.
    const int reach = 2 * width;
    // Work on the outline's pixels with a margin, so that discs may stand beyond its edge.
    const int m = reach + 2, PW = W + 2 * m, PH = H + 2 * m;
    auto isFill = [&](int x, int y) { return IsFill(fill, w, h, fillPitch, dx, dy, x, y); };
    // 1. Distance of every pixel to the glyphs; the contour lies half a pixel from a fill pixel's centre.
    std::vector<float> d2(static_cast<size_t>(PW) * PH);
    for (int y = 0; y < PH; ++y)
        for (int x = 0; x < PW; ++x) d2[static_cast<size_t>(y) * PW + x] = isFill(x - m, y - m) ? 0.0f : kInf;
    Edt2(d2, PW, PH);
    // Distance of each pixel's centre to the glyphs' contour (and a few more floats, which the
    // last group of four of a row may read; their offsets are too far to count).
    std::vector<float> dcs(d2.size() + 4, -1.0f);
    for (size_t i = 0; i < d2.size(); ++i) dcs[i] = std::sqrt(d2[i]) - 0.5f;
    auto contour = [&](int px, int py) { return dcs[static_cast<size_t>(py) * PW + px]; };
    // 2. Where such a disc fits between the glyphs, the outline is whole: within `reach` of a
    //    centre that lies at least `reach` from every glyph.
    const float r = static_cast<float>(reach);
    std::vector<float> e2(d2.size());
    for (size_t i = 0; i < e2.size(); ++i) e2[i] = dcs[i] >= r ? 0.0f : kInf;
    Edt2(e2, PW, PH);
    // 3. The other pixels of the outline lie in narrow places: the inside of a loop, a notch,
    //    the space between two letters. Only a loop (a counter: the glyphs' background that
    //    the glyphs enclose) is kept open; notches and the space between letters take the
    //    whole outline, as the font's own stroke draws them, so no background shows there.
    auto narrow = [&](int x, int y) {  // outside the glyphs where no such disc reaches
        const size_t at = static_cast<size_t>(y + m) * PW + x + m;
        return d2[at] != 0.0f && e2[at] > r * r;
    };
    const auto loop = LoopsOf(W, H, isFill);
    // The squared offsets of a row of candidate centres, -reach .. reach, padded with
    // offsets too far to hold anything to whole groups of four.
    const int lanes = (2 * reach + 1 + 3) / 4 * 4;
    std::vector<float> offsets(static_cast<size_t>(lanes), kInf);
    for (int i = -reach; i <= reach; ++i) offsets[static_cast<size_t>(i + reach)] = float(i * i);
    // In a loop, the largest disc that fits there and holds the pixel gives the loop's half
    // width t; the outline keeps to t / 2 from the glyphs, so that the middle stays open.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t& a = outline[static_cast<size_t>(y) * pitch + x];
            if (!a || !loop[static_cast<size_t>(y) * W + x] || !narrow(x, y)) continue;
            const int px = x + m, py = y + m;
            const float t = LargestDiscHolding(dcs.data(), PW, px, py, reach, offsets.data(), lanes);
            const float keep = std::clamp(t * 0.5f + 0.5f - contour(px, py), 0.0f, 1.0f);
            a = static_cast<uint8_t>(std::lround(a * keep));
        }
}

void FillPockets(uint8_t* outline, int W, int H, int pitch, const uint8_t* fill, int w, int h, int fillPitch, int dx,
                 int dy) {
    if (W < 1 || H < 1) return;
    auto isFill = [&](int x, int y) { return IsFill(fill, w, h, fillPitch, dx, dy, x, y); };
    // The text as drawn: the fill over the outline.
    auto drawn = [&](int x, int y) {
        const int fx = x - dx, fy = y - dy;
        const int s = fx >= 0 && fy >= 0 && fx < w && fy < h ? fill[static_cast<size_t>(fy) * fillPitch + fx] : 0;
        const int d = outline[static_cast<size_t>(y) * pitch + x];
        return s + d * (255 - s) / 255;
    };
    const auto loop = LoopsOf(W, H, isFill);
    const auto outside = ReachedFromEdge(W, H, true, [&](int x, int y) { return drawn(x, y) < 64; });
    // A pixel that the drawn text encloses, outside the glyphs' loops, with nothing of the
    // outside next to it (so the outer edge keeps its soft pixels): the outline covers it.
    auto clear = [&](int x, int y) {
        return x < 0 || y < 0 || x >= W || y >= H || outside[static_cast<size_t>(y) * W + x];
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            if (loop[static_cast<size_t>(y) * W + x]) continue;
            bool enclosed = true;
            for (int j = -1; j <= 1 && enclosed; ++j)
                for (int i = -1; i <= 1 && enclosed; ++i) enclosed = !clear(x + i, y + j);
            if (enclosed) outline[static_cast<size_t>(y) * pitch + x] = 255;
        }
}

}  // namespace text_detail

}  // namespace pv
