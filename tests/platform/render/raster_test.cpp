// The software backend's textures: a picture packed in stretches of rows and
// joined is the picture packed whole, whatever the cuts; a turned copy stays
// within the reach of its visible texels. The passes over the background give
// every pixel the value its own mark says, whatever its neighbours' marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/render/software/raster.h"

namespace pv {
namespace {

using raster::Texture;

/// Everything a texture's runs say, as text, so that a difference shows where it is.
std::string Dump(const Texture& e) {
    std::string s = std::to_string(e.w) + "x" + std::to_string(e.h) + " bounds " + std::to_string(e.x0) + "," +
                    std::to_string(e.y0) + " " + std::to_string(e.x1) + "," + std::to_string(e.y1) + "\n";
    for (size_t j = 0; j + 1 < e.rowStart.size(); ++j) {
        s += "row " + std::to_string(j) + ":";
        for (uint32_t r = e.rowStart[j]; r < e.rowStart[j + 1]; ++r) {
            const Texture::Run& run = e.runs[r];
            s += " " + std::to_string(run.x) + "+" + std::to_string(run.len);
            if (run.colour) s += "=" + std::to_string(run.colour);
            else
                for (uint32_t i = 0; i < run.len; ++i) s += ":" + std::to_string(e.pixels[run.first + i]);
        }
        s += "\n";
    }
    return s + "texels " + std::to_string(e.pixels.size()) + ", runs " + std::to_string(e.runs.size());
}

// Compose and the plain fill take pixels by sixteens and thirty-twos where their marks
// allow (all opaque, all plain, all seen through, one colour seen through), else one by one
// through masks: rows of marks made so that every kind of stretch, and every cut of one,
// falls at every offset give each pixel what its mark alone says.
TEST(BackgroundPasses, EveryPixelTakesWhatItsMarkSays) {
    const int w = 83, h = 40;
    std::vector<uint8_t> marks(static_cast<size_t>(w) * h);
    std::vector<uint32_t> above(marks.size()), before(marks.size());
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int y = 0; y < h; ++y) {
        // Rows in stretches of one kind, 1 to 40 long: a mark, and a picture of one colour or many.
        for (int x = 0; x < w;) {
            const int len = 1 + static_cast<int>(next() % 40), kind = static_cast<int>(next() % 5);
            const uint32_t colour = next() | 0x01000000u;
            for (int k = 0; k < len && x < w; ++k, ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                marks[i] = static_cast<uint8_t>(kind < 3 ? kind : next() % 3);  // 3, 4: mixed marks
                const uint32_t alpha = kind == 1 ? 255 : (kind == 4 ? next() : colour >> 24) & 0xff;
                uint32_t px = kind == 4 ? next() : colour;
                // Premultiplied: no channel above alpha.
                px = alpha << 24 | std::min(px >> 16 & 0xff, alpha) << 16 | std::min(px >> 8 & 0xff, alpha) << 8 |
                     std::min(px & 0xff, alpha);
                above[i] = px;
                before[i] = next();
            }
        }
    }
    const uint32_t background = 0xff3c78b4u, plain = 0xff5a6b7cu;
    for (bool keepOpaque : {false, true})
        for (int x0 : {0, 1, 3, 16, 17}) {
            SCOPED_TRACE("keepOpaque " + std::to_string(keepOpaque) + ", from x " + std::to_string(x0));
            std::vector<uint32_t> px = before, filled = before;
            std::vector<uint8_t> m = marks;
            raster::Target out{px.data(), w, h, w};
            out.opaque = m.data();
            raster::Target pic = out;
            pic.px = above.data();
            const raster::IRect r{x0, 2, w - 2, h};
            raster::Compose(out, pic, r, background, plain, keepOpaque);
            raster::Target fill{filled.data(), w, h, w};
            fill.opaque = m.data();
            raster::FillPlain(fill, r, plain);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    const bool in = x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
                    const uint32_t composed = !in                 ? before[i]
                                              : marks[i] == 1     ? (keepOpaque ? before[i] : above[i])
                                              : marks[i] == 2     ? plain
                                                                  : raster::OverPixel(background, above[i]);
                    ASSERT_EQ(px[i], composed) << "composed at " << x << "," << y << ", mark " << int(marks[i]);
                    ASSERT_EQ(filled[i], in && marks[i] == 2 ? plain : before[i])
                        << "plain fill at " << x << "," << y << ", mark " << int(marks[i]);
                }
            ASSERT_EQ(m, marks);
        }
}

TEST(StackRuns, RowsPackedApartAndJoinedArePackedAsWhole) {
    // 40 x 12: transparent rows at top and bottom, a long run of one colour, mixed
    // texels beside it, a row with one texel, a transparent row in the middle.
    const int w = 40, h = 12;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0);
    for (int y = 2; y < 10; ++y) {
        if (y == 6) continue;
        for (int x = 3; x < 20; ++x) px[y * w + x] = 0xff336699u;
        for (int x = 20; x < 20 + y; ++x) px[y * w + x] = 0x80000000u | static_cast<uint32_t>(x * 7 + y);
    }
    px[10 * w + 39] = 0xffffffffu;
    const Texture whole = raster::PackRuns(px.data(), w, h, w);
    ASSERT_GT(whole.pixels.size(), 0u);
    struct Case {
        const char* what;
        std::vector<int> cuts;  ///< the first row of each stretch after the first
    };
    const Case cases[] = {
        {"one stretch", {}},
        {"halves", {6}},
        {"every row apart", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"a first stretch with nothing visible", {2}},
        {"a last stretch with nothing visible", {11}},
        {"a visible stretch between two with nothing", {2, 10}},
        {"a stretch of no rows", {4, 4}},
    };
    for (const Case& c : cases) {
        std::vector<Texture> parts;
        int from = 0;
        std::vector<int> ends = c.cuts;
        ends.push_back(h);
        for (int to : ends) {
            parts.push_back(raster::PackRuns(px.data() + static_cast<size_t>(from) * w, w, to - from, w));
            from = to;
        }
        EXPECT_EQ(Dump(raster::StackRuns(parts)), Dump(whole)) << c.what;
    }
    // Nothing visible at all, in two stretches.
    const std::vector<uint32_t> clear(static_cast<size_t>(w) * 4, 0);
    std::vector<Texture> parts;
    for (int i = 0; i < 2; ++i) parts.push_back(raster::PackRuns(clear.data(), w, 2, w));
    EXPECT_EQ(Dump(raster::StackRuns(parts)), Dump(raster::PackRuns(clear.data(), w, 4, w)));
}

