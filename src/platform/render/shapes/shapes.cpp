// Shapes by their signed distance, skipping what lies clear of the edges (see shapes.h).
#include "platform/render/shapes/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace pv::shapes {

namespace {

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float Mix(float a, float b, float t) { return a + (b - a) * t; }
uint32_t Byte(float v) { return static_cast<uint32_t>(std::lround(Clamp01(v) * 255.0f)); }
uint32_t Pack(float r, float g, float b, float a) { return Byte(a) << 24 | Byte(r) << 16 | Byte(g) << 8 | Byte(b); }

/// Distance from `p` to the ray from the origin along angle `deg`.
float RayDistance(float px, float py, float deg) {
    float a = deg * std::numbers::pi_v<float> / 180.0f;
    float ux = std::cos(a), uy = std::sin(a);
    float t = std::max(px * ux + py * uy, 0.0f);
    return std::hypot(px - ux * t, py - uy * t);
}

/// Signed distance in pixels (negative inside) of the shape at pixel offset
/// (px, py) from its centre, y up; hx, hy are the half extents.
float Distance(const Desc& s, float px, float py, float hx, float hy) {
    switch (s.shape) {
        case Sprite::Shape::Rect:
        case Sprite::Shape::Picture: {
            float qx = std::abs(px) - hx, qy = std::abs(py) - hy;
            return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f);
        }
        case Sprite::Shape::RoundRect: {
            float r = std::clamp(s.corner, 0.0f, 0.5f) * 2.0f * std::min(hx, hy);
            float qx = std::abs(px) - (hx - r), qy = std::abs(py) - (hy - r);
            return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
        }
        case Sprite::Shape::Circle:
        case Sprite::Shape::Ring:
        case Sprite::Shape::Sector: {
            // An ellipse is treated as a circle stretched along one axis.
            float r = std::min(hx, hy);
            float qx = px * r / hx, qy = py * r / hy;
            float len = std::hypot(qx, qy);
            float d = len - r;
            if (s.shape != Sprite::Shape::Circle && s.inner > 0) d = std::max(d, r * s.inner - len);
            if (s.shape == Sprite::Shape::Sector) {
                float span = s.toDeg - s.fromDeg;
                if (span < 360.0f) {
                    span = std::fmod(std::fmod(span, 360.0f) + 360.0f, 360.0f);
                    float ang = std::atan2(qy, qx) * 180.0f / std::numbers::pi_v<float> - s.fromDeg;
                    ang = std::fmod(std::fmod(ang, 360.0f) + 360.0f, 360.0f);
                    float edge = std::min(RayDistance(qx, qy, s.fromDeg), RayDistance(qx, qy, s.toDeg));
                    d = std::max(d, ang <= span ? -edge : edge);
                }
            }
            return d;
        }
    }
    return 1;
}

