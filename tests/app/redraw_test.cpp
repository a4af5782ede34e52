// A frame drawn in parts (only where it changed) equals the same frame drawn
// whole, through a real game: the menu, turns of the wheel, landings with
// their bursts and flashes, game over, a replay, the pause cover; the phone's
// layer drawn over frames (a toast, an ad shown and closed); and shown on a
// window of another size, scaled where it changed, it equals the frame scaled whole.
// A frame drawn in bands on worker threads equals the frame drawn on one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/input_script.h"
#include "no_settings.h"
#include "platform/device/device.h"
#include "platform/device/window/frame_scaler.h"
#include "platform/input/input.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/tasks/tasks.h"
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

/// Replays the game's script with a replay once the game is over, whenever that is.
struct GameWithReplay {
    std::optional<InputScript> script;
    bool replayed = false, releaseNext = false;
    uint64_t replayFrame = 0, overFrame = 0;
    void Step(App& a, bool& failed, std::string& err) {
        if (!script->Apply(a, &err)) failed = true;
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
    }
};

TEST(RedrawTest, PartsOfFramesEqualWholeFrames) {
    struct Case {
        const char* what;
        int w, h;
        const char* startScene;
        std::string script;
        int frames, every;     ///< frames run, and every how many the parts are checked against the whole
        bool layer;            ///< the phone's layer drawn over each frame
        int windowW, windowH;  ///< a window of another size the frames are shown on, in parts (0: none)
        int toastAt;           ///< a long toast shown from that frame (0: none)
        int inParts;           ///< at least so many frames change only in parts
    };
    const Case cases[] = {
        {"a game: the menu, turns, landings with bursts and flashes, game over, a replay, the pause cover", 360, 640,
         "", Script(), 900, 3, false, 341, 607, 0, 300},
        {"the phone's layer: a toast, an ad shown and closed", 540, 960, "PhoneDemo",
         "60 tap Toast\n200 tap Interstitial\n300 tap Ad/Close\n", 420, 2, true, 1000, 1700, 0, 0},
        {"a layer over a game whose sky keeps changing", 360, 640, "", "20 tap PlayGame\n", 360, 3, true, 0, 0, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppConfig cfg;
        cfg.draw = false;  // the test draws, after each frame
        cfg.width = c.w, cfg.height = c.h;
        cfg.startScene = c.startScene;
        // No settings: an address where nothing answers, never whatever server this machine runs.
        cfg.configUrl = cfg.commonUrl = test::kNoSettings;
        App app(cfg);
        std::string err;
        bool failed = false;
        GameWithReplay game;
        game.script = InputScript::Parse(c.script, "script", &err);
        ASSERT_TRUE(game.script) << err;
        const bool replays = c.script == Script();
        app.beforeFrame = [&](App& a) {
            if (replays) game.Step(a, failed, err);
            else if (!game.script->Apply(a, &err)) failed = true;
        };
        auto partial = MakeSoftwareRenderer(), whole = MakeSoftwareRenderer();
        // The frames shown on a window of another size as a window shows them: scaled
        // where they changed, and checked against the frame scaled whole.
        FrameScaler shownInParts, shownWhole;
        std::vector<uint32_t> window(static_cast<size_t>(c.windowW) * c.windowH), windowWhole(window.size());
        int redrawnInParts = 0;
        bool layerShown = false;
        for (int frame = 1; frame <= c.frames; ++frame) {
            if (frame == c.toastAt) app.phone().ShowToast("A toast over the sky", 8);
            app.Frame();
            ASSERT_FALSE(failed) << err;
            Engine& e = app.engine();
            Engine& layer = app.phone().layer();
            partial->DrawFrame(e);
            const auto changed = partial->changed();
            if (!changed.empty() && (changed[0].w < c.w || changed[0].h < c.h)) ++redrawnInParts;
            // A part left out stays wrong until it is drawn again: checking now and then is enough to see it.
            const bool check = frame % c.every == 0;
            if (check) {
                whole->Invalidate();
                whole->DrawFrame(e);
                // Read back between the frame and the layer, the frame is the game's alone.
                ASSERT_TRUE(partial->ReadPixels().rgba == whole->ReadPixels().rgba) << "frame " << frame;
            }
            if (c.layer) partial->DrawLayer(layer);
            if (c.windowW) {
                const FrameView f = partial->frame();
                const bool first = frame == 1;
                shownInParts.Resize(f.width, f.height, c.windowW, c.windowH);
                const auto* px = static_cast<const uint32_t*>(f.pixels);
                if (first) shownInParts.Bars(window.data(), c.windowW * 4);
                for (const FrameRect& r :
                     first ? std::vector<FrameRect>{{0, 0, f.width, f.height}} : partial->changed())
                    shownInParts.Scale(px, f.pitch, window.data(), c.windowW * 4, shownInParts.TargetRect(r));
            }
            if (!check) continue;
            if (c.layer) {
                if (FirstDifference(*partial, *whole).first != -1) layerShown = true;
                whole->DrawLayer(layer);
            }
            const auto [x, y] = FirstDifference(*partial, *whole);
            ASSERT_EQ(x, -1) << "frame " << frame << " (" << e.sceneName() << ") differs at pixel (" << x << ", " << y
                             << ")";
            if (!c.windowW) continue;
            const FrameView f = partial->frame();
            shownWhole.Resize(f.width, f.height, c.windowW, c.windowH);
            shownWhole.Bars(windowWhole.data(), c.windowW * 4);
            const Fit& fit = shownWhole.fit();
            shownWhole.Scale(static_cast<const uint32_t*>(f.pixels), f.pitch, windowWhole.data(), c.windowW * 4,
                             {fit.x, fit.y, fit.w, fit.h});
            ASSERT_TRUE(window == windowWhole)
                << "frame " << frame << " on the " << c.windowW << "x" << c.windowH << " window, shown in parts";
        }
        EXPECT_GE(redrawnInParts, c.inParts) << "many frames change only in parts";
        if (replays) {
            EXPECT_TRUE(game.replayed) << "the game ended and was played again";
            EXPECT_LT(game.replayFrame, 600u);
        }
        if (c.layer && !c.toastAt) { EXPECT_TRUE(layerShown) << "the layer drew over some frames"; }
        if (c.toastAt) { EXPECT_FALSE(app.phone().layer().roots().empty()) << "the toast is still up"; }
    }
}

TEST(RedrawTest, AnUnchangedLayerOverAnUnchangedFrameShowsNothing) {
    AppConfig cfg;
    cfg.configUrl = cfg.commonUrl = test::kNoSettings;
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
    cfg.configUrl = cfg.commonUrl = test::kNoSettings;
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

TEST(RedrawTest, FramesDrawnInBandsEqualFramesDrawnOnOneThread) {
    // A tiny work per band gives every frame as many bands as there are threads, cut
    // wherever its work falls: through the wheel as it turns, the sky as it changes colour,
    // the game-over panel and the pause cover.
    AppConfig cfg;
    cfg.draw = false;
    cfg.width = 576, cfg.height = 1024;
    cfg.configUrl = cfg.commonUrl = test::kNoSettings;
    App app(cfg);
    std::string err;
    bool failed = false;
    GameWithReplay game;
    game.script = InputScript::Parse(Script(), "script", &err);
    ASSERT_TRUE(game.script) << err;
    app.beforeFrame = [&](App& a) { game.Step(a, failed, err); };
    TaskService workers(3);
    auto banded = MakeSoftwareRenderer({.tasks = &workers, .bandWork = 1}), single = MakeSoftwareRenderer();
    for (int frame = 1; frame <= 900; ++frame) {
        app.Frame();
        ASSERT_FALSE(failed) << err;
        banded->DrawFrame(app.engine());
        single->DrawFrame(app.engine());
        ASSERT_EQ(banded->changed().size(), single->changed().size()) << "frame " << frame;
        const auto [x, y] = FirstDifference(*banded, *single);
        ASSERT_EQ(x, -1) << "frame " << frame << " (" << app.engine().sceneName() << ") differs at pixel (" << x << ", "
                         << y << ")";
    }
    EXPECT_TRUE(game.replayed) << "the game ended and was played again";
}

}  // namespace
}  // namespace pv
