#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/store/pref_store.h"
#include "temp_dir.h"

namespace pv {
namespace {

std::unique_ptr<PrefStore> OpenOrFail(const std::string& path) {
    std::string error;
    auto store = PrefStore::Open(path, &error);
    EXPECT_NE(store, nullptr) << error;
    return store;
}

// Keys and values that break naive quoting, encodings or C strings.
const std::vector<std::pair<std::string, std::string>> kAwkwardEntries = {
    {"plain", "value"},
    {"it's", "say \"hi\""},
    {"'); DROP TABLE prefs; --", "'; DELETE FROM prefs; --"},
    {"ключ ✓ 🎲", "значение ✓ 🎲"},
    {"", "value under the empty key"},
    {"empty value", ""},
    {std::string("nul\0inside", 10), std::string("a\0b", 3)},
    {"long", std::string(100000, 'x')},
};

TEST(PrefStore, ValuesSurviveCloseAndReopen) {
    test::TempDir dir;
    const std::string path = dir / "nested/folders/prefs.db";  // parents do not exist yet
    {
        auto store = OpenOrFail(path);
        ASSERT_TRUE(store);
        store->SetInt("Highscore", 17);
        store->SetInt("min", INT32_MIN);
        store->SetInt("max", INT32_MAX);
        store->SetString("rated", "false");
        store->SetInt("gone", 1);
        store->DeleteKey("gone");
        for (const auto& [key, value] : kAwkwardEntries) store->SetString(key, value);
    }
    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetInt("Highscore"), 17);
    EXPECT_EQ(store->GetInt("min"), INT32_MIN);
    EXPECT_EQ(store->GetInt("max"), INT32_MAX);
    EXPECT_EQ(store->GetString("rated"), "false");
    EXPECT_FALSE(store->HasKey("gone"));
    for (const auto& [key, value] : kAwkwardEntries) {
        EXPECT_TRUE(store->HasKey(key)) << key;
        EXPECT_EQ(store->GetString(key, "default"), value) << key;
    }
    // Keys differing only in what follows a NUL are different keys.
    EXPECT_FALSE(store->HasKey("nul"));
}

TEST(PrefStore, IntAndTextAreSeparateKinds) {
    auto store = PrefStore::OpenMemory();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetInt("absent"), 0);
    EXPECT_EQ(store->GetInt("absent", 7), 7);
    EXPECT_EQ(store->GetString("absent"), "");
    EXPECT_EQ(store->GetString("absent", "d"), "d");
    EXPECT_FALSE(store->HasKey("absent"));

    store->SetString("k", "5");  // text that looks like a number is still text
    EXPECT_TRUE(store->HasKey("k"));
    EXPECT_EQ(store->GetInt("k", 7), 7);
    EXPECT_EQ(store->GetString("k", "d"), "5");

    store->SetInt("k", 3);  // replaces the text
    EXPECT_EQ(store->GetInt("k", 7), 3);
    EXPECT_EQ(store->GetString("k", "d"), "d");

    store->SetInt("zero", 0);
    EXPECT_TRUE(store->HasKey("zero"));
    EXPECT_EQ(store->GetInt("zero", 9), 0);
}

TEST(PrefStore, DeleteKeyAndDeleteAll) {
    auto store = PrefStore::OpenMemory();
    ASSERT_TRUE(store);
    store->SetInt("a", 1);
    store->SetString("b", "two");
    store->SetInt("c", 3);
    store->DeleteKey("a");
    store->DeleteKey("never there");
    EXPECT_FALSE(store->HasKey("a"));
    EXPECT_EQ(store->GetString("b"), "two");
    store->DeleteAll();
    EXPECT_FALSE(store->HasKey("b"));
    EXPECT_FALSE(store->HasKey("c"));
    store->SetInt("a", 4);  // usable after clearing
    EXPECT_EQ(store->GetInt("a"), 4);
}

TEST(PrefStore, WriteIsDurableWhenTheProcessIsKilledRightAfter) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No gtest macros here: the child only writes and dies.
        auto store = PrefStore::Open(path, nullptr);
        if (!store) _exit(2);
        store->SetInt("Highscore", 42);
        store->SetString("Mfrstinstall", "done");
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetInt("Highscore"), 42);
    EXPECT_EQ(store->GetString("Mfrstinstall"), "done");
}

TEST(PrefStore, OpenFailuresReturnNullWithError) {
    test::TempDir dir;
    const std::string blocker = dir / "a_file";
    const std::string garbage = dir / "garbage.db";
    std::ofstream(blocker) << "not a folder";
    std::ofstream(garbage) << std::string(4096, 'g');

    for (const std::string& path : {blocker + "/prefs.db", garbage, std::string()}) {
        test::LogCapture log;
        std::string error;
        EXPECT_EQ(PrefStore::Open(path, &error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_TRUE(log.HasError("PrefStore: cannot open")) << path;
    }
}

TEST(PrefStore, FailedWriteIsLoggedAndDropped) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    store->SetInt("Highscore", 1);

    // Another connection holds the write lock past the store's busy time-out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    {
        test::LogCapture log;
        store->SetInt("Highscore", 2);
        EXPECT_TRUE(log.HasError("PrefStore: cannot write \"Highscore\""));
    }
    EXPECT_EQ(store->GetInt("Highscore"), 1);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    store->SetInt("Highscore", 3);  // the store recovers once the lock is gone
    EXPECT_EQ(store->GetInt("Highscore"), 3);
}

}  // namespace
}  // namespace pv