/// A cheap stand-in for Distance, within a hundredth of a pixel of it, to
/// find the pixels that lie clear of every edge.
class Estimator {
public:
    Estimator(const Desc& s, float hx, float hy) : s_(s), hx_(hx), hy_(hy) {
        round_ = s.shape == Sprite::Shape::Circle || s.shape == Sprite::Shape::Ring || s.shape == Sprite::Shape::Sector;
        r_ = std::min(hx, hy);
        if (s.shape == Sprite::Shape::RoundRect) r_ = std::clamp(s.corner, 0.0f, 0.5f) * 2.0f * std::min(hx, hy);
        sector_ = s.shape == Sprite::Shape::Sector && s.toDeg - s.fromDeg < 360.0f;
        if (sector_) {
            span_ = std::fmod(std::fmod(s.toDeg - s.fromDeg, 360.0f) + 360.0f, 360.0f);
            const float a = s.fromDeg * std::numbers::pi_v<float> / 180.0f,
                        b = s.toDeg * std::numbers::pi_v<float> / 180.0f;
            ux0_ = std::cos(a), uy0_ = std::sin(a), ux1_ = std::cos(b), uy1_ = std::sin(b);
        }
    }
    /// Columns [i0, i1) of the row at `py` that may lie within `reach` outside the shape; false if none.
    bool Span(float py, float reach, int* i0, int* i1) const {
        if (!round_) return true;
        const float qy = py * r_ / hy_, lim = r_ + reach;
        if (std::abs(qy) >= lim) return false;
        const float half = std::sqrt(lim * lim - qy * qy) * hx_ / r_;
        *i0 = std::max(0, static_cast<int>(std::floor(hx_ - half - 0.5f)) - 1);
        *i1 = std::min(static_cast<int>(2 * hx_ + 0.5f), static_cast<int>(std::ceil(hx_ + half - 0.5f)) + 2);
        return *i0 < *i1;
    }
    float Distance(float px, float py) const {
        switch (s_.shape) {
            case Sprite::Shape::Rect:
            case Sprite::Shape::Picture: {
                float qx = std::abs(px) - hx_, qy = std::abs(py) - hy_;
                float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
                return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f);
            }
            case Sprite::Shape::RoundRect: {
                float qx = std::abs(px) - (hx_ - r_), qy = std::abs(py) - (hy_ - r_);
                float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
                return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r_;
            }
            default: break;
        }
        const float qx = px * r_ / hx_, qy = py * r_ / hy_;
        const float len = std::sqrt(qx * qx + qy * qy);
        float d = len - r_;
        if (s_.shape != Sprite::Shape::Circle && s_.inner > 0) d = std::max(d, r_ * s_.inner - len);
        if (sector_) {
            auto ray = [&](float ux, float uy) {
                const float along = qx * ux + qy * uy;
                return along > 0 ? std::abs(qx * uy - qy * ux) : len;
            };
            const float edge = std::min(ray(ux0_, uy0_), ray(ux1_, uy1_));
            const float c0 = ux0_ * qy - uy0_ * qx, c1 = qx * uy1_ - qy * ux1_;  // left of from, right of to
            const bool in = span_ <= 180.0f ? (c0 >= 0 && c1 >= 0) : (c0 >= 0 || c1 >= 0);
            d = std::max(d, in ? -edge : edge);
        }
        return d;
    }

private:
    const Desc& s_;
    float hx_, hy_, r_ = 0, span_ = 0, ux0_ = 1, uy0_ = 0, ux1_ = 1, uy1_ = 0;
    bool round_ = false, sector_ = false;
};

}  // namespace

Desc DescOf(const Sprite& s) {
    return {s.shape, s.color, s.outline, s.shade, s.corner, s.inner, s.fromDeg, s.toDeg, s.outlineWidth};
}

bool Tintable(const Desc& s) { return s.shade.a <= 0 && (s.outline.a <= 0 || s.outlineWidth <= 0); }

std::string KeyOf(const Desc& s, int w, int h, bool mask) {
    std::string key;
    KeyInto(key, s, w, h, mask);
    return key;
}

void KeyInto(std::string& key, const Desc& s, int w, int h, bool mask) {
    // Raw bytes: quick to make and to compare. Colours count at the 8 bits they are drawn with.
    struct Key {
        int32_t shape, w, h, mask;
        float corner, inner, fromDeg, toDeg, outlineWidth;
        uint32_t fill, outline, shade;
    } k{};
    k.shape = static_cast<int32_t>(s.shape), k.w = w, k.h = h, k.mask = mask;
    k.corner = s.corner, k.inner = s.inner, k.fromDeg = s.fromDeg, k.toDeg = s.toDeg;
    if (!mask) {
        auto hex = [](Color c) { return Pack(c.r, c.g, c.b, c.a); };
        k.outlineWidth = s.outlineWidth, k.fill = hex(s.color), k.outline = hex(s.outline), k.shade = hex(s.shade);
    }
    key.assign(reinterpret_cast<const char*>(&k), sizeof k);
}

