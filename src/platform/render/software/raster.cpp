// Pixel work of the software backend (see raster.h).
#include "platform/render/software/raster.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace pv::raster {

IRect Intersect(const IRect& a, const IRect& b) {
    IRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    return r.empty() ? IRect{} : r;
}

IRect Union(const IRect& a, const IRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void Subtract(const IRect& a, const IRect& b, std::vector<IRect>& out) {
    const IRect i = Intersect(a, b);
    if (i.empty()) {
        out.push_back(a);
        return;
    }
    if (a.y0 < i.y0) out.push_back({a.x0, a.y0, a.x1, i.y0});
    if (i.y1 < a.y1) out.push_back({a.x0, i.y1, a.x1, a.y1});
    if (a.x0 < i.x0) out.push_back({a.x0, i.y0, i.x0, i.y1});
    if (i.x1 < a.x1) out.push_back({i.x1, i.y0, a.x1, i.y1});
}

size_t Texture::bytes() const {
    size_t n = pixels.size() * 4 + coverage.size() + flat.size() + gridPixels.size() * 4 + gridCoverage.size() +
               runs.size() * sizeof(Run) + rowStart.size() * 4 + sizeof(Texture);
    if (fillMask) n += fillMask->bytes();
    return n;
}

// ---------------------------------------------------------------- making textures

namespace {

/// Fills in `e`'s runs and bounds from its texels, and keeps the texels of the
/// mixed runs, packed, in `e`'s pixels or coverage. `rows(j)` gives row j's
/// texels, valid until the next call; the rows are asked for in order, twice.
template <class T, class Rows>
void IndexRuns(Texture& e, Rows rows, std::vector<T>& packed) {
    // Shorter stretches of one texel value are not worth a run of their own.
    constexpr int kMinUniform = 8, kMaxLen = 0xffff;
    const int pw = e.w + 2;
    auto texel = [](T v) -> uint32_t {
        if constexpr (sizeof(T) == 1) return v * 0x01010101u;  // a mask's white, premultiplied
        else return v;
    };
    e.runs.clear();
    e.rowStart.assign(1, 0);
    e.x0 = pw, e.y0 = e.h + 2, e.x1 = 0, e.y1 = 0;
    // The runs first, counting the mixed texels; then those texels, into storage of just that size.
    uint32_t mixed = 0;
    for (int j = 0; j < e.h; ++j) {
        const T* row = rows(j);
        bool mixedOpen = false;  // the last run is mixed and ends at i
        for (int i = 0; i < e.w;) {
            const T p = row[i];
            int k = i + 1;
            while (k < e.w && row[k] == p && k - i < kMaxLen) ++k;
            if (p) {
                e.x0 = std::min(e.x0, i + 1), e.x1 = std::max(e.x1, k + 1);
                e.y0 = std::min(e.y0, j + 1), e.y1 = j + 2;
                if (k - i >= kMinUniform) {
                    e.runs.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(k - i), texel(p), 0});
                    mixedOpen = false;
                } else {
                    if (!(mixedOpen && e.runs.back().len + (k - i) <= kMaxLen)) {
                        e.runs.push_back({static_cast<uint16_t>(i), 0, 0, mixed});
                        mixedOpen = true;
                    }
                    e.runs.back().len = static_cast<uint16_t>(e.runs.back().len + (k - i));
                    mixed += static_cast<uint32_t>(k - i);
                }
            } else {
                mixedOpen = false;
            }
            i = k;
        }
        e.rowStart.push_back(static_cast<uint32_t>(e.runs.size()));
    }
    e.runs.shrink_to_fit();
    packed.assign(mixed, T{0});
    for (int j = 0; j < e.h; ++j) {
        if (e.rowStart[j] == e.rowStart[j + 1]) continue;
        const T* row = rows(j);
        for (uint32_t r = e.rowStart[j]; r < e.rowStart[j + 1]; ++r)
            if (const Texture::Run& run = e.runs[r]; !run.colour)
                std::copy(row + run.x, row + run.x + run.len, packed.begin() + run.first);
    }
    if (e.x1 == 0) e.x0 = e.y0 = 0;  // nothing visible
}

