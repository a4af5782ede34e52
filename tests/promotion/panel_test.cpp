// The promotion panel end to end: documents from a loopback server, the
// picture downloaded and decoded (or the fallback), the install and close
// buttons with their store links, the installed-app answers of the phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <filesystem>
#include <optional>

#include <jpeglib.h>

#include "ads/sk_ads.h"
#include "platform/render/render.h"
#include "platform/ui/ui.h"
#include "promotion/game_promotion.h"
#include "promotion/load_image_data.h"
#include "startup_rig.h"
#include "trace_text.h"

namespace pv {
namespace {

using test::DocServer;

// Fills all w x h x 4 bytes of the pixel buffer with 90, so the picture is one flat shade and only
// its size tells it from the others. The cast to size_t comes first, so the whole product is
// computed in size_t and not in int.
std::string Png(int w, int h) {
    const std::vector<uint8_t> png = EncodePngRgb(Image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 90)});
    // Built from an iterator range, which keeps the zero bytes inside a PNG; a conversion by C
    // string would stop at the first one.
    return {png.begin(), png.end()};
}

// Compresses a flat grey w x h picture in memory with libjpeg. The calls follow the library's
// fixed order: error manager, create, destination, picture fields, defaults, start, one call for
// each row, finish, destroy.
std::string Jpeg(int w, int h) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    // Set before jpeg_create_compress, which can already report through it. The standard manager
    // ends the process on a fatal error, so no return codes are checked below.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    // A null buffer with size 0 makes jpeg_mem_dest allocate the memory itself and grow it as
    // needed; the caller then owns it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Derives its defaults from in_color_space, so the colour space has to be set before this
    // call.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    // One row serves for the whole picture, since every line is the same grey: w pixels of 3
    // bytes, with no padding.
    std::vector<uint8_t> row(size_t(w) * 3, 140);
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Flushes the last bytes and stores the final address and length in out and size, so neither
    // may be read before this.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    // libjpeg took the buffer from malloc and jpeg_destroy_compress leaves it to the caller, hence
    // free, and only after the copy above.
    free(out);
    return bytes;
}

/// `jpeg` with its frame header (SOF0: FF C0, length, precision, height, width) claiming `side` x `side` pixels.
std::string Claiming(std::string jpeg, int side) {
    // From the marker at i, the length is at i+2 and i+3, the precision at i+4, the height at i+5
    // and i+6, the width at i+7 and i+8. The bound i + 8 < size keeps all of these inside the
    // string. A string without the marker comes back unchanged.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && uint8_t(jpeg[i + 1]) == 0xC0) {
            // Big-endian, high byte first: a side of 8192 is 0x2000, written as 0x20 and then
            // 0x00. The compressed data stays that of the small picture, so only the header claims
            // the large size.
            jpeg[i + 5] = jpeg[i + 7] = char(side >> 8);
            jpeg[i + 6] = jpeg[i + 8] = char(side & 0xFF);
            break;
        }
    return jpeg;
}

/// A game document with the promotion on, naming both apps and the picture.
std::string PromotionDocument(const std::string& forceOpen, const std::string& first, const std::string& picture,
                              const std::string& title = "Try Word Wheel") {
    // The arguments are pasted in unescaped, so a quote or backslash in one of them would break
    // the JSON. The second app is fixed as com.example.second; the tests vary the other values.
    return R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"forceOpen","mvalues":")" + forceOpen +
           R"("},{"mkey":"showexternalad","mvalues":")" + first +
           R"("},{"mkey":"showexternalad2","mvalues":"com.example.second"},{"mkey":"externalimage","mvalues":")" +
           picture + R"("},{"mkey":"addtitle","mvalues":")" + title + R"("}]})";
}

// Gives each test its own loopback server with a 64 x 36 picture and a common document without
// rows. A test sets the game document, opens the panel and then drives the app frame by frame.
class PanelTest : public testing::Test {
protected:
    void SetUp() override {
        server_.Set("/pic.png", Png(64, 36), "image/png");
        server_.Set("/common", R"({"data":[]})");
    }
    /// Starts the app on `gameDocument`, on a phone with the `installed` apps
    /// (each with a launch entry), and runs until the panel shows.
    std::unique_ptr<App> OpenPanel(const std::string& gameDocument, double timeout = 2,
                                   const std::set<std::string>& installed = {}) {
        // Set before the app exists, because start-up downloads this address. A test that opens
        // several panels replaces the document each time.
        server_.Set("/game", gameDocument);
        AppConfig c = test::StartupConfig(server_.Url("/game"), server_.Url("/common"), timeout);
        for (const std::string& p : installed) c.installedApps.push_back({p, true});
        auto app = std::make_unique<App>(c);
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value. If the
        // panel never shows, the failure is recorded and the app is still returned.
        EXPECT_TRUE(test::RunUntilShown(*app, "GamePromotion_obj", 30));
        return app;
    }

