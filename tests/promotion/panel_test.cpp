// The promotion panel end to end: documents from a loopback server, the
// picture downloaded and decoded (or the fallback), the install and close
// buttons with their store links, the installed-app answers of the phone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>  // before jpeglib.h, which uses FILE and size_t
#include <filesystem>
#include <optional>

#include <jpeglib.h>

#include "ads/sk_ads.h"
#include "platform/render/render.h"
#include "promotion/game_promotion.h"
#include "promotion/load_image_data.h"
#include "startup_rig.h"
#include "trace_text.h"

namespace pv {
namespace {

using test::DocServer;

std::string Png(int w, int h) {
    const std::vector<uint8_t> png = EncodePngRgb(Image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 90)});
    return {png.begin(), png.end()};
}

std::string Jpeg(int w, int h) {
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(w);
    info.image_height = JDIMENSION(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(w) * 3, 140);
    for (int y = 0; y < h; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    free(out);
    return bytes;
}

/// A game document with the promotion on, naming both apps and the picture.
std::string PromotionDocument(const std::string& forceOpen, const std::string& first, const std::string& picture,
                              const std::string& title = "Try Word Wheel") {
    return R"({"data":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"forceOpen","mvalues":")" + forceOpen +
           R"("},{"mkey":"showexternalad","mvalues":")" + first +
           R"("},{"mkey":"showexternalad2","mvalues":"com.example.second"},{"mkey":"externalimage","mvalues":")" +
           picture + R"("},{"mkey":"addtitle","mvalues":")" + title + R"("}]})";
}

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
        server_.Set("/game", gameDocument);
        AppConfig c = test::StartupConfig(server_.Url("/game"), server_.Url("/common"), timeout);
        for (const std::string& p : installed) c.installedApps.push_back({p, true});
        auto app = std::make_unique<App>(c);
        EXPECT_TRUE(test::RunUntilShown(*app, "GamePromotion_obj", 30));
        return app;
    }

    DocServer server_;
};

TEST_F(PanelTest, AStartThroughThePanelToAShareRepeatsFrameForFrame) {
    // The picture decoded and the share's PNG encoded on the task service, the
    // JVM started at launch or at the first bridge call (the installed-app
    // check): headless runs give the same frames either way.
    namespace fs = std::filesystem;
    server_.Set("/game", PromotionDocument("no", "com.example.first", server_.Url("/pic.png")));
    auto run = [&](std::optional<bool> javaAtLaunch, const std::string& name) {
        const fs::path dir = fs::temp_directory_path() / ("pv-repeat-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir);
        AppConfig c = test::StartupConfig(server_.Url("/game"), server_.Url("/common"));
        c.javaAtLaunch = javaAtLaunch;
        c.tracePath = (dir / "trace.jsonl").string();
        c.shareDir = (dir / "share").string();
        {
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
        for (size_t at = trace.find(dir.string()); at != std::string::npos; at = trace.find(dir.string(), at))
            trace.replace(at, dir.string().size(), "DIR");
        fs::remove_all(dir);
        return trace;
    };
    const std::string ahead = run(true, "ahead"), again = run(true, "again"), late = run(false, "late");
    EXPECT_NE(ahead.find(R"("SKAds.MenuAd_Image": "64x36")"), std::string::npos);
    EXPECT_NE(ahead.find("share DIR/share/pellavine-share-001.png"), std::string::npos);
    EXPECT_TRUE(ahead == again) << "two runs with the JVM started at launch differ";
    EXPECT_TRUE(ahead == late) << "the JVM's start at launch changed the frames";
}

TEST_F(PanelTest, CloseOpensTheFirstStorePageOfAGameNotInstalled) {
    struct Case {
        const char* name;
        const char* forceOpen;
        std::set<std::string> installed;
        int asked;  // packages the close asks the phone about
        std::vector<std::string> opened;
    };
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
        EXPECT_EQ(test::Count(app->logLines(), " ********LaunchOtherApp "), c.asked);
    }
}

TEST_F(PanelTest, InstallOpensThePromotedStorePageAndLeadsToTheMenu) {
    for (const std::string& id : {std::string("com.example.first"), std::string()}) {
        SCOPED_TRACE("package '" + id + "'");
        auto app = OpenPanel(PromotionDocument("yes", id, server_.Url("/pic.png")));
        GamePromotion* panel = GamePromotion::instance();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->MenuadUrl, "market://details?id=" + id);  // an empty id gives the bare link
        test::Tap(*app, "OpenUrl");
        EXPECT_EQ(app->openedUrls(), std::vector<std::string>{"market://details?id=" + id});
        EXPECT_LT(test::RunUntilScene(*app, "Menu", 5), 5);
        EXPECT_EQ(test::Count(app->logLines(), " ********LaunchOtherApp "), 0);  // the install button asks nothing
    }
}

