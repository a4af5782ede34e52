// Persistent key-value store for the player's state: string keys holding an
// integer or a text. A write is durable once the call returns. Failures are
// logged through Log::Error; reads then give the default, writes are dropped.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pv {

/// Key-value store; use from one thread at a time.
class PrefStore {
public:
    /// Opens or creates the store file at `path`, creating parent folders; nullptr and `*error` (if given) on failure.
    static std::unique_ptr<PrefStore> Open(const std::string& path, std::string* error);
    /// A store that lives in memory only, for tests; nullptr only when SQLite cannot allocate it.
    static std::unique_ptr<PrefStore> OpenMemory();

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
};

}  // namespace pv
