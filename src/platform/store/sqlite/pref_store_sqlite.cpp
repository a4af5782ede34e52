// PrefStore on SQLite: one table, parameterised statements prepared once, WAL
// journal with synchronous=FULL so that every write is one transaction synced
// to disk before the call returns.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/log/log.h"
#include "platform/store/pref_store.h"

namespace pv {
namespace {

// How long a statement waits for another connection's lock before failing.
constexpr int kBusyTimeoutMs = 1000;

enum ValueKind : int { kKindInt = 0, kKindText = 1 };

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS prefs ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " ival INTEGER,"
    " sval TEXT)";

// One stored value as read back.
struct Row {
    int kind = kKindInt;
    int64_t ival = 0;
    std::string sval;
};

// Resets a statement and its bindings when the scope ends, whatever step returned.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~StatementUse() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* stmt_;
};

int BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    // A default string_view has no data pointer, which SQLite would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    return sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

class SqlitePrefStore final : public PrefStore {
public:
    explicit SqlitePrefStore(sqlite3* db) : db_(db) {}

    ~SqlitePrefStore() override {
        for (sqlite3_stmt* stmt : {select_, upsert_, delete_, deleteAll_}) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    // Sets up the connection and the statements; false with `*error` on failure.
    bool Prepare(std::string* error) {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        const bool ok =
            Exec("PRAGMA journal_mode=WAL", error) && Exec("PRAGMA synchronous=FULL", error) &&
            Exec(kSchema, error) &&
            Compile("SELECT kind, ival, sval FROM prefs WHERE key = ?1", &select_, error) &&
            Compile("INSERT INTO prefs (key, kind, ival, sval) VALUES (?1, ?2, ?3, ?4)"
                    " ON CONFLICT (key) DO UPDATE SET"
                    " kind = excluded.kind, ival = excluded.ival, sval = excluded.sval",
                    &upsert_, error) &&
            Compile("DELETE FROM prefs WHERE key = ?1", &delete_, error) &&
            Compile("DELETE FROM prefs", &deleteAll_, error);
        return ok;
    }

    int32_t GetInt(std::string_view key, int32_t def) const override {
        const std::optional<Row> row = Read(key);
        if (!row || row->kind != kKindInt) return def;
        if (row->ival < INT32_MIN || row->ival > INT32_MAX) return def;
        return static_cast<int32_t>(row->ival);
    }

    std::string GetString(std::string_view key, std::string_view def) const override {
        std::optional<Row> row = Read(key);
        if (!row || row->kind != kKindText) return std::string(def);
        return std::move(row->sval);
    }

    bool HasKey(std::string_view key) const override {
        const std::optional<Row> row = Read(key);
        return row && (row->kind == kKindInt || row->kind == kKindText);
    }

    void SetInt(std::string_view key, int32_t value) override {
        StatementUse use(upsert_);
        BindText(upsert_, 1, key);
        sqlite3_bind_int(upsert_, 2, kKindInt);
        sqlite3_bind_int64(upsert_, 3, value);
        sqlite3_bind_null(upsert_, 4);
        Step(upsert_, "write", key);
    }

    void SetString(std::string_view key, std::string_view value) override {
        StatementUse use(upsert_);
        BindText(upsert_, 1, key);
        sqlite3_bind_int(upsert_, 2, kKindText);
        sqlite3_bind_null(upsert_, 3);
        BindText(upsert_, 4, value);
        Step(upsert_, "write", key);
    }

    void DeleteKey(std::string_view key) override {
        StatementUse use(delete_);
        BindText(delete_, 1, key);
        Step(delete_, "delete", key);
    }

    void DeleteAll() override {
        StatementUse use(deleteAll_);
        Step(deleteAll_, "delete", "every key");
    }

private:
    bool Exec(const char* sql, std::string* error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        if (error) *error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }

    bool Compile(const char* sql, sqlite3_stmt** stmt, std::string* error) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK)
            return true;
        if (error) *error = sqlite3_errmsg(db_);
        return false;
    }

    // Runs a write statement to completion; a failure is logged and the write dropped.
    void Step(sqlite3_stmt* stmt, const char* what, std::string_view key) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) return;
        Log::Error("PrefStore: cannot " + std::string(what) + " \"" + std::string(key) +
                   "\": " + sqlite3_errmsg(db_));
    }

    std::optional<Row> Read(std::string_view key) const {
        StatementUse use(select_);
        BindText(select_, 1, key);
        const int rc = sqlite3_step(select_);
        if (rc == SQLITE_DONE) return std::nullopt;
        if (rc != SQLITE_ROW) {
            Log::Error("PrefStore: cannot read \"" + std::string(key) + "\": " + sqlite3_errmsg(db_));
            return std::nullopt;
        }
        Row row;
        row.kind = sqlite3_column_int(select_, 0);
        row.ival = sqlite3_column_int64(select_, 1);
        if (const unsigned char* text = sqlite3_column_text(select_, 2))
            row.sval.assign(reinterpret_cast<const char*>(text),
                            static_cast<size_t>(sqlite3_column_bytes(select_, 2)));
        return row;
    }

    sqlite3* db_;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* deleteAll_ = nullptr;
};

std::unique_ptr<PrefStore> OpenDatabase(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (error) *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return nullptr;
    }
    auto store = std::make_unique<SqlitePrefStore>(db);
    if (!store->Prepare(error)) return nullptr;
    return store;
}

}  // namespace

std::unique_ptr<PrefStore> PrefStore::Open(const std::string& path, std::string* error) {
    std::string why;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (path.empty()) {
        why = "empty path";
    } else if (!parent.empty() && !std::filesystem::create_directories(parent, ec) && ec) {
        why = "cannot create folder " + parent.string() + ": " + ec.message();
    } else if (auto store = OpenDatabase(path, &why)) {
        return store;
    }
    Log::Error("PrefStore: cannot open " + path + ": " + why);
    if (error) *error = why;
    return nullptr;
}

std::unique_ptr<PrefStore> PrefStore::OpenMemory() {
    std::string why;
    auto store = OpenDatabase(":memory:", &why);
    if (!store) Log::Error("PrefStore: cannot open a memory store: " + why);
    return store;
}

}  // namespace pv
