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
    // Noise, where no two neighbours are alike, and patches of one colour (a sky with shapes
    // over it), whose edges fall at every offset: the scaler takes a shortcut where the
    // pixels it blends are all alike, and must give the same pixels there.
    for (const bool patches : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.dstW) + "x" + std::to_string(c.dstH) + (patches ? ", patches" : ", noise"));
            std::vector<uint32_t> src(static_cast<size_t>(c.srcW) * c.srcH);
            for (size_t i = 0; i < src.size(); ++i) {
                const uint32_t x = static_cast<uint32_t>(i % c.srcW), y = static_cast<uint32_t>(i / c.srcW);
                const uint32_t cell = patches ? (x / 13 + (y / 7) * 5) % 3 + (x % 29 == 0) : static_cast<uint32_t>(i);
                src[i] = 0xff000000u | (cell * 2654435761u >> 8);
            }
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

}  // namespace
}  // namespace pv
