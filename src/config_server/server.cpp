#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "admin_api.h"
#include "assets.h"
#include "export.h"
#include "http_text.h"
#include "login_limiter.h"

namespace pellavine::config_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxHead = 16 * 1024;              // request line and header fields
constexpr size_t kReadBufferMax = kMaxHead + 4096;  // what one connection buffers of its input
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kCopyLimit = 64 * 1024;               // bodies up to this are copied into the answer
constexpr size_t kDiscardLimit = 64 * 1024;            // a refused request's body up to this is read past
constexpr size_t kLingerBytes = 4 << 20;               // read and dropped after a last answer, at most ...
constexpr auto kLingerTime = std::chrono::seconds(2);  // ... and for this long
constexpr auto kPauseAfterExhaustion = std::chrono::milliseconds(50);
constexpr int kLoopFill = 16;  // connections a loop takes before the next loop is given any
constexpr std::string_view kGamePath = "/macros/echo";
constexpr std::string_view kBusyBody = R"({"error":"the server is busy; try again shortly"})";

// Descriptors kept free beside the connections: the database's journal and
// temporary files, an export being written, an asset being read.
constexpr long kSpareDescriptors = 16;

// How many descriptors the process has open now.
long OpenDescriptors() {
    std::error_code ec;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
    if (!ec && count > 0) return count - 1;  // the listing's own descriptor
    rlimit limit{};
    long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 16))
                   : 1 << 16;
    count = 0;
    for (int fd = 0; fd < top; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// How many connections the open-file limit leaves room for, beside what the
// process holds already (the event loops, the database, the listener) and a
// few descriptors kept free.
int ConnectionsTheFileLimitAllows() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    long room = static_cast<long>(limit.rlim_cur) - OpenDescriptors() - kSpareDescriptors;
    return room < 1 ? 1 : static_cast<int>(std::min<long>(room, 1 << 20));
}

