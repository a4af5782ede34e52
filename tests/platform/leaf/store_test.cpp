/*
 * Drives PrefStore against real files and checks what survives a close, a kill, another process's
 * lock, missing write permission and damaged bytes. The tests compare the store's own reads, the
 * file as a separate SQLite connection sees it, and the messages collected by Problems and
 * test::LogCapture. The first two differ while writes are kept: the store already answers with the
 * new value, but the file does not have it yet. Kept writes reach the file through Retry, Finish
 * or the store's end. Checks that depend on file permissions run inside RunUnprivileged and report
 * through a return code, where 0 means success.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "lock_holder.h"
#include "log_capture.h"
#include "platform/store/pref_store.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace pv {
namespace {

// A fatal ASSERT cannot be used in a function that returns a value, so a failed open is recorded
// here with its error text and the null pointer still goes back to the caller.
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
        // Written and then deleted, so the reopened store shows whether the deletion reached the
        // file as well as the writes.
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
        // The fallback is not empty, so a stored empty value can be told apart from a key that was
        // lost.
        EXPECT_EQ(store->GetString(key, "default"), value) << key;
    }
    // Keys differing only in what follows a NUL are different keys.
    EXPECT_FALSE(store->HasKey("nul"));
}

// A key holds one kind at a time. Reading it as the other kind gives the caller's fallback,
// without conversion, and setting it replaces whatever kind was there.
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

    // A stored 0 counts as present: the read gives 0 and not the fallback 9.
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
    // Deleting an absent key must leave the other entries alone, which the read of "b" below
    // confirms.
    store->DeleteKey("never there");
    EXPECT_FALSE(store->HasKey("a"));
    EXPECT_EQ(store->GetString("b"), "two");
    store->DeleteAll();
    EXPECT_FALSE(store->HasKey("b"));
    EXPECT_FALSE(store->HasKey("c"));
    store->SetInt("a", 4);  // usable after clearing
    EXPECT_EQ(store->GetInt("a"), 4);
}

// SIGKILL cannot be caught, so no destructor or exit handler runs in the child. What the parent
// reads afterwards must have reached the file by the time the Set calls returned.
TEST(PrefStore, WriteIsDurableWhenTheProcessIsKilledRightAfter) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No gtest macros here: the child only writes and dies.
        auto store = PrefStore::Open(path, nullptr);
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // process. Code 2 means the store did not open; code 3 below would mean that the kill did
        // not take effect.
        if (!store) _exit(2);
        store->SetInt("Highscore", 42);
        store->SetString("Mfrstinstall", "done");
        raise(SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Only death by SIGKILL counts. A child that exited by itself, for instance with code 2, fails
    // here before the file is looked at.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    auto store = OpenOrFail(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetInt("Highscore"), 42);
    EXPECT_EQ(store->GetString("Mfrstinstall"), "done");
}

TEST(PrefStore, OpenFailuresReturnNullWithError) {
    test::TempDir dir;
    // A plain file stands where the path needs a folder, so the missing parents cannot be created.
    const std::string blocker = dir / "a_file";
    std::ofstream(blocker) << "not a folder";

    for (const std::string& path : {blocker + "/prefs.db", std::string()}) {
        test::LogCapture log;
        std::string error;
        EXPECT_EQ(PrefStore::Open(path, &error), nullptr) << path;
        EXPECT_FALSE(error.empty()) << path;
        EXPECT_TRUE(log.HasError("PrefStore: cannot open")) << path;
    }
}

/// The problems a store tells, in order.
struct Problems {
    std::vector<std::string> told;
    // The returned function holds a pointer to this object, so a Problems must outlive the store
    // that reports to it. The tests declare it before the store, and it is therefore destroyed
    // after it.
    PrefStore::ProblemSink sink() {
        return [this](const std::string& text) { told.push_back(text); };
    }
};

// Reads the whole file without any text conversion. A file that cannot be opened gives an empty
// string, so a comparison with non-empty contents fails for a missing file too.
std::string Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

/// Something that is not a store, different for every `seed`, with NULs and high bytes in it.
std::string Garbage(int seed) {
    std::string out;
    // 131 is odd, so the bytes run through all 256 values before repeating, and the seed shifts
    // where they start: seed 1 begins 7, 138, 13.
    for (int i = 0; i < 5000; ++i) out += char((i * 131 + seed * 7) % 256);
    return out;
}

// Each round puts a bad file at the same path and opens it. The rounds build on each other: the
// files set aside earlier stay in the folder, which pushes the next one to a higher number.
TEST(PrefStore, AFileThatIsNotAStoreIsKeptWholeBesideAFreshStoreAndToldOnce) {
    test::TempDir dir;
    const std::string path = dir / "prefs.sqlite";
    struct Case {
        const char* name;
        std::string bytes;
        bool journals;  // journal files beside it, which go with it
    };
    // In the second case the length 16 takes in the literal's closing NUL, which makes the full
    // 16-byte header string of an SQLite file. The start looks right and only what follows is not
    // a database.
    const Case cases[] = {
        {"garbage with journal files", Garbage(1), true},
        {"a store's first bytes over garbage", std::string("SQLite format 3", 16) + Garbage(2), false},
        {"garbage again: the next free name", Garbage(3), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected name counts up with the rounds: .damaged-1, then .damaged-2, then
        // .damaged-3.
        const std::string aside = path + ".damaged-" + std::to_string(++n);
        // From the second round on, this overwrites the fresh store that the round before left at
        // the path, already closed.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        if (c.journals) {
            std::ofstream(path + "-wal", std::ios::binary) << Garbage(10);
            std::ofstream(path + "-journal", std::ios::binary) << Garbage(11);
        }
        test::LogCapture log;
        Problems problems;
        std::string error;
        auto store = PrefStore::Open(path, &error, problems.sink());
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(store->setAside(), aside);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
        EXPECT_TRUE(Bytes(aside) == c.bytes);
        if (c.journals) {
            // The journal suffix goes after the new name, as in prefs.sqlite.damaged-1-wal, so
            // each journal still matches its database file.
            EXPECT_TRUE(Bytes(aside + "-wal") == Garbage(10)) << Bytes(aside + "-wal").size() << " bytes";
            EXPECT_TRUE(Bytes(aside + "-journal") == Garbage(11)) << Bytes(aside + "-journal").size() << " bytes";
        }
        // Told once, naming both files.
        ASSERT_EQ(problems.told.size(), 1u);
        // The words in parentheses are SQLite's own text for a file it does not recognise.
        EXPECT_EQ(problems.told[0], "the player store " + path +
                                        " was damaged (file is not a database); it is kept, byte for byte, as " +
                                        aside + ", and the game goes on with a fresh store");
        // The same message goes to the problem sink and to the log, once each; the log's copy has
        // the "PrefStore: " prefix.
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.HasError("PrefStore: " + problems.told[0]));
        // The fresh store works and lasts.
        EXPECT_FALSE(store->HasKey("Highscore"));
        store->SetInt("Highscore", 12);
        // No kept write means that the value went straight into the file.
        EXPECT_EQ(store->keptWrites(), 0u);
        // Closes the store first, so the next line reads the value from the file and not from this
        // object.
        store.reset();
        EXPECT_EQ(OpenOrFail(path)->GetInt("Highscore"), 12);
    }
    // Nothing was deleted or written over.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Bytes(path + ".damaged-" + std::to_string(i + 1)) == cases[i].bytes) << i;
}

TEST(PrefStore, AFileThatIsNotAStoreAndCannotBeMovedIsLeftAsItIs) {
    test::TempDir dir;
    const std::string folder = dir / "store";
    const std::string path = folder + "/prefs.sqlite";
    std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary) << Garbage(5);
    test::GiveToUnprivileged(folder);
    // Renaming a file needs write permission on its folder, so taking that away blocks the move
    // aside. Mode bits do not hold root back, which is why the open runs unprivileged.
    chmod(folder.c_str(), 0555);
    const int rc = test::RunUnprivileged([&] {
        test::LogCapture log;
        std::string error;
        if (PrefStore::Open(path, &error)) return 1;
        const std::string want = "file is not a database; it cannot be moved aside to " + path + ".damaged-1: ";
        // rfind from position 0 is a prefix test: the reason that follows the colon is left out of
        // the comparison. Code 1 means the open succeeded, and code 2 that the text differed, in
        // which case it is printed.
        return error.rfind(want, 0) == 0 ? 0 : (std::fprintf(stderr, "%s\n", error.c_str()), 2);
    });
    EXPECT_EQ(rc, 0);
    // Gives the folder its write permission back, without which the files in it could not be
    // removed.
    chmod(folder.c_str(), 0755);
    EXPECT_TRUE(Bytes(path) == Garbage(5));
}

/// The integer under `key` as another connection reads it from the file, or -1.
int64_t InFile(const std::string& path, const char* key) {
    sqlite3* db = nullptr;
    // Stays -1 when the file, the table or the key is missing, so -1 stands for "not in the file"
    // in the tests. A row whose ival is NULL reads as 0.
    int64_t out = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ival FROM prefs WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            // SQLITE_STATIC means SQLite does not copy the key, which must stay valid until the
            // statement is finalized.
            sqlite3_bind_text(stmt, 1, key, -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW) out = sqlite3_column_int64(stmt, 0);
            sqlite3_finalize(stmt);
        }
    }
    // Runs after a failed open too, because SQLite can hand out a handle even then and it has to
    // be closed.
    sqlite3_close(db);
    return out;
}

TEST(PrefStore, WritesWhileAnotherProcessHoldsTheLockAreKeptToldOnceAndMadeWhenFree) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    Problems problems;
    // The store reads this variable as its clock, so the test moves time by assignment and needs
    // no sleeps.
    double now = 100;  // the store's clock, in seconds
    auto store = PrefStore::Open(path, nullptr, problems.sink(), [&] { return now; });
    ASSERT_TRUE(store);
    store->SetInt("Highscore", 1);

    test::LockHolder lock(path);
    ASSERT_TRUE(lock.holding());
    test::LogCapture log;
    store->SetInt("Highscore", 2);
    store->SetString("rated", "false");
    store->SetInt("Highscore", 3);  // replaces the kept 2
    // The clock still stands at 100, so these calls fall within the pause after the failed write.
    // They must add no further message.
    for (int i = 0; i < 5; ++i) store->Retry();
    // The game sees its own writes; the file has not taken them yet.
    EXPECT_EQ(store->GetInt("Highscore"), 3);
    EXPECT_EQ(store->GetString("rated"), "false");
    // Two and not three: writes are kept by key, and the 3 took the place of the 2.
    EXPECT_EQ(store->keptWrites(), 2u);
    EXPECT_EQ(InFile(path, "Highscore"), 1);
    ASSERT_EQ(problems.told.size(), 1u);
    EXPECT_EQ(problems.told[0],
              "the player store " + path + " is locked by another program; changes are kept and saved once it is free");
    int errors = 0;
    // The comparison adds 1 for each error line and 0 for the others.
    for (const auto& [level, text] : log.lines()) errors += level == LogLevel::Error;
    EXPECT_EQ(errors, 1);

    lock.Release();
    now += PrefStore::kRetrySeconds;  // past the pause since the last failure
    store->Retry();
    EXPECT_EQ(store->keptWrites(), 0u);
    EXPECT_EQ(InFile(path, "Highscore"), 3);
    EXPECT_EQ(problems.told.size(), 1u);
}

// With a pause of 0.5 s, the write fails at 0 and again at 0.6, which moves the next try to 1.1.
// If the pause were still counted from the first failure, the calls at 0.8 and later would already
// write.
TEST(PrefStore, KeptWritesAreTriedAgainOnlyAfterThePauseSinceTheLastFailure) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    double now = 0;
    auto store = PrefStore::Open(path, nullptr, {}, [&] { return now; });
    ASSERT_TRUE(store);
    test::LockHolder lock(path);
    ASSERT_TRUE(lock.holding());
    store->SetInt("Highscore", 4);  // fails at 0
    now = 0.6;
    store->Retry();  // fails again at 0.6: the next try is due at 1.1
    ASSERT_EQ(store->keptWrites(), 1u);
    // The file is free from here on, so only the pause can hold the writes back in the loop below.
    lock.Release();
    // A write of another key in between is kept with the rest, not tried on its own.
    now = 0.8;
    store->SetString("rated", "false");
    for (double t : {0.8, 1.0, 1.09}) {
        now = t;
        store->Retry();
        // At 1.09 only 0.49 s have passed since the failure at 0.6, just short of the pause.
        EXPECT_EQ(store->keptWrites(), 2u) << "tried again " << t - 0.6 << " s after the last failure";
        EXPECT_EQ(InFile(path, "Highscore"), -1);
    }
    now = 0.6 + PrefStore::kRetrySeconds;
    store->Retry();
    EXPECT_EQ(store->keptWrites(), 0u);
    EXPECT_EQ(InFile(path, "Highscore"), 4);
}

TEST(PrefStore, KeptWritesAreMadeAtFinishOnceTheLockIsGone) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    {
        auto store = PrefStore::Open(path, nullptr);
        ASSERT_TRUE(store);
        test::LockHolder lock(path);
        ASSERT_TRUE(lock.holding());
        store->SetInt("Highscore", 5);
        EXPECT_EQ(store->keptWrites(), 1u);
        // Released while the store is still open, so that its end finds the file free.
        lock.Release();
    }  // no Retry in between: the store's end makes the write
    EXPECT_EQ(InFile(path, "Highscore"), 5);
}

TEST(PrefStore, KeptWritesStillLockedAtFinishAreToldLost) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    Problems problems;
    auto store = PrefStore::Open(path, nullptr, problems.sink());
    ASSERT_TRUE(store);
    test::LockHolder lock(path);
    ASSERT_TRUE(lock.holding());
    store->SetInt("Highscore", 5);
    store->Finish();  // waits for the lock a while, then gives up
    // The first message is the lock notice from SetInt, the second the loss told by Finish.
    ASSERT_EQ(problems.told.size(), 2u);
    EXPECT_EQ(problems.told[1], "the player store " + path +
                                    " could not take 1 change before the game quit (it is locked by another "
                                    "program); it is lost");
    // The lost change is dropped from the kept writes once it has been told.
    EXPECT_EQ(store->keptWrites(), 0u);
}

/// A store file with `rows` filler keys and Highscore 7, closed.
void MakeStore(const std::string& path, int rows) {
    { ASSERT_TRUE(PrefStore::Open(path, nullptr)); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The recursive query counts from 1 up to the row limit, so 300 gives key1 to key300, each
    // with 100 letters v as its text. The second column is 1 for these text rows and 0 for the
    // integer. Highscore goes in last, which the damaged page test relies on to find it on the
    // last leaf.
    const std::string sql = "BEGIN; WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                            std::to_string(rows) +
                            ") INSERT INTO prefs SELECT 'key' || x, 1, NULL, printf('%.100c', 'v') FROM c;"
                            " INSERT INTO prefs VALUES ('Highscore', 0, 7, NULL); COMMIT;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(PrefStore, ReadOnlyFileAndFolderAreNamedOnceAndTheGameReadsOn) {
    struct Case {
        const char* name;
        bool folder;
        const char* phrase;
    };
    const Case cases[] = {
        {"read-only file", false, " is a read-only file; changes are kept and saved once it can be written"},
        {"read-only folder", true, " is in the read-only folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string folder = dir / "store";
        const std::string path = folder + "/prefs.db";
        MakeStore(path, 0);
        test::GiveToUnprivileged(folder);
        // One case protects only the file and the other only the folder. 0555 keeps the folder's
        // read and search bits, so the file in it can still be reached.
        chmod((c.folder ? folder : path).c_str(), c.folder ? 0555 : 0444);
        const int rc = test::RunUnprivileged([&] {
            test::LogCapture log;
            Problems problems;
            std::string error;
            auto store = PrefStore::Open(path, &error, problems.sink());
            // The comma expression prints the reason and then yields the code, so each failing
            // step has its own number.
            if (!store) return std::fprintf(stderr, "not opened: %s\n", error.c_str()), 1;
            if (store->GetInt("Highscore") != 7) return std::fprintf(stderr, "stored value not read\n"), 2;
            store->SetInt("Highscore", 9);
            store->Retry();
            // The 9 comes from the kept write, which must still be waiting after the Retry.
            if (store->GetInt("Highscore") != 9 || store->keptWrites() != 1)
                return std::fprintf(stderr, "write not kept\n"), 3;
            // The folder case ends in the folder's own path, so the message must name the folder
            // and not just the file.
            const std::string want = "the player store " + path + c.phrase + (c.folder ? folder : "");
            if (problems.told.size() != 1 || problems.told[0].rfind(want, 0) != 0)
                return std::fprintf(stderr, "told: %s\n", problems.told.empty() ? "nothing" : problems.told[0].c_str()),
                       4;
            // SQLite's message for such a write contains these words; the log must carry the
            // store's wording instead.
            if (log.HasError("readonly database")) return std::fprintf(stderr, "SQLite's own words\n"), 5;
            return 0;
        });
        EXPECT_EQ(rc, 0);
        chmod(folder.c_str(), 0755);
        chmod(path.c_str(), 0644);
        EXPECT_EQ(InFile(path, "Highscore"), 7);  // nothing written behind the player's back
    }
}

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// The first column of `sql`'s first row in the file at `path`, read past the store.
std::string AskFile(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // Kept when the open, the prepare or the step fails, since the chain below stops at the first
    // failure. A failed look thus cannot pass for a real value.
    std::string out = "(no answer)";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // Has to come after the text is copied into the string, because finalizing frees the column's
    // memory. With no statement prepared it is given null, which SQLite accepts.
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return out;
}

TEST(PrefStore, ANewStoreIsMadeWholeInWalModeAndLeavesNothingElseBehind) {
    // Where nothing lies yet, and where another store's journal lies without its store.
    for (const bool strayJournal : {false, true}) {
        SCOPED_TRACE(strayJournal ? "a stray journal" : "an empty folder");
        test::TempDir dir;
        const std::string path = dir / "prefs.db";
        if (strayJournal) std::ofstream(path + "-journal").put('x');
        {
            auto store = OpenOrFail(path);
            ASSERT_TRUE(store);
            EXPECT_EQ(store->GetInt("Highscore", -1), -1);
            store->SetInt("Highscore", 5);
        }
        // Nothing beside it once closed (the stray journal is SQLite's to judge).
        if (!strayJournal) {
            // The last connection to close a WAL database normally folds the log into the file and
            // removes the -wal and -shm files, so only the database remains.
            EXPECT_EQ(NamesIn(std::filesystem::path(path).parent_path().string()),
                      std::vector<std::string>{"prefs.db"});
        }
        // WAL mode is recorded in the database file itself, so a separate connection sees it after
        // the store has closed.
        EXPECT_EQ(AskFile(path, "PRAGMA journal_mode"), "wal");
        EXPECT_EQ(AskFile(path, "SELECT ival FROM prefs WHERE key = 'Highscore'"), "5");
        auto again = OpenOrFail(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetInt("Highscore"), 5);
    }
}

TEST(PrefStore, NewStoreInAReadOnlyFolderNamesTheFolder) {
    test::TempDir dir;
    const std::string folder = dir / "store";
    std::filesystem::create_directories(folder);
    test::GiveToUnprivileged(folder);
    // The folder is empty here, so it is the creation of a new file that is refused, not the
    // writing of an existing one.
    chmod(folder.c_str(), 0555);
    const int rc = test::RunUnprivileged([&] {
        test::LogCapture log;
        std::string error;
        if (PrefStore::Open(folder + "/prefs.db", &error)) return 1;
        // The whole text is compared, since the message ends with nothing that depends on the
        // system.
        return error == "its folder " + folder + " is read-only" ? 0 : (std::fprintf(stderr, "%s\n", error.c_str()), 2);
    });
    EXPECT_EQ(rc, 0);
    chmod(folder.c_str(), 0755);
}

TEST(PrefStore, DamagedPageIsToldOnceAndTheReadableValuesStay) {
    test::TempDir dir;
    const std::string path = dir / "prefs.db";
    // With text of 100 characters per row, 300 rows spread over several 4096-byte leaf pages, so
    // there are good leaves as well as the one to be damaged.
    MakeStore(path, 300);
    {
        // Garbage over the table's second leaf page (page 5: 1 is the header,
        // 2 the table's root, 3 the key index, 4 the first leaf).
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // Pages are numbered from 1, so page 5 starts 4 × 4096 = 16384 bytes in. The stream was
        // opened for reading and writing because out alone would have emptied the file.
        f.seekp(4096 * 4);
        const std::string junk(4096, '\xde');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    test::LogCapture log;
    Problems problems;
    auto store = PrefStore::Open(path, nullptr, problems.sink());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->GetString("key1"), std::string(100, 'v'));  // on the good first leaf
    EXPECT_FALSE(store->HasKey("Highscore"));                    // on the last leaf, past the damage
    store->SetInt("Highscore", 8);
    // Two writes and a Retry follow the first notice of the damage; the count below shows that
    // they add no second one.
    store->SetInt("Highscore", 9);
    store->Retry();
    // The store answers with the latest value although the key could not be read from the damaged
    // file.
    EXPECT_EQ(store->GetInt("Highscore"), 9);
    ASSERT_EQ(problems.told.size(), 1u);
    EXPECT_EQ(problems.told[0], "the player store " + path +
                                    " is damaged (database disk image is malformed); values that cannot be read "
                                    "start afresh");
}

}  // namespace
}  // namespace pv
