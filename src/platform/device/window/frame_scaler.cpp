// Frames scaled onto the window (see frame_scaler.h).
#include "platform/device/window/frame_scaler.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pv {

void FrameScaler::Axis::Make(int src, int dst) {
    at.assign(static_cast<size_t>(dst), 0);
    w.assign(static_cast<size_t>(dst), 0);
    for (int i = 0; i < dst; ++i) {
        // The target pixel's centre on the frame, between the centres of two frame pixels.
        const double s = std::clamp((i + 0.5) * src / dst - 0.5, 0.0, src - 1.0);
        int a = std::min(static_cast<int>(s), std::max(src - 2, 0));
        at[static_cast<size_t>(i)] = a;
        w[static_cast<size_t>(i)] = static_cast<uint16_t>(std::clamp(std::lround((s - a) * 256), 0L, 256L));
    }
    // Reach's answers for every frame pixel, once: a frame's changes ask for them by the hundred.
    // Pixel i samples at[i] and, when it weighs it, at[i] + 1; `at` never falls.
    firstFor.assign(static_cast<size_t>(std::max(src, 0)) + 1, 0);
    lastFor.assign(firstFor.size(), 0);
    for (int p = 0; p <= src; ++p) {
        int first = static_cast<int>(std::lower_bound(at.begin(), at.end(), p - 1) - at.begin());
        while (first < dst && !(at[static_cast<size_t>(first)] >= p ||
                                (w[static_cast<size_t>(first)] && at[static_cast<size_t>(first)] + 1 >= p)))
            ++first;
        firstFor[static_cast<size_t>(p)] = first;
        lastFor[static_cast<size_t>(p)] = static_cast<int>(std::upper_bound(at.begin(), at.end(), p - 1) - at.begin());
    }
    ws.resize(static_cast<size_t>(dst) * 4);
    vs.resize(static_cast<size_t>(dst) * 4);
    for (int i = 0; i < dst; ++i)
        for (int c = 0; c < 4; ++c) {
            ws[static_cast<size_t>(i) * 4 + c] = w[static_cast<size_t>(i)];
            vs[static_cast<size_t>(i) * 4 + c] = static_cast<uint16_t>(256 - w[static_cast<size_t>(i)]);
        }
}

std::pair<int, int> FrameScaler::Axis::Reach(int from, int to, int srcSize) const {
    const int f = std::clamp(from, 0, srcSize), t = std::clamp(to, 0, srcSize);
    return {firstFor[static_cast<size_t>(f)],
            std::max(firstFor[static_cast<size_t>(f)], lastFor[static_cast<size_t>(t)])};
}

void FrameScaler::Resize(int srcW, int srcH, int dstW, int dstH) {
    if (srcW == srcW_ && srcH == srcH_ && dstW == dstW_ && dstH == dstH_) return;
    srcW_ = srcW, srcH_ = srcH, dstW_ = dstW, dstH_ = dstH;
    fit_ = FitScreen(srcW, srcH, dstW, dstH);
    same_ = fit_.w == srcW && fit_.h == srcH;
    rowsFirst_ = fit_.h < srcH;
    xs_.Make(srcW, fit_.w);
    ys_.Make(srcH, fit_.h);
}

FrameRect FrameScaler::TargetRect(const FrameRect& r) const {
    if (r.w <= 0 || r.h <= 0 || fit_.w <= 0 || fit_.h <= 0) return {};
    const auto [x0, x1] = xs_.Reach(r.x, r.x + r.w, srcW_);
    const auto [y0, y1] = ys_.Reach(r.y, r.y + r.h, srcH_);
    if (x0 >= x1 || y0 >= y1) return {};
    return {fit_.x + x0, fit_.y + y0, x1 - x0, y1 - y0};
}

