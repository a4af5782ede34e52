/*
 * Answers requests for one path from in-memory snapshots on a few epoll loops and relays other
 * requests to a server on loopback. Loop reads into a Connection, AnswerOne parses one request and
 * appends its answer, and Flush sends it; for a request it does not handle, Loop gives the socket
 * to HandOff, and a detached thread running Relay owns it to the end. Connections are local to
 * their loop's thread and need no lock, while relays_mutex_ guards the set and count of relays.
 * Stop() ends the loops first, so that no new relay can begin, then waits for the relays.
 */
#include "front.h"

#include "http_text.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <unordered_map>

namespace pellavine::config_server {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxHead = 16 * 1024;             // request line and headers
constexpr auto kIdleTimeout = std::chrono::seconds(5);  // as httplib's keep-alive
// Compared with the whole of `out`, bytes already sent included, because Flush drops them only
// once everything has gone.
constexpr size_t kMaxPendingOut = 1 << 20;         // stop reading a client that does not read
constexpr std::string_view kGamePath = "/macros/echo";

// State of one client between epoll events, used by a single loop. An answered request leaves `in`
// only after its answer is in `out`, and the socket is not closed for `last_request` or
// `peer_done` until `out` has drained.
struct Connection {
  std::string in;              // bytes received, not yet answered
  std::string out;             // answers not yet written
  size_t written = 0;          // of `out`
  bool last_request = false;   // "Connection: close", HTTP/1.0 or a bad request: answer no more
  bool peer_done = false;      // the client has closed its side: answer what came, then close
  Clock::time_point last = Clock::now();
};

bool HasToken(std::string_view list, std::string_view token) {
  return AnyListItem(list, [token](std::string_view item) { return EqualsIgnoreCase(item, token); });
}

void AppendSmall(std::string& out, std::string_view status, std::string_view body, bool head_only, bool close) {
  out.append("HTTP/1.1 ").append(status).append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\n");
  if (close) out.append("Connection: close\r\n");
  out.append("\r\n");
  if (!head_only) out.append(body);
}

enum class Outcome {
  Answered,  // an answer was appended; the request is consumed
  HandOff,   // not ours: the connection goes to httplib from this request on
  Incomplete,  // more bytes needed
  Bad,       // malformed: answered, then close
};

// Answers the first request in `c.in` if it is a plain GET or HEAD of the
// game's path; `consumed` is its length.
Outcome AnswerOne(Connection& c, const SnapshotHolder& snapshots, size_t& consumed) {
  std::string_view in = c.in;
  size_t end = in.find("\r\n\r\n");
  // The limit covers a finished head and one still growing, so `in` cannot grow without end while
  // the blank line is missing. A finished head of exactly 16384 bytes still passes.
  if (end == std::string_view::npos ? in.size() > kMaxHead : end > kMaxHead) {
    AppendSmall(c.out, "431 Request Header Fields Too Large", R"({"error":"request head too large"})", false, true);
    return Outcome::Bad;
  }
  if (end == std::string_view::npos) return Outcome::Incomplete;
  consumed = end + 4;
  std::string_view head = in.substr(0, end);
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::string_view fields = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed. In "GET /macros/echo?lib=a HTTP/1.1" they are at 3 and 22, so
  // the target is the 22 - 3 - 1 = 18 characters from 4, and its path ends before the '?' at 12.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    AppendSmall(c.out, "400 Bad Request", R"({"error":"malformed request line"})", false, true);
    return Outcome::Bad;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  bool head_only = method == "HEAD";
  // Decided before the headers are looked at, so requests for other paths reach httplib with their
  // headers unjudged. A HandOff appends nothing and leaves `in` and `last_request` as they were,
  // so the relay gets the request whole and serve can ask again for the same one.
  if ((method != "GET" && !head_only) || path != kGamePath || (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return Outcome::HandOff;

  bool close = version == "HTTP/1.0";
  std::string_view if_none_match;
  while (!fields.empty()) {
    size_t eol = fields.find("\r\n");
    std::string_view field = fields.substr(0, eol);
    fields = eol == std::string_view::npos ? std::string_view() : fields.substr(eol + 2);
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) {
      AppendSmall(c.out, "400 Bad Request", R"({"error":"malformed header"})", false, true);
      return Outcome::Bad;
    }
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Only a length of exactly "0" counts as no body. `consumed` covers the head alone, so the
    // bytes of a body would otherwise be read as the next request.
    if (EqualsIgnoreCase(name, "Content-Length") ? value != "0" : EqualsIgnoreCase(name, "Transfer-Encoding"))
      return Outcome::HandOff;  // a body: httplib reads it
    if (EqualsIgnoreCase(name, "Connection")) {
      if (HasToken(value, "close")) close = true;
      if (HasToken(value, "keep-alive")) close = false;
    } else if (EqualsIgnoreCase(name, "If-None-Match")) {
      if_none_match = value;
    }
  }
  c.last_request = c.last_request || close;

  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  std::string token, lib;
  // Missing parameters count as Answered, not Bad: the head was well formed, so the start of the
  // next request is known and the connection can go on.
  if (!FormValue(query, "user_content_key", token) || !FormValue(query, "lib", lib)) {
    AppendSmall(c.out, "400 Bad Request", kMissingParamsBody, head_only, close);
    return Outcome::Answered;
  }
  const Snapshot& snapshot = snapshots.Current();
  auto found = snapshot.documents.find(SnapshotKey(token, lib));
  if (found == snapshot.documents.end()) {
    AppendSmall(c.out, "404 Not Found", kNotFoundBody, head_only, close);
    return Outcome::Answered;
  }
  const ServedDocument& doc = found->second;
  bool not_modified = !if_none_match.empty() && MatchesIfNoneMatch(if_none_match, doc.etag);
  // The prepared heads stop short of the blank line, so that a Connection header can still follow.
  // Everything is copied into `out`, and the pending answer does not refer to the snapshot.
  c.out.append(not_modified ? doc.head_304 : doc.head_200);
  if (close) c.out.append("Connection: close\r\n");
  else if (version == "HTTP/1.0") c.out.append("Connection: keep-alive\r\n");  // 1.0 closes unless told
  c.out.append("\r\n");
  if (!not_modified && !head_only) c.out.append(doc.body);
  return Outcome::Answered;
}

// Writes what is pending; false when the peer is gone.
bool Flush(int fd, Connection& c) {
  // `written` marks how far a partial send got, and the next call resumes there. A full socket
  // buffer returns true with bytes left over, for which the caller waits on EPOLLOUT. MSG_NOSIGNAL
  // makes a broken pipe an error instead of a signal.
  while (c.written < c.out.size()) {
    ssize_t n = ::send(fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (n > 0) {
      c.written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  c.out.clear();
  c.written = 0;
  return true;
}

// For blocking sockets: EAGAIN would count as a failure here, which is why Relay clears O_NONBLOCK
// first.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

GameFront::GameFront(int listen_fd, int internal_port, const SnapshotHolder& snapshots, int loops)
    : listen_fd_(listen_fd), internal_port_(internal_port), snapshots_(snapshots), loop_count_(loops < 1 ? 1 : loops) {}

GameFront::~GameFront() {
  // The threads must be gone before the descriptors they wait on are closed.
  Stop();
  for (int fd : epoll_fds_) ::close(fd);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(listen_fd_);
}

bool GameFront::Start(std::string& error) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  if (stopping_) return true;  // stopped before it started: nothing to run
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  for (int i = 0; i < loop_count_; ++i) {
    int ep = ::epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) {
      error = std::string("epoll: ") + std::strerror(errno);
      return false;
    }
    epoll_fds_.push_back(ep);
    epoll_event listen_event{};
    // Exclusive: one loop wakes per new connection, not all of them.
    listen_event.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen_event.data.fd = listen_fd_;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.fd = wake_fd_;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd_, &listen_event) != 0 ||
        ::epoll_ctl(ep, EPOLL_CTL_ADD, wake_fd_, &wake_event) != 0) {
      error = std::string("epoll_ctl: ") + std::strerror(errno);
      return false;
    }
  }
  // Threads start only after every epoll set is complete, so a failure above returns with none
  // running.
  for (int ep : epoll_fds_) loops_.emplace_back([this, ep] { Loop(ep); });
  return true;
}

// May be called again: joined threads are skipped. It waits for the loops and relays, so neither
// of them may call it, or it would wait for itself.
void GameFront::Stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  stopping_ = true;
  if (wake_fd_ >= 0) {
    // The eventfd is never read, so one write leaves it readable and wakes every loop; `stopping_`
    // is already set by then.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  for (std::thread& loop : loops_)
    if (loop.joinable()) loop.join();
  std::unique_lock lock(relays_mutex_);
  // Shutdown and not close: it wakes a relay blocked on the socket, while the relay still owns the
  // descriptor and closes it itself.
  for (int fd : relay_fds_) ::shutdown(fd, SHUT_RDWR);
  relays_done_.wait(lock, [this] { return relays_running_ == 0; });
}

void GameFront::Loop(int ep) {
  std::unordered_map<int, Connection> connections;
  auto close_connection = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    connections.erase(fd);
  };
  auto watch = [&](int fd, const Connection& c) {
    epoll_event event{};
    // Not reading while much output waits pushes back on the client. EPOLLOUT is asked for only
    // with output left, since a writable socket would otherwise wake the loop again and again.
    bool more = !c.last_request && !c.peer_done && c.out.size() < kMaxPendingOut;
    event.events = (more ? uint32_t{EPOLLIN | EPOLLRDHUP} : 0u) | (c.out.empty() ? 0u : uint32_t{EPOLLOUT});
    event.data.fd = fd;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &event);
  };
  // Answers the complete requests in the buffer and writes what it can.
  auto serve = [&](int fd, Connection& c) {
    while (!c.last_request && c.out.size() < kMaxPendingOut) {
      size_t consumed = 0;
      Outcome outcome = AnswerOne(c, snapshots_, consumed);
      if (outcome == Outcome::HandOff) {
        // Earlier answers go out first; if they cannot all go now, EPOLLOUT
        // brings us back here.
        if (!Flush(fd, c)) {
          close_connection(fd);
          return;
        }
        if (!c.out.empty()) break;
        // Taken out before the erase, which destroys `c`. The socket leaves the epoll set but
        // stays open: the relay owns it from here, and this loop must get no more events for it.
        std::string pending = std::move(c.in);
        bool peer_done = c.peer_done;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        connections.erase(fd);
        HandOff(fd, std::move(pending), peer_done);
        return;
      }
      if (outcome == Outcome::Bad) c.last_request = true;
      if (outcome != Outcome::Answered) break;
      c.in.erase(0, consumed);
    }
    // Closes when sending fails, or when all is sent and no more input is to be read. `c` is then
    // destroyed, so the caller must not touch it after serve returns.
    if (!Flush(fd, c) || (c.out.empty() && (c.last_request || c.peer_done))) {
      close_connection(fd);
      return;
    }
    watch(fd, c);
  };

  epoll_event events[128];
  auto last_sweep = Clock::now();
  while (!stopping_) {
    // The one-second timeout lets the idle sweep run without traffic.
    int n = ::epoll_wait(ep, events, 128, 1000);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) continue;
      if (fd == listen_fd_) {
        // Takes the waiting connections until accept fails, which relies on a non-blocking
        // listening socket: SOCK_NONBLOCK here applies to the accepted one, and a blocking accept
        // would stall this loop's other clients.
        while (true) {
          int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          int yes = 1;
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
          epoll_event event{};
          event.events = EPOLLIN | EPOLLRDHUP;
          event.data.fd = client;
          ::epoll_ctl(ep, EPOLL_CTL_ADD, client, &event);
          connections.emplace(client, Connection{});
        }
        continue;
      }
      auto it = connections.find(fd);
      if (it == connections.end()) continue;
      Connection& c = it->second;
      c.last = Clock::now();
      if (events[i].events & EPOLLIN) {
        char buffer[16 * 1024];
        bool gone = false;
        while (true) {
          ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got > 0) {
            c.in.append(buffer, static_cast<size_t>(got));
            // Above 65536 buffered bytes the rest stays in the kernel; the epoll set is
            // level-triggered and reports it again while reading is wanted.
            if (c.in.size() > 4 * kMaxHead) break;  // answer what is there first
            continue;
          }
          if (got < 0 && errno == EINTR) continue;
          gone = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        if (gone) c.peer_done = true;
      } else if (events[i].events & (EPOLLERR | EPOLLHUP)) {
        close_connection(fd);
        continue;
      }
      serve(fd, c);
    }
    auto now = Clock::now();
    if (now - last_sweep >= std::chrono::seconds(1)) {
      last_sweep = now;
      // Collected first, because close_connection erases from the map being walked.
      std::vector<int> idle;
      for (const auto& [fd, c] : connections)
        if (now - c.last > kIdleTimeout) idle.push_back(fd);
      for (int fd : idle) close_connection(fd);
    }
  }
  for (auto& [fd, c] : connections) ::close(fd);
}