// A 503 written straight to a socket the server will not serve, then closed
// gently: what the client sent is read first, so that the close does not
// reset the connection before the answer is read.
void RefuseSocket(int fd, bool tls) {
    if (!tls) {
        static const std::string answer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Retry-After: 1\r\nConnection: close\r\nContent-Length: " +
            std::to_string(kBusyBody.size()) + "\r\n\r\n" + std::string(kBusyBody);
        [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
    }
    char drain[4096];
    for (int i = 0; i < 16 && ::recv(fd, drain, sizeof drain, MSG_DONTWAIT) > 0; ++i) {}
}

// A small answer of the game's path, written as the document answers are.
void AppendSmall(std::string& out, std::string_view status, std::string_view body, bool headOnly,
                 std::string_view connection) {
    out.append("HTTP/1.1 ").append(status).append("\r\nContent-Type: application/json\r\nContent-Length: ");
    out.append(std::to_string(body.size())).append("\r\n").append(connection).append("\r\n");
    if (!headOnly) out.append(body);
}

// Handle() with any failure (a storage error, memory) answered 500 rather
// than ending the connection without a word, or the thread.
Response HandleSafely(AdminApi& api, AdminApi::Endpoint endpoint, const RequestHead& head, std::string_view body,
                      const Client& client) {
    try {
        return api.Handle(endpoint, head, body, client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellavine-config-server: request failed: %s\n", e.what());
        return AdminApi::Error(500, std::string("internal error: ") + e.what());
    }
}

std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

struct ConfigServer::Impl final : Publisher {
    Impl(Store& s, const ServerOptions& o) : store(s), options(o) {}

    void Publish(const std::string& token, const std::string& lib) override;
    ServingState State(const std::string& token, const std::string& lib) override;
    void SyncWithStore();
    std::vector<std::string> ReloadAll();
    // Writes the export of one document and keeps how it went; under publishMutex.
    void ExportOne(const std::string& key, const std::string& token, const std::string& lib, const ServedDocument& doc);
    // Exports again every document whose export is behind.
    void RetryExports();
    // Reads the assets folder again when it changed, and serves what it holds.
    void SyncAssets();
    void Watch(int64_t seen);

    // How far one document's export has come; under publishMutex.
    struct ExportState {
        std::string token, lib;
        int wanted = 0;     // the served version
        int exported = 0;   // the version in the export file; 0 = none
        std::string error;  // why `wanted` is not exported, while it is not
    };

    Store& store;
    ServerOptions options;
    SnapshotHolder snapshots;
    std::mutex publishMutex;                               // one change published (and exported) at a time, in order
    std::unordered_map<std::string, ExportState> exports;  // by SnapshotKey, when an export is kept
    std::string assetsSignature;                           // of the assets served; under publishMutex
    std::unique_ptr<AdminApi> api;
    std::optional<asio::ssl::context> tls;
    int port = 0;
    int maxConnections = 0;
    std::atomic<int> connections{0};
    std::mutex addressMutex;
    std::unordered_map<std::string, int> perAddress;  // open connections by LoginLimiter::AddressKey
    std::atomic<int> queued{0};

    // One event loop: its context and how many connections it holds.
    struct EventLoop {
        asio::io_context context{1};
        std::atomic<int> open{0};
    };
    std::vector<std::unique_ptr<EventLoop>> loops;
    std::unique_ptr<asio::thread_pool> storage;
    class Listener;
    std::unique_ptr<Listener> listener;

    std::mutex runMutex;
    std::condition_variable runWake;
    bool stopRequested = false;
    bool ran = false;
    bool running = false;  // Run() has not returned yet

    std::thread watcher;
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool watchStop = false;
};

namespace {

// One open connection as the bounds count it: against the server's bound and
// against its client address's. Given back when it goes.
class ConnectionSlot {
public:
    ConnectionSlot() = default;
    ConnectionSlot(ConfigServer::Impl* server, ConfigServer::Impl::EventLoop* loop, std::string key)
        : server_(server), loop_(loop), key_(std::move(key)) {}
    ConnectionSlot(ConnectionSlot&& other) noexcept
        : server_(std::exchange(other.server_, nullptr)), loop_(other.loop_), key_(std::move(other.key_)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot() {
        if (!server_) return;
        server_->connections.fetch_sub(1, std::memory_order_relaxed);
        loop_->open.fetch_sub(1, std::memory_order_relaxed);
        if (key_.empty()) return;
        std::lock_guard lock(server_->addressMutex);
        auto found = server_->perAddress.find(key_);
        if (found != server_->perAddress.end() && --found->second <= 0) server_->perAddress.erase(found);
    }
    explicit operator bool() const { return server_ != nullptr; }

    enum class Refusal { None, ServerFull, AddressFull };
    // A slot on `loop` for a connection from `address`, or an empty one (and why).
    static ConnectionSlot Take(ConfigServer::Impl& server, ConfigServer::Impl::EventLoop& loop,
                               const std::string& address, Refusal& refusal) {
        refusal = Refusal::None;
        if (server.connections.fetch_add(1, std::memory_order_relaxed) >= server.maxConnections) {
            server.connections.fetch_sub(1, std::memory_order_relaxed);
            refusal = Refusal::ServerFull;
            return {};
        }
        std::string key;
        if (int perAddress = server.options.maxConnectionsPerAddress; perAddress > 0) {
            key = LoginLimiter::AddressKey(address);
            std::lock_guard lock(server.addressMutex);
            int& open = server.perAddress[key];
            if (open >= perAddress) {
                server.connections.fetch_sub(1, std::memory_order_relaxed);
                refusal = Refusal::AddressFull;
                return {};
            }
            ++open;
        }
        loop.open.fetch_add(1, std::memory_order_relaxed);
        return ConnectionSlot(&server, &loop, std::move(key));
    }

private:
    ConfigServer::Impl* server_ = nullptr;
    ConfigServer::Impl::EventLoop* loop_ = nullptr;
    std::string key_;  // empty: not counted per address
};

// One client connection, plain or TLS, from its first byte to its close.
// Every step runs on the event loop that owns the socket; a request that
// needs storage work leaves it for the storage pool and comes back with the
// answer.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
public:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    Connection(Stream&& stream, ConfigServer::Impl& server, Client client, ConnectionSlot slot)
        : stream_(std::move(stream)),
          server_(server),
          client_(std::move(client)),
          slot_(std::move(slot)),
          buffer_(kReadBufferMax) {}

    void Start() {
        deadline_ = Clock::now() + server_.options.headTimeout;
        if constexpr (kTls) {
            Lowest().expires_at(deadline_);
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
                if (!ec) self->AwaitRequest();
            });
        } else {
            AwaitRequest();
        }
    }

private:
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

    void AwaitRequest() {
        head_.emplace();
        head_->header_limit(kMaxHead);
        // The route judges the body's size. (No limit at all, boost::none, is
        // taken for a limit of 0 by this Beast version.)
        head_->body_limit(std::numeric_limits<std::uint64_t>::max());
        body_.reset();
        response_.reset();
        large_.reset();
        out_.clear();
        plan_ = {};
        afterLf_ = false;
        headOnly_ = hasBody_ = skipBody_ = false;
        if (buffer_.size() > 0) {  // pipelined: the next request is here already
            if (!first_) deadline_ = Clock::now() + server_.options.headTimeout;
            Lowest().expires_at(deadline_);
            return ParseHead();
        }
        // A new connection has the head deadline from its start; a kept-alive one
        // may idle, and its head deadline starts with the first byte.
        Lowest().expires_at(first_ ? deadline_ : Clock::now() + server_.options.idleTimeout);
        Read(!first_);
    }

    void Read(bool idle) {
        size_t room = beast::read_size(buffer_, kReadChunk);
        if (room == 0) return Reject(431, "request head too large");
        stream_.async_read_some(buffer_.prepare(room), [self = this->shared_from_this(), idle](
                                                           error_code ec, size_t n) { self->OnRead(ec, n, idle); });
    }

    void OnRead(error_code ec, size_t n, bool idle) {
        if (ec) return;  // closed, reset or out of time: nothing to answer
        buffer_.commit(n);
        if (idle) {
            deadline_ = Clock::now() + server_.options.headTimeout;
            Lowest().expires_at(deadline_);
        }
        ParseHead();
    }

    // Folded header lines (a line starting with a space or tab) are read by
    // some servers as part of the field before and by others as a field of
    // their own; they are refused.
    bool Folded(const char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            if ((bytes[i] == ' ' || bytes[i] == '\t') && afterLf_) return true;
            afterLf_ = bytes[i] == '\n';
        }
        return false;
    }

    void ParseHead() {
        for (;;) {
            error_code ec;
            auto data = buffer_.data();
            size_t used = head_->put(data, ec);
            if (Folded(static_cast<const char*>(data.data()), used))
                return Reject(400, "bad request: folded header lines are not accepted");
            buffer_.consume(used);
            if (ec == http::error::need_more || (!ec && used == 0 && !head_->is_header_done())) return Read(false);
            if (ec == http::error::header_limit) return Reject(431, "request head too large");
            if (ec) return Reject(400, "bad request: " + ec.message());
            if (head_->is_header_done()) return OnHead();
        }
    }

    void OnHead() {
        const RequestHead& head = head_->get().base();
        version_ = head.version();
        if (version_ != 10 && version_ != 11) return Reject(505, "HTTP version not supported");
        // The one transfer coding taken is "chunked", alone: anything else would
        // leave the body's end to guesswork.
        size_t codings = head.count(http::field::transfer_encoding);
        // HTTP/1.0 has no chunked coding: such a body has no end both sides agree on.
        if (codings > 0 && version_ == 10) return Reject(400, "bad request: HTTP/1.0 takes no Transfer-Encoding");
        if (codings > 0 && (codings > 1 || !head_->chunked() ||
                            !beast::iequals(TrimSpaces(head[http::field::transfer_encoding]), "chunked")))
            return Reject(400, "bad request: the only transfer coding taken is chunked");
        hasBody_ = !head_->is_done();
        keepAlive_ = head_->keep_alive();
        headOnly_ = head.method() == http::verb::head;
        std::string_view target = head.target();
        std::string_view path = target.substr(0, target.find('?'));
        if (path == kGamePath) return ServeDocument(head, target);
        if (path.starts_with(kAssetsPath)) return ServeAsset(head, path.substr(kAssetsPath.size()));

        plan_ = server_.api->Route(head, client_);
        if (plan_.answer) {
            // Answered from the head. A small body of known length is read past
            // after the answer, so that the connection can go on; otherwise, or
            // when the client waits for a go-ahead it will not get, the connection
            // ends after the answer.
            if (hasBody_) {
                auto length = head_->content_length();
                if (length && *length <= kDiscardLimit && !beast::iequals(head[http::field::expect], "100-continue"))
                    skipBody_ = true;
                else close_ = true;
            }
            Response answer = std::move(*plan_.answer);
            return Send(std::move(answer));
        }
        if (!hasBody_) return RunEndpoint(head, {});
        if (plan_.bodyLimit == 0) return Reject(400, "this request takes no body");
        if (auto length = head_->content_length(); length && *length > plan_.bodyLimit) return TooLarge();
        body_.emplace(std::move(*head_));
        body_->body_limit(plan_.bodyLimit);
        Lowest().expires_after(server_.options.bodyTimeout);
        if (beast::iequals(body_->get()[http::field::expect], "100-continue")) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(kContinue),
                                     [self = this->shared_from_this()](error_code ec, size_t) {
                                         if (!ec) self->ReadBody();
                                     });
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *body_, [self = this->shared_from_this()](error_code ec, size_t) {
            if (ec == http::error::body_limit) return self->TooLarge();
            if (ec && ec.category() == http::make_error_code(http::error::bad_chunk).category() &&
                ec != http::error::partial_message && ec != http::error::end_of_stream)
                return self->Reject(400, "bad request: " + ec.message());
            if (ec) return;
            self->RunEndpoint(self->body_->get().base(), self->body_->get().body());
        });
    }

    void TooLarge() { Reject(413, "the request body is larger than " + std::to_string(plan_.bodyLimit) + " bytes"); }

    void RunEndpoint(const RequestHead& head, std::string_view body) {
        if (!plan_.storage) return Send(HandleSafely(*server_.api, plan_.endpoint, head, body, client_));
        if (server_.queued.fetch_add(1) >= server_.options.maxQueuedWork) {
            server_.queued.fetch_sub(1);
            Response busy = AdminApi::Error(503, "the server is busy; try again shortly");
            busy.set(http::field::retry_after, "1");
            return Send(std::move(busy));
        }
        asio::post(*server_.storage, [self = this->shared_from_this(), &head, body] {
            Response answer = HandleSafely(*self->server_.api, self->plan_.endpoint, head, body, self->client_);
            self->server_.queued.fetch_sub(1);
            asio::post(self->stream_.get_executor(),
                       [self, answer = std::move(answer)]() mutable { self->Send(std::move(answer)); });
        });
    }

    // A GET or HEAD without a body goes on (true); any other request of `what`
    // is answered here (405, or 400 and closed for a body).
    bool GetOrHead(const RequestHead& head, std::string_view what) {
        if (head.method() != http::verb::get && !headOnly_) {
            close_ = close_ || hasBody_;
            Response refused = AdminApi::Error(405, "use GET or HEAD");
            refused.set(http::field::allow, "GET, HEAD");
            Send(std::move(refused));
            return false;
        }
        if (hasBody_) {
            Reject(400, "bad request: a GET of " + std::string(what) + " takes no body");
            return false;
        }
        close_ = close_ || !keepAlive_;
        return true;
    }

    // GET and HEAD of the game's path: the answer is made of the snapshot's
    // ready-made head and body.
    void ServeDocument(const RequestHead& head, std::string_view target) {
        if (!GetOrHead(head, "a document")) return;
        std::string_view connection = ConnectionField();
        size_t question = target.find('?');
        std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        // Decoded into buffers the connection keeps, so that a request allocates nothing.
        if (!FormValue(query, "user_content_key", token_) || !FormValue(query, "lib", lib_)) {
            AppendSmall(out_, "400 Bad Request", kMissingParamsBody, headOnly_, connection);
            return Write();
        }
        key_.assign(token_).append(1, '\n').append(lib_);  // as SnapshotKey makes it
        const Snapshot& snapshot = server_.snapshots.Current();
        auto found = snapshot.documents.find(key_);
        if (found == snapshot.documents.end()) {
            AppendSmall(out_, "404 Not Found", kNotFoundBody, headOnly_, connection);
            return Write();
        }
        SendServed(head, found->second, connection);
    }

    // GET and HEAD of a file of the assets folder, from the snapshot as documents are.
    void ServeAsset(const RequestHead& head, std::string_view path) {
        if (!GetOrHead(head, "an asset")) return;
        const Snapshot& snapshot = server_.snapshots.Current();
        auto found = IsAssetPath(path) ? snapshot.assets.find(std::string(path)) : snapshot.assets.end();
        if (found == snapshot.assets.end()) return Send(AdminApi::Error(404, "no such asset"));
        SendServed(head, found->second, ConnectionField());
    }

    std::string_view ConnectionField() const {
        return close_ ? "Connection: close\r\n" : version_ == 10 ? "Connection: keep-alive\r\n" : "";
    }

    // A served document or asset: its ready-made head (200, or 304 for a
    // matching If-None-Match) and its body, unless the request is a HEAD.
    void SendServed(const RequestHead& head, const std::shared_ptr<const ServedDocument>& served,
                    std::string_view connection) {
        const ServedDocument& doc = *served;
        std::string_view ifNoneMatch = head[http::field::if_none_match];
        bool notModified = !ifNoneMatch.empty() && MatchesIfNoneMatch(ifNoneMatch, doc.etag);
        out_.append(notModified ? doc.head304 : doc.head200).append(connection).append("\r\n");
        if (!notModified && !headOnly_) {
            if (doc.body.size() <= kCopyLimit) out_.append(doc.body);
            else large_ = served;  // kept alive until written
        }
        Write();
    }

    void Write() {
        Lowest().expires_after(server_.options.writeTimeout);
        auto done = [self = this->shared_from_this()](error_code ec, size_t) { self->OnSent(ec); };
        if (large_)
            asio::async_write(stream_,
                              std::array<asio::const_buffer, 2>{asio::buffer(out_), asio::buffer(large_->body)},
                              std::move(done));
        else asio::async_write(stream_, asio::buffer(out_), std::move(done));
    }

    void Reject(int status, const std::string& message) {
        close_ = true;
        Send(AdminApi::Error(status, message));
    }

    void Send(Response answer) {
        answer.version(11);
        if (close_ || !keepAlive_) {
            close_ = true;
            answer.set(http::field::connection, "close");
        } else if (version_ == 10) {
            answer.set(http::field::connection, "keep-alive");
        }
        if (headOnly_) {  // the head of the answer a GET would get
            size_t size = answer.body().size();
            answer.body().clear();
            answer.content_length(size);
        }
        response_.emplace(std::move(answer));
        Lowest().expires_after(server_.options.writeTimeout);
        http::async_write(stream_, *response_,
                          [self = this->shared_from_this()](error_code ec, size_t) { self->OnSent(ec); });
    }

    void OnSent(error_code ec) {
        if (ec) return;
        if (close_) return Close();
        first_ = false;
        if (!skipBody_) return AwaitRequest();
        skipBody_ = false;
        body_.emplace(std::move(*head_));
        body_->body_limit(kDiscardLimit);
        Lowest().expires_after(server_.options.bodyTimeout);
        http::async_read(stream_, buffer_, *body_, [self = this->shared_from_this()](error_code ec, size_t) {
            if (!ec) self->AwaitRequest();
        });
    }

    // After the last answer. Over plain TCP the server stops sending, then reads
    // and drops what the client still sends for a while, so that the answer is
    // not lost to a reset; over TLS it just closes.
    void Close() {
        error_code ignored;
        if constexpr (kTls) {
            Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            Lowest().close();
        } else {
            Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            lingerLeft_ = kLingerBytes;
            Lowest().expires_after(kLingerTime);
            Drain();
        }
    }

    void Drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = this->shared_from_this()](error_code ec, size_t n) {
                                    if (ec || n >= self->lingerLeft_) return;
                                    self->lingerLeft_ -= n;
                                    self->Drain();
                                });
    }

    Stream stream_;
    ConfigServer::Impl& server_;
    Client client_;
    ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> head_;
    std::optional<http::request_parser<http::string_body>> body_;
    AdminApi::Plan plan_;
    std::optional<Response> response_;
    std::string token_, lib_, key_;                // the game path's names, decoded
    std::string out_;                              // a ready-made answer of the game's path
    std::shared_ptr<const ServedDocument> large_;  // a large body sent beside `out_`
    Clock::time_point deadline_;
    size_t lingerLeft_ = 0;
    unsigned version_ = 11;
    bool first_ = true;     // the connection's first request
    bool afterLf_ = false;  // the head so far ends with a line feed
    bool hasBody_ = false;
    bool skipBody_ = false;  // read the body past once the answer is out
    bool headOnly_ = false;
    bool keepAlive_ = true;
    bool close_ = false;  // close after this answer
};

}  // namespace