TEST(AffineReach, HoldsEveryPixelATurnedCopyTouches) {
    // A quarter of a disc in the corner of its texture, as the wheel's sectors are
    // baked, and a texture visible to its edges.
    const int n = 96;
    std::vector<uint32_t> quarter(static_cast<size_t>(n) * n, 0), full(static_cast<size_t>(n) * n, 0xff808080u);
    for (int y = 0; y < n / 2; ++y)
        for (int x = n / 2; x < n; ++x)
            if ((x - n / 2) * (x - n / 2) + (n / 2 - y) * (n / 2 - y) < n * n / 4)
                quarter[static_cast<size_t>(y) * n + x] = (x + y) % 3 ? 0xffcc4422u : 0x80662211u;
    const Texture sector = raster::MakeTexture(quarter.data(), n, n, n * 4, false, true);
    const Texture whole = raster::MakeTexture(full.data(), n, n, n * 4, false, true);
    struct Case {
        const Texture* e;
        double cx, cy, w, h, angle, phase;
    };
    const Case cases[] = {
        {&sector, 100, 100, 96, 96, 225, 0},       {&sector, 100.5, 99.25, 96, 96, 33.0625, 0},
        {&sector, 100, 100, 99.84, 99.84, 225, 0}, {&sector, 101, 97, 60, 130, 300, 0},
        {&sector, 100, 100, 96, 96, -90, 0},       {&sector, 100, 100, 150, 80, 0.5, 0.5},
        {&whole, 100, 100, 96, 96, 45, 0},         {&whole, 99.5, 100.5, 120, 70, 170, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> px(200 * 200, 0);
        const raster::Target t{px.data(), 200, 200, 200};
        raster::BlitAffine(t, t.bounds(), *c.e, c.cx, c.cy, c.w, c.h, c.angle, {1, 1, 1, 1}, c.phase);
        const raster::IRect reach = raster::AffineReach(*c.e, c.cx, c.cy, c.w, c.h, c.angle, c.phase);
        int touched = 0, outside = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (px[static_cast<size_t>(y) * 200 + x]) {
                    ++touched;
                    outside += !reach.contains({x, y, x + 1, y + 1});
                }
        const std::string what = "angle " + std::to_string(c.angle) + ", " + std::to_string(c.w) + " x " +
                                 std::to_string(c.h) + (c.e == &sector ? ", a sector" : ", a full texture");
        EXPECT_GT(touched, 0) << what;
        EXPECT_EQ(outside, 0) << what;
        EXPECT_TRUE(raster::AffineBounds(*c.e, c.cx, c.cy, c.w, c.h, c.angle).contains(reach)) << what;
    }
    // The wheel's sector at rest: about half of the box the whole texture turned would take.
    const raster::IRect reach = raster::AffineReach(sector, 100, 100, 96, 96, 225);
    EXPECT_LT(reach.area() * 10, raster::AffineBounds(sector, 100, 100, 96, 96, 225).area() * 6);
}

TEST(Expand, FlatMapIsTheChessboardDistanceToTheNearestBlockOfMixedTexels) {
    // Blocks of a few colours with stray texels, big enough for distances of several texels.
    const int w = 46, h = 31;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] = (x < 30 && y < 20)  ? 0xff204060u
                                                 : (x + y) % 11 == 0 ? 0u
                                                                     : 0xffa0c0e0u;
    px[10 * w + 12] = 0xff000000u;
    const Texture e = raster::MakeTexture(px.data(), w, h, w * 4, false, true);
    e.Expand();
    const int pw = w + 2, ph = h + 2;
    ASSERT_EQ(e.flat.size(), static_cast<size_t>(pw) * ph);
    const auto& g = e.gridPixels;
    auto flatBlock = [&](int x, int y) {
        const uint32_t p = g[static_cast<size_t>(y) * pw + x];
        return g[static_cast<size_t>(y) * pw + x + 1] == p && g[static_cast<size_t>(y + 1) * pw + x] == p &&
               g[static_cast<size_t>(y + 1) * pw + x + 1] == p;
    };
    int mismatches = 0, deepest = 0;
    for (int y = 0; y + 1 < ph; ++y)
        for (int x = 0; x + 1 < pw; ++x) {
            // Blocks beyond the image (and the grid's last row and column) count as not flat.
            int want = 0;
            if (flatBlock(x, y)) {
                want = std::min({x + 1, y + 1, pw - 1 - x, ph - 1 - y, 255});
                for (int qy = 0; qy + 1 < ph; ++qy)
                    for (int qx = 0; qx + 1 < pw; ++qx)
                        if (!flatBlock(qx, qy)) want = std::min(want, std::max(std::abs(qx - x), std::abs(qy - y)));
            }
            deepest = std::max(deepest, want);
            mismatches += e.flat[static_cast<size_t>(y) * pw + x] != want;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(deepest, 5) << "the picture has deep flat areas";
}

}  // namespace
}  // namespace pv
