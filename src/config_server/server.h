// The HTTP(S) server: serves settings documents to the game from an in-memory
// snapshot, and the admin page and its JSON API to operators.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "front.h"
#include "snapshot.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pellavine::config_server {

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;                ///< 0 picks a free port
  std::string admin_token;     ///< empty: the admin page and API always answer 401
  std::string cert_file;       ///< with key_file: serve HTTPS
  std::string key_file;
  int threads = 128;           ///< httplib worker threads: admin connections, or every connection over HTTPS
  int event_loops = 0;         ///< threads serving the game's path over plain HTTP; 0 = one per core
  int watch_interval_ms = 1000;  ///< how often to look for changes made by other processes
};

class ConfigServer {
 public:
  /// Binds the listening socket and loads the snapshot. On failure returns null
  /// and sets `error`. `store` must outlive the server.
  static std::unique_ptr<ConfigServer> Create(Store& store, const ServerOptions& options,
                                              std::string& error);
  ~ConfigServer();

  /// The bound port.
  int port() const { return port_; }
  /// Serves until Stop(); returns false if the server failed.
  bool Run();
  /// Ends Run() from any thread: stops accepting, finishes open requests.
  void Stop();
  /// Rebuilds the snapshot from the store and publishes it.
  void Reload();

 private:
  ConfigServer(Store& store, const ServerOptions& options);
  void Routes();
  void ServeDocument(const httplib::Request& req, httplib::Response& res) const;
  bool Authorized(const httplib::Request& req);
  void Watch(int64_t seen);

  Store& store_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;

  SnapshotHolder snapshots_;
  std::mutex reload_mutex_;
  std::unique_ptr<GameFront> front_;  ///< plain HTTP only; null over HTTPS

  std::mutex sessions_mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> sessions_;  ///< id -> expiry

  enum class RunState { Idle, Starting, Done };
  std::atomic<RunState> run_state_{RunState::Idle};
  std::atomic<bool> stop_requested_{false};

  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool watch_stop_ = false;
  std::thread watcher_;
};

}  // namespace pellavine::config_server