// Accepts connections and deals them out to the event loops. Past the
// connection bound a client gets a 503 at once. When the process runs out of
// file descriptors, a descriptor kept in reserve is given up to answer the
// waiting clients with a 503, and accepting pauses briefly instead of
// failing in a loop.
class ConfigServer::Impl::Listener {
public:
    Listener(Impl& server, asio::io_context& home) : server_(server), acceptor_(home), pause_(home) {}
    ~Listener() {
        if (spare_ >= 0) ::close(spare_);
    }

    std::string Open(const std::string& host, int port) {
        error_code ec;
        tcp::resolver resolver(acceptor_.get_executor());
        auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
        if (ec) return ec.message();
        std::string last = "no address";
        for (const auto& entry : endpoints) {
            error_code step;
            acceptor_.open(entry.endpoint().protocol(), step);
            if (!step) acceptor_.set_option(tcp::acceptor::reuse_address(true), step);
            if (!step) acceptor_.bind(entry.endpoint(), step);
            if (!step) acceptor_.listen(SOMAXCONN, step);
            if (!step) acceptor_.native_non_blocking(true, step);
            if (!step) {
                server_.port = acceptor_.local_endpoint().port();
                spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                return {};
            }
            last = step.message();
            error_code ignored;
            acceptor_.close(ignored);
        }
        return last;
    }