/// Fills in `e.flat` from its padded texels (a two-pass chessboard distance transform).
/// Row by row, the distance just found carried to the next texel in a register: the
/// texture's largest (the wheel's, 478 x 478) takes milliseconds, on the main thread.
template <class T>
void MapFlatsOf(const Texture& e, const T* px) {
    const int pw = e.w + 2, ph = e.h + 2;
    e.flat.assign(static_cast<size_t>(pw) * ph, 0);
    uint8_t* f = e.flat.data();
    for (int y = 0; y + 1 < ph; ++y) {
        const T* r0 = px + static_cast<size_t>(y) * pw;
        const T* r1 = r0 + pw;
        uint8_t* row = f + static_cast<size_t>(y) * pw;
        const uint8_t* up = y > 0 ? row - pw : nullptr;
        // Blocks beyond the image count as not flat.
        const int rows = std::min({y + 1, ph - 1 - y, 255});
        int left = 0;  // the block to the left's distance (0: not flat)
        for (int x = 0; x + 1 < pw; ++x) {
            const T p = r0[x];
            if (r0[x + 1] != p || r1[x] != p || r1[x + 1] != p) {
                left = 0;
                continue;
            }
            int d = std::min({x + 1, pw - 1 - x, rows});
            if (x > 0) d = std::min(d, left + 1);
            if (up) {
                d = std::min(d, up[x] + 1);
                if (x > 0) d = std::min(d, up[x - 1] + 1);
                d = std::min(d, up[x + 1] + 1);
            }
            row[x] = static_cast<uint8_t>(d);
            left = d;
        }
    }
    for (int y = ph - 2; y >= 0; --y) {
        uint8_t* row = f + static_cast<size_t>(y) * pw;
        const uint8_t* down = row + pw;
        int right = 0;  // the block to the right's distance (the last column is never flat)
        for (int x = pw - 2; x >= 0; --x) {
            int d = row[x];
            if (!d) {
                right = 0;
                continue;
            }
            d = std::min(d, right + 1);
            d = std::min(d, down[x] + 1);
            d = std::min(d, down[x + 1] + 1);
            if (x > 0) d = std::min(d, down[x - 1] + 1);
            row[x] = static_cast<uint8_t>(d);
            right = d;
        }
    }
}

/// The padded grid of `e`'s texels, rebuilt from its runs on first use, and its flat map.
template <class T>
void GridOf(const Texture& e, const std::vector<T>& packed, std::vector<T>& grid) {
    if (!grid.empty()) return;
    const int pw = e.w + 2;
    grid.assign(static_cast<size_t>(pw) * (e.h + 2), T{0});
    for (int j = 0; j < e.h; ++j)
        for (uint32_t r = e.rowStart[j]; r < e.rowStart[j + 1]; ++r) {
            const auto& run = e.runs[r];
            T* d = grid.data() + static_cast<size_t>(j + 1) * pw + 1 + run.x;
            if (run.colour) {
                std::fill(d, d + run.len, static_cast<T>(sizeof(T) == 1 ? run.colour >> 24 : run.colour));
            } else {
                std::copy(packed.begin() + run.first, packed.begin() + run.first + run.len, d);
            }
        }
    MapFlatsOf(e, grid.data());
}

}  // namespace

void Texture::Expand() const {
    if (isMask) GridOf(*this, coverage, gridCoverage);
    else GridOf(*this, pixels, gridPixels);
}

void Texture::DropGrid() const {
    std::vector<uint32_t>().swap(gridPixels);
    std::vector<uint8_t>().swap(gridCoverage);
    std::vector<uint8_t>().swap(flat);
}

