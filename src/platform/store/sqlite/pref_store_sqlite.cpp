// PrefStore on SQLite: one table, parameterised statements prepared once, WAL
// journal with synchronous=FULL so that every write is one transaction synced
// to disk before the call returns. The table is mirrored in memory at open;
// reads never touch the file. Writes the file cannot take now are kept in
// order (a later write of the same key replaces the kept one) and made in one
// transaction when it can.
#include <fcntl.h>  // renameat2's flags
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/log/log.h"
#include "platform/store/pref_store.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

/// How long a write in a frame waits for another connection's lock: not at
/// all; a write that meets a lock is kept and tried again shortly.
constexpr int kWriteWaitMs = 0;
/// How long opening the store at start-up waits for a lock (before any frame).
constexpr int kOpenWaitMs = 1000;
/// How long the writes kept until quit wait for a lock.
constexpr int kQuitWaitMs = 2000;
/// The files SQLite may keep beside a store, which belong with it wherever it goes.
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

enum ValueKind : int { kKindInt = 0, kKindText = 1 };

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS prefs ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " ival INTEGER,"
    " sval TEXT)";

// One stored value.
struct Value {
    int kind = kKindInt;
    int64_t ival = 0;
    std::string sval;
};

// A write the file has not taken yet.
struct Op {
    enum Kind { Put, Erase, EraseAll } what = Put;
    std::string key;
    Value value;
};

// What can keep the file from taking a write; each is told once.
enum class Problem { Locked, ReadOnly, Damaged, Full, Other, Lost };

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

// A file: URI for SQLite; '%', '?' and '#' in the path are escaped.
std::string FileUri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%') uri += "%25";
        else if (c == '?') uri += "%3f";
        else if (c == '#') uri += "%23";
        else uri += c;
    }
    return uri + "?" + query;
}

std::string FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// One open database with its statements.
class Connection {
public:
    ~Connection() {
        for (sqlite3_stmt* stmt : {upsert_, delete_, deleteAll_}) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    /// Opens `path` (a plain path or, with `uri`, a file: URI); nullptr with
    /// `*error` and `*code` (SQLite's extended result code) on failure.
    static std::unique_ptr<Connection> Open(const std::string& path, bool uri, bool readOnly, int waitMs,
                                            std::string* error, int* code) {
        auto c = std::unique_ptr<Connection>(new Connection);
        int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (uri) flags |= SQLITE_OPEN_URI;
        int rc = sqlite3_open_v2(path.c_str(), &c->db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            *error = c->db_ ? sqlite3_errmsg(c->db_) : sqlite3_errstr(rc);
            *code = c->db_ ? sqlite3_extended_errcode(c->db_) : rc;
            return nullptr;
        }
        sqlite3_extended_result_codes(c->db_, 1);
        sqlite3_busy_timeout(c->db_, waitMs);
        // A new store's table is made without waiting for the disk: in WAL mode
        // synchronous=NORMAL cannot leave a damaged file, only lose the empty
        // table, made again at the next start (two syncs fewer at a first start).
        // Every write after that is synced before it returns, and so is the table.
        const bool setUp =
            readOnly || (c->Exec("PRAGMA journal_mode=WAL", error) && c->Exec("PRAGMA synchronous=NORMAL", error) &&
                         c->Exec(kSchema, error) && c->Exec("PRAGMA synchronous=FULL", error));
        const bool ok = setUp &&
                        c->Compile(
                            "INSERT INTO prefs (key, kind, ival, sval) VALUES (?1, ?2, ?3, ?4)"
                            " ON CONFLICT (key) DO UPDATE SET"
                            " kind = excluded.kind, ival = excluded.ival, sval = excluded.sval",
                            &c->upsert_, error) &&
                        c->Compile("DELETE FROM prefs WHERE key = ?1", &c->delete_, error) &&
                        c->Compile("DELETE FROM prefs", &c->deleteAll_, error);
        if (!ok) {
            *code = sqlite3_extended_errcode(c->db_);
            return nullptr;
        }
        c->SetWait(kWriteWaitMs);
        return c;
    }

    bool readOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }
    void SetWait(int ms) { sqlite3_busy_timeout(db_, ms); }
    int errorCode() const { return sqlite3_extended_errcode(db_); }
    std::string errorText() const { return sqlite3_errmsg(db_); }

