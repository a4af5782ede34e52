// Persistent key-value store for the player's state: string keys holding an
// integer or a text. Reads come from memory (the file is read once, at open),
// so they never wait. A write goes to the file before the call returns and is
// durable then; when the file cannot take it now (another program holds its
// lock, it or its folder is read-only, the disk is full) the write is kept in
// memory, tried again by Retry() and at the latest by Finish(), and the
// problem is told once: a Log::Error line and the problem sink. A file that is
// not a store at all is moved aside whole, never deleted, and a fresh store
// takes its place.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pv {

/// Key-value store; use from one thread at a time.
class PrefStore {
public:
    /// Receives each problem once, as a sentence naming the file and what is wrong.
    using ProblemSink = std::function<void(const std::string& text)>;
    /// A steady clock in seconds, which paces the retries of kept writes.
    using Clock = std::function<double()>;

    /// Kept writes are tried again at most this often, in seconds of the store's clock.
    static constexpr double kRetrySeconds = 0.5;

    /// Opens or creates the store file at `path`, creating parent folders. A file
    /// that cannot be written (read-only file or folder) or that is damaged in
    /// places still opens, with the problem told through `sink` (if given) and the
    /// log. A file that is not a store at all is moved aside, with its journal
    /// files, as `path`.damaged-N (the first N free; see setAside()) and a fresh
    /// store is made, which is told the same way. nullptr and `*error` (if given)
    /// when there is no store to open: the path names no file that could be one,
    /// or a file that is not a store cannot be moved aside. `clock` paces
    /// Retry() (empty: the system's steady clock).
    static std::unique_ptr<PrefStore> Open(const std::string& path, std::string* error, ProblemSink sink = {},
                                           Clock clock = {});
    /// A store that lives in memory only; nullptr only when SQLite cannot allocate it.
    static std::unique_ptr<PrefStore> OpenMemory();

    /// Makes the kept writes (Finish).
    virtual ~PrefStore() = default;

    /// The integer under `key`; `def` when absent or when the key holds text.
    virtual int32_t GetInt(std::string_view key, int32_t def = 0) const = 0;
    /// The text under `key`; `def` when absent or when the key holds an integer.
    virtual std::string GetString(std::string_view key, std::string_view def = "") const = 0;
    /// Whether `key` holds a value of either kind.
    virtual bool HasKey(std::string_view key) const = 0;
    /// Stores an integer under `key`, replacing any value of either kind.
    virtual void SetInt(std::string_view key, int32_t value) = 0;
    /// Stores a text under `key`, replacing any value of either kind.
    virtual void SetString(std::string_view key, std::string_view value) = 0;
    /// Removes `key`; nothing happens when it is absent.
    virtual void DeleteKey(std::string_view key) = 0;
    /// Removes every key.
    virtual void DeleteAll() = 0;

    /// Tries the kept writes again once kRetrySeconds have passed on the store's
    /// clock since the last failure; costs nothing when none are kept, and never
    /// waits for a lock. Call once a frame.
    virtual void Retry() {}
    /// Makes the kept writes before the app quits, waiting up to two seconds for
    /// another program's lock; what still cannot be written is told as lost.
    virtual void Finish() {}
    /// Writes made in memory that the file has not taken yet.
    virtual size_t keptWrites() const { return 0; }
    /// Where Open moved a file that was not a store (`path`.damaged-N), or empty.
    virtual std::string setAside() const { return {}; }
};

}  // namespace pv
