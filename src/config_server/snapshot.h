// What the game is served, held in memory: every document's body, tag and
// response head, made once per change. A change publishes a new snapshot that
// shares every unchanged document with the one before, so the cost of a save
// does not grow with the size of the other documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store.h"

namespace pellavine::config_server {

/// One document as served.
struct ServedDocument {
    int version = 0;
    std::string body;
    std::string etag;
    /// "HTTP/1.1 200 OK\r\n" and every header of the 200 answer, without the
    /// closing empty line, so that an answer is a copy and an append.
    std::string head200;
    /// The same for the 304 answer.
    std::string head304;
};

/// Makes the served form of one version's rows.
std::shared_ptr<const ServedDocument> MakeServedDocument(const Rows& rows, int version);

/// Makes the served form of a file of the assets folder (version 0). Its
/// answers also say that the content is what the type says
/// (X-Content-Type-Options) and that it runs nothing on this server's pages
/// (a sandboxing Content-Security-Policy).
std::shared_ptr<const ServedDocument> MakeServedAsset(std::string bytes, std::string_view contentType);

/// Every document as served, keyed by SnapshotKey(token, lib), and every
/// asset, keyed by its path under /assets/.
struct Snapshot {
    std::unordered_map<std::string, std::shared_ptr<const ServedDocument>> documents;
    std::unordered_map<std::string, std::shared_ptr<const ServedDocument>> assets;
};

std::string SnapshotKey(std::string_view token, std::string_view lib);

/// Builds the snapshot of the store's current documents.
std::shared_ptr<const Snapshot> BuildSnapshot(Store& store);

/// True when an If-None-Match header names `etag` (or is "*"). Weak tags match
/// their strong form, as the weak comparison for GET requires.
bool MatchesIfNoneMatch(std::string_view header, std::string_view etag);

/// Error bodies of the game's path.
inline constexpr std::string_view kMissingParamsBody =
    R"({"error":"query parameters user_content_key and lib are required"})";
inline constexpr std::string_view kNotFoundBody = R"({"error":"no document for this user_content_key and lib"})";

/// The published snapshot. Readers keep a per-thread copy of the pointer and
/// take the mutex only when a newer snapshot is out, so the hot path shares no
/// reference count between threads; a writer never waits for readers.
class SnapshotHolder {
public:
    SnapshotHolder() : snapshot_(std::make_shared<Snapshot>()) {}
    void Publish(std::shared_ptr<const Snapshot> snapshot);
    /// The current snapshot; valid until this thread calls Current() again.
    const Snapshot& Current() const;
    /// The current snapshot, for writers that derive the next one from it.
    std::shared_ptr<const Snapshot> Latest() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Snapshot> snapshot_;
    std::atomic<uint64_t> generation_{0};
};

}  // namespace pellavine::config_server