    void Start() { Accept(); }

    void Close() {
        error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    }

private:
    // Arms the next accept. Nothing ends accepting: a failure to arm it is
    // tried again after a pause.
    void Accept() {
        try {
            accepting_ = &PickLoop();
            acceptor_.async_accept(accepting_->context, peer_,
                                   [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
        } catch (const std::exception& e) {
            Report(std::string("cannot accept: ") + e.what());
            PauseAccepting();
        }
    }

    void OnAccept(error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            int code = ec.value();
            if (ec.category() == boost::system::system_category() &&
                (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM))
                return Exhausted();
            return Accept();  // the client gave up before it was accepted
        }
        try {
            bool tls = server_.tls.has_value();
            Client client{peer_.address().to_string(), tls};
            ConnectionSlot::Refusal refusal;
            ConnectionSlot slot = ConnectionSlot::Take(server_, *accepting_, client.address, refusal);
            if (!slot) {
                if (refusal == ConnectionSlot::Refusal::AddressFull)
                    Report("address " + client.address + " holds " +
                           std::to_string(server_.options.maxConnectionsPerAddress) +
                           " connections, the most one address may (--max-connections-per-address); refusing more");
                RefuseSocket(socket.native_handle(), tls);
            } else {
                asio::post(socket.get_executor(), [&server = server_, socket = std::move(socket),
                                                   client = std::move(client), slot = std::move(slot)]() mutable {
                    Begin(server, std::move(socket), std::move(client), std::move(slot));
                });
            }
        } catch (const std::exception& e) { Report(std::string("cannot take a connection: ") + e.what()); }
        Accept();
    }

    // On the connection's own loop: the connection from its socket. A failure
    // here ends that connection only (its slot goes with it).
    static void Begin(Impl& server, tcp::socket socket, Client client, ConnectionSlot slot) {
        try {
            error_code ec;
            socket.set_option(tcp::no_delay(true), ec);
            if (client.secure) {
                using Tls = beast::ssl_stream<beast::tcp_stream>;
                std::make_shared<Connection<Tls>>(Tls(beast::tcp_stream(std::move(socket)), *server.tls), server,
                                                  std::move(client), std::move(slot))
                    ->Start();
            } else {
                std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), server,
                                                                std::move(client), std::move(slot))
                    ->Start();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pellavine-config-server: cannot take a connection: %s\n", e.what());
        }
    }

