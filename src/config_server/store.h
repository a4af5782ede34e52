// Durable storage of settings documents in one SQLite file. Every change makes
// a new numbered version of the document's full row list; old versions stay and
// can be restored (a restore is itself a new version). Thread safe: calls are
// serialised on one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "document.h"

struct sqlite3;

namespace pellavine::config_server {

/// The current version of one document with its rows.
struct StoredDocument {
    std::string token;
    std::string lib;
    int version = 0;        ///< 1 for the first version
    std::string updatedAt;  ///< UTC, ISO 8601
    Rows rows;
};

/// One document in a listing: its current version without its rows.
struct DocumentSummary {
    std::string token;
    std::string lib;
    int version = 0;
    std::string updatedAt;  ///< UTC, ISO 8601
    int rowCount = 0;
};

/// One entry of a document's history.
struct VersionInfo {
    int version = 0;
    std::string createdAt;  ///< UTC, ISO 8601
    std::string note;       ///< how the version came about ("import game.json", "restore of 2")
    int rowCount = 0;
};

/// Outcome of a change.
struct SaveResult {
    enum class Status {
        Saved,      ///< a new version was written
        Unchanged,  ///< the rows equal the current version; nothing written
        Conflict,   ///< baseVersion is not the current version
        NotFound,   ///< no such document or version
        Invalid,    ///< bad token, lib or rows; `error` says which
        Failed,     ///< SQLite failed; `error` has its message; nothing written
    } status;
    int version = 0;  ///< the current version after the call
    std::string error;
};

class Store {
public:
    /// Opens (creating when missing) the database at `path`. On failure returns
    /// null and sets `error`.
    static std::unique_ptr<Store> Open(const std::string& path, std::string& error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    /// Current versions of every document, ordered by token then lib.
    std::vector<StoredDocument> CurrentDocuments();
    /// Every document with its current version and row count, ordered by token
    /// then lib; reads no rows, so it stays quick whatever the documents' size.
    std::vector<DocumentSummary> ListDocuments();
    /// Current version of one document.
    std::optional<StoredDocument> Get(const std::string& token, const std::string& lib);
    /// Rows of one version.
    std::optional<Rows> GetVersion(const std::string& token, const std::string& lib, int version);
    /// Every version of a document, newest first; empty when there is no such document.
    std::vector<VersionInfo> History(const std::string& token, const std::string& lib);

    /// Stores `rows` as the next version, creating the document when it does not
    /// exist. With `baseVersion`, refuses (Conflict) unless that is the current
    /// version (0 = the document must not exist yet). All or nothing.
    SaveResult Save(const std::string& token, const std::string& lib, const Rows& rows, const std::string& note,
                    std::optional<int> baseVersion = std::nullopt);
    /// Makes the rows of `version` the next version.
    SaveResult Restore(const std::string& token, const std::string& lib, int version);

    /// A number that changes whenever another connection (another process) has
    /// committed to the file since the last call; used to notice `import` or
    /// `restore` run beside a serving process.
    int64_t ExternalChangeCounter();

private:
    explicit Store(sqlite3* db) : db_(db) {}
    SaveResult SaveLocked(const std::string& token, const std::string& lib, const Rows& rows, const std::string& note,
                          std::optional<int> baseVersion);

    std::mutex mutex_;
    sqlite3* db_;
};

}  // namespace pellavine::config_server
