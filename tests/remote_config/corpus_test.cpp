// Every file of the JSON test corpus served as the game document: start-up
// never crashes or hangs and always reaches the scene at position 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "startup_rig.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    for (const char* part : {"test_parsing", "test_transform"}) {
        const fs::path dir = fs::path(PV_JSON_CORPUS_DIR) / part;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

/// One server for the whole suite; each test sets the document it serves.
test::DocServer& Server() {
    static test::DocServer server;
    return server;
}

class CorpusDocument : public testing::TestWithParam<fs::path> {};

TEST_P(CorpusDocument, StartUpReachesTheMenu) {
    std::ifstream file(GetParam(), std::ios::binary);
    Server().Set("/game", std::string(std::istreambuf_iterator<char>(file), {}));
    App app(test::StartupConfig(Server().Url("/game"), Server().Url("/common")));
    EXPECT_LT(test::RunUntilScene(app, "Menu", 20), 20);
    EXPECT_TRUE(JsonReader::IsNetAvailable);
}

std::string TestName(const testing::TestParamInfo<fs::path>& info) {
    std::string name = info.param.parent_path().filename().string() + "_" + info.param.stem().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);  // distinct even where two names fold to one
}

INSTANTIATE_TEST_SUITE_P(Json, CorpusDocument, testing::ValuesIn(CorpusFiles()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusDocument);  // no corpus beside the clone

}  // namespace
}  // namespace pv
