// The assets folder served under /assets/: which names are served, their
// types and caching, what is left out, and changes picked up while serving.
#include "assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.h"

namespace pellavine::config_server {
namespace {

using namespace std::chrono_literals;

TEST(AssetPath, TakesPlainRelativeNamesOnly) {
    for (const char* good : {"promo/wordwheel.png", "a.png", "deep/er/x-1_2.jpeg", "privacy.html"})
        EXPECT_TRUE(IsAssetPath(good)) << good;
    for (const char* bad : {"", "../settings.sqlite", "promo/../../x", "/etc/passwd", ".hidden", "promo/.git/x", "a//b",
                            "a/", "%2e%2e/x", "a b.png", "a\\b", "promo/x.png?x=1"})
        EXPECT_FALSE(IsAssetPath(bad)) << bad;
    EXPECT_FALSE(IsAssetPath(std::string(1025, 'a')));
}

TEST(AssetPath, TypesByEnding) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"p.png", "image/png"},
        {"p.jpg", "image/jpeg"},
        {"p.jpeg", "image/jpeg"},
        {"a/p.webp", "image/webp"},
        {"privacy.html", "text/html; charset=utf-8"},
        {"p.PNG", "application/octet-stream"},
        {"png", "application/octet-stream"},
        {"p.exe", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(AssetContentType(c.path), c.type) << c.path;
}

class AssetsHttpTest : public ::testing::Test {
protected:
    AssetsHttpTest() {
        std::filesystem::create_directories(assets / "promo");
        Write(assets / "promo" / "picture.png", picture);
        Write(assets / "privacy.html", "<p>privacy</p>");
        Write(assets / "large.png", std::string(kMaxAssetBytes + 1, 'L'));
        Write(assets / ".hidden.png", "hidden");
        Write(dir.path() / "outside.png", "outside");
        std::filesystem::create_symlink(dir.path() / "outside.png", assets / "link-out.png");
        std::filesystem::create_symlink(assets / "privacy.html", assets / "link-in.html");
        store->Save("tok", "lib", {{"Ratenum", "3"}}, "import");
        ServerOptions options;
        options.assetsDir = assets.string();
        options.watchIntervalMs = 20;
        ::testing::internal::CaptureStderr();
        server = std::make_unique<test::LiveServer>(*store, options);
        log = ::testing::internal::GetCapturedStderr();
        client = std::make_unique<httplib::Client>(server->Client());
    }
    static void Write(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    test::TempDir dir;
    std::filesystem::path assets = dir.path() / "assets";
    std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100000, 'p');  // past the copy limit
    std::unique_ptr<Store> store = test::OpenStore(dir.path() / "settings.sqlite");
    std::unique_ptr<test::LiveServer> server;
    std::unique_ptr<httplib::Client> client;
    std::string log;
};

TEST_F(AssetsHttpTest, ServesTheFolderWithTheDocumentsCachingHeaders) {
    auto res = client->Get("/assets/promo/picture.png");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, picture);
    EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(res->get_header_value("ETag"), EntityTag(picture));
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);
    // A query is not part of the name.
    EXPECT_EQ(client->Get("/assets/promo/picture.png?v=2")->body, picture);

    auto again = client->Get("/assets/promo/picture.png", {{"If-None-Match", EntityTag(picture)}});
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    auto head = client->Head("/assets/privacy.html");
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "14");
    EXPECT_EQ(head->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(client->Get("/assets/link-in.html")->body, "<p>privacy</p>") << "a link within the folder";
    auto post = client->Post("/assets/privacy.html", "x", "text/plain");
    EXPECT_EQ(post->status, 405);
    EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
}

TEST_F(AssetsHttpTest, LeavesOutWhatIsNotAnAssetAndSaysWhy) {
    for (const char* path : {"/assets/large.png", "/assets/.hidden.png", "/assets/link-out.png", "/assets/missing.png",
                             "/assets/../settings.sqlite", "/assets/%2e%2e/settings.sqlite", "/assets/promo",
                             "/assets/promo/", "/assets/", "/assets//privacy.html"}) {
        auto res = client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
    }
    EXPECT_NE(log.find("large.png: not served: larger than 1024 KiB"), std::string::npos) << log;
    EXPECT_NE(log.find(".hidden.png: not served"), std::string::npos) << log;
    EXPECT_NE(log.find("link-out.png: not served: it lies outside the assets folder"), std::string::npos) << log;
    EXPECT_NE(log.find("serving 3 assets"), std::string::npos) << log;
}

TEST_F(AssetsHttpTest, AChangedFolderIsServedWithinAWatch) {
    Write(assets / "promo" / "picture.png", "a new picture");
    Write(assets / "promo" / "second.png", "another");
    std::filesystem::remove(assets / "privacy.html");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (client->Get("/assets/promo/second.png")->status != 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(client->Get("/assets/promo/second.png")->body, "another");
    EXPECT_EQ(client->Get("/assets/promo/picture.png")->body, "a new picture");
    EXPECT_EQ(client->Get("/assets/privacy.html")->status, 404);
    // The documents stay served as they were.
    EXPECT_EQ(client->Get("/macros/echo?user_content_key=tok&lib=lib")->body, RenderBody({{"Ratenum", "3"}}));
}

TEST(AssetsServerTest, AnAssetsFolderThatCannotBeReadStopsTheStart) {
    test::TempDir dir;
    std::unique_ptr<Store> store = test::OpenStore(dir.path() / "settings.sqlite");
    ServerOptions options;
    options.assetsDir = (dir.path() / "no-such-folder").string();
    std::string error;
    EXPECT_FALSE(ConfigServer::Create(*store, options, error));
    EXPECT_NE(error.find("cannot read the assets folder"), std::string::npos) << error;
}

}  // namespace
}  // namespace pellavine::config_server
