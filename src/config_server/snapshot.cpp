/*
 * Renders stored documents and asset bytes into ready-made HTTP answers, and hands the current set
 * of documents to the threads that read it. Each answer's body, entity tag and heads for 200 and
 * 304 are computed once, when it is built. BuildSnapshot collects the documents under combined
 * keys; Publish then swaps the result in under a mutex and gives it a new generation number.
 * Readers compare that number with the one they last saw and take the mutex only when it differs.
 */
#include "snapshot.h"

#include "http_text.h"

namespace pellavine::config_server {

namespace {

// Source of generations, shared by every holder in the process, so that a
// thread's cached copy can never be taken for another holder's.
std::atomic<uint64_t> nextGeneration{0};

// Sent with 200 and 304 alike. A browser that opens an asset as a page runs no scripts from it and
// loads nothing for it.
constexpr std::string_view kAssetFields =
    "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'; sandbox\r\n";

// Reads the etag and body size, so both must be set before the call. The blank line that ends an
// HTTP head is not appended here.
std::string Head(std::string_view status, const ServedDocument& doc, std::string_view contentType,
                 std::string_view more) {
    std::string head = "HTTP/1.1 ";
    head.append(status).append("\r\nCache-Control: no-cache\r\nETag: ").append(doc.etag).append("\r\n").append(more);
    // An empty type, as for a 304, leaves out the length as well.
    if (!contentType.empty())
        head.append("Content-Type: ")
            .append(contentType)
            .append("\r\nContent-Length: ")
            .append(std::to_string(doc.body.size()))
            .append("\r\n");
    return head;
}

}  // namespace

std::shared_ptr<const ServedDocument> MakeServedDocument(const Rows& rows, int version) {
    auto served = std::make_shared<ServedDocument>();
    served->version = version;
    served->body = RenderBody(rows);
    served->etag = EntityTag(served->body);
    served->head200 = Head("200 OK", *served, "application/json", {});
    served->head304 = Head("304 Not Modified", *served, {}, {});
    return served;
}

std::shared_ptr<const ServedDocument> MakeServedAsset(std::string bytes, std::string_view contentType) {
    auto served = std::make_shared<ServedDocument>();
    served->body = std::move(bytes);
    served->etag = EntityTag(served->body);
    served->head200 = Head("200 OK", *served, contentType, kAssetFields);
    served->head304 = Head("304 Not Modified", *served, {}, kAssetFields);
    return served;
}

std::string SnapshotKey(std::string_view token, std::string_view lib) {
    std::string key;
    key.reserve(token.size() + lib.size() + 1);
    // The newline keeps the pairs "ab", "c" and "a", "bc" apart, which would both give "abc"
    // without it.
    key.append(token).append(1, '\n').append(lib);
    return key;
}

std::shared_ptr<const Snapshot> BuildSnapshot(Store& store) {
    auto snapshot = std::make_shared<Snapshot>();
    for (StoredDocument& doc : store.CurrentDocuments())
        snapshot->documents.emplace(SnapshotKey(doc.token, doc.lib), MakeServedDocument(doc.rows, doc.version));
    return snapshot;
}

bool MatchesIfNoneMatch(std::string_view header, std::string_view etag) {
    return AnyListItem(header, [etag](std::string_view tag) {
        // Weak comparison: W/"x" in the header matches the etag "x".
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag == etag || tag == "*";
    });
}

void SnapshotHolder::Publish(std::shared_ptr<const Snapshot> snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
    // Stored while the mutex is held, so a reader that holds it sees a snapshot and generation
    // that belong together.
    generation_.store(nextGeneration.fetch_add(1) + 1, std::memory_order_release);
}

// The reference stays valid until the same thread's next call, on whichever holder, since the
// thread's one copy owns the snapshot and may be replaced then. The holder must have a non-null
// snapshot by the first call.
const Snapshot& SnapshotHolder::Current() const {
    thread_local uint64_t seen = 0;
    thread_local std::shared_ptr<const Snapshot> copy;
    if (seen != generation_.load(std::memory_order_acquire) || !copy) {
        std::lock_guard lock(mutex_);
        copy = snapshot_;
        seen = generation_.load(std::memory_order_relaxed);
    }
    return *copy;
}

// The caller shares ownership, so the result outlives later Publish calls.
std::shared_ptr<const Snapshot> SnapshotHolder::Latest() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

}  // namespace pellavine::config_server