Texture MakeTexture(const void* px, int w, int h, int pitch, bool rgbaBytes, bool premultiplied) {
    Texture e;
    e.w = w, e.h = h;
    // A mask (white texels: a shape's coverage) goes straight to its alpha, a quarter of the work.
    bool white = true;
    for (int j = 0; j < h && white; ++j) {
        const auto* row = static_cast<const uint8_t*>(px) + static_cast<size_t>(j) * pitch;
        for (int i = 0; i < w && white; ++i) {
            uint32_t p;
            std::memcpy(&p, row + static_cast<size_t>(i) * 4, 4);
            const uint32_t a = rgbaBytes ? p >> 24 : p >> 24;  // alpha is the top byte in both layouts
            const uint32_t rgb = p & 0x00ffffffu;
            white = !a || (premultiplied ? p == a * 0x01010101u : rgb == 0x00ffffffu);
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(px);
    if (white) {
        // Its alpha, a row at a time.
        std::vector<uint8_t> alpha(static_cast<size_t>(w));
        e.isMask = true;
        IndexRuns(
            e,
            [&](int j) {
                const uint8_t* row = bytes + static_cast<size_t>(j) * pitch;
                for (int i = 0; i < w; ++i) alpha[i] = row[static_cast<size_t>(i) * 4 + 3];
                return alpha.data();
            },
            e.coverage);
        return e;
    }
    // Premultiplied ARGB words, a row at a time.
    std::vector<uint32_t> line(static_cast<size_t>(w));
    IndexRuns(
        e,
        [&](int j) {
            for (int i = 0; i < w; ++i) {
                const auto* q = bytes + static_cast<size_t>(j) * pitch + static_cast<size_t>(i) * 4;
                uint32_t p, a, r, g, b;
                std::memcpy(&p, q, 4);
                if (rgbaBytes) {
                    r = q[0], g = q[1], b = q[2], a = q[3];
                } else {
                    a = p >> 24, r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
                }
                if (!a) {
                    line[i] = 0;
                    continue;
                }
                if (!premultiplied && a != 255)
                    r = (r * a + 127) / 255, g = (g * a + 127) / 255, b = (b * a + 127) / 255;
                line[i] = a << 24 | r << 16 | g << 8 | b;
            }
            return line.data();
        },
        e.pixels);
    return e;
}

Texture MakeMask(const uint8_t* cover, int w, int h, int pitch) {
    Texture e;
    e.w = w, e.h = h;
    e.isMask = true;
    IndexRuns(
        e, [&](int j) { return cover + static_cast<size_t>(j) * pitch; }, e.coverage);
    return e;
}

Texture PackRuns(const uint32_t* px, int w, int h, int stride) {
    Texture e;
    e.w = w, e.h = h;
    IndexRuns(
        e, [&](int j) { return px + static_cast<size_t>(j) * stride; }, e.pixels);
    return e;
}

Texture StackRuns(std::vector<Texture>& parts) {
    if (parts.size() == 1) return std::move(parts[0]);
    Texture e;
    size_t runs = 0, texels = 0;
    for (const Texture& p : parts) e.h += p.h, runs += p.runs.size(), texels += p.pixels.size();
    e.w = parts.empty() ? 0 : parts[0].w;
    e.runs.reserve(runs);
    e.pixels.reserve(texels);
    e.rowStart.reserve(static_cast<size_t>(e.h) + 1);
    e.rowStart.assign(1, 0);
    // Bounds as IndexRuns keeps them: the visible parts' union, in the whole's rows.
    e.x0 = e.w + 2, e.y0 = e.h + 2;
    int row = 0;
    for (Texture& p : parts) {
        const auto first = static_cast<uint32_t>(e.pixels.size()), at = static_cast<uint32_t>(e.runs.size());
        for (Texture::Run r : p.runs) {
            if (!r.colour) r.first += first;
            e.runs.push_back(r);
        }
        for (size_t j = 1; j < p.rowStart.size(); ++j) e.rowStart.push_back(p.rowStart[j] + at);
        e.pixels.insert(e.pixels.end(), p.pixels.begin(), p.pixels.end());
        if (p.x1 != 0) {
            e.x0 = std::min(e.x0, p.x0), e.x1 = std::max(e.x1, p.x1);
            e.y0 = std::min(e.y0, p.y0 + row), e.y1 = p.y1 + row;
        }
        row += p.h;
        p = Texture{};
    }
    if (e.x1 == 0) e.x0 = e.y0 = 0;  // nothing visible
    return e;
}

// ---------------------------------------------------------------- arithmetic

Factors::Factors(Color c) {
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    ma = byte(c.a);
    ka = (ma * 256 + 127) / 255;
    kr = (byte(c.r) * ma * 256 + 32512) / 65025, kg = (byte(c.g) * ma * 256 + 32512) / 65025,
    kb = (byte(c.b) * ma * 256 + 32512) / 65025;
    plain = ka == 256 && kr == 256 && kg == 256 && kb == 256;
}

namespace {

/// Both 8-bit lanes of a 0x00ff00ff-masked word times f / 255, rounded.
inline uint32_t ScaleLanes(uint32_t lanes, uint32_t f) {
    const uint32_t t = lanes * f + 0x00800080u;
    return ((t + (t >> 8 & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

/// Premultiplied source over: d = s + d (1 - a). An opaque destination stays opaque.
inline void Over(uint32_t& d, uint32_t s) {
    const uint32_t inv = 255 - (s >> 24);
    d = (ScaleLanes(d >> 8 & 0x00ff00ffu, inv) + (s >> 8 & 0x00ff00ffu)) << 8 |
        (ScaleLanes(d & 0x00ff00ffu, inv) + (s & 0x00ff00ffu));
}

/// a + (b - a) * w / 256 on the two 8-bit lanes of 0x00ff00ff-masked words.
inline uint32_t LerpLanes(uint32_t a, uint32_t b, uint32_t w) { return ((a * (256 - w) + b * w) >> 8) & 0x00ff00ffu; }

/// Over() of one colour `s` across `n` pixels (the same arithmetic, byte by byte).
void OverRun(uint32_t* d, int n, uint32_t s) {
    const uint32_t inv = 255 - (s >> 24);
    int i = 0;
#ifdef __SSE2__
    // Four pixels at a time: bytes widened to 16-bit lanes, times inv / 255 rounded.
    const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<short>(inv)), half = _mm_set1_epi16(128),
                  src = _mm_set1_epi32(static_cast<int>(s));
    auto scale = [&](__m128i v) {
        v = _mm_add_epi16(_mm_mullo_epi16(v, k), half);
        return _mm_srli_epi16(_mm_add_epi16(v, _mm_srli_epi16(v, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i lo = scale(_mm_unpacklo_epi8(v, zero)), hi = scale(_mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), src));
    }
#endif
    uint8_t sc[4];
    std::memcpy(sc, &s, 4);
    auto* b = reinterpret_cast<uint8_t*>(d);
    for (; i < n; ++i)
        for (int c = 0; c < 4; ++c) {
            const uint32_t t = b[i * 4 + c] * inv + 128;
            b[i * 4 + c] = static_cast<uint8_t>(sc[c] + ((t + (t >> 8)) >> 8));
        }
}

/// The tint `k` of each coverage level of a mask. The last few are kept, as
/// the same copies are drawn piece by piece and frame after frame.
const uint32_t* TintsOf(const Factors& k) {
    struct Table {
        uint32_t key[5];
        uint64_t used;
        uint32_t tint[256];
    };
    thread_local Table tables[8] = {};
    thread_local uint64_t clock = 0;
    const uint32_t now[5] = {k.ma, k.ka, k.kr, k.kg, k.kb};
    Table* oldest = &tables[0];
    for (Table& t : tables) {
        if (t.used && std::memcmp(t.key, now, sizeof now) == 0) {
            t.used = ++clock;
            return t.tint;
        }
        if (t.used < oldest->used) oldest = &t;
    }
    for (uint32_t a = 0; a < 256; ++a) oldest->tint[a] = k(a * 0x01010101u);
    std::memcpy(oldest->key, now, sizeof now);
    oldest->used = ++clock;
    return oldest->tint;
}

/// `n` pixels from `d` set to `v`, four at a time.
inline void FillRow(uint32_t* d, int n, uint32_t v) {
    int i = 0;
#ifdef __SSE2__
    const __m128i q = _mm_set1_epi32(static_cast<int>(v));
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), q);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), q);
    }
    for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), q);
#endif
    for (; i < n; ++i) d[i] = v;
}