    // The loop the next connection goes to: the first that holds fewer than
    // kLoopFill connections, else the one that holds the fewest. A loop with
    // a few busy connections stays at work, where one per loop would put every
    // loop to sleep and wake it again for each request; loops are added as
    // connections grow.
    Impl::EventLoop& PickLoop() {
        Impl::EventLoop* fewest = server_.loops[0].get();
        for (auto& loop : server_.loops) {
            int open = loop->open.load(std::memory_order_relaxed);
            if (open < kLoopFill) return *loop;
            if (open < fewest->open.load(std::memory_order_relaxed)) fewest = loop.get();
        }
        return *fewest;
    }

    // A line on stderr at most every 10 s, however often it happens.
    void Report(const std::string& what) {
        auto now = Clock::now();
        if (now - lastReport_ < std::chrono::seconds(10)) return;
        lastReport_ = now;
        std::fprintf(stderr, "pellavine-config-server: %s\n", what.c_str());
    }

    void PauseAccepting() {
        pause_.expires_after(kPauseAfterExhaustion);
        pause_.async_wait([this](error_code ec) {
            if (!ec && acceptor_.is_open()) Accept();
        });
    }

    void Exhausted() {
        Report("out of file descriptors; refusing new connections for now");
        if (spare_ >= 0) {
            ::close(spare_);
            for (int i = 0; i < 64; ++i) {
                int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                RefuseSocket(fd, server_.tls.has_value());
                ::close(fd);
            }
            spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        PauseAccepting();
    }

    Impl& server_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    tcp::endpoint peer_;                    // of the connection being accepted
    Impl::EventLoop* accepting_ = nullptr;  // the loop it goes to
    int spare_ = -1;                        // a descriptor held in reserve for refusing clients at exhaustion
    Clock::time_point lastReport_{};
};

void ConfigServer::Impl::ExportOne(const std::string& key, const std::string& token, const std::string& lib,
                                   const ServedDocument& doc) {
    if (options.exportDir.empty()) return;
    ExportState& state = exports[key];
    state.token = token;
    state.lib = lib;
    state.wanted = doc.version;
    std::string error = ExportDocument(options.exportDir, token, lib, doc.body);
    if (error.empty()) {
        if (!state.error.empty())
            std::fprintf(stderr, "pellavine-config-server: export of %s / %s is current again (version %d)\n",
                         token.c_str(), lib.c_str(), doc.version);
        state.exported = doc.version;
        state.error.clear();
        return;
    }
    // Said once for each new reason; tried again at every look of the watcher.
    if (error != state.error)
        std::fprintf(stderr,
                     "pellavine-config-server: export: %s; version %d of %s / %s is served but not exported, "
                     "trying again\n",
                     error.c_str(), doc.version, token.c_str(), lib.c_str());
    state.error = std::move(error);
}

void ConfigServer::Impl::RetryExports() {
    if (options.exportDir.empty()) return;
    std::lock_guard lock(publishMutex);
    std::shared_ptr<const Snapshot> latest = snapshots.Latest();
    for (auto& [key, state] : exports) {
        if (state.exported == state.wanted) continue;
        auto found = latest->documents.find(key);
        if (found != latest->documents.end()) ExportOne(key, state.token, state.lib, *found->second);
    }
}

void ConfigServer::Impl::Publish(const std::string& token, const std::string& lib) {
    std::lock_guard lock(publishMutex);
    std::optional<StoredDocument> doc;
    try {
        doc = store.Get(token, lib);
    } catch (const std::exception& e) {
        // The change is stored; the next change or the next start serves it.
        std::fprintf(stderr, "pellavine-config-server: cannot read back %s / %s to serve it: %s\n", token.c_str(),
                     lib.c_str(), e.what());
        return;
    }
    auto next = std::make_shared<Snapshot>(*snapshots.Latest());
    std::string key = SnapshotKey(token, lib);
    if (!doc) {
        next->documents.erase(key);
        snapshots.Publish(std::move(next));
        return;
    }
    auto served = MakeServedDocument(doc->rows, doc->version);
    next->documents[key] = served;
    snapshots.Publish(std::move(next));
    ExportOne(key, token, lib, *served);
}

ServingState ConfigServer::Impl::State(const std::string& token, const std::string& lib) {
    std::lock_guard lock(publishMutex);
    ServingState state;
    std::string key = SnapshotKey(token, lib);
    std::shared_ptr<const Snapshot> latest = snapshots.Latest();
    if (auto found = latest->documents.find(key); found != latest->documents.end())
        state.servedVersion = found->second->version;
    state.exportKept = !options.exportDir.empty();
    if (auto found = exports.find(key); found != exports.end()) {
        state.exportedVersion = found->second.exported;
        state.exportError = found->second.error;
    }
    return state;
}

void ConfigServer::Impl::SyncWithStore() {
    std::lock_guard lock(publishMutex);
    std::shared_ptr<const Snapshot> latest = snapshots.Latest();
    auto next = std::make_shared<Snapshot>();
    next->assets = latest->assets;
    bool changed = false;
    for (const DocumentSummary& summary : store.ListDocuments()) {
        std::string key = SnapshotKey(summary.token, summary.lib);
        auto found = latest->documents.find(key);
        if (found != latest->documents.end() && found->second->version == summary.version) {
            next->documents.emplace(std::move(key), found->second);
            continue;
        }
        std::optional<StoredDocument> doc = store.Get(summary.token, summary.lib);
        if (!doc) continue;
        auto served = MakeServedDocument(doc->rows, doc->version);
        next->documents.emplace(key, served);
        ExportOne(key, summary.token, summary.lib, *served);
        changed = true;
    }
    if (changed || next->documents.size() != latest->documents.size()) snapshots.Publish(std::move(next));
}

std::vector<std::string> ConfigServer::Impl::ReloadAll() {
    std::lock_guard lock(publishMutex);
    auto all = std::make_shared<Snapshot>(*BuildSnapshot(store));
    all->assets = snapshots.Latest()->assets;
    snapshots.Publish(all);
    std::vector<std::string> errors;
    if (options.exportDir.empty()) return errors;
    for (const StoredDocument& doc : store.CurrentDocuments()) {
        std::string key = SnapshotKey(doc.token, doc.lib);
        auto found = all->documents.find(key);
        if (found == all->documents.end()) continue;
        ExportOne(key, doc.token, doc.lib, *found->second);
        if (const std::string& error = exports[key].error; !error.empty()) errors.push_back(error);
    }
    return errors;
}

void ConfigServer::Impl::SyncAssets() {
    if (options.assetsDir.empty()) return;
    std::string signature = AssetsSignature(options.assetsDir);
    std::lock_guard lock(publishMutex);
    if (signature == assetsSignature) return;
    AssetsResult loaded = LoadAssets(options.assetsDir);
    for (const std::string& line : loaded.skipped)
        std::fprintf(stderr, "pellavine-config-server: assets: %s\n", line.c_str());
    if (!loaded.error.empty()) {  // tried again at the next look; what was served stays
        if (assetsSignature != signature) std::fprintf(stderr, "pellavine-config-server: %s\n", loaded.error.c_str());
        assetsSignature = signature;
        return;
    }
    auto next = std::make_shared<Snapshot>(*snapshots.Latest());
    next->assets = std::move(loaded.assets);
    std::fprintf(stderr, "pellavine-config-server: serving %zu assets of %s under %.*s\n", next->assets.size(),
                 options.assetsDir.c_str(), int(kAssetsPath.size() - 1), kAssetsPath.data());
    snapshots.Publish(std::move(next));
    assetsSignature = std::move(signature);
}

void ConfigServer::Impl::Watch(int64_t seen) {
    std::unique_lock lock(watchMutex);
    while (
        !watchWake.wait_for(lock, std::chrono::milliseconds(options.watchIntervalMs), [this] { return watchStop; })) {
        RetryExports();
        SyncAssets();
        int64_t now = store.ExternalChangeCounter();
        if (now == seen) continue;
        try {
            SyncWithStore();
            seen = now;
        } catch (const std::exception& e) {  // tried again at the next look
            std::fprintf(stderr, "pellavine-config-server: cannot read the changes in the database: %s\n", e.what());
        }
    }
}

ConfigServer::ConfigServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ConfigServer> ConfigServer::Create(Store& store, const ServerOptions& options, std::string& error) {
    auto impl = std::make_unique<Impl>(store, options);
    Impl& s = *impl;
    if (options.certFile.empty() != options.keyFile.empty()) {
        error = "--cert and --key go together";
        return nullptr;
    }
    if (!options.adminToken.empty() && options.adminToken.size() < kMinAdminTokenLength) {
        error = "the admin token is " + std::to_string(options.adminToken.size()) +
                " characters long; it must have at least " + std::to_string(kMinAdminTokenLength) +
                " (make one with: head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \\n')";
        return nullptr;
    }
    if (!options.certFile.empty()) {
        s.tls.emplace(asio::ssl::context::tls_server);
        error_code ec;
        s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                               asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                               asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                           ec);
        if (!ec) s.tls->use_certificate_chain_file(options.certFile, ec);
        if (!ec) s.tls->use_private_key_file(options.keyFile, asio::ssl::context::pem, ec);
        if (ec) {
            error =
                "cannot load the certificate " + options.certFile + " and key " + options.keyFile + ": " + ec.message();
            return nullptr;
        }
        // Idle connections give their TLS buffers back.
        SSL_CTX_set_mode(s.tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    }

    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 1) threads = 1;
    // Every loop sets itself up now (its epoll, wake-up and timer descriptors):
    // set up on first use, a loop fails there once descriptors run out, and
    // takes accepting down with it.
    for (int i = 0; i < threads; ++i) {
        try {
            auto loop = std::make_unique<Impl::EventLoop>();
            asio::steady_timer warm(loop->context);
            s.loops.push_back(std::move(loop));
        } catch (const std::exception& e) {
            if (options.threads > 0 || s.loops.empty()) {
                error = "cannot set up " + std::to_string(threads) + " event loops: " + e.what();
                return nullptr;
            }
            std::fprintf(stderr,
                         "pellavine-config-server: %zu event loops instead of %d: the open-file limit leaves no room "
                         "for more (%s)\n",
                         s.loops.size(), threads, e.what());
            break;
        }
    }
    s.storage = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, options.storageThreads)));

    AdminSettings admin;
    admin.adminToken = options.adminToken;
    admin.maxBody = options.maxBody;
    admin.loginAttempts = options.loginAttempts;
    admin.loginWindow = options.loginWindow;
    admin.gameBinary = options.gameBinary;
    admin.sessionLifetime = options.sessionLifetime;
    s.api = std::make_unique<AdminApi>(store, admin, s);

    // Read the change counter before the first snapshot, so that a change made
    // by another process while the server starts is picked up, not lost.
    int64_t seen = store.ExternalChangeCounter();
    std::vector<std::string> exportErrors;
    if (!options.exportDir.empty())
        if (size_t removed = RemoveStaleTemporaries(options.exportDir))
            std::fprintf(stderr,
                         "pellavine-config-server: removed %zu temporary files that an earlier run left in %s\n",
                         removed, options.exportDir.c_str());
    try {
        exportErrors = s.ReloadAll();
    } catch (const std::exception& e) {
        error = std::string("cannot read the documents: ") + e.what();
        return nullptr;
    }
    if (!exportErrors.empty()) {
        error = "cannot keep the export in " + options.exportDir + ": " + exportErrors.front();
        return nullptr;
    }

    if (!options.assetsDir.empty()) {
        if (AssetsResult probe = LoadAssets(options.assetsDir); !probe.error.empty()) {
            error = probe.error;
            return nullptr;
        }
        s.SyncAssets();
    }

    s.listener = std::make_unique<Impl::Listener>(s, s.loops[0]->context);
    if (std::string why = s.listener->Open(options.host, options.port); !why.empty()) {
        error = "cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " + why;
        return nullptr;
    }
    // The bound fits the descriptors left once everything else is open.
    int room = ConnectionsTheFileLimitAllows();
    s.maxConnections = options.maxConnections > 0 ? std::min(options.maxConnections, room) : std::min(room, 4096);
    if (options.maxConnections > room)
        std::fprintf(stderr,
                     "pellavine-config-server: the open-file limit leaves room for %d connections; --max-connections "
                     "%d is lowered to %d\n",
                     room, options.maxConnections, room);
    s.watcher = std::thread([&s, seen] { s.Watch(seen); });
    return std::unique_ptr<ConfigServer>(new ConfigServer(std::move(impl)));
}