    /// Reads every row into `out`; on a read error returns false with the
    /// rows read so far and `*error` set.
    bool Load(std::map<std::string, Value, std::less<>>& out, std::string* error) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT key, kind, ival, sval FROM prefs", -1, &stmt, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            auto text = [&](int col) {
                const unsigned char* t = sqlite3_column_text(stmt, col);
                return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(stmt, col)))
                         : std::string();
            };
            Value v;
            v.kind = sqlite3_column_int(stmt, 1);
            v.ival = sqlite3_column_int64(stmt, 2);
            v.sval = text(3);
            out[text(0)] = std::move(v);
        }
        if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return false;
        // A damaged page elsewhere (the key index) shows only in a check.
        std::string check;
        if (sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr) == SQLITE_OK) {
            if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
                check = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            else check = sqlite3_errmsg(db_);
            sqlite3_finalize(stmt);
        }
        if (!check.empty() && check != "ok") {
            *error = check;
            return false;
        }
        return true;
    }

    /// Makes `ops` in one transaction (a single one without); SQLITE_OK or the failing code.
    int Write(const std::vector<Op>& ops) {
        const bool batch = ops.size() > 1;
        if (batch && sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return errorCode();
        for (const Op& op : ops)
            if (!Step(op)) {
                const int code = errorCode();
                const std::string text = errorText();
                if (batch) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                lastError_ = text;
                return code;
            }
        if (batch && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            const int code = errorCode();
            lastError_ = errorText();
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            return code;
        }
        return SQLITE_OK;
    }
    const std::string& lastError() const { return lastError_; }

private:
    Connection() = default;

    bool Exec(const char* sql, std::string* error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }

    bool Compile(const char* sql, sqlite3_stmt** stmt, std::string* error) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) == SQLITE_OK) return true;
        *error = sqlite3_errmsg(db_);
        return false;
    }

    bool Step(const Op& op) {
        sqlite3_stmt* stmt = op.what == Op::Put ? upsert_ : op.what == Op::Erase ? delete_ : deleteAll_;
        StatementUse use(stmt);
        if (op.what != Op::EraseAll) BindText(stmt, 1, op.key);
        if (op.what == Op::Put) {
            sqlite3_bind_int(stmt, 2, op.value.kind);
            if (op.value.kind == kKindInt) {
                sqlite3_bind_int64(stmt, 3, op.value.ival);
                sqlite3_bind_null(stmt, 4);
            } else {
                sqlite3_bind_null(stmt, 3);
                BindText(stmt, 4, op.value.sval);
            }
        }
        return sqlite3_step(stmt) == SQLITE_DONE;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
    sqlite3_stmt* deleteAll_ = nullptr;
    std::string lastError_;
};

class SqlitePrefStore final : public PrefStore {
public:
    SqlitePrefStore(std::string path, std::unique_ptr<Connection> conn, ProblemSink sink, Clock clock)
        : path_(std::move(path)), conn_(std::move(conn)), sink_(std::move(sink)), clock_(std::move(clock)) {}

    ~SqlitePrefStore() override { Finish(); }

    /// Reads the table into memory; tells a damaged file and a read-only one.
    void Start(bool immutable) {
        std::string error;
        if (!conn_->Load(mirror_, &error))
            Tell(Problem::Damaged, "is damaged (" + error + "); values that cannot be read start afresh",
                 "it is damaged");
        if (immutable) {
            reopen_ = true;
            Tell(Problem::ReadOnly, ReadOnlyPhrase(true) + "; changes are kept and saved once it can be written",
                 "it cannot be written");
        } else if (conn_->readOnly()) {
            reopen_ = true;
            Tell(Problem::ReadOnly, ReadOnlyPhrase(false) + "; changes are kept and saved once it can be written",
                 "it cannot be written");
        }
    }

    int32_t GetInt(std::string_view key, int32_t def) const override {
        const Value* v = Find(key);
        if (!v || v->kind != kKindInt) return def;
        if (v->ival < INT32_MIN || v->ival > INT32_MAX) return def;
        return static_cast<int32_t>(v->ival);
    }