#ifdef __SSE2__
/// Asks for `bytes` from `p` to be brought into the cache. The passes over the
/// background ask for the row two ahead: their rows are short (a run of tiles),
/// and each ends before the hardware's own prefetch would have caught up.
inline void AskFor(const void* p, int bytes) {
    const char* c = static_cast<const char*>(p);
    for (int b = 0; b < bytes; b += 64) _mm_prefetch(c + b, _MM_HINT_T0);
}
#endif

/// Marks `n` pixels' bytes as seen through a translucent draw: plain (2) becomes 0.
inline void Blended(uint8_t* m, int n) {
    for (int i = 0; i < n; ++i) m[i] &= 1;
}

/// Writes `p` (premultiplied) over one pixel `d` (its opaque byte at `m`, or none): the edges of shapes.
[[gnu::always_inline]] inline void PutOne(uint32_t* d, uint8_t* m, uint32_t p) {
    if (p >> 24 == 0xff) {
        *d = p;
        if (m) *m = 1;
    } else if (p >> 24) {
        Over(*d, p);
        if (m) *m &= 1;
    }
}

/// Writes `p` (premultiplied) over `n` pixels from `d` (their opaque bytes at `m`, or none).
inline void Put(uint32_t* d, uint8_t* m, int n, uint32_t p) {
    if (n == 1) return PutOne(d, m, p);
    if (p >> 24 == 0xff) {
        if (n <= 8) {  // short runs between edges: a call to memset costs more than the stores
            for (int j = 0; j < n; ++j) d[j] = p;
            if (m)
                for (int j = 0; j < n; ++j) m[j] = 1;
            return;
        }
        FillRow(d, n, p);
        if (m) std::memset(m, 1, static_cast<size_t>(n));
    } else if (p >> 24) {
        OverRun(d, n, p);
        if (m) Blended(m, n);
    }
}

}  // namespace

// ---------------------------------------------------------------- fills

uint32_t BlendPixel(uint32_t d, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    const uint32_t inv = 255u - alpha;
    const uint32_t s[4] = {uint32_t{blue} * alpha / 255, uint32_t{green} * alpha / 255, uint32_t{red} * alpha / 255,
                           alpha};
    uint32_t out = 0;
    for (int c = 0; c < 4; ++c) out |= (s[c] + (d >> (8 * c) & 0xff) * inv / 255) << (8 * c);
    return out;
}

uint32_t OverPixel(uint32_t d, uint32_t s) {
    Over(d, s);
    return d;
}

