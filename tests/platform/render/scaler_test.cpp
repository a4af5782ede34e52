// The window's frame scaler: what it writes at every window pixel, against the
// plain definition of its bilinear sample, whatever fast path the machine takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/device/device.h"
#include "platform/device/window/frame_scaler.h"

namespace pv {
namespace {

/// Along one axis of `src` pixels shown on `dst`: the first frame pixel and the second's weight of 256.
std::pair<int, int> Sample(int i, int src, int dst) {
    const double s = std::clamp((i + 0.5) * src / dst - 0.5, 0.0, src - 1.0);
    const int a = std::min(static_cast<int>(s), std::max(src - 2, 0));
    return {a, static_cast<int>(std::clamp(std::lround((s - a) * 256), 0L, 256L))};
}

uint32_t Channelwise(uint32_t a, uint32_t b, int w) {
    uint32_t out = 0;
    for (int c = 0; c < 32; c += 8) out |= (((a >> c & 0xff) * (256 - w) + (b >> c & 0xff) * w) >> 8) << c;
    return out;
}

TEST(FrameScaler, EveryWindowPixelIsTheBilinearSampleOfTheFrame) {
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {576, 1024, 518, 922},    // a small window
        {576, 1024, 1080, 1920},  // larger
        {576, 1024, 1944, 3456},  // far larger
        {576, 1024, 900, 900},    // wider: bars left and right
        {576, 1024, 1001, 1500},  // larger with bars: window rows start at every alignment
        {576, 1024, 576, 1024},   // the frame's own size: a copy
        {37, 61, 101, 97},        // odd sizes, bars above and below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
        std::vector<uint32_t> src(static_cast<size_t>(c.srcW) * c.srcH);
        for (size_t i = 0; i < src.size(); ++i) src[i] = 0xff000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        std::vector<uint32_t> dst(static_cast<size_t>(c.dstW) * c.dstH, 0x12345678u);
        FrameScaler s;
        s.Resize(c.srcW, c.srcH, c.dstW, c.dstH);
        const Fit fit = s.fit();
        EXPECT_EQ(fit.x + fit.w / 2, c.dstW / 2) << "centred";
        s.Bars(dst.data(), c.dstW * 4);
        s.Scale(src.data(), c.srcW * 4, dst.data(), c.dstW * 4, {fit.x, fit.y, fit.w, fit.h});
        int wrong = 0;
        for (int y = 0; y < c.dstH && wrong < 5; ++y)
            for (int x = 0; x < c.dstW && wrong < 5; ++x) {
                uint32_t want = 0;
                if (x >= fit.x && x < fit.x + fit.w && y >= fit.y && y < fit.y + fit.h) {
                    const auto [ax, wx] = Sample(x - fit.x, c.srcW, fit.w);
                    const auto [ay, wy] = Sample(y - fit.y, c.srcH, fit.h);
                    const int bx = std::min(ax + 1, c.srcW - 1), by = std::min(ay + 1, c.srcH - 1);
                    auto px = [&](int i, int j) { return src[static_cast<size_t>(j) * c.srcW + i]; };
                    // Scaled across, then the rows mixed; the rows first when the window has fewer.
                    want = fit.h < c.srcH ? Channelwise(Channelwise(px(ax, ay), px(ax, by), wy),
                                                        Channelwise(px(bx, ay), px(bx, by), wy), wx)
                                          : Channelwise(Channelwise(px(ax, ay), px(bx, ay), wx),
                                                        Channelwise(px(ax, by), px(bx, by), wx), wy);
                }
                const uint32_t got = dst[static_cast<size_t>(y) * c.dstW + x];
                if (got != want) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " against " << want;
                }
            }
    }
}

TEST(FrameScaler, FillingWhereTheFrameIsOneValueGivesTheScaledPixels) {
    struct Case {
        int srcW, srcH, dstW, dstH;
    };
    const Case cases[] = {
        {576, 1024, 518, 922},    // fewer window rows: rows mixed first
        {576, 1024, 1080, 1920},  // more: rows scaled across first
        {576, 1024, 1001, 1500},  // bars beside
        {576, 1024, 576, 1024},   // a copy
        {37, 61, 101, 97},        // odd sizes
    };
    const uint32_t sky = 0xff80c0e0u;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dstW) + "x" + std::to_string(c.dstH));
        // Noise with parts of sky: side by side, one above another, at the frame's edges, one a pixel wide.
        const int w = c.srcW, h = c.srcH;
        const FrameFills fills{{{0, 0, w / 2, h / 3},
                                {w / 2, 0, w - w / 2, h / 4},
                                {0, h / 3, w / 3, h / 3},
                                {w - 1, h / 2, 1, h / 2},
                                {w / 3, h - h / 5, w / 3, h / 5}},
                               sky};
        std::vector<uint32_t> src(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < src.size(); ++i) src[i] = 0xff000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        for (const FrameRect& r : fills.rects)
            for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(&src[static_cast<size_t>(y) * w + r.x], r.w, sky);
        FrameScaler whole, parts;
        whole.Resize(w, h, c.dstW, c.dstH);
        parts.Resize(w, h, c.dstW, c.dstH);
        const Fit fit = whole.fit();
        std::vector<uint32_t> want(static_cast<size_t>(c.dstW) * c.dstH), got(want.size(), 0x12345678u);
        whole.Bars(want.data(), c.dstW * 4);
        parts.Bars(got.data(), c.dstW * 4);
        whole.Scale(src.data(), w * 4, want.data(), c.dstW * 4, {fit.x, fit.y, fit.w, fit.h});
        // The frame changed in a band across the middle and in a corner.
        const std::vector<FrameRect> changed = {{0, h / 4, w, h / 2}, {0, 0, 5, 5}, {w - 9, h - 9, 9, 9}};
        const std::vector<FrameRect> shown = parts.Update(src.data(), w * 4, got.data(), c.dstW * 4, changed, fills);
        EXPECT_EQ(shown.size(), parts.TargetRects(changed).size()) << "the same rectangles to show";
        auto inShown = [&](int x, int y) {
            return std::any_of(shown.begin(), shown.end(), [&](const FrameRect& r) {
                return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
            });
        };
        int wrong = 0;
        for (int y = 0; y < c.dstH && wrong < 5; ++y)
            for (int x = 0; x < c.dstW && wrong < 5; ++x) {
                const size_t i = static_cast<size_t>(y) * c.dstW + x;
                if (inShown(x, y) && got[i] != want[i]) {
                    ++wrong;
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got[i] << " against "
                                  << want[i];
                }
            }
        // The sky's inner pixels are filled, not read: with other pixels there, they still show the sky.
        const FrameRect inner = parts.InnerRect(fills.rects[0]);
        ASSERT_GT(inner.w, 0);
        ASSERT_GT(inner.h, 0);
        std::fill(src.begin(), src.end(), 0xff000000u);
        std::fill(got.begin(), got.end(), 0u);
        parts.Update(src.data(), w * 4, got.data(), c.dstW * 4, {fills.rects[0]}, fills);
        EXPECT_EQ(got[static_cast<size_t>(inner.y + inner.h / 2) * c.dstW + inner.x + inner.w / 2], sky);
        EXPECT_EQ(got[static_cast<size_t>(inner.y + inner.h - 1) * c.dstW + inner.x + inner.w - 1], sky);
    }
}

}  // namespace
}  // namespace pv
