// The shell: input script parsing and replay, determinism, the demo scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.h"
#include "app/input_script.h"
#include "app/log_router.h"
#include "app/sim_services.h"
#include "lock_holder.h"
#include "platform/engine/system.h"
#include "platform/phone/phone.h"
#include "platform/render/render.h"
#include "platform/screen/screen.h"
#include "platform/store/pref_store.h"
#include "platform/ui/ui.h"
#include "trace_text.h"

namespace pv {
namespace {

TEST(InputScriptTest, BadLinesNameTheirFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1 tap 10 20\n\n  # fine\n4 down 10\n", "s.txt:4: 'down' takes two pixel coordinates: X Y"},
        {"x down 1 2\n", "s.txt:1: expected a frame number from 1, got 'x'"},
        {"0 up\n", "s.txt:1: expected a frame number from 1, got '0'"},
        {"3 jump\n", "s.txt:1: unknown event 'jump' (down, move, up, tap, pause, resume, quit)"},
        {"3 up now\n", "s.txt:1: 'up' takes no arguments"},
        {"3 move 1 inf\n", "s.txt:1: 'move' takes two pixel coordinates: X Y"},
        {"7\n", "s.txt:1: missing the event after the frame number"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(InputScript::Parse(c.text, "s.txt", &err)) << c.text;
        EXPECT_EQ(err, c.error);
    }
    std::string err;
    auto ok = InputScript::Parse("2 tap Press # comment\n1 down 5 6\n1 move 7.5 8\n9 quit\n", "s.txt", &err);
    ASSERT_TRUE(ok) << err;
    ASSERT_EQ(ok->events().size(), 4u);
    EXPECT_EQ(ok->events()[0].kind, ScriptEvent::Kind::Down);  // sorted by frame, stable
    EXPECT_EQ(ok->events()[1].pos.x, 7.5f);
    EXPECT_EQ(ok->events()[2].name, "Press");
}

AppConfig DemoConfig() {
    AppConfig c;
    c.startScene = "Demo";
    c.width = 540;
    c.height = 960;
    return c;
}

TEST(LogRouterTest, KeepsTheRecentLinesInOrderWithinItsBound) {
    // A long session must stay flat in memory: past the bound the oldest half goes.
    LogRouter log(10);
    for (int i = 0; i < 25; ++i) log.Write(LogLevel::Info, "line " + std::to_string(i));
    const std::vector<std::string> kept = log.lines();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 10u);
    EXPECT_EQ(kept.back(), "line 24");
    for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], "line " + std::to_string(25 - kept.size() + i)) << i;
}

TEST(AppTest, TapByNamePressesTheButtonAndUnknownNamesFail) {
    App app(DemoConfig());
    std::string err;
    auto script = InputScript::Parse("2 tap Press\n5 tap Nothing\n", "s.txt", &err);
    ASSERT_TRUE(script);
    bool failed = false;
    app.beforeFrame = [&](App& a) {
        if (!script->Apply(a, &err)) failed = true;
    };
    app.Run(4);
    auto logs = app.logLines();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "pressed"), 1);
    app.Run(1);
    EXPECT_TRUE(failed);
    EXPECT_EQ(err, "s.txt:2: no shown on-screen element named 'Nothing' in frame 5");
}

TEST(AppTest, FallingBodyTouchesTheFloorAndTracesRepeat) {
    auto dir = std::filesystem::temp_directory_path() / ("pv_app_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto run = [&](const std::string& name) {
        AppConfig c = DemoConfig();
        c.tracePath = (dir / name).string();
        c.draw = false;
        {
            App app(c);
            app.Run(240);
            auto logs = app.logLines();
            EXPECT_GE(std::count(logs.begin(), logs.end(), "contact floor"), 1);
        }  // the trace is complete once the app has gone
        return test::ReadTrace(c.tracePath);
    };
    // Every line carries its frame's wall-clock interval, the one key that differs run to run.
    long walls = 0;
    std::string a = test::WithoutWallClock(run("a.jsonl"), &walls), b = test::WithoutWallClock(run("b.jsonl"));
    EXPECT_EQ(walls, 240);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 240);
    for (const char* key : {"\"frame\": 1,", "\"scene\": \"Demo\"", "\"camera\": {\"pos\"", "\"objects\": [",
                            "\"fields\": {", "\"ui\": [", "\"events\": [", "\"Faller.contacts\": 1"})
        EXPECT_NE(a.find(key), std::string::npos) << key;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