void Compose(const Target& out, const Target& above, IRect r, uint32_t background, uint32_t plain, bool keepOpaque) {
    if (!out.opaque) return;
    r = Intersect(Intersect(r, out.bounds()), above.bounds());
    const int n = r.x1 - r.x0;
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* d = out.at(r.x0, y);
        const uint32_t* a = above.at(r.x0, y);
        const uint8_t* m = out.opaqueAt(r.x0, y);
        int i = 0;
#ifdef __SSE2__
        if (y + 2 < r.y1) {
            AskFor(above.at(r.x0, y + 2), n * 4);
            AskFor(out.at(r.x0, y + 2), n * 4);
            AskFor(out.opaqueAt(r.x0, y + 2), n);
        }
        // Sixteen marks at a time: all opaque is a copy, all plain a fill; else four pixels at a
        // time, each of the three ways, kept by its mark. Over() as OverRun does it, per pixel alpha.
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1), two = _mm_set1_epi8(2),
                      q = _mm_set1_epi32(static_cast<int>(plain)), c255 = _mm_set1_epi16(255),
                      half = _mm_set1_epi16(128),
                      bg = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(background)), zero),
                      one32 = _mm_set1_epi32(1), two32 = _mm_set1_epi32(2);
        auto over = [&](__m128i a16) {  // two pixels in 16-bit lanes
            const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a16, 0xff), 0xff);
            __m128i t = _mm_add_epi16(_mm_mullo_epi16(bg, _mm_sub_epi16(c255, alpha)), half);
            t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
            return _mm_add_epi16(t, a16);
        };
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i));
            const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(v, one));
            if (opaque == 0xffff) {
                if (!keepOpaque) std::memcpy(d + i, a + i, 16 * sizeof(uint32_t));
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, two)) == 0xffff) {
                for (int k = 0; k < 16; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + k), q);
                continue;
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) == 0xffff) {
                // All seen through: one colour over all sixteen (a shadow, a backdrop) is worked out once.
                __m128i a4[4];
                for (int k = 0; k < 4; ++k) a4[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 4 * k));
                const __m128i first = _mm_shuffle_epi32(a4[0], 0);
                const __m128i same =
                    _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(a4[0], first), _mm_cmpeq_epi32(a4[1], first)),
                                  _mm_and_si128(_mm_cmpeq_epi32(a4[2], first), _mm_cmpeq_epi32(a4[3], first)));
                if (_mm_movemask_epi8(same) == 0xffff) {
                    const __m128i lo = over(_mm_unpacklo_epi8(first, zero));
                    const __m128i o = _mm_packus_epi16(lo, lo);
                    for (int k = 0; k < 16; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + k), o);
                } else {
                    for (int k = 0; k < 4; ++k)
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4 * k),
                                         _mm_packus_epi16(over(_mm_unpacklo_epi8(a4[k], zero)),
                                                          over(_mm_unpackhi_epi8(a4[k], zero))));
                }
                continue;
            }
            for (int k = i; k < i + 16; k += 4) {
                int32_t marks;
                std::memcpy(&marks, m + k, 4);
                // Opaque pixels kept as they are need not be read or written.
                if (keepOpaque && marks == 0x01010101) continue;
                const __m128i a4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
                const __m128i o =
                    _mm_packus_epi16(over(_mm_unpacklo_epi8(a4, zero)), over(_mm_unpackhi_epi8(a4, zero)));
                const __m128i mv = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(marks), zero), zero);
                const __m128i is1 = _mm_cmpeq_epi32(mv, one32), is2 = _mm_cmpeq_epi32(mv, two32);
                const __m128i keep = keepOpaque ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k)) : a4;
                const __m128i r = _mm_or_si128(_mm_or_si128(_mm_and_si128(is1, keep), _mm_and_si128(is2, q)),
                                               _mm_andnot_si128(_mm_or_si128(is1, is2), o));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), r);
            }
        }
#endif
        for (; i < n; ++i) {
            if (m[i] == 1 && keepOpaque) continue;
            uint32_t p = background;
            if (m[i] == 0) Over(p, a[i]);
            d[i] = m[i] == 1 ? a[i] : m[i] == 2 ? plain : p;
        }
    }
}

IRect FillRectOf(float x, float y, float w, float h) {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y);
    return {ix, iy, ix + std::max(static_cast<int>(w), 1), iy + std::max(static_cast<int>(h), 1)};
}

void Fill(const Target& t, IRect r, const IRect& clip, uint32_t argb, uint8_t mark) {
    r = Intersect(Intersect(r, clip), t.bounds());
    const int n = r.x1 - r.x0;
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* d = t.at(r.x0, y);
        FillRow(d, n, argb);
        if (t.opaque) std::memset(t.opaqueAt(r.x0, y), mark, static_cast<size_t>(n));
    }
}

void FillPlain(const Target& t, IRect r, uint32_t argb) {
    if (!t.opaque) return;
    r = Intersect(r, t.bounds());
    const int n = r.x1 - r.x0;
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* d = t.at(r.x0, y);
        const uint8_t* m = t.opaqueAt(r.x0, y);
        int i = 0;
#ifdef __SSE2__
        if (y + 2 < r.y1) {
            AskFor(t.at(r.x0, y + 2), n * 4);
            AskFor(t.opaqueAt(r.x0, y + 2), n);
        }
        // Sixteen marks at a time: all plain is a plain fill, none is nothing to do.
        const __m128i two = _mm_set1_epi8(2), q = _mm_set1_epi32(static_cast<int>(argb));
        for (; i + 16 <= n; i += 16) {
            const int plain =
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)), two));
            if (plain == 0xffff) {
                for (int k = 0; k < 16; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + k), q);
            } else if (plain) {
                for (int k = 0; k < 16; ++k)
                    if (plain >> k & 1) d[i + k] = argb;
            }
        }