    // GoogleTest builds a new fixture for each test, so documents and hit counts never pass from
    // one test to the next.
    DocServer server_;
};

TEST_F(PanelTest, AStartThroughThePanelToAShareRepeatsFrameForFrame) {
    // The picture decoded and the share's PNG encoded on the task service, the
    // JVM started at launch or at the first bridge call (the installed-app
    // check): headless runs give the same frames either way.
    namespace fs = std::filesystem;
    server_.Set("/game", PromotionDocument("no", "com.example.first", server_.Url("/pic.png")));
    // Plays one whole session and returns its trace as text that can be compared between runs. The
    // name only separates the directories; javaAtLaunch is the one setting that changes the app.
    auto run = [&](std::optional<bool> javaAtLaunch, const std::string& name) {
        // The process id keeps test processes running at the same time apart, and the name keeps
        // the three runs of this process apart.
        const fs::path dir = fs::temp_directory_path() / ("pv-repeat-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir);
        AppConfig c = test::StartupConfig(server_.Url("/game"), server_.Url("/common"));
        c.javaAtLaunch = javaAtLaunch;
        c.tracePath = (dir / "trace.jsonl").string();
        c.shareDir = (dir / "share").string();
        {
            // The inner scope destroys the app before its trace is read and its directory removed.
            App app(c);
            EXPECT_TRUE(test::RunUntilShown(app, "GamePromotion_obj", 30));
            test::Tap(app, "OpenUrl");
            EXPECT_TRUE(test::RunUntilShown(app, "PlayGame", 30));
            test::Tap(app, "PlayGame");
            // Without input the numbers land where they fall: a wrong one ends the game.
            EXPECT_TRUE(test::RunUntilShown(app, "ShareScreenShot", 3000));
            test::Tap(app, "ShareScreenShot");
            app.Run(5);
        }
        std::string trace = test::WithoutWallClock(test::ReadTrace(c.tracePath));
        // The directory differs from run to run and appears in the trace through the share path,
        // so it becomes DIR. The search resumes at the same place, which still ends: DIR is
        // shorter than the path and cannot contain it.
        for (size_t at = trace.find(dir.string()); at != std::string::npos; at = trace.find(dir.string(), at))
            trace.replace(at, dir.string().size(), "DIR");
        fs::remove_all(dir);
        return trace;
    };
    // The three runs follow one another in this order. The first two differ in nothing but their
    // directory and test plain repetition; the third changes only when the JVM starts.
    const std::string ahead = run(true, "ahead"), again = run(true, "again"), late = run(false, "late");
    // Shows that the trace really holds the downloaded picture, and the next line that it holds
    // the share. Without these, traces that both missed the same step would still compare equal.
    EXPECT_NE(ahead.find(R"("SKAds.MenuAd_Image": "64x36")"), std::string::npos);
    EXPECT_NE(ahead.find("share DIR/share/pellavine-share-001.png"), std::string::npos);
    // EXPECT_TRUE on a comparison prints only the message on failure; EXPECT_EQ would print both
    // whole traces.
    EXPECT_TRUE(ahead == again) << "two runs with the JVM started at launch differ";
    EXPECT_TRUE(ahead == late) << "the JVM's start at launch changed the frames";
}

// Follows the close button through its choices: with forceOpen "yes" it asks about the first app
// and opens its page if it is missing, otherwise it does the same for the second app, and with
// both installed it opens nothing.
TEST_F(PanelTest, CloseOpensTheFirstStorePageOfAGameNotInstalled) {
    struct Case {
        const char* name;
        const char* forceOpen;
        std::set<std::string> installed;
        int asked;  // packages the close asks the phone about
        std::vector<std::string> opened;
    };
    // The asked counts show that the second app is looked up only when the first is installed.
    // "Yes" with a capital does not count as yes: nothing is asked and nothing is opened.
    const std::vector<Case> cases = {
        {"promoted game not installed", "yes", {}, 1, {"market://details?id=com.example.first"}},
        {"promoted game installed, second not",
         "yes",
         {"com.example.first"},
         2,
         {"market://details?id=com.example.second"}},
        {"both installed", "yes", {"com.example.first", "com.example.second"}, 2, {}},
        {"forceOpen other than yes", "Yes", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app =
            OpenPanel(PromotionDocument(c.forceOpen, "com.example.first", server_.Url("/pic.png")), 2, c.installed);
        test::Tap(*app, "CloseMenuad");
        EXPECT_LT(test::RunUntilScene(*app, "Menu", 5), 5);
        EXPECT_FALSE(ui::FindShown(app->engine(), "GamePromotion_obj"));
        EXPECT_EQ(app->openedUrls(), c.opened);
        // Each lookup logs one such line, so the count of lines is the number of packages asked
        // about.
        EXPECT_EQ(test::Count(app->logLines(), " ********LaunchOtherApp "), c.asked);
    }
}

TEST_F(PanelTest, InstallOpensThePromotedStorePageAndLeadsToTheMenu) {
    // The empty package covers a promotion that names no app: the button still opens a link and
    // still leads to the menu.
    for (const std::string& id : {std::string("com.example.first"), std::string()}) {
        SCOPED_TRACE("package '" + id + "'");
        auto app = OpenPanel(PromotionDocument("yes", id, server_.Url("/pic.png")));
        GamePromotion* panel = GamePromotion::mee();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->MenuadUrl, "market://details?id=" + id);  // an empty id gives the bare link
        test::Tap(*app, "OpenUrl");
        EXPECT_EQ(app->openedUrls(), std::vector<std::string>{"market://details?id=" + id});
        // The desktop shows which page a phone would open.
        const std::vector<std::string>& events = app->last().events;
        // The colon appears only with a package: "notice Store page: com.example.first", but
        // "notice Store page" for the empty one.
        const std::string notice = id.empty() ? "notice Store page" : "notice Store page: " + id;
        EXPECT_NE(std::find(events.begin(), events.end(), notice), events.end());
        EXPECT_LT(test::RunUntilScene(*app, "Menu", 5), 5);
        // forceOpen is "yes" here, which makes the close button ask about at least one package;
        // zero lines show that the install button takes another path.
        EXPECT_EQ(test::Count(app->logLines(), " ********LaunchOtherApp "), 0);  // the install button asks nothing
    }
}

// Opens the panel once for each kind of picture address and checks which picture is shown, how
// often its address was requested, and how the picture sits in its frame.
TEST_F(PanelTest, ThePictureIsDecodedOrReplacedAndThePanelAlwaysOpens) {
    DocServer::Reply missing;
    missing.status = 404;
    missing.body = "<html>Not Found</html>";
    missing.type = "text/html";
    server_.Set("/missing.png", missing);
    server_.Set("/photo.jpg", Jpeg(40, 20), "image/jpeg");
    server_.Set("/tall.png", Png(10, 90), "image/png");
    // The header claims 67108864 pixels, 16 times the limit of 4194304 named in the expected log
    // line.
    server_.Set("/bomb.jpg", Claiming(Jpeg(16, 16), 8192), "image/jpeg");  // 256 MB of pixels, were they made
    test::LoopbackPort silent(true);
    struct Case {
        const char* name;
        std::string url;
        int width, height;  // of the picture shown; 0 for the fallback
        int requests;       // to the picture's address
        std::string path;
        std::string logged = "";  // a line the run logs
    };
    const std::vector<Case> cases = {
        {"PNG", server_.Url("/pic.png"), 64, 36, 1, "/pic.png"},
        {"JPEG", server_.Url("/photo.jpg"), 40, 20, 1, "/photo.jpg"},
        {"taller than its frame", server_.Url("/tall.png"), 10, 90, 1, "/tall.png"},
        {"an error page", server_.Url("/missing.png"), 0, 0, 1, "/missing.png"},
        {"declaring 8192 x 8192 pixels", server_.Url("/bomb.jpg"), 0, 0, 1, "/bomb.jpg",
         "Image: picture too large: 8192x8192 pixels (at most 4194304)"},
        {"a server that never answers", silent.Url("/pic.png"), 0, 0, 0, ""},
        {"not a web address: never fetched", "file:///etc/hostname", 0, 0, 0, ""},
        {"no address at all", "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's counter runs on over all cases, and /pic.png is also used by other tests'
        // documents, so only the difference from this starting value belongs to the case.
        const int hits = c.path.empty() ? 0 : server_.hits(c.path);
        // A time-out of 0.5 s keeps the case of the silent server short.
        auto app = OpenPanel(PromotionDocument("no", "com.example.first", c.url), 0.5);
        EXPECT_EQ(test::GameLog(*app).back(), "##  w ---- Menu Ad True");
        if (!c.path.empty()) { EXPECT_EQ(server_.hits(c.path) - hits, c.requests); }
        if (!c.logged.empty()) { EXPECT_TRUE(test::Logged(*app, c.logged)); }
        const std::shared_ptr<const Picture> shown = SKAds::MenuAd_Image;
        ASSERT_TRUE(shown && shown->image);
        LoadImageData* loader = LoadImageData::mee();
        ASSERT_TRUE(loader);
        if (c.width == 0) {
            // Compares pointers: the panel must show the loader's own fallback object, not merely
            // a picture that looks like it.
            EXPECT_EQ(shown, loader->fallback());
        } else {
            EXPECT_EQ(shown->image->width, c.width);
            EXPECT_EQ(shown->image->height, c.height);
            // The whole image, pivot at the lower-left corner, 100 pixels a world unit.
            EXPECT_EQ(shown->x, 0);
            EXPECT_EQ(shown->y, 0);
            EXPECT_EQ(shown->width, c.width);
            EXPECT_EQ(shown->height, c.height);
            EXPECT_EQ(shown->pivotX, 0);
            EXPECT_EQ(shown->pivotY, 0);
            EXPECT_EQ(shown->pixelsPerUnit, 100);
        }
        // On the panel, fitted whole into its frame with its proportions kept.
        GamePromotion* panel = GamePromotion::mee();
        ASSERT_TRUE(panel && !panel->GameInfo.empty());
        SceneObject* frame = panel->GameInfo[0].get();
        Sprite* sprite = nullptr;
        // Picks the frame's sprite with the Picture shape and passes over other components, for
        // which the cast gives null.
        for (auto& comp : frame->components())
            if (auto* s = dynamic_cast<Sprite*>(comp.get()); s && s->shape == Sprite::Shape::Picture) sprite = s;
        ASSERT_TRUE(sprite);
        EXPECT_EQ(sprite->picture, shown->image);
        const Vec2 box = frame->Get<UiRect>()->size;
        EXPECT_NEAR(sprite->size.x / sprite->size.y, shown->width / shown->height, 1e-3);
        // At least one side must fill the frame, while the two checks below let neither side pass
        // it; half a unit allows for rounding. A 10 x 90 picture in a 100 x 50 frame, for example,
        // would be about 5.6 x 50.
        EXPECT_TRUE(std::abs(sprite->size.x - box.x) < 0.5f || std::abs(sprite->size.y - box.y) < 0.5f);
        EXPECT_LE(sprite->size.x, box.x + 0.5f);
        EXPECT_LE(sprite->size.y, box.y + 0.5f);
    }
}

// Measures in which frame a failed download opens the panel, then requires that an address which
// is never fetched opens it in the same frame, with one log line giving the reason.
TEST_F(PanelTest, ARefusedPictureAddressTakesTheFailedDownloadsPathAndSaysWhy) {
    test::LoopbackPort closed(false);  // refuses connections: a download that fails at once
    struct Case {
        const char* name;
        std::string url;
        std::string logged;  // why nothing was fetched; empty for the download
    };
    // The real failed download has to stay first: it sets failedFrames, which every later case is
    // compared with.
    const std::vector<Case> cases = {
        {"a download that fails", closed.Url("/pic.png"), ""},
        {"a file address", "file:///etc/hostname",
         "Web: GET file:///etc/hostname not sent: only http and https addresses are fetched"},
        {"another scheme", "ftp://127.0.0.1/pic.png",
         "Web: GET ftp://127.0.0.1/pic.png not sent: only http and https addresses are fetched"},
        {"no address at all", "", "Web: GET not sent: there is no picture address"},
    };
    int failedFrames = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.Set("/game", PromotionDocument("no", "com.example.first", c.url));
        auto app = std::make_unique<App>(test::StartupConfig(server_.Url("/game"), server_.Url("/common"), 0.5));
        // The frame the common document arrives in: the picture is asked for there.
        int asked = 0;
        // Steps single frames, which OpenPanel cannot do, because the frame number is the result
        // here. The limit of 30 turns a start-up that gets stuck into a failure.
        while (!test::Logged(*app, "Download Json success  " + c.url) && asked < 30) {
            app->Frame();
            ++asked;
        }
        ASSERT_LT(asked, 30);
        EXPECT_FALSE(ui::FindShown(app->engine(), "GamePromotion_obj")) << "the panel opened before the ad set-up";
        int frames = 0;
        while (!ui::FindShown(app->engine(), "GamePromotion_obj") && frames < 30) {
            app->Frame();
            ++frames;
        }
        ASSERT_TRUE(ui::FindShown(app->engine(), "GamePromotion_obj"));
        if (c.logged.empty()) {
            failedFrames = asked + frames;
            EXPECT_EQ(frames, 1);
        } else {
            // Compares the total since the start, so a refused address may open the panel neither
            // sooner nor later than the failed download did.
            EXPECT_EQ(asked + frames, failedFrames) << "not in the frame a failed download opens the panel";
            EXPECT_EQ(test::Count(app->logLines(), c.logged), 1);
        }
        EXPECT_EQ(SKAds::MenuAd_Image, LoadImageData::mee()->fallback());
    }
}

TEST_F(PanelTest, ALongTitleWrapsAndStaysAtLeastTheSizeOfTheSubtitleWithinTheCard) {
    struct Case {
        const char* title;
        int lines;  ///< lines it is drawn on
        bool cut;   ///< ends in "…"
    };
    const Case cases[] = {
        {"Try Word Wheel", 1, false},
        {"Try Word Wheel, our new game!", 1, false},
        {"Try Word Wheel Adventures, the brand new puzzle game from the makers of Pellavine!", 2, true},
        {"Word Wheel: spell, spin and score in the new daily puzzle", 2, false},
    };
    // The picture that draws without a title, to find what the title adds.
    auto bare = OpenPanel(PromotionDocument("no", "com.example.first", server_.Url("/pic.png"), ""));
    const Image without = bare->Screenshot();
    // Ends this app before the next one starts, since the panel and the ad settings are reached
    // through statics that two live apps would share.
    bare.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto app = OpenPanel(PromotionDocument("no", "com.example.first", server_.Url("/pic.png"), c.title));
        app->Run(1);
        SceneObject* title = ui::FindShown(app->engine(), "GamePromotion_obj/AddTitleTxt");
        SceneObject* subtitle = ui::FindShown(app->engine(), "GamePromotion_obj/subtitle");
        SceneObject* card = ui::FindShown(app->engine(), "GamePromotion_obj/card");
        ASSERT_TRUE(title && subtitle && card);
        const TextLabel& t = *title->Get<TextLabel>();
        EXPECT_GE(t.size, subtitle->Get<TextLabel>()->size);
        // Wrapping puts real newlines into the label's text, so one newline means two lines.
        EXPECT_EQ(static_cast<int>(std::count(t.text.begin(), t.text.end(), '\n')) + 1, c.lines) << t.text;
        EXPECT_EQ(t.text.ends_with("\u2026"), c.cut) << t.text;
        // What the title draws lies on the card, clear of its sides.
        const Image with = app->Screenshot();
        // Has to hold before the loop, which uses one index for both pictures.
        ASSERT_EQ(with.rgba.size(), without.rgba.size());
        const ui::PixelRect r = ui::RectOf(*card);
        int off = 0;
        for (int y = 0; y < with.height; ++y)
            for (int x = 0; x < with.width; ++x) {
                // Takes the centre of the pixel and turns the row over, as picture rows run from
                // the top and the card's rectangle from the bottom. With a height of 100, row 0
                // gives 99.5 and row 99 gives 0.5.
                const float px = x + 0.5f, py = with.height - 1 - y + 0.5f;
                const size_t i = (static_cast<size_t>(y) * with.width + x) * 4;
                // Compares red, green and blue and leaves out the fourth byte, alpha.
                const bool changed =
                    !std::equal(with.rgba.begin() + i, with.rgba.begin() + i + 3, without.rgba.begin() + i);
                // The title must keep 20 pixels from the card's left and right sides; above and
                // below, the card's edge itself is the limit.
                if (changed && (px < r.x + 20 || px > r.x + r.w - 20 || py < r.y || py > r.y + r.h)) ++off;
            }
        EXPECT_EQ(off, 0) << "pixels of the title off the card";
    }
}

}  // namespace
}  // namespace pv
