// A frame drawn in parts (only where it changed) equals the same frame drawn
// whole, through a real game: the menu, turns of the wheel, landings with
// their bursts and flashes, game over, a replay, the pause cover; on the
// renderer's own surface and on a device's target of another size; the
// phone's layer drawn over frames (a toast, an ad shown and closed).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/input_script.h"
#include "platform/input/input.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"

namespace pv {
namespace {

/// The game's script: play, turn the wheel now and then (a number lands
/// wrong on its own soon enough), pause and resume; the test replays.
std::string Script() {
    std::string s = "20 tap PlayGame\n";
    for (int f = 60; f < 750; f += 23) s += std::to_string(f) + " tap " + (f % 2 ? "60" : "300") + " 500\n";
    s += "760 pause\n800 resume\n";
    return s;
}

/// The first pixel (x, y) where the frames of a and b differ (colour only), or (-1, -1).
std::pair<int, int> FirstDifference(const Renderer& a, const Renderer& b) {
    const FrameView fa = a.frame(), fb = b.frame();
    if (fa.width != fb.width || fa.height != fb.height) return {0, 0};
    for (int y = 0; y < fa.height; ++y) {
        const auto* ra = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(fa.pixels) +
                                                           static_cast<size_t>(y) * fa.pitch);
        const auto* rb = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(fb.pixels) +
                                                           static_cast<size_t>(y) * fb.pitch);
        if (std::memcmp(ra, rb, static_cast<size_t>(fa.width) * 4) == 0) continue;
        for (int x = 0; x < fa.width; ++x)
            if ((ra[x] & 0xffffff) != (rb[x] & 0xffffff)) return {x, y};
    }
    return {-1, -1};
}

/// Plays `text` as the app's input script, its lines before their frames;
/// `failed` becomes true, with `err`, when the script cannot be read or a line applied.
void PlayScript(App& app, const std::string& text, bool& failed, std::string& err) {
    auto script = InputScript::Parse(text, "script", &err);
    if (!script) {
        failed = true;
        FAIL() << err;
    }
    app.beforeFrame = [s = std::make_shared<InputScript>(std::move(*script)), &failed, &err](App& a) {
        if (!s->Apply(a, &err)) failed = true;
    };
}