#endif
        for (; i < n; ++i)
            if (m[i] == 2) d[i] = argb;
    }
}

void BlendFill(const Target& t, IRect r, const IRect& clip, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha,
               bool keepsPlain) {
    if (!alpha) return;
    // SDL premultiplies the colour and scales the destination by (255 - a) / 255, both truncated.
    const uint32_t inv = 255u - alpha;
    const uint32_t s = uint32_t{alpha} << 24 | uint32_t{red} * alpha / 255 << 16 | uint32_t{green} * alpha / 255 << 8 |
                       uint32_t{blue} * alpha / 255;
    if (!inv) return Fill(t, r, clip, s);
    r = Intersect(Intersect(r, clip), t.bounds());
    const int n = r.x1 - r.x0;
#ifdef __SSE2__
    // x / 255 truncated is (x + 1 + (x >> 8)) >> 8 for every x up to 255 * 255.
    const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<short>(inv)), one = _mm_set1_epi16(1),
                  src = _mm_set1_epi32(static_cast<int>(s));
    auto scale = [&](__m128i v) {
        v = _mm_mullo_epi16(v, k);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
    };
#endif
    uint8_t sc[4];
    std::memcpy(sc, &s, 4);
    for (int y = r.y0; y < r.y1; ++y) {
        uint32_t* d = t.at(r.x0, y);
        int i = 0;
#ifdef __SSE2__
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i lo = scale(_mm_unpacklo_epi8(v, zero)), hi = scale(_mm_unpackhi_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_add_epi8(_mm_packus_epi16(lo, hi), src));
        }
#endif
        auto* b = reinterpret_cast<uint8_t*>(d);
        for (; i < n; ++i)
            for (int c = 0; c < 4; ++c) b[i * 4 + c] = static_cast<uint8_t>(sc[c] + b[i * 4 + c] * inv / 255);
        if (t.opaque && !keepsPlain) Blended(t.opaqueAt(r.x0, y), n);
    }
}

// ---------------------------------------------------------------- copies

void BlitRuns(const Target& t, const IRect& clipIn, const Texture& e, int x, int y, Color c) {
    const Factors k(c);
    if (!k.ma || e.runs.empty()) return;
    const IRect clip = Intersect(clipIn, t.bounds());
    const int j0 = std::max(0, clip.y0 - y), j1 = std::min(e.h, clip.y1 - y);
    if (j0 >= j1 || x >= clip.x1 || x + e.w <= clip.x0) return;
    const uint32_t* tinted = nullptr;  // the tint of each coverage level, when a mixed run needs it
    for (int j = j0; j < j1; ++j) {
        // Runs are in order along the row: start at the first that reaches into the clip.
        const int cx0 = clip.x0 - x, cx1 = clip.x1 - x;
        uint32_t r = e.rowStart[j];
        const uint32_t rEnd = e.rowStart[j + 1];
        if (cx0 > 0 && rEnd - r > 4)
            r = static_cast<uint32_t>(std::partition_point(e.runs.begin() + r, e.runs.begin() + rEnd,
                                                           [&](const Texture::Run& q) { return q.x + q.len <= cx0; }) -
                                      e.runs.begin());
        for (; r < rEnd; ++r) {
            const auto& run = e.runs[r];
            if (run.x >= cx1) break;
            const int i0 = std::max<int>(run.x, cx0), i1 = std::min<int>(run.x + run.len, cx1);
            if (i0 >= i1) continue;
            uint32_t* d = t.at(x + i0, y + j);
            uint8_t* m = t.opaque ? t.opaqueAt(x + i0, y + j) : nullptr;
            if (run.colour) {
                Put(d, m, i1 - i0, k(run.colour));
                continue;
            }
            auto put = [&](int i, uint32_t p) {
                if (p >> 24 == 0xff) {
                    d[i] = p;
                    if (m) m[i] = 1;
                } else if (p >> 24) {
                    Over(d[i], p);
                    if (m) m[i] &= 1;
                }
            };
            if (e.isMask) {
                if (!tinted) tinted = TintsOf(k);
                const uint8_t* src = e.coverage.data() + run.first - run.x;
                for (int i = i0; i < i1; ++i) put(i - i0, tinted[src[i]]);
            } else {
                const uint32_t* src = e.pixels.data() + run.first;
                for (int i = i0; i < i1; ++i) put(i - i0, k(src[i - run.x]));
            }
        }
    }
}

namespace {
struct Frame {
    double cs, sn, hw, hh, sx, sy, ext, eyt;
};
Frame FrameOf(const Texture& e, double w, double h, double angle) {
    const double rad = angle * 3.14159265358979323846 / 180.0;
    Frame f{std::cos(rad), std::sin(rad), w * 0.5, h * 0.5, e.w / w, e.h / h, 0, 0};
    f.ext = std::abs(f.hw * f.cs) + std::abs(f.hh * f.sn) + 1.0;
    f.eyt = std::abs(f.hw * f.sn) + std::abs(f.hh * f.cs) + 1.0;
    return f;
}
}  // namespace