TEST(AppTest, OpenedAddressesAreNamedInANotice) {
    struct Case {
        std::string url, notice;
    };
    const std::string longId = "com.example.a.rather.long.package.name.indeed";
    const Case cases[] = {
        {"market://details?id=com.example.first", "Store page: com.example.first"},
        {"market://details?id=", "Store page"},
        {"market://details?id=" + longId, "Store page:\n" + longId},
        {"https://example.com/x", "Web page: https://example.com/x"},
        {"https://play.google.com/store/apps/details?id=com.pellavine.game",
         "Web page:\nhttps://play.google.com/store/apps/details?id=com.pellavine.game"},
        {"https://example.com/" + std::string(100, 'a'),
         "Web page:\nhttps://example.com/" + std::string(64 - 20 - 3, 'a') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenedNotice(c.url), c.notice) << c.url;

    // On screen, after the address is recorded, and gone after its time.
    App app(DemoConfig());
    app.Run(1);
    app.beforeFrame = [](App& a) { a.engine().system().OpenURL("market://details?id=com.example.first"); };
    app.Frame();
    const std::vector<std::string> want = {"url market://details?id=com.example.first",
                                           "notice Store page: com.example.first"};
    EXPECT_TRUE(std::search(app.last().events.begin(), app.last().events.end(), want.begin(), want.end()) !=
                app.last().events.end());
    EXPECT_NE(ui::FindShown(app.engine(), "notice"), nullptr);
    app.beforeFrame = nullptr;
    app.Run(int(SimSystem::kNoticeSeconds * 60) + 2);
    EXPECT_EQ(ui::FindShown(app.engine(), "notice"), nullptr);
}

TEST(AppTest, AWriteKeptWhileTheStoreIsLockedLandsWhileTheGameRunsOnceTheLockGoes) {
    const auto dir = std::filesystem::temp_directory_path() / ("pv_app_store_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "prefs.sqlite").string();
    { ASSERT_TRUE(PrefStore::Open(path, nullptr)); }
    // The Highscore in the file, as another program reads it; -1 for none.
    auto inFile = [&] {
        auto reader = PrefStore::Open(path, nullptr);
        return reader && reader->HasKey("Highscore") ? reader->GetInt("Highscore") : -1;
    };
    {
        test::LockHolder lock(path);
        ASSERT_TRUE(lock.holding());
        AppConfig c = DemoConfig();
        c.draw = false;
        c.prefsPath = path;
        App app(c);
        app.Run(1);
        app.prefs().SetInt("Highscore", 5);  // the lock keeps it from the file
        ASSERT_EQ(app.prefs().keptWrites(), 1u);
        app.Run(5);
        lock.Release();
        // Tried again once a frame, at most every PrefStore::kRetrySeconds of the platform's
        // clock since the last failure: by then, and not before, it is in the file.
        const int pause = int(PrefStore::kRetrySeconds * 60);
        app.Run(pause - 8);
        EXPECT_EQ(app.prefs().keptWrites(), 1u) << "tried again before the pause was over";
        EXPECT_EQ(inFile(), -1);
        app.Run(4);
        EXPECT_EQ(app.prefs().keptWrites(), 0u) << "not tried again while the game runs";
        EXPECT_EQ(inFile(), 5);
    }
    std::filesystem::remove_all(dir);
}

TEST(AppTest, NativeDialogAnswersToItsButtonNamesAndCloses) {
    App app(DemoConfig());
    app.Run(1);
    int yes = 0, no = 0;
    app.engine().services().dialog->Show(
        "Rate US", "Like this game?", "Yes", "No", [&] { ++yes; }, [&] { ++no; });
    std::string err;
    auto script = InputScript::Parse("3 tap Dialog/Yes\n", "s.txt", &err);
    ASSERT_TRUE(script) << err;
    app.beforeFrame = [&](App& a) { EXPECT_TRUE(script->Apply(a, &err)) << err; };
    app.Run(4);
    EXPECT_EQ(yes, 1);
    EXPECT_EQ(no, 0);
    EXPECT_EQ(ui::FindShown(app.phone().layer(), "Dialog"), nullptr);  // gone once answered
}

TEST(AppTest, NativeDialogKeepsItsTextOnItsCardAndTheCardOverTheInspector) {
    // The same frame with and without parts of the dialog's content: what they change must lie
    // on the card (the message once ran past both its sides), and the ads inspector must not
    // show on the card (it once covered the title).
    struct Shot {
        Image image;
        ui::PixelRect card{};
    };
    auto shot = [](bool inspector, const std::string& message) {
        App app(DemoConfig());
        app.phone().SetInspectorShown(inspector);
        // Enough of the game's own lines that the inspector reaches down over the card.
        for (int i = 0; i < 14; ++i) app.phone().ads().host().SetInspectorLine("line " + std::to_string(i), "value");
        app.Run(1);
        app.engine().services().dialog->Show("Rate US", message, "Yes", "No", {}, {});
        app.Run(2);
        Shot s{app.Screenshot()};
        SceneObject* card = ui::FindShown(app.phone().layer(), "Dialog/card");
        if (!card) card = ui::FindShown(app.engine(), "Dialog/card");
        EXPECT_NE(card, nullptr);
        if (card) s.card = ui::RectOf(*card);
        return s;
    };
    const std::string kMessage = "Like this game?, Please rate to support future updates!";
    const Shot withText = shot(false, kMessage), without = shot(false, ""), inspected = shot(true, kMessage);
    ASSERT_EQ(withText.image.rgba.size(), without.image.rgba.size());
    ASSERT_EQ(withText.image.rgba.size(), inspected.image.rgba.size());
    const int w = withText.image.width, h = withText.image.height;
    const ui::PixelRect c = withText.card;  // pixels, y from the bottom
    int offCard = 0, coveredOnCard = 0, onCard = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float py = static_cast<float>(h - 1 - y) + 0.5f, px = static_cast<float>(x) + 0.5f;
            // On the card: within its rectangle, clear of its rounded corners.
            const float r = 0.08f * std::min(c.w, c.h) + 2;
            const bool inside = px > c.x + 2 && px < c.x + c.w - 2 && py > c.y + 2 && py < c.y + c.h - 2 &&
                                !((px < c.x + r || px > c.x + c.w - r) && (py < c.y + r || py > c.y + c.h - r));
            const bool outside = px < c.x - 1 || px > c.x + c.w + 1 || py < c.y - 1 || py > c.y + c.h + 1;
            const size_t i = (static_cast<size_t>(y) * w + x) * 4;
            auto same = [&](const Image& a) {
                return std::equal(a.rgba.begin() + i, a.rgba.begin() + i + 3, withText.image.rgba.begin() + i);
            };
            if (outside && !same(without.image)) ++offCard;
            if (inside) ++onCard, coveredOnCard += same(inspected.image) ? 0 : 1;
        }
    ASSERT_GT(onCard, 1000);
    EXPECT_EQ(offCard, 0) << "pixels of the message off the card";
    EXPECT_EQ(coveredOnCard, 0) << "pixels of the card that the inspector changes";
}

TEST(AppTest, TheMenuLogosQuadrantsStandApartByEvenGaps) {
    // The gap between the top two quadrants (green at the right, blue at the left), in
    // pixels, in rows near the wheel's hole and near its rim: even, not a wedge.
    AppConfig c;
    c.startScene = "Menu";
    c.width = 576;
    c.height = 1024;
    App app(c);
    app.Run(3);
    const Image img = app.Screenshot();
    const SceneObject* wheel = app.engine().FindByName("menuWheel");
    const Camera* cam = app.engine().mainCamera();
    ASSERT_TRUE(wheel && cam);
    const Vec2 centre = cam->WorldToScreen(wheel->position());
    const float ppu = cam->pixelsPerUnit();
    auto quadrant = [&](int x, int y) {
        const uint8_t* p = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
        const bool green = p[1] > 180 && p[0] < 130 && p[2]<150, blue = p[2]> 200 && p[0] < 100;
        return green || blue;
    };
    auto gapAt = [&](float radius) {  // world units above the centre
        const int y = img.height - 1 - static_cast<int>(std::lround(centre.y + radius * ppu));
        const int x0 = static_cast<int>(std::lround(centre.x));
        int left = x0, right = x0;
        while (left > x0 - 40 && !quadrant(left, y)) --left;
        while (right < x0 + 40 && !quadrant(right, y)) ++right;
        return right - left - 1;
    };
    const int nearHole = gapAt(0.7f), nearRim = gapAt(1.5f);
    EXPECT_GT(nearHole, 2);
    EXPECT_LE(std::abs(nearRim - nearHole), 1) << nearHole << " px by the hole, " << nearRim << " px at the rim";
}

}  // namespace
}  // namespace pv
