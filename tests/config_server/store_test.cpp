/*
 * Runs the settings store against a real SQLite file and checks what it returns as well as what it
 * keeps. Each test starts from the fixture's empty store, saves rows under a token such as "tok"
 * and the name "lib", then reads them back through Get, GetVersion or History. Some tests reach
 * the same file a second time, to plant a failure, reopen saved data or commit from outside.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test_support.h"

namespace pellavine::config_server {
namespace {

using test::OpenStore;
using test::TempDir;

const Rows kFirst = {{"needMenuAd", "yes"}, {"Ratenum", "3"}, {"ProirtyOrder", "A_I_U"}};
// Shares two names with kFirst in another order and with other values, and lacks the third, so
// mixed-up versions cannot compare equal.
const Rows kSecond = {{"Ratenum", "5"}, {"needMenuAd", "no"}};

class StoreTest : public ::testing::Test {
protected:
    // Declaration order matters: the path needs the folder and the store needs the path.
    // Destruction runs in reverse, closing the store before its folder is removed.
    TempDir dir;
    std::filesystem::path file = dir.path() / "settings.sqlite";
    std::unique_ptr<Store> store = OpenStore(file);
};

TEST_F(StoreTest, EveryChangeIsANewVersionAndAnyCanBeRestored) {
    EXPECT_EQ(store->Save("tok", "lib", kFirst, "import a").version, 1);
    EXPECT_EQ(store->Save("tok", "lib", kSecond, "edit").version, 2);

    // Restoring appends a copy of version 1 as version 3, so version 2 stays readable.
    SaveResult restored = store->Restore("tok", "lib", 1);
    EXPECT_EQ(restored.status, SaveResult::Status::Saved);
    EXPECT_EQ(restored.version, 3);
    EXPECT_EQ(store->Get("tok", "lib")->rows, kFirst);
    EXPECT_EQ(*store->GetVersion("tok", "lib", 2), kSecond);

    std::vector<VersionInfo> history = store->History("tok", "lib");
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].version, 3);
    EXPECT_EQ(history[0].note, "restore of version 1");
    EXPECT_EQ(history[1].note, "edit");
    EXPECT_EQ(history[1].rowCount, 2);
    EXPECT_EQ(history[2].note, "import a");
}

TEST_F(StoreTest, SavingTheSameRowsWritesNoVersion) {
    store->Save("tok", "lib", kFirst, "import");
    SaveResult again = store->Save("tok", "lib", kFirst, "import");
    EXPECT_EQ(again.status, SaveResult::Status::Unchanged);
    EXPECT_EQ(again.version, 1);
    EXPECT_EQ(store->History("tok", "lib").size(), 1u);
}

TEST_F(StoreTest, RefusedChangesStoreNothing) {
    store->Save("tok", "lib", kFirst, "import");
    struct Case {
        const char* what;
        std::string token;
        Rows rows;
        // The version the edit was based on; nullopt skips that check. The current version is 1,
        // so 0 and 2 both conflict.
        std::optional<int> base;
        SaveResult::Status status;
    } cases[] = {
        {"stale base version", "tok", kSecond, 0, SaveResult::Status::Conflict},
        {"future base version", "tok", kSecond, 2, SaveResult::Status::Conflict},
        {"empty key", "tok", {{"Ratenum", "4"}, {"", "x"}}, std::nullopt, SaveResult::Status::Invalid},
        {"token with a slash", "../tok", kSecond, std::nullopt, SaveResult::Status::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SaveResult result = store->Save(c.token, "lib", c.rows, "edit", c.base);
        EXPECT_EQ(result.status, c.status);
        EXPECT_FALSE(result.error.empty());
    }
    EXPECT_EQ(store->CurrentDocuments().size(), 1u);
    EXPECT_EQ(store->History("tok", "lib").size(), 1u);
    EXPECT_EQ(store->Get("tok", "lib")->rows, kFirst);
    // NotFound covers both a missing version of a known document and an unknown document.
    EXPECT_EQ(store->Restore("tok", "lib", 7).status, SaveResult::Status::NotFound);
    EXPECT_EQ(store->Restore("nope", "lib", 1).status, SaveResult::Status::NotFound);
}

TEST_F(StoreTest, AFailureHalfwayThroughAnEditRollsItAllBack) {
    store->Save("tok", "lib", kFirst, "import");
    // Make SQLite fail on the third row of the next version.
    sqlite3* db = nullptr;
    // The trigger is kept in the database file, so it also fires for inserts made by the store's
    // own connection.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER fail BEFORE INSERT ON rows WHEN NEW.mkey = 'boom' "
                           "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // "a" and "b" go in before "boom" aborts. ABORT undoes only the failing statement, so the
    // earlier rows disappear only if the whole transaction is rolled back.
    SaveResult result = store->Save("tok", "lib", {{"a", "1"}, {"b", "2"}, {"boom", "3"}}, "edit");
    EXPECT_EQ(result.status, SaveResult::Status::Failed);
    EXPECT_NE(result.error.find("injected failure"), std::string::npos);
    EXPECT_EQ(store->Get("tok", "lib")->version, 1);
    EXPECT_EQ(store->Get("tok", "lib")->rows, kFirst);
    EXPECT_EQ(store->History("tok", "lib").size(), 1u);
    // With no earlier version to fall back on, a failed first save must leave no document.
    EXPECT_EQ(store->Save("new", "lib", {{"boom", "x"}}, "edit").status, SaveResult::Status::Failed);
    EXPECT_FALSE(store->Get("new", "lib"));
}

TEST_F(StoreTest, KeepsRowOrderAndTextAcrossReopening) {
    Rows rows;
    // 17 and 40 share no factor, so the keys are distinct but unsorted (0, 17, 34, 11, ...), which
    // exposes a store that returns rows in key order.
    for (int i = 0; i < 40; ++i)
        rows.push_back({"key_" + std::to_string((i * 17) % 40), "v\"" + std::to_string(i) + "_ü"});
    rows.push_back({"NeedRate", "yes"});
    rows.push_back({"NeedRate", "no"});  // duplicates stay: the later row wins in the game
    store->Save("tok", "lib", rows, "import");
    store.reset();
    std::unique_ptr<Store> reopened = OpenStore(file);
    EXPECT_EQ(reopened->Get("tok", "lib")->rows, rows);
}

TEST_F(StoreTest, NoticesCommitsFromAnotherConnection) {
    int64_t before = store->ExternalChangeCounter();
    store->Save("tok", "lib", kFirst, "own change");
    EXPECT_EQ(store->ExternalChangeCounter(), before);
    // The temporary store is a second connection to the file, closed when this statement ends.
    OpenStore(file)->Save("tok", "lib", kSecond, "other process");
    EXPECT_NE(store->ExternalChangeCounter(), before);
    EXPECT_EQ(store->Get("tok", "lib")->rows, kSecond);
}

}  // namespace
}  // namespace pellavine::config_server