IRect AffineBounds(const Texture& e, double cx, double cy, double w, double h, double angle) {
    if (w <= 0 || h <= 0) return {};
    const Frame f = FrameOf(e, w, h, angle);
    return {static_cast<int>(std::floor(cx - f.ext)), static_cast<int>(std::floor(cy - f.eyt)),
            static_cast<int>(std::ceil(cx + f.ext)), static_cast<int>(std::ceil(cy + f.eyt))};
}

IRect AffineReach(const Texture& e, double cx, double cy, double w, double h, double angle, double phase) {
    if (w <= 0 || h <= 0 || e.x1 <= e.x0) return {};
    const Frame f = FrameOf(e, w, h, angle);
    // BlitAffine draws only the pixels whose centres sample within [umin, umax] x
    // [vmin, vmax] (see there): the corners of that rectangle turned back onto the
    // target bound them, with a pixel to spare for rounding.
    const double umin = std::max(0, e.x0 - 1), vmin = std::max(0, e.y0 - 1);
    const double umax = std::min(e.w + 1, e.x1), vmax = std::min(e.h + 1, e.y1);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const double u : {umin, umax})
        for (const double v : {vmin, vmax}) {
            // u = (px cs + py sn + hw) sx + phase, v = (-px sn + py cs + hh) sy + phase, for the
            // pixel centre (cx + px, cy + py).
            const double a = (u - phase) / f.sx - f.hw, b = (v - phase) / f.sy - f.hh;
            const double px = a * f.cs - b * f.sn, py = a * f.sn + b * f.cs;
            x0 = std::min(x0, cx + px), x1 = std::max(x1, cx + px);
            y0 = std::min(y0, cy + py), y1 = std::max(y1, cy + py);
        }
    const IRect reach{static_cast<int>(std::floor(x0)) - 2, static_cast<int>(std::floor(y0)) - 2,
                      static_cast<int>(std::ceil(x1)) + 2, static_cast<int>(std::ceil(y1)) + 2};
    return Intersect(reach, AffineBounds(e, cx, cy, w, h, angle));
}