void Rasterize(const Desc& s, int w, int h, bool mask, std::vector<uint32_t>& out) {
    out.assign(static_cast<size_t>(w) * h, 0);
    float hx = w * 0.5f, hy = h * 0.5f;
    float ow = (s.outline.a > 0) ? s.outlineWidth * std::min(w, h) : 0.0f;
    const Estimator est(s, hx, hy);
    // Pixels whose estimate is this far beyond the edge bands take the value
    // the exact formula gives there (0 outside, the row's fill inside).
    constexpr float kSlack = 0.01f;
    for (int j = 0; j < h; ++j) {
        float py = hy - (j + 0.5f);
        // The shade darkens (or tints) the fill towards the bottom.
        float t = s.shade.a * (j + 0.5f) / h;
        Color fill{Mix(s.color.r, s.shade.r, t), Mix(s.color.g, s.shade.g, t), Mix(s.color.b, s.shade.b, t), s.color.a};
        uint32_t* row = out.data() + static_cast<size_t>(j) * w;
        auto value = [&](float d) -> uint32_t {
            float cover = Clamp01(0.5f - d);
            if (cover <= 0) return 0;
            if (mask) return Pack(1, 1, 1, cover);
            float f = ow > 0 ? Clamp01(0.5f - (d + ow)) : 1.0f;  // 1 inside the outline band's inner edge
            return Pack(Mix(s.outline.r, fill.r, f), Mix(s.outline.g, fill.g, f), Mix(s.outline.b, fill.b, f),
                        cover * Mix(s.outline.a, fill.a, f));
        };
        const uint32_t inside = value(-1.0f - ow);
        int i0 = 0, i1 = w;
        if (!est.Span(py, 0.5f + kSlack, &i0, &i1)) continue;
        // Along the row the estimate moves by at most a pixel a pixel (it is a distance, and an
        // ellipse is a circle squeezed): from a pixel clear of the edge bands, skip as many more
        // as cannot reach them, filling the inside ones at once.
        const float inLimit = -0.5f - ow - kSlack, outLimit = 0.5f + kSlack;
        for (int i = i0; i < i1;) {
            const float e = est.Distance((i + 0.5f) - hx, py);
            if (e >= outLimit) {
                i += 1 + static_cast<int>(std::max(0.0f, e - outLimit - kSlack));
            } else if (e <= inLimit) {
                const int n = std::min(i1 - i, 1 + static_cast<int>(std::max(0.0f, inLimit - e - kSlack)));
                std::fill(row + i, row + i + n, inside);
                i += n;
            } else {
                row[i] = value(Distance(s, (i + 0.5f) - hx, py, hx, hy));
                ++i;
            }
        }
    }
}

void RasterizeEveryPixel(const Desc& s, int w, int h, bool mask, std::vector<uint32_t>& out) {
    out.assign(static_cast<size_t>(w) * h, 0);
    float hx = w * 0.5f, hy = h * 0.5f;
    float ow = (s.outline.a > 0) ? s.outlineWidth * std::min(w, h) : 0.0f;
    for (int j = 0; j < h; ++j) {
        float py = hy - (j + 0.5f);
        float t = s.shade.a * (j + 0.5f) / h;
        Color fill{Mix(s.color.r, s.shade.r, t), Mix(s.color.g, s.shade.g, t), Mix(s.color.b, s.shade.b, t), s.color.a};
        for (int i = 0; i < w; ++i) {
            float d = Distance(s, (i + 0.5f) - hx, py, hx, hy);
            float cover = Clamp01(0.5f - d);
            if (cover <= 0) continue;
            uint32_t& px = out[static_cast<size_t>(j) * w + i];
            if (mask) {
                px = Pack(1, 1, 1, cover);
                continue;
            }
            float f = ow > 0 ? Clamp01(0.5f - (d + ow)) : 1.0f;
            px = Pack(Mix(s.outline.r, fill.r, f), Mix(s.outline.g, fill.g, f), Mix(s.outline.b, fill.b, f),
                      cover * Mix(s.outline.a, fill.a, f));
        }
    }
}

void RasterizeSoftDot(int diameter, std::vector<uint32_t>& out) {
    out.assign(static_cast<size_t>(diameter) * diameter, 0);
    float r = diameter * 0.5f;
    for (int j = 0; j < diameter; ++j)
        for (int i = 0; i < diameter; ++i) {
            float u = std::hypot(i + 0.5f - r, j + 0.5f - r) / r;
            float a = Clamp01((1.0f - u) * 2.0f);  // solid core, soft rim
            out[static_cast<size_t>(j) * diameter + i] = Pack(1, 1, 1, a * a * (3 - 2 * a));
        }
}

}  // namespace pv::shapes
