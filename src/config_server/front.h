// The event-driven front of plain-HTTP serving. A few threads, each with its
// own epoll set, own every connection: GET and HEAD of the game's path are
// answered here from the snapshot, without a thread per connection. Any other
// request (the admin page and API, bodies, anything unusual) hands its
// connection, from that request on, to a relay into the httplib server on an
// internal loopback port, which answers it as if it had been connected directly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "snapshot.h"

namespace pellavine::config_server {

class GameFront {
 public:
  /// Takes ownership of `listen_fd` (bound and listening). `internal_port` is
  /// the loopback port of the httplib server that answers everything else.
  GameFront(int listen_fd, int internal_port, const SnapshotHolder& snapshots, int loops);
  ~GameFront();
  GameFront(const GameFront&) = delete;
  GameFront& operator=(const GameFront&) = delete;

  /// Starts the loop threads; returns false (and sets `error`) if it cannot.
  bool Start(std::string& error);
  /// Stops accepting, closes every connection and ends every relay.
  void Stop();

 private:
  void Loop(int epoll_fd);
  void HandOff(int fd, std::string pending, bool peer_done);
  void Relay(int client, std::string pending, bool client_done);

  int listen_fd_;
  int internal_port_;
  const SnapshotHolder& snapshots_;
  int loop_count_;
  int wake_fd_ = -1;  ///< eventfd that ends every loop
  std::vector<int> epoll_fds_;
  std::vector<std::thread> loops_;
  std::mutex lifecycle_mutex_;  ///< Start() and Stop() one at a time
  std::atomic<bool> stopping_{false};

  std::mutex relays_mutex_;
  std::condition_variable relays_done_;
  int relays_running_ = 0;             ///< relay threads (detached) not yet ended
  std::unordered_set<int> relay_fds_;  ///< sockets of running relays, shut down on Stop()
};

}  // namespace pellavine::config_server