namespace {

/// a (256 - w) / 256 + b w / 256 on each byte of two pixels, w in 0..256.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = ((a & 0x00ff00ffu) * v + (b & 0x00ff00ffu) * w) >> 8 & 0x00ff00ffu;
    const uint32_t ag = ((a >> 8 & 0x00ff00ffu) * v + (b >> 8 & 0x00ff00ffu) * w) >> 8 & 0x00ff00ffu;
    return ag << 8 | rb;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The AVX2 paths, compiled for AVX2 whatever the build's own target and taken only
// where the machine has it. Their helpers pass vectors among themselves only.
#pragma GCC push_options
#pragma GCC target("avx2")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
/// MixRows' pixels eight at a time, on machines with AVX2: the same arithmetic, so the same pixels.
int MixRowsWide(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, int n) {
    const __m256i zero = _mm256_setzero_si256(), kw = _mm256_set1_epi16(static_cast<short>(w)),
                  kv = _mm256_set1_epi16(static_cast<short>(256 - w));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        // Rows alike here (the sky, most of a frame): the mix is the pixels themselves.
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(pa, pb)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pa);
            continue;
        }
        const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, zero), kv),
                                                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, zero), kw)),
                                             8);
        const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, zero), kv),
                                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, zero), kw)),
                                             8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}
/// Four pixels of a row (see Row) in 16-bit lanes: c0 c1 | c2 c3.
inline __m256i FourOfRow(const uint32_t* row, const int* at, const uint16_t* ws, const uint16_t* vs, int x) {
    const __m128i ab01 = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x])),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x + 1])));
    const __m128i ab23 = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x + 2])),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x + 3])));
    const __m256i ab = _mm256_set_m128i(ab23, ab01);  // a0 a1 b0 b1 | a2 a3 b2 b3
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ws + static_cast<size_t>(x) * 4));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vs + static_cast<size_t>(x) * 4));
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(ab, zero), v),
                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(ab, zero), w)),
                             8);
}

/// Row's pixels eight at a time, as the SSE2 path does them; returns where it stopped.
int RowWide(const uint32_t* row, int last, const int* at, const uint16_t* ws, const uint16_t* vs, int x0, int x1,
            uint32_t* out) {
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        // The eight sample frame pixels [at[x], at[x + 7] + 1] all of one value (the sky, most of
        // a frame): a blend of equal pixels is that pixel. Checked with two loads of eight that
        // cover them, when both lie within the row.
        const int first = at[x], end = at[x + 7] + 1;
        if (end - first < 16 && first + 7 <= last && end - 7 >= 0) {
            const __m256i v = _mm256_set1_epi32(static_cast<int>(row[first]));
            const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + end - 7));
            if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi32(p, v), _mm256_cmpeq_epi32(q, v))) == -1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0)), v);
                continue;
            }
        }
        // c0 c1 c4 c5 | c2 c3 c6 c7 once packed: put back in order.
        const __m256i packed = _mm256_packus_epi16(FourOfRow(row, at, ws, vs, x), FourOfRow(row, at, ws, vs, x + 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - x0)), _mm256_permute4x64_epi64(packed, 0xd8));
    }
    return x;
}
#pragma GCC diagnostic pop
#pragma GCC pop_options
const bool kWide = __builtin_cpu_supports("avx2");
#endif

/// `n` pixels of rows `a` and `b` mixed by `w` / 256 into `out`.
void MixRows(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, int n) {
    if (w == 0 || a == b) {
        std::memcpy(out, a, static_cast<size_t>(n) * 4);
        return;
    }
    int i = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (kWide) i = MixRowsWide(a, b, w, out, n);
#endif
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128(), kw = _mm_set1_epi16(static_cast<short>(w)),
                  kv = _mm_set1_epi16(static_cast<short>(256 - w));
    for (; i + 4 <= n; i += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // Each product fits 16 bits unsigned: 255 * 256 at most, and so does their sum.
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), kv),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), kw)),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), kv),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), kw)),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; ++i) out[i] = Mix(a[i], b[i], w);
}

/// Target rows ahead whose new frame row (and whose own pixels) are asked of the memory while this one is made: a
/// frame row is mostly out of the cache by the time the window is shown, and a changed part
/// a few cache lines wide is too narrow for the machine's own prefetching.
constexpr int kAhead = 4;

/// Asks for frame pixels [p, p + n) ahead of their use.
inline void Prefetch(const uint32_t* p, int n) {
    const auto* first = reinterpret_cast<const char*>(p);
    const auto* last = reinterpret_cast<const char*>(p + n - 1);
    for (const char* c = first; c <= last; c += 64) __builtin_prefetch(c);
    __builtin_prefetch(last);
}

