#include "export.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace pellavine::config_server {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExportPath, CutsLongTokensIntoFileNamesTheFileSystemTakes) {
    std::string token(320, 'k');
    token[0] = 'A';
    token[200] = 'B';
    std::filesystem::path path = *ExportPath("/out", token, "Lib01");
    EXPECT_EQ(path, std::filesystem::path("/out/macros/echo/Lib01") / token.substr(0, 200) / token.substr(200) /
                        "document.json");
    std::string longest(512, 'x');
    std::filesystem::path longestPath = *ExportPath("/out", longest, "L");
    for (const auto& part : longestPath) EXPECT_LE(part.string().size(), 255u);
    EXPECT_EQ(*ExportPath("/out", "short", "L"), std::filesystem::path("/out/macros/echo/L/short/document.json"));
}

TEST(ExportPath, RejectsNamesThatCouldLeaveTheFolder) {
    for (const std::string& bad : {std::string(".."), std::string("../x"), std::string("a/b"), std::string("/abs"),
                                   std::string("a\0b", 3), std::string(""), std::string("."), std::string("a\\b")}) {
        EXPECT_FALSE(ExportPath("/out", bad, "lib")) << bad;
        EXPECT_FALSE(ExportPath("/out", "tok", bad)) << bad;
    }
}

TEST(ExportDocuments, WritesEachServedBodyAndSkipsUnsafeNames) {
    test::TempDir dir;
    std::filesystem::path out = dir.path() / "out";
    Rows rows = {{"needMenuAd", "yes"}, {"addtitle", "Ünïcode \"title\""}};
    std::vector<StoredDocument> docs = {
        {"game", "Lib01", 1, "", rows},
        {"../../escape", "Lib01", 1, "", rows},
        {"common", "Lib01", 2, "", {}},
    };
    ExportResult result = ExportDocuments(docs, out);
    EXPECT_EQ(result.written, 2);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("../../escape"), std::string::npos);
    EXPECT_EQ(ReadAll(*ExportPath(out, "game", "Lib01")), RenderBody(rows));
    EXPECT_EQ(ReadAll(*ExportPath(out, "common", "Lib01")), RenderBody({}));
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file()) ++files;
    EXPECT_EQ(files, 2u);  // nothing escaped, no temporary file left

    // Exporting again replaces the files in place.
    docs[0].rows = {{"needMenuAd", "no"}};
    EXPECT_EQ(ExportDocuments(docs, out).written, 2);
    EXPECT_EQ(ReadAll(*ExportPath(out, "game", "Lib01")), RenderBody(docs[0].rows));
}

// Every file under the served part of an export root that is not a document.
std::vector<std::string> NotDocuments(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root / "macros", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && it->path().filename() != "document.json")
            found.push_back(it->path().filename().string());
    }
    return found;
}

TEST(ExportTemporaries, StayOutOfTheServedTreeAndStaleOnesGoWhenTheServerStarts) {
    test::TempDir dir;
    std::unique_ptr<Store> store = test::OpenStore(dir.path() / "settings.sqlite");
    store->Save("game", "Lib01", {{"Ratenum", "1"}}, "import");
    std::filesystem::path root = dir.path() / "export";
    std::filesystem::path folder = ExportPath(root, "game", "Lib01")->parent_path();
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(root / kExportTempFolder);
    pid_t gone = ::fork();  // a writer that has ended
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    std::string dead = std::to_string(gone);
    // What writers killed mid-write left: in the served tree (as earlier
    // versions wrote them) and in the temporary folder; one of a writer that
    // still runs (process 1), and a file of the operator's own.
    for (const std::filesystem::path& file :
         {folder / ("document.json.tmp" + dead + ".651"), root / kExportTempFolder / (dead + ".3.json"),
          root / kExportTempFolder / "1.9.json", folder / "notes.txt"})
        std::ofstream(file) << "left";
    ServerOptions options;
    options.exportDir = root.string();
    options.adminToken = "export-test-admin-token";
    test::LiveServer server(*store, options);
    EXPECT_FALSE(std::filesystem::exists(folder / ("document.json.tmp" + dead + ".651")));
    EXPECT_FALSE(std::filesystem::exists(root / kExportTempFolder / (dead + ".3.json")));
    EXPECT_TRUE(std::filesystem::exists(root / kExportTempFolder / "1.9.json")) << "another writer's";
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt")) << "not a temporary";
    std::filesystem::remove(folder / "notes.txt");

    // While saves land, nothing but documents shows in the served tree.
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::vector<std::string> seen;
    std::thread reader([&] {
        while (!done) {
            for (std::string& name : NotDocuments(root)) seen.push_back(std::move(name));
            ++looks;
        }
    });
    httplib::Client client = server.Client();
    for (int i = 0; i < 100; ++i) {
        std::string body = R"({"rows":[{"mkey":"Ratenum","mvalues":")" + std::to_string(i) + R"("}]})";
        auto res = client.Put("/admin/api/document?token=game&lib=Lib01",
                              {{"Authorization", "Bearer export-test-admin-token"}}, body, "application/json");
        ASSERT_TRUE(res && res->status == 200);
    }
    done = true;
    reader.join();
    EXPECT_GT(looks, 0);
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(ReadAll(*ExportPath(root, "game", "Lib01")), RenderBody({{"Ratenum", "99"}}));
}

}  // namespace
}  // namespace pellavine::config_server