TEST_F(PanelTest, ThePictureIsDecodedOrReplacedAndThePanelAlwaysOpens) {
    DocServer::Reply missing;
    missing.status = 404;
    missing.body = "<html>Not Found</html>";
    missing.type = "text/html";
    server_.Set("/missing.png", missing);
    server_.Set("/photo.jpg", Jpeg(40, 20), "image/jpeg");
    server_.Set("/tall.png", Png(10, 90), "image/png");
    test::LoopbackPort silent(true);
    struct Case {
        const char* name;
        std::string url;
        int width, height;  // of the picture shown; 0 for the fallback
        int requests;       // to the picture's address
        std::string path;
    };
    const std::vector<Case> cases = {
        {"PNG", server_.Url("/pic.png"), 64, 36, 1, "/pic.png"},
        {"JPEG", server_.Url("/photo.jpg"), 40, 20, 1, "/photo.jpg"},
        {"taller than its frame", server_.Url("/tall.png"), 10, 90, 1, "/tall.png"},
        {"an error page", server_.Url("/missing.png"), 0, 0, 1, "/missing.png"},
        {"a server that never answers", silent.Url("/pic.png"), 0, 0, 0, ""},
        {"not a web address: never fetched", "file:///etc/hostname", 0, 0, 0, ""},
        {"no address at all", "", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int hits = c.path.empty() ? 0 : server_.hits(c.path);
        auto app = OpenPanel(PromotionDocument("no", "com.example.first", c.url), 0.5);
        EXPECT_EQ(test::GameLog(*app).back(), "##  w ---- Menu Ad True");
        if (!c.path.empty()) { EXPECT_EQ(server_.hits(c.path) - hits, c.requests); }
        const std::shared_ptr<const Picture> shown = SKAds::MenuAd_Image;
        ASSERT_TRUE(shown && shown->image);
        LoadImageData* loader = LoadImageData::instance();
        ASSERT_TRUE(loader);
        if (c.width == 0) {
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
        GamePromotion* panel = GamePromotion::instance();
        ASSERT_TRUE(panel && !panel->GameInfo.empty());
        SceneObject* frame = panel->GameInfo[0].get();
        Sprite* sprite = nullptr;
        for (auto& comp : frame->components())
            if (auto* s = dynamic_cast<Sprite*>(comp.get()); s && s->shape == Sprite::Shape::Picture) sprite = s;
        ASSERT_TRUE(sprite);
        EXPECT_EQ(sprite->picture, shown->image);
        const Vec2 box = frame->Get<UiRect>()->size;
        EXPECT_NEAR(sprite->size.x / sprite->size.y, shown->width / shown->height, 1e-3);
        EXPECT_TRUE(std::abs(sprite->size.x - box.x) < 0.5f || std::abs(sprite->size.y - box.y) < 0.5f);
        EXPECT_LE(sprite->size.x, box.x + 0.5f);
        EXPECT_LE(sprite->size.y, box.y + 0.5f);
    }
}

}  // namespace
}  // namespace pv