/// Asks for window pixels [p, p + n) ahead of their being written, to be ours by then: the
/// display server has just read them to show the last frame, so each line sits in another
/// core's cache and a store would first wait for it to come over.
inline void PrefetchForWrite(const uint32_t* p, int n) {
    const auto* first = reinterpret_cast<const char*>(p);
    const auto* last = reinterpret_cast<const char*>(p + n - 1);
    for (const char* c = first; c <= last; c += 64) __builtin_prefetch(c, 1);
    __builtin_prefetch(last, 1);
}

}  // namespace

void FrameScaler::Row(const uint32_t* row, int x0, int x1, uint32_t* out) const {
    const int last = srcW_ - 1;
    int x = x0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (kWide && last >= 1) x = RowWide(row, last, xs_.at.data(), xs_.ws.data(), xs_.vs.data(), x0, x1, out);
#endif
#ifdef __SSE2__
    // Four pixels at a time in 16-bit lanes, two by two. A pixel's two frame pixels lie
    // side by side (at[x] + 1 is within the frame): one 64-bit load brings both.
    const __m128i zero = _mm_setzero_si128();
    const int* at = xs_.at.data();
    const uint16_t *ws = xs_.ws.data(), *vs = xs_.vs.data();
    auto two = [&](int x) {
        const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x]));
        const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + at[x + 1]));
        const __m128i ab = _mm_unpacklo_epi32(p, q);  // a0 a1 b0 b1
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ws + static_cast<size_t>(x) * 4));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vs + static_cast<size_t>(x) * 4));
        // As Mix: a (256 - w) + b w fits 16 bits unsigned.
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(ab, zero), v),
                                            _mm_mullo_epi16(_mm_unpackhi_epi8(ab, zero), w)),
                              8);
    };
    if (last >= 1)
        for (; x + 4 <= x1; x += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (x - x0)), _mm_packus_epi16(two(x), two(x + 2)));
#endif
    for (; x < x1; ++x) {
        const int a = xs_.at[static_cast<size_t>(x)];
        out[x - x0] = Mix(row[a], row[std::min(a + 1, last)], xs_.w[static_cast<size_t>(x)]);
    }
}

void FrameScaler::Scale(const uint32_t* src, int srcPitch, uint32_t* dst, int dstPitch, const FrameRect& r0) {
    // Within the frame's place on the target, in its own coordinates.
    const int x0 = std::max(r0.x, fit_.x) - fit_.x, x1 = std::min(r0.x + r0.w, fit_.x + fit_.w) - fit_.x;
    const int y0 = std::max(r0.y, fit_.y) - fit_.y, y1 = std::min(r0.y + r0.h, fit_.y + fit_.h) - fit_.y;
    if (x0 >= x1 || y0 >= y1) return;
    auto target = [&](int y) {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                           static_cast<size_t>(y + fit_.y) * dstPitch) +
               fit_.x + x0;
    };
    const int n = x1 - x0;
    if (same_) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(target(y), reinterpret_cast<const uint8_t*>(src) + static_cast<size_t>(y) * srcPitch + x0 * 4,
                        static_cast<size_t>(n) * 4);
        return;
    }
    auto frameRow = [&](int sy) {
        return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                 static_cast<size_t>(sy) * srcPitch);
    };
    const int lastRow = srcH_ - 1;
    if (rowsFirst_) {
        // Fewer target rows than frame rows: each target row mixes its two frame rows
        // first, over the columns it samples, then scales that row across (from the cache).
        const int c0 = xs_.at[static_cast<size_t>(x0)],
                  c1 = std::min(xs_.at[static_cast<size_t>(x1 - 1)] + 1, srcW_ - 1);
        rowA_.resize(static_cast<size_t>(srcW_));
        for (int y = y0; y < y1; ++y) {
            const int a = ys_.at[static_cast<size_t>(y)], b = std::min(a + 1, lastRow);
            if (y + kAhead < y1) {
                Prefetch(frameRow(std::min(ys_.at[static_cast<size_t>(y + kAhead)] + 1, lastRow)) + c0, c1 - c0 + 1);
                PrefetchForWrite(target(y + kAhead), n);
            }
            MixRows(frameRow(a) + c0, frameRow(b) + c0, ys_.w[static_cast<size_t>(y)], rowA_.data() + c0, c1 - c0 + 1);
            Row(rowA_.data(), x0, x1, target(y));
        }
        return;
    }
    // Each frame row is scaled across once, and each target row mixes two of them.
    rowA_.resize(static_cast<size_t>(n)), rowB_.resize(static_cast<size_t>(n));
    int haveA = -1, haveB = -1;
    const int c0 = xs_.at[static_cast<size_t>(x0)], c1 = std::min(xs_.at[static_cast<size_t>(x1 - 1)] + 1, srcW_ - 1);
    for (int y = y0; y < y1; ++y) {
        const int a = ys_.at[static_cast<size_t>(y)], b = std::min(a + 1, lastRow);
        if (y + kAhead < y1) {
            Prefetch(frameRow(std::min(ys_.at[static_cast<size_t>(y + kAhead)] + 1, lastRow)) + c0, c1 - c0 + 1);
            PrefetchForWrite(target(y + kAhead), n);
        }
        const uint32_t w = ys_.w[static_cast<size_t>(y)];
        if (haveA != a) {
            if (haveB == a) {
                rowA_.swap(rowB_);
                std::swap(haveA, haveB);
            } else {
                Row(frameRow(a), x0, x1, rowA_.data());
                haveA = a;
            }
        }
        if (w && haveB != b) {
            Row(frameRow(b), x0, x1, rowB_.data());
            haveB = b;
        }
        MixRows(rowA_.data(), w ? rowB_.data() : rowA_.data(), w, target(y), n);
    }
}