TEST(RedrawTest, PartsOfFramesEqualWholeFramesThroughAGame) {
    AppConfig cfg;
    cfg.draw = false;  // the test draws, after each frame
    cfg.width = 360;   // a small phone keeps the test quick
    cfg.height = 640;
    App app(cfg);
    std::string err;
    auto script = InputScript::Parse(Script(), "script", &err);
    ASSERT_TRUE(script) << err;
    bool scriptFailed = false, replayed = false, releaseNext = false;
    uint64_t replayFrame = 0, overFrame = 0;
    app.beforeFrame = [&](App& a) {
        if (!script->Apply(a, &err)) scriptFailed = true;
        // Replay once the game is over, whenever that is.
        if (releaseNext) {
            a.input().Up();
            releaseNext = false;
        } else if (SceneObject* replay = ui::FindShown(a.engine(), "Replay"); replay && !replayed) {
            // The game-over screen a while (its sky keeps changing colour under the dim backdrop).
            if (!overFrame) overFrame = a.engine().frameCount();
            if (a.engine().frameCount() < overFrame + 150) return;
            a.input().Down(ui::CentreOf(*replay));
            replayed = releaseNext = true;
            replayFrame = a.engine().frameCount();
        }
    };

    // Own surfaces, then a device's target of another size (the screen scaled to fit it).
    auto partial = MakeSoftwareRenderer(), whole = MakeSoftwareRenderer();
    auto lentPartial = MakeSoftwareRenderer(), lentWhole = MakeSoftwareRenderer();
    const int tw = 341, th = 607;
    std::vector<uint32_t> bufA(static_cast<size_t>(tw) * th), bufB(bufA.size());
    lentPartial->SetTarget({bufA.data(), tw, th, tw * 4});
    lentWhole->SetTarget({bufB.data(), tw, th, tw * 4});

    int redrawnInParts = 0;
    for (int frame = 1; frame <= 900; ++frame) {
        app.Frame();
        ASSERT_FALSE(scriptFailed) << err;
        Engine& e = app.engine();
        partial->DrawFrame(e);
        lentPartial->DrawFrame(e);
        const auto changed = partial->changed();
        if (!changed.empty() && (changed[0].w < cfg.width || changed[0].h < cfg.height)) ++redrawnInParts;
        // A part left out stays wrong until it is drawn again: every third frame is enough to see it.
        if (frame % 3) continue;
        whole->Invalidate();
        whole->DrawFrame(e);
        const auto [x, y] = FirstDifference(*partial, *whole);
        ASSERT_EQ(x, -1) << "frame " << frame << " (" << e.sceneName() << ") differs at pixel (" << x << ", " << y
                         << ")";
        lentWhole->Invalidate();
        lentWhole->DrawFrame(e);
        const auto [lx, ly] = FirstDifference(*lentPartial, *lentWhole);
        ASSERT_EQ(lx, -1) << "frame " << frame << " on the " << tw << "x" << th << " target differs at pixel (" << lx
                          << ", " << ly << ")";
        if (frame % 150 == 0) {
            // Read back at the screen's size, the frame drawn on the larger target is the screen's frame.
            Image a = lentPartial->ReadPixels(), b = whole->ReadPixels();
            ASSERT_EQ(a.width, cfg.width);
            ASSERT_EQ(a.height, cfg.height);
            EXPECT_TRUE(a.rgba == b.rgba)
                << "frame " << frame << ": read back from the " << tw << "x" << th << " target";
        }
    }
    EXPECT_TRUE(replayed) << "the game ended and was played again";
    EXPECT_LT(replayFrame, 600u);
    EXPECT_GT(redrawnInParts, 300) << "many frames change only in parts";
}

TEST(RedrawTest, ALayerOverTheFrameGoesWhereItWasNoLongerDrawn) {
    AppConfig cfg;
    cfg.draw = false;
    cfg.startScene = "PhoneDemo";
    cfg.width = 540;
    cfg.height = 960;
    App app(cfg);
    std::string err;
    bool scriptFailed = false;
    PlayScript(app, "60 tap Toast\n200 tap Interstitial\n300 tap Ad/Close\n", scriptFailed, err);
    auto partial = MakeSoftwareRenderer(), whole = MakeSoftwareRenderer();
    // A window's target of another size, read back at the screen's size, shows the layer too.
    auto lent = MakeSoftwareRenderer();
    std::vector<uint32_t> buf(static_cast<size_t>(600) * 1000);
    lent->SetTarget({buf.data(), 600, 1000, 600 * 4});
    bool layerShown = false;
    for (int frame = 1; frame <= 420; ++frame) {
        app.Frame();
        ASSERT_FALSE(scriptFailed) << err;
        Engine& e = app.engine();
        partial->DrawFrame(e);
        lent->DrawFrame(e);
        lent->DrawLayer(app.phone().layer());
        const bool check = frame % 2 == 0;
        if (check) {
            // Read back between the frame and the layer, the frame is the game's alone.
            whole->Invalidate();
            whole->DrawFrame(e);
            EXPECT_TRUE(partial->ReadPixels().rgba == whole->ReadPixels().rgba) << "frame " << frame << ": read back";
        }
        partial->DrawLayer(app.phone().layer());
        if (!check) continue;
        // The frame alone, then with the layer over it.
        if (FirstDifference(*partial, *whole).first != -1) layerShown = true;
        whole->DrawLayer(app.phone().layer());
        const auto [x, y] = FirstDifference(*partial, *whole);
        ASSERT_EQ(x, -1) << "frame " << frame << " differs at pixel (" << x << ", " << y << ")";
        if (frame % 20 == 0) {
            EXPECT_TRUE(lent->ReadPixels().rgba == whole->ReadPixels().rgba)
                << "frame " << frame << ": read back from the larger target";
        }
    }
    EXPECT_TRUE(layerShown) << "the layer drew over some frames";
}