ConfigServer::~ConfigServer() {
    Stop();
    {
        std::unique_lock lock(impl_->runMutex);
        impl_->runWake.wait(lock, [this] { return !impl_->running; });
    }
    {
        std::lock_guard lock(impl_->watchMutex);
        impl_->watchStop = true;
    }
    impl_->watchWake.notify_all();
    if (impl_->watcher.joinable()) impl_->watcher.join();
    // Storage work in progress finishes and posts its answer to a loop that no
    // longer runs; then the loops go, and with them every connection.
    impl_->storage->join();
    impl_->listener.reset();
    impl_->loops.clear();
}

int ConfigServer::port() const { return impl_->port; }
int ConfigServer::maxConnections() const { return impl_->maxConnections; }
int ConfigServer::eventLoops() const { return static_cast<int>(impl_->loops.size()); }
const SnapshotHolder& ConfigServer::snapshots() const { return impl_->snapshots; }

bool ConfigServer::Run() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.runMutex);
        if (s.stopRequested || s.ran) return true;
        s.ran = s.running = true;
    }
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
    std::vector<Guard> guards;
    for (auto& loop : s.loops) guards.emplace_back(loop->context.get_executor());
    asio::post(s.loops[0]->context, [&s] { s.listener->Start(); });
    std::vector<std::thread> threads;
    bool ok = true;
    try {
        for (auto& eventLoop : s.loops)
            threads.emplace_back([&loop = eventLoop->context] {
                for (;;) {
                    try {
                        loop.run();
                        return;
                    } catch (const std::exception& e) {
                        // One request's failure ends that connection, not the loop.
                        std::fprintf(stderr, "pellavine-config-server: request failed: %s\n", e.what());
                    }
                }
            });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "pellavine-config-server: cannot start a thread: %s\n", e.what());
        ok = false;
        Stop();
    }
    {
        std::unique_lock lock(s.runMutex);
        s.runWake.wait(lock, [&s] { return s.stopRequested; });
    }
    for (auto& loop : s.loops) loop->context.stop();
    for (std::thread& thread : threads) thread.join();
    s.listener->Close();
    std::lock_guard lock(s.runMutex);
    s.running = false;
    s.runWake.notify_all();
    return ok;
}

void ConfigServer::Stop() {
    std::lock_guard lock(impl_->runMutex);
    impl_->stopRequested = true;
    impl_->runWake.notify_all();
}

void ConfigServer::Reload() {
    try {
        for (const std::string& error : impl_->ReloadAll())
            std::fprintf(stderr, "pellavine-config-server: export: %s\n", error.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pellavine-config-server: cannot read the documents: %s\n", e.what());
    }
}

}  // namespace pellavine::config_server
