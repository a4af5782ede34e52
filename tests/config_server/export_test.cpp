#include "export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

}  // namespace
}  // namespace pellavine::config_server
