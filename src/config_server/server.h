// The HTTP(S) server: serves settings documents to the game from an in-memory
// snapshot, and the admin page and its JSON API to operators, on one HTTP
// stack (Boost.Beast on Asio). A few threads, each with its own event loop,
// serve every connection; storage work of the admin API runs on a small pool
// of its own, so that neither slow clients nor slow saves hold up the game.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "document.h"
#include "snapshot.h"
#include "store.h"

namespace pellavine::config_server {

/// The shortest admin token the server accepts.
inline constexpr size_t kMinAdminTokenLength = 16;

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;            ///< 0 picks a free port
    std::string adminToken;  ///< empty: the admin page and API always answer 401
    std::string certFile;    ///< with keyFile: serve HTTPS
    std::string keyFile;
    int threads = 0;         ///< threads serving connections; 0 = one per core
    int maxConnections = 0;  ///< open connections at most, more get 503; 0 = as the open-file limit allows
    /// Open connections one client address may hold (an IPv6 address counts by
    /// its /64); more from it get 503; 0 = no limit (behind a reverse proxy).
    int maxConnectionsPerAddress = 256;
    int storageThreads = 2;  ///< threads doing the admin API's storage work
    int maxQueuedWork = 64;  ///< admin requests waiting for those threads at most; more get 503
    /// The whole request head, from its first byte (for a new connection, from
    /// the connection, TLS handshake included).
    std::chrono::milliseconds headTimeout{10000};
    std::chrono::milliseconds bodyTimeout{30000};   ///< the whole request body
    std::chrono::milliseconds idleTimeout{5000};    ///< a kept-alive connection waiting for its next request
    std::chrono::milliseconds writeTimeout{10000};  ///< one answer written out
    size_t maxBody = kMaxDocumentBytes;             ///< the largest admin request body
    int loginAttempts = 10;                         ///< wrong admin tokens per client address ...
    std::chrono::seconds loginWindow{60};           ///< ... within this time
    std::chrono::milliseconds sessionLifetime = std::chrono::hours(12);  ///< of a signed-in admin page's session
    int watchIntervalMs = 1000;  ///< how often to look for changes made by other processes
    std::string exportDir;       ///< non-empty: keep a static export there, rewritten on every change
    std::string assetsDir;       ///< non-empty: serve the files of this folder under /assets/
    std::string gameBinary;      ///< the game's executable, for the admin page's previews; empty: none
};

class ConfigServer {
public:
    /// Binds the listening socket and loads the snapshot. On failure returns null
    /// and sets `error`. `store` must outlive the server.
    static std::unique_ptr<ConfigServer> Create(Store& store, const ServerOptions& options, std::string& error);
    ~ConfigServer();
    ConfigServer(const ConfigServer&) = delete;
    ConfigServer& operator=(const ConfigServer&) = delete;

    /// The bound port.
    int port() const;
    /// The connection bound in force.
    int maxConnections() const;
    /// How many event loops serve connections.
    int eventLoops() const;
    /// What the game is served.
    const SnapshotHolder& snapshots() const;

    /// Serves until Stop(); returns false if the server failed.
    bool Run();
    /// Ends Run() from any thread: stops accepting and closes every connection.
    void Stop();
    /// Rebuilds the whole snapshot (and the export) from the store.
    void Reload();

    struct Impl;

private:
    explicit ConfigServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pellavine::config_server