    std::string GetString(std::string_view key, std::string_view def) const override {
        const Value* v = Find(key);
        if (!v || v->kind != kKindText) return std::string(def);
        return v->sval;
    }

    bool HasKey(std::string_view key) const override {
        const Value* v = Find(key);
        return v && (v->kind == kKindInt || v->kind == kKindText);
    }

    void SetInt(std::string_view key, int32_t value) override { Put(key, Value{kKindInt, value, {}}); }

    void SetString(std::string_view key, std::string_view value) override {
        Put(key, Value{kKindText, 0, std::string(value)});
    }

    void DeleteKey(std::string_view key) override {
        if (auto it = mirror_.find(key); it != mirror_.end()) mirror_.erase(it);
        Keep({Op::Erase, std::string(key), {}});
        Flush();
    }

    void DeleteAll() override {
        mirror_.clear();
        kept_.clear();
        kept_.push_back({Op::EraseAll, {}, {}});
        Flush();
    }

    void Retry() override {
        if (!kept_.empty()) Flush();
    }

    void Finish() override {
        if (kept_.empty()) return;
        conn_->SetWait(kQuitWaitMs);
        lastFailure_.reset();
        Flush();
        conn_->SetWait(kWriteWaitMs);
        if (kept_.empty()) return;
        const size_t n = kept_.size();
        Tell(Problem::Lost,
             "could not take " + std::to_string(n) + (n == 1 ? " change" : " changes") + " before the game quit (" +
                 lastReason_ + "); " + (n == 1 ? "it is" : "they are") + " lost",
             "");
        kept_.clear();
    }

    size_t keptWrites() const override { return kept_.size(); }
    std::string setAside() const override { return setAside_; }

    /// Tells that the file found at open was not a store and went to `aside`.
    void TellSetAside(const std::string& aside, const std::string& why) {
        setAside_ = aside;
        Tell(Problem::Damaged,
             "was damaged (" + why + "); it is kept, byte for byte, as " + aside +
                 ", and the game goes on with a fresh store",
             "it is damaged");
    }

private:
    const Value* Find(std::string_view key) const {
        auto it = mirror_.find(key);
        return it == mirror_.end() ? nullptr : &it->second;
    }

    void Put(std::string_view key, Value v) {
        auto it = mirror_.find(key);
        if (it == mirror_.end()) mirror_.emplace(std::string(key), v);
        else it->second = v;
        Keep({Op::Put, std::string(key), std::move(v)});
        Flush();
    }

    // Adds a write to the kept ones; an earlier kept write of the same key is superseded.
    void Keep(Op op) {
        std::erase_if(kept_, [&](const Op& k) { return k.what != Op::EraseAll && k.key == op.key; });
        kept_.push_back(std::move(op));
    }

    // Writes what is kept, unless a failure was too recent to try again.
    void Flush() {
        if (kept_.empty()) return;
        const double now = clock_();
        if (lastFailure_ && now - *lastFailure_ < kRetrySeconds) return;
        if (reopen_ && !Reopen()) {
            lastFailure_ = now;
            return;
        }
        const int code = conn_->Write(kept_);
        if (code == SQLITE_OK) {
            if (lastFailure_) Log::Info("PrefStore: saved the kept changes to " + path_);
            kept_.clear();
            lastFailure_.reset();
            return;
        }
        lastFailure_ = now;
        Failed(code, conn_->lastError());
    }

    // A connection that cannot write (read-only) is replaced by a fresh one once the file allows writing.
    bool Reopen() {
        std::string error;
        int code = 0;
        auto fresh = Connection::Open(path_, false, false, kWriteWaitMs, &error, &code);
        if (!fresh || fresh->readOnly()) return false;
        conn_ = std::move(fresh);
        reopen_ = false;
        return true;
    }