TEST(RedrawTest, ALayerStaysRightOverAGameWhoseSkyChanges) {
    // A long toast over the game: the sky's colour changes under it every few frames.
    AppConfig cfg;
    cfg.draw = false;
    cfg.width = 360;
    cfg.height = 640;
    App app(cfg);
    std::string err;
    bool scriptFailed = false;
    PlayScript(app, "20 tap PlayGame\n", scriptFailed, err);
    auto partial = MakeSoftwareRenderer(), whole = MakeSoftwareRenderer();
    for (int frame = 1; frame <= 360; ++frame) {
        if (frame == 30) app.phone().ShowToast("A toast over the sky", 8);
        app.Frame();
        ASSERT_FALSE(scriptFailed) << err;
        Engine& e = app.engine();
        partial->DrawFrame(e);
        const bool check = frame % 3 == 0;
        if (check) {
            whole->Invalidate();
            whole->DrawFrame(e);
            ASSERT_TRUE(partial->ReadPixels().rgba == whole->ReadPixels().rgba) << "frame " << frame << ": read back";
        }
        partial->DrawLayer(app.phone().layer());
        if (!check) continue;
        whole->DrawLayer(app.phone().layer());
        const auto [x, y] = FirstDifference(*partial, *whole);
        ASSERT_EQ(x, -1) << "frame " << frame << " differs at pixel (" << x << ", " << y << ")";
    }
    EXPECT_FALSE(app.phone().layer().roots().empty()) << "the toast is still up";
}

TEST(RedrawTest, AnUnchangedLayerOverAnUnchangedFrameShowsNothing) {
    AppConfig cfg;
    cfg.draw = false;
    cfg.startScene = "PhoneDemo";
    cfg.width = 360;
    cfg.height = 640;
    App app(cfg);
    auto r = MakeSoftwareRenderer();
    // The demo's banners come up on their own; then the game stands still under them.
    for (int i = 0; i < 240; ++i) app.Frame();
    ASSERT_FALSE(app.phone().layer().roots().empty()) << "banners are up";
    app.SetPaused(true);
    for (int i = 0; i < 3; ++i) {
        app.Frame();
        r->DrawFrame(app.engine());
        r->DrawLayer(app.phone().layer());
    }
    const FrameView f = r->frame();
    const std::vector<uint32_t> before(
        static_cast<const uint32_t*>(f.pixels),
        static_cast<const uint32_t*>(f.pixels) + static_cast<size_t>(f.pitch / 4) * f.height);
    app.Frame();
    r->DrawFrame(app.engine());
    r->DrawLayer(app.phone().layer());
    EXPECT_TRUE(r->changed().empty()) << "nothing to show again";
    EXPECT_TRUE(std::memcmp(before.data(), r->frame().pixels, before.size() * 4) == 0)
        << "and the banners are still there";
}

TEST(RedrawTest, NothingChangedMeansNothingToShow) {
    AppConfig cfg;
    cfg.draw = false;
    cfg.width = 360;
    cfg.height = 640;
    App app(cfg);
    auto r = MakeSoftwareRenderer();
    app.SetPaused(true);  // game time stands still: the paused screen does not change
    for (int i = 0; i < 40; ++i) app.Frame();
    r->DrawFrame(app.engine());
    ASSERT_FALSE(r->changed().empty()) << "the first frame is shown whole";
    r->DrawFrame(app.engine());
    EXPECT_TRUE(r->changed().empty()) << "the same frame again changes nothing";
    r->Invalidate();
    r->DrawFrame(app.engine());
    ASSERT_EQ(r->changed().size(), 1u);
    EXPECT_EQ(r->changed()[0].w, 360);
}

}  // namespace
}  // namespace pv