std::vector<FrameRect> FrameScaler::TargetRects(const std::vector<FrameRect>& changed) {
    constexpr int kCell = 16;
    const int cols = (fit_.w + kCell - 1) / kCell, rows = (fit_.h + kCell - 1) / kCell;
    cells_.assign(static_cast<size_t>(cols) * rows, 0);
    bool any = false;
    for (const FrameRect& r : changed) {
        const FrameRect t = TargetRect(r);
        if (t.w <= 0 || t.h <= 0) continue;
        any = true;
        const int c0 = (t.x - fit_.x) / kCell, c1 = (t.x - fit_.x + t.w - 1) / kCell;
        const int r0 = (t.y - fit_.y) / kCell, r1 = (t.y - fit_.y + t.h - 1) / kCell;
        for (int j = r0; j <= r1; ++j)
            std::memset(&cells_[static_cast<size_t>(j) * cols + c0], 1, static_cast<size_t>(c1 - c0 + 1));
    }
    std::vector<FrameRect> out;
    if (!any) return out;
    // Runs of cells along each row; a run with the same columns as one just above grows down.
    std::vector<size_t> open, now;  // the runs of the row above and of this one, by index in `out`
    for (int j = 0; j < rows; ++j) {
        now.clear();
        const uint8_t* row = &cells_[static_cast<size_t>(j) * cols];
        for (int i = 0; i < cols;) {
            if (!row[i]) {
                ++i;
                continue;
            }
            int k = i;
            while (k < cols && row[k]) ++k;
            const int x = fit_.x + i * kCell, y = fit_.y + j * kCell;
            const int w = std::min(k * kCell, fit_.w) - i * kCell, h = std::min((j + 1) * kCell, fit_.h) - j * kCell;
            auto above = std::find_if(open.begin(), open.end(), [&](size_t o) {
                return out[o].x == x && out[o].w == w && out[o].y + out[o].h == y;
            });
            if (above != open.end()) {
                out[*above].h += h;
                now.push_back(*above);
                open.erase(above);
            } else {
                out.push_back({x, y, w, h});
                now.push_back(out.size() - 1);
            }
            i = k;
        }
        open.swap(now);
    }
    return out;
}

void FrameScaler::Bars(uint32_t* dst, int dstPitch) const {
    auto fill = [&](int x, int y, int w, int h) {
        for (int j = y; j < y + h; ++j)
            std::memset(reinterpret_cast<uint8_t*>(dst) + static_cast<size_t>(j) * dstPitch + x * 4, 0,
                        static_cast<size_t>(w) * 4);
    };
    fill(0, 0, dstW_, fit_.y);
    fill(0, fit_.y + fit_.h, dstW_, dstH_ - fit_.y - fit_.h);
    fill(0, fit_.y, fit_.x, fit_.h);
    fill(fit_.x + fit_.w, fit_.y, dstW_ - fit_.x - fit_.w, fit_.h);
}

}  // namespace pv