    // Tells why the file did not take a write.
    void Failed(int code, const std::string& text) {
        switch (code & 0xff) {
            case SQLITE_BUSY:
            case SQLITE_LOCKED:
                Tell(Problem::Locked, "is locked by another program; changes are kept and saved once it is free",
                     "it is locked by another program");
                break;
            case SQLITE_READONLY:
            case SQLITE_CANTOPEN:
            case SQLITE_PERM:
                reopen_ = true;
                Tell(Problem::ReadOnly, ReadOnlyPhrase(false) + "; changes are kept and saved once it can be written",
                     "it cannot be written");
                break;
            case SQLITE_CORRUPT:
            case SQLITE_NOTADB:
                Tell(Problem::Damaged, "is damaged (" + text + "); changes cannot be saved", "it is damaged");
                break;
            case SQLITE_FULL:
                Tell(Problem::Full, "cannot grow: the disk is full; changes are kept and saved once there is room",
                     "the disk is full");
                break;
            default:
                Tell(Problem::Other, "cannot be written (" + text + "); changes are kept and tried again",
                     "it cannot be written: " + text);
                break;
        }
    }

    // Names what is read-only: the file system, the folder or the file.
    std::string ReadOnlyPhrase(bool folderKnown) const {
        const std::string folder = FolderOf(path_);
        if (folderKnown) return "is in the read-only folder " + folder;
        errno = 0;
        const bool fileWritable = access(path_.c_str(), W_OK) == 0;
        if (!fileWritable && errno == EROFS) return "is on a read-only file system";
        if (!fileWritable) return "is a read-only file";
        if (access(folder.c_str(), W_OK | X_OK) != 0) return "is in the read-only folder " + folder;
        return "cannot be written";
    }

    // Tells a problem once: a log line and the sink. `reason` is kept for the quit message.
    void Tell(Problem p, const std::string& phrase, const std::string& reason) {
        if (!reason.empty()) lastReason_ = reason;
        if (!told_.insert(p).second) return;
        const std::string text = "the player store " + path_ + " " + phrase;
        Log::Error("PrefStore: " + text);
        if (sink_) sink_(text);
    }

    std::string path_;
    std::unique_ptr<Connection> conn_;
    ProblemSink sink_;
    Clock clock_;
    std::map<std::string, Value, std::less<>> mirror_;
    std::vector<Op> kept_;
    std::optional<double> lastFailure_;  // on clock_
    std::string setAside_;
    bool reopen_ = false;
    std::set<Problem> told_;
    std::string lastReason_ = "it cannot be written";
};

bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Whether a name is taken, by anything (a dangling link too).
bool Taken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Renames `from` to `to` unless `to` exists; 0, or the errno (EEXIST when it does).
int RenameNew(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the flag: check first, then rename.
    if (Taken(to)) return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Makes a new store at `path`, where nothing lies yet, the quick way: built
// aside as `path`.new-PID without waiting for the disk, synced once as a
// whole, then renamed into place unless something took the name meanwhile
// (another start of the game), and the folder synced. Two syncs where
// SQLite's own way of making it (a rollback journal to turn on WAL, then the
// table's commit) takes six: a first start on a disk whose syncs take
// 0.2 to 1 ms each. False, with nothing left behind, when that could not be
// done; the caller then opens `path` as ever, which makes the store itself.
bool MakeFresh(const std::string& path) {
    if (Taken(path)) return false;
    for (const char* suffix : kJournalSuffixes)
        if (Taken(path + suffix)) return false;  // left by another store: SQLite's own way decides
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    auto removeTemp = [&] {
        std::remove(temp.c_str());
        for (const char* suffix : kJournalSuffixes) std::remove((temp + suffix).c_str());
    };
    removeTemp();  // a start of the same process id that ended half way
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    for (const char* sql : {"PRAGMA synchronous=OFF", "PRAGMA journal_mode=WAL", kSchema})
        ok = ok && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The close moves the table from the WAL into the file (the file stays in WAL mode).
    ok = sqlite3_close_v2(db) == SQLITE_OK && ok;
    if (ok) {
        const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    for (const char* suffix : kJournalSuffixes) ok = ok && !Taken(temp + suffix);
    if (!ok || RenameNew(temp, path) != 0) {
        removeTemp();
        return false;
    }
    const std::string folder = FolderOf(path);
    if (const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    return true;
}

// Moves the store file at `path` and its journal files aside whole, as
// `path`.damaged-N with the first N for which none of those names is taken.
// The new name of the store file, or nullopt and `*why`.
std::optional<std::string> MoveAside(const std::string& path, std::string* why) {
    for (int n = 1; n < 10000; ++n) {
        const std::string aside = path + ".damaged-" + std::to_string(n);
        bool taken = Taken(aside);
        for (const char* suffix : kJournalSuffixes) taken = taken || Taken(aside + suffix);
        if (taken) continue;
        if (const int err = RenameNew(path, aside); err == EEXIST) continue;
        else if (err != 0) {
            *why = "it cannot be moved aside to " + aside + ": " + std::strerror(err);
            return std::nullopt;
        }
        // The journals go with it: SQLite finds them by the store's name.
        for (const char* suffix : kJournalSuffixes)
            if (Taken(path + suffix))
                if (const int err = RenameNew(path + suffix, aside + suffix); err != 0)
                    Log::Error("PrefStore: cannot move " + path + suffix + " beside " + aside + ": " +
                               std::strerror(err));
        return aside;
    }
    *why = "it cannot be moved aside: every name " + path + ".damaged-N is taken";
    return std::nullopt;
}

bool NotAStore(int code) { return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT; }

// Whether `path` is a regular file whose bytes do not begin as every SQLite
// database does. Such a file is moved aside before SQLite opens it: SQLite
// would delete a journal beside it that it cannot read, and add files of its own.
bool ForeignFile(const std::string& path) {
    static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                        'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // Non-blocking, so that a FIFO given as the store does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    char head[sizeof kMagic];
    ssize_t n = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, head, sizeof head);
    ::close(fd);
    return n > 0 && std::memcmp(head, kMagic, size_t(n)) != 0;
}

}  // namespace

std::unique_ptr<PrefStore> PrefStore::Open(const std::string& path, std::string* error, ProblemSink sink, Clock clock) {
    if (!clock) clock = SteadySeconds;
    std::string why;
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    if (path.empty()) {
        why = "empty path";
    } else if (!parent.empty() && !fs::create_directories(parent, ec) && ec) {
        why = "cannot create folder " + parent.string() + ": " + ec.message();
    } else {
        int code = 0;
        (void)MakeFresh(path);
        const bool existed = Exists(path);
        // A file that is not a store at all: kept whole under another name, and a fresh store in its place.
        std::optional<std::string> aside;
        std::string damage, moveWhy;
        if (existed && ForeignFile(path)) {
            damage = "file is not a database";
            aside = MoveAside(path, &moveWhy);
            if (!aside) why = damage + "; " + moveWhy;
        }
        std::unique_ptr<Connection> conn;
        if (why.empty()) conn = Connection::Open(path, false, false, kOpenWaitMs, &why, &code);
        bool immutable = false;
        if (!conn && existed && (code & 0xff) == SQLITE_READONLY) {
            // A store in a read-only folder: its journal cannot be made there, so it is
            // read as it stands and writes wait until the folder can be written.
            std::string roWhy;
            conn = Connection::Open(FileUri(path, "immutable=1"), true, true, kOpenWaitMs, &roWhy, &code);
            immutable = conn != nullptr;
        }
        // One that begins like a store and is damaged past opening goes the same way.
        if (!conn && !aside && existed && NotAStore(code)) {
            damage = why;
            aside = MoveAside(path, &moveWhy);
            if (aside) conn = Connection::Open(path, false, false, kOpenWaitMs, &why, &code);
            else why += "; " + moveWhy;
        }
        if (conn) {
            auto store = std::make_unique<SqlitePrefStore>(path, std::move(conn), std::move(sink), std::move(clock));
            if (aside) store->TellSetAside(*aside, damage);
            store->Start(immutable);
            return store;
        }
        const std::string folder = FolderOf(path);
        if (!existed && access(folder.c_str(), W_OK | X_OK) != 0) why = "its folder " + folder + " is read-only";
    }
    Log::Error("PrefStore: cannot open " + path + ": " + why);
    if (error) *error = why;
    return nullptr;
}

std::unique_ptr<PrefStore> PrefStore::OpenMemory() {
    std::string why;
    int code = 0;
    auto conn = Connection::Open(":memory:", false, false, kWriteWaitMs, &why, &code);
    if (!conn) {
        Log::Error("PrefStore: cannot open a memory store: " + why);
        return nullptr;
    }
    auto store = std::make_unique<SqlitePrefStore>(":memory:", std::move(conn), nullptr, SteadySeconds);
    store->Start(false);
    return store;
}

}  // namespace pv