void BlitAffine(const Target& t, const IRect& clipIn, const Texture& e, double cx, double cy, double w, double h,
                double angle, Color c, double phase) {
    if (w <= 0 || h <= 0 || e.x1 <= e.x0) return;
    const Factors k(c);
    if (!k.ma) return;
    const Frame f = FrameOf(e, w, h, angle);
    const double cs = f.cs, sn = f.sn, hw = f.hw, hh = f.hh, sx = f.sx, sy = f.sy;
    // Destination (x, y) to texel space: turn back by `angle`, then scale.
    //   u = ((x - cx) cs + (y - cy) sn + hw) sx + 0.5,  v = (-(x - cx) sn + (y - cy) cs + hh) sy + 0.5
    // (the bilinear sample at u, v blends texels floor(u - 0.5) .. +1 of the padded image;
    // texel i's centre sits at i + 1.5 and the border spans the rim).
    const double dux = cs * sx, dvx = -sn * sy;
    const IRect box = AffineBounds(e, cx, cy, w, h, angle);
    const IRect clip = Intersect(Intersect(clipIn, t.bounds()), box);
    if (clip.empty()) return;
    const int x0b = box.x0, x1b = box.x1;  // columns count from the box, whatever the clip
    const int pw = e.w + 2;
    // Valid sample positions: u - 0.5 in [0, e.w + 1) so both texels are in the padded image;
    // only those touching a visible texel matter.
    const double umin = std::max(0, e.x0 - 1), vmin = std::max(0, e.y0 - 1);
    const double umax = std::min(e.w + 1, e.x1), vmax = std::min(e.h + 1, e.y1);
    e.Expand();  // the whole grid, for sampling anywhere
    const uint32_t* src = e.gridPixels.data();
    const uint8_t* cover = e.isMask ? e.gridCoverage.data() : nullptr;
    const uint8_t* flat = e.flat.data();
    const uint32_t* tinted = cover ? TintsOf(k) : nullptr;  // the tint of each coverage level
    constexpr double kOne = 65536.0;
    // How many more samples stay inside a flat area at each flat distance: j steps move the
    // block by at most (j * step >> 16) + 1 texels.
    const int64_t step = std::max(std::abs(std::llround(cs * sx * kOne)), std::abs(std::llround(-sn * sy * kOne)));
    int32_t ahead[256];
    for (int fd = 0; fd < 256; ++fd)
        ahead[fd] = fd < 2 ? 0
                    : step
                        ? static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(fd - 2) << 16) / step, 1 << 30))
                        : 1 << 30;
    const int64_t ufMax = static_cast<int64_t>(e.w + 1) * 65536 - 1, vfMax = static_cast<int64_t>(e.h + 1) * 65536 - 1;

    for (int y = clip.y0; y < clip.y1; ++y) {
        const double py = y + 0.5 - cy;
        const double px0 = x0b + 0.5 - cx;
        // u - 0.5 and v - 0.5 at the row's first pixel (x0b).
        const double ua = (px0 * cs + py * sn + hw) * sx + phase, va = (-px0 * sn + py * cs + hh) * sy + phase;
        // Columns (offsets from x0b) where 0 <= ua + k dux < umax and likewise for v.
        double lo = 0, hi = x1b - x0b;
        auto clipTo = [&](double a, double d, double min, double max) {
            if (std::abs(d) < 1e-12) {
                if (a < min || a >= max) hi = lo - 1;
                return;
            }
            double t0 = (min - a) / d, t1 = (max - a) / d;
            if (t0 > t1) std::swap(t0, t1);
            lo = std::max(lo, t0);
            hi = std::min(hi, t1);
        };
        clipTo(ua, dux, umin, umax);
        clipTo(va, dvx, vmin, vmax);
        int k0 = static_cast<int>(std::ceil(lo)), k1 = static_cast<int>(std::ceil(hi));  // [k0, k1)
        k1 = std::min(k1, x1b - x0b);
        if (k0 >= k1) continue;
        const int64_t duf = std::llround(dux * kOne), dvf = std::llround(dvx * kOne);
        int64_t uf = std::llround((ua + k0 * dux) * kOne), vf = std::llround((va + k0 * dvx) * kOne);
        // Within the clip only; the samples step from k0 all the same.
        const int c0 = std::max(k0, clip.x0 - x0b), c1 = std::min(k1, clip.x1 - x0b);
        if (c0 >= c1) continue;
        uf += (c0 - k0) * duf, vf += (c0 - k0) * dvf;
        uint32_t* first = t.at(x0b + c0, y);  // column c0
        uint8_t* firstMask = t.opaque ? t.opaqueAt(x0b + c0, y) : nullptr;
        // `sample(texel offset, wx, wy)`: the tinted premultiplied colour there.
        auto walk = [&](auto sample) {
            for (int i = c0; i < c1;) {
                const int64_t ucl = std::clamp<int64_t>(uf, 0, ufMax), vcl = std::clamp<int64_t>(vf, 0, vfMax);
                const size_t at = static_cast<size_t>(vcl >> 16) * pw + static_cast<size_t>(ucl >> 16);
                const uint32_t p =
                    sample(at, static_cast<uint32_t>(ucl >> 8) & 0xff, static_cast<uint32_t>(vcl >> 8) & 0xff);
                const int fd = flat[at];
                // Off flat areas (the edges), a branch: the next sample's texels are then
                // fetched without waiting for this one's flat distance.
                if (fd < 2) {
                    PutOne(first + (i - c0), firstMask ? firstMask + (i - c0) : nullptr, p);
                    ++i, uf += duf, vf += dvf;
                    continue;
                }
                // Inside a flat area the next samples that stay within it get the same colour.
                const int n = 1 + std::min(c1 - i - 1, ahead[fd]);
                Put(first + (i - c0), firstMask ? firstMask + (i - c0) : nullptr, n, p);
                i += n, uf += n * duf, vf += n * dvf;
            }
        };
        if (!cover) {
            walk([&](size_t at, uint32_t wx, uint32_t wy) -> uint32_t {
                const uint32_t* q = src + at;
                const uint32_t p00 = q[0], p01 = q[1], p10 = q[pw], p11 = q[pw + 1];
                if (p00 == p01 && p10 == p11 && p00 == p10) return p00 ? k(p00) : 0;  // flat: no blend of texels
                uint32_t rb = LerpLanes(LerpLanes(p00 & 0x00ff00ffu, p01 & 0x00ff00ffu, wx),
                                        LerpLanes(p10 & 0x00ff00ffu, p11 & 0x00ff00ffu, wx), wy);
                uint32_t ag = LerpLanes(LerpLanes(p00 >> 8 & 0x00ff00ffu, p01 >> 8 & 0x00ff00ffu, wx),
                                        LerpLanes(p10 >> 8 & 0x00ff00ffu, p11 >> 8 & 0x00ff00ffu, wx), wy);
                return k(ag << 8 | rb);
            });
        } else {
            // The same blend on one channel: white texels have r = g = b = a.
            walk([&](size_t at, uint32_t wx, uint32_t wy) -> uint32_t {
                const uint8_t* q = cover + at;
                const uint32_t a00 = q[0], a01 = q[1], a10 = q[pw], a11 = q[pw + 1];
                if (a00 == a01 && a10 == a11 && a00 == a10) return tinted[a00];
                const uint32_t top = (a00 * (256 - wx) + a01 * wx) >> 8, bottom = (a10 * (256 - wx) + a11 * wx) >> 8;
                return tinted[(top * (256 - wy) + bottom * wy) >> 8];
            });
        }
    }
}

}  // namespace pv::raster
