// The sample settings of config/ as `make play` serves them: every address
// in them is on this machine, and the assets they name are served.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "assets.h"
#include "document.h"
#include "remote_config/endpoints.h"
#include "test_support.h"

namespace pellavine::config_server {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every value of the sample documents that holds an address, with where it is.
std::vector<std::pair<std::string, std::string>> SampleAddresses() {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLE_CONFIG_DIR)) {
        if (entry.path().extension() != ".json") continue;
        std::string text = ReadAll(entry.path());
        // Every string of the file, rows or not (the device profile has no rows).
        static const std::regex kString(R"re("((?:[^"\\]|\\.)*)")re");
        for (std::sregex_iterator it(text.begin(), text.end(), kString), end; it != end; ++it)
            if ((*it)[1].str().find("://") != std::string::npos)
                found.emplace_back(entry.path().filename().string(), (*it)[1].str());
    }
    return found;
}

TEST(Samples, EveryAddressIsOnTheLoopback) {
    static const std::regex kLoopback(R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:\d+)?(/.*)?$)");
    auto addresses = SampleAddresses();
    EXPECT_FALSE(addresses.empty());
    for (const auto& [file, address] : addresses)
        EXPECT_TRUE(std::regex_match(address, kLoopback)) << file << ": " << address;
}

TEST(Samples, TheAssetsTheyNameAreServedFromConfigAssets) {
    test::TempDir dir;
    std::unique_ptr<Store> store = test::OpenStore(dir.path() / "settings.sqlite");
    ServerOptions options;
    options.assetsDir = std::string(SAMPLE_CONFIG_DIR) + "/assets";
    test::LiveServer server(*store, options);
    httplib::Client client = server.Client();
    size_t assets = 0;
    for (const auto& [file, address] : SampleAddresses()) {
        size_t at = address.find(kAssetsPath);
        if (at == std::string::npos) continue;
        ++assets;
        auto res = client.Get(address.substr(at).c_str());
        ASSERT_TRUE(res) << address;
        EXPECT_EQ(res->status, 200) << file << ": " << address;
        EXPECT_EQ(res->get_header_value("Content-Type"), AssetContentType(address)) << address;
        if (address.ends_with(".png")) {
            // The promotion panel's frame is 800 x 450: the picture is drawn at that size.
            ASSERT_GT(res->body.size(), 24u);
            EXPECT_EQ(res->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            auto be32 = [&](size_t i) {
                return (uint32_t(uint8_t(res->body[i])) << 24) | (uint32_t(uint8_t(res->body[i + 1])) << 16) |
                       (uint32_t(uint8_t(res->body[i + 2])) << 8) | uint32_t(uint8_t(res->body[i + 3]));
            };
            EXPECT_EQ(be32(16), 800u) << address;
            EXPECT_EQ(be32(20), 450u) << address;
        }
    }
    EXPECT_GE(assets, 1u) << "the promotion picture is one";
}

TEST(Samples, TheDemoServesWhereTheGameLooks) {
    // demo.sh's default address is the game's default settings address, so
    // that `make play` beside it uses the demo's server and its edits.
    std::string demo = ReadAll(std::string(PROJECT_SOURCE_DIR) + "/src/config_server/demo.sh");
    std::smatch listen;
    ASSERT_TRUE(std::regex_search(demo, listen, std::regex(R"(\nLISTEN=\$\{LISTEN:-([^}]+)\})"))) << demo;
    EXPECT_EQ("http://" + listen[1].str(), pv::kLocalConfigServer);
    EXPECT_NE(demo.find("--assets \"$ROOT/config/assets\""), std::string::npos) << "the demo serves the pictures";
    // And the sample picture is on that address.
    bool found = false;
    for (const auto& [file, address] : SampleAddresses())
        found = found || address.starts_with(std::string(pv::kLocalConfigServer) + std::string(kAssetsPath));
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pellavine::config_server