void GameFront::HandOff(int fd, std::string pending, bool peer_done) {
  std::lock_guard lock(relays_mutex_);
  if (stopping_) {
    ::close(fd);
    return;
  }
  // Counted under the same lock as the `stopping_` test and before the thread exists, so Stop()
  // cannot miss a relay about to start.
  ++relays_running_;
  relay_fds_.insert(fd);
  std::thread([this, fd, peer_done, pending = std::move(pending)]() mutable {
    Relay(fd, std::move(pending), peer_done);
  }).detach();
}

void GameFront::Relay(int client, std::string pending, bool client_done) {
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) & ~O_NONBLOCK);
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(internal_port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = upstream >= 0 && ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    int yes = 1;
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(relays_mutex_);
    relay_fds_.insert(upstream);
    // Stop() may have gone through relay_fds_ before this socket was in it; without the shutdown
    // here it could be left waiting for this relay.
    if (stopping_) ::shutdown(upstream, SHUT_RDWR);
  }
  ok = ok && WriteAll(upstream, pending.data(), pending.size());
  if (ok && client_done) ::shutdown(upstream, SHUT_WR);
  // Copy both ways; the client's end of sending is passed on, and the relay
  // ends when httplib closes (or either side fails).
  char buffer[16 * 1024];
  while (ok) {
    // poll skips a negative descriptor, so once the client has finished sending only the upstream
    // is watched, and the answer still gets through.
    pollfd fds[2] = {{client_done ? -1 : client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n > 0) {
        ok = WriteAll(upstream, buffer, static_cast<size_t>(n));
      } else {
        client_done = true;
        ::shutdown(upstream, SHUT_WR);
      }
    }
    if (ok && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
      ok = n > 0 && WriteAll(client, buffer, static_cast<size_t>(n));
    }
  }
  // Both numbers leave the set before they are closed, so Stop() never shuts down a descriptor
  // that has been reused. Notifying under the lock keeps Stop() from returning, and the object
  // from being destroyed, before the notify is done.
  std::lock_guard lock(relays_mutex_);
  relay_fds_.erase(client);
  relay_fds_.erase(upstream);
  ::close(client);
  if (upstream >= 0) ::close(upstream);
  --relays_running_;
  relays_done_.notify_all();
}

}  // namespace pellavine::config_server
