/*
 * Keeps versioned documents in three SQLite tables: documents holds each current version number,
 * versions the history, rows the content. Every public call takes the store's mutex, then runs
 * prepared statements on the one connection. Writes from Save and Restore meet in SaveLocked,
 * which adds a version, its rows and the new current number in one transaction. Rows already
 * written are not updated or deleted here, which lets GetVersion and Restore read old versions by
 * number.
 */
#include "store.h"

#include <sqlite3.h>

#include <stdexcept>

namespace pellavine::config_server {

namespace {

// SQLite failures inside a transaction are thrown as this and turned into a
// Failed result after the rollback.
struct SqlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A prepared statement with positional binding; every value is bound, never
// spliced into the SQL text.
class Statement {
public:
    // When preparing fails, SQLite leaves stmt_ null, so nothing leaks although the destructor
    // does not run after a throwing constructor.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw SqlError(sqlite3_errmsg(db));
    }
    // Must run before the connection closes, since sqlite3_close refuses while statements are
    // open. Statements here are locals, so they end with their block.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    template <typename... Args>
    Statement& Bind(const Args&... args) {
        // SQLite numbers parameters from 1, and the comma fold runs left to right: Bind(token,
        // lib) puts token in the first placeholder and lib in the second.
        int index = 0;
        (BindOne(++index, args), ...);
        return *this;
    }
    /// Steps once; true while a row is available.
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw SqlError(sqlite3_errmsg(db_));
    }
    /// Makes the statement ready to be bound and stepped again.
    void Reset() {
        // A stepped statement refuses new bindings until it is reset. Reset alone keeps the old
        // values, so they are cleared to NULL separately.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int Int(int column) { return sqlite3_column_int(stmt_, column); }
    int64_t Int64(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
        // The text call comes before the byte count because it may convert the column, and the
        // count must describe the converted text. SQL NULL becomes an empty string.
        auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, sqlite3_column_bytes(stmt_, column)) : std::string();
    }

private:
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string need not outlive
    // the binding.
    void BindOne(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void BindOne(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void BindOne(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied first, because SQLite allocated it and it must be freed before the
        // throw.
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw SqlError(text);
    }
}

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS documents (
  id      INTEGER PRIMARY KEY,
  token   TEXT NOT NULL,
  lib     TEXT NOT NULL,
  current INTEGER NOT NULL,
  UNIQUE (token, lib)
);
CREATE TABLE IF NOT EXISTS versions (
  document   INTEGER NOT NULL REFERENCES documents(id),
  version    INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  note       TEXT NOT NULL,
  PRIMARY KEY (document, version)
);
CREATE TABLE IF NOT EXISTS rows (
  document INTEGER NOT NULL,
  version  INTEGER NOT NULL,
  position INTEGER NOT NULL,
  mkey     TEXT NOT NULL,
  mvalues  TEXT NOT NULL,
  PRIMARY KEY (document, version, position),
  FOREIGN KEY (document, version) REFERENCES versions(document, version)
);
)SQL";

// Sorting by position gives back the saved order, on which the comparison in SaveLocked depends.
// An unknown version gives the same empty list as a version without rows, so callers settle
// whether it exists first.
Rows ReadRows(sqlite3* db, int64_t document, int version) {
    Statement rows(db, "SELECT mkey, mvalues FROM rows WHERE document = ? AND version = ? ORDER BY position");
    rows.Bind(document, version);
    Rows result;
    while (rows.Step()) result.push_back({rows.Text(0), rows.Text(1)});
    return result;
}

// The id and current version of a document, or id 0 when it does not exist.
std::pair<int64_t, int> FindDocument(sqlite3* db, const std::string& token, const std::string& lib) {
    Statement find(db, "SELECT id, current FROM documents WHERE token = ? AND lib = ?");
    find.Bind(token, lib);
    if (!find.Step()) return {0, 0};
    return {find.Int64(0), find.Int(1)};
}

// Runs `body` in one transaction; any failure rolls everything back.
template <typename Body>
SaveResult InTransaction(sqlite3* db, Body&& body) {
    try {
        // IMMEDIATE takes the write lock before the body reads, so no other process can commit
        // between its version check and its inserts. If the lock cannot be had, there is nothing
        // to roll back.
        Exec(db, "BEGIN IMMEDIATE");
    } catch (const SqlError& e) { return {SaveResult::Status::Failed, 0, e.what()}; }
    try {
        SaveResult result = body();
        // Conflict and Unchanged also end the transaction, by a rollback. The body's statements
        // are already finalised here, as they are local to it.
        Exec(db, result.status == SaveResult::Status::Saved ? "COMMIT" : "ROLLBACK");
        return result;
    } catch (const SqlError& e) {
        // Called directly rather than through Exec, so that a failing rollback cannot throw and
        // replace the first error.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return {SaveResult::Status::Failed, 0, e.what()};
    }
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::string& path, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. Its message must be
        // copied before the close that frees it.
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    try {
        // Set first, so that the switch to WAL and the schema statements also wait up to 5 seconds
        // for another process's lock.
        sqlite3_busy_timeout(db, 5000);
        // WAL lets a serving process read while `import` writes from another one.
        Exec(db, "PRAGMA journal_mode = WAL");
        // SQLite keeps this setting per connection, so it has to be made at every open.
        Exec(db, "PRAGMA foreign_keys = ON");
        Exec(db, kSchema);
    } catch (const SqlError& e) {
        error = path + ": " + e.what();
        sqlite3_close(db);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it. From here the Store's destructor
    // closes the connection.
    return std::unique_ptr<Store>(new Store(db));
}

Store::~Store() { sqlite3_close(db_); }

std::vector<StoredDocument> Store::CurrentDocuments() {
    std::lock_guard lock(mutex_);
    Statement docs(db_,
                   "SELECT d.id, d.token, d.lib, d.current, v.created_at FROM documents d "
                   "JOIN versions v ON v.document = d.id AND v.version = d.current ORDER BY d.token, d.lib");
    std::vector<StoredDocument> result;
    // While this statement is part way through, its read transaction stays open, so ReadRows sees
    // the same state of the file as the listed version numbers, even if another process commits
    // meanwhile.
    while (docs.Step()) {
        StoredDocument doc{docs.Text(1), docs.Text(2), docs.Int(3), docs.Text(4), {}};
        doc.rows = ReadRows(db_, docs.Int64(0), doc.version);
        result.push_back(std::move(doc));
    }
    return result;
}

std::vector<DocumentSummary> Store::ListDocuments() {
    std::lock_guard lock(mutex_);
    // The count is a subquery, so a document whose current version has no rows is listed with 0
    // instead of dropping out.
    Statement docs(db_,
                   "SELECT d.token, d.lib, d.current, v.created_at, "
                   "(SELECT COUNT(*) FROM rows r WHERE r.document = d.id AND r.version = d.current) "
                   "FROM documents d JOIN versions v ON v.document = d.id AND v.version = d.current "
                   "ORDER BY d.token, d.lib");
    std::vector<DocumentSummary> result;
    while (docs.Step()) result.push_back({docs.Text(0), docs.Text(1), docs.Int(2), docs.Text(3), docs.Int(4)});
    return result;
}

std::optional<StoredDocument> Store::Get(const std::string& token, const std::string& lib) {
    std::lock_guard lock(mutex_);
    Statement doc(db_,
                  "SELECT d.id, d.current, v.created_at FROM documents d "
                  "JOIN versions v ON v.document = d.id AND v.version = d.current WHERE d.token = ? AND d.lib = ?");
    doc.Bind(token, lib);
    if (!doc.Step()) return std::nullopt;
    // The statement still stands on its row, which keeps the read transaction open, so the rows
    // belong to the version just read.
    return StoredDocument{token, lib, doc.Int(1), doc.Text(2), ReadRows(db_, doc.Int64(0), doc.Int(1))};
}

std::optional<Rows> Store::GetVersion(const std::string& token, const std::string& lib, int version) {
    std::lock_guard lock(mutex_);
    auto [id, current] = FindDocument(db_, token, lib);
    // Versions run from 1 to current without gaps, as each save adds one. This check is what tells
    // a missing version (nullopt) from an existing one without rows (an empty list).
    if (id == 0 || version < 1 || version > current) return std::nullopt;
    return ReadRows(db_, id, version);
}

std::vector<VersionInfo> Store::History(const std::string& token, const std::string& lib) {
    std::lock_guard lock(mutex_);
    Statement history(db_,
                      "SELECT v.version, v.created_at, v.note, "
                      "(SELECT COUNT(*) FROM rows r WHERE r.document = v.document AND r.version = v.version) "
                      "FROM versions v JOIN documents d ON d.id = v.document "
                      "WHERE d.token = ? AND d.lib = ? ORDER BY v.version DESC");
    history.Bind(token, lib);
    std::vector<VersionInfo> result;
    while (history.Step()) result.push_back({history.Int(0), history.Text(1), history.Text(2), history.Int(3)});
    return result;
}

SaveResult Store::Save(const std::string& token, const std::string& lib, const Rows& rows, const std::string& note,
                       std::optional<int> baseVersion) {
    if (!IsValidName(token))
        return {SaveResult::Status::Invalid, 0, "token must be 1 to 512 letters, digits, '-' or '_'"};
    if (!IsValidName(lib)) return {SaveResult::Status::Invalid, 0, "lib must be 1 to 512 letters, digits, '-' or '_'"};
    // The index in the message counts from 0: an empty key in the second row is reported as
    // rows[1].mkey. All these checks come before the lock, so bad input never touches the
    // database.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key.empty())
            return {SaveResult::Status::Invalid, 0, "rows[" + std::to_string(i) + "].mkey is empty"};
    std::lock_guard lock(mutex_);
    return SaveLocked(token, lib, rows, note, baseVersion);
}

// The caller must hold mutex_, which is not recursive; that is why Restore calls this and not
// Save.
SaveResult Store::SaveLocked(const std::string& token, const std::string& lib, const Rows& rows,
                             const std::string& note, std::optional<int> baseVersion) {
    return InTransaction(db_, [&]() -> SaveResult {
        auto [id, current] = FindDocument(db_, token, lib);
        // A missing document has current 0, so baseVersion 0 passes only for a new one. With the
        // document at version 3, baseVersion 2 gives Conflict and reports 3.
        if (baseVersion && *baseVersion != current)
            return {SaveResult::Status::Conflict, current,
                    "the document is at version " + std::to_string(current) + ", not " + std::to_string(*baseVersion)};
        // The id test lets a new document with no rows still be stored as version 1. For an
        // existing one, the same rows in another order count as a change.
        if (id != 0 && ReadRows(db_, id, current) == rows) return {SaveResult::Status::Unchanged, current, {}};
        if (id == 0) {
            // The row starts with current 0 because versions refers to its id; the real number is
            // set last, in the same transaction.
            Statement insert(db_, "INSERT INTO documents (token, lib, current) VALUES (?, ?, 0)");
            insert.Bind(token, lib).Step();
            // Read at once, because the insert into versions would replace this value.
            id = sqlite3_last_insert_rowid(db_);
        }
        int version = current + 1;
        // The version goes in before its rows, whose foreign key is checked as each one is
        // inserted.
        Statement addVersion(db_,
                             "INSERT INTO versions (document, version, created_at, note) "
                             "VALUES (?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?)");
        addVersion.Bind(id, version, note).Step();
        Statement addRow(db_, "INSERT INTO rows (document, version, position, mkey, mvalues) VALUES (?, ?, ?, ?, ?)");
        for (size_t i = 0; i < rows.size(); ++i) {
            addRow.Reset();
            addRow.Bind(id, version, static_cast<int>(i), rows[i].key, rows[i].value).Step();
        }
        Statement setCurrent(db_, "UPDATE documents SET current = ? WHERE id = ?");
        setCurrent.Bind(version, id).Step();
        return {SaveResult::Status::Saved, version, {}};
    });
}

SaveResult Store::Restore(const std::string& token, const std::string& lib, int version) {
    std::lock_guard lock(mutex_);
    std::optional<Rows> rows;
    try {
        auto [id, current] = FindDocument(db_, token, lib);
        if (id == 0) return {SaveResult::Status::NotFound, 0, "no document for this token and lib"};
        if (version < 1 || version > current)
            return {SaveResult::Status::NotFound, current, "no version " + std::to_string(version)};
        // Reading outside the transaction is enough, since stored versions do not change.
        // Restoring version 2 of a document at version 5 writes version 6 with the rows of 2;
        // restoring rows equal to the current ones gives Unchanged.
        rows = ReadRows(db_, id, version);
    } catch (const SqlError& e) { return {SaveResult::Status::Failed, 0, e.what()}; }
    return SaveLocked(token, lib, *rows, "restore of version " + std::to_string(version), std::nullopt);
}

int64_t Store::ExternalChangeCounter() {
    std::lock_guard lock(mutex_);
    try {
        // SQLite leaves data_version alone for commits made on this same connection, so the
        // store's own saves do not show. Values compare only within one connection; a failed read
        // gives 0.
        Statement pragma(db_, "PRAGMA data_version");
        return pragma.Step() ? pragma.Int64(0) : 0;
    } catch (const SqlError&) { return 0; }
}

}  // namespace pellavine::config_server
