// What the hostile-client tests are made of: the server binary as a child
// process (so that its memory, CPU time, threads and open-file limit are its
// own), raw connections over TCP or TLS that send exactly the bytes a test
// wants, and a prober that asks for the game document while an attack runs.
#pragma once

#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellavine::config_server::test {

using namespace std::chrono_literals;

/// pellavine-config-server serve ... as a child process, stopped with SIGTERM
/// (and killed if it does not stop) on destruction.
class ServerProcess {
public:
    /// Starts `serve` with `args` (after --db and --listen 127.0.0.1:0) and
    /// waits until it serves. `openFiles` > 0 sets the child's RLIMIT_NOFILE.
    ServerProcess(const std::filesystem::path& dir, const std::filesystem::path& db, std::vector<std::string> args,
                  rlim_t openFiles = 0);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    /// Stops the server with SIGTERM; its exit status (128 + signal when killed).
    int Stop();
    ServerProcess& operator=(const ServerProcess&) = delete;

    /// Lowers (or raises) the running server's RLIMIT_NOFILE; false on failure.
    bool LimitOpenFiles(rlim_t openFiles);

    int port() const { return port_; }
    bool started() const { return port_ > 0; }
    bool Alive() const;
    /// Peak resident memory so far (VmHWM), in KiB.
    long PeakRssKiB() const;
    int Threads() const;
    /// CPU time used so far, user and system.
    double CpuSeconds() const;
    std::string Log() const;

private:
    long StatusField(const char* name) const;

    pid_t pid_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
    std::filesystem::path log_;
};

/// One HTTP reply as read off the wire.
struct Reply {
    int status = 0;
    std::string head;  ///< status line and fields
    std::string body;
    std::string Header(std::string_view name) const;  ///< first value of a field, or ""
};

/// A blocking client connection over TCP or TLS, with a 5 s read and write timeout.
class Conn {
public:
    /// Connects to 127.0.0.1:port from `source` (any 127.x.y.z address; null
    /// for the default), with a TLS handshake when `tls` is given. Null on failure.
    static std::unique_ptr<Conn> Open(int port, SSL_CTX* tls = nullptr, const char* source = nullptr);
    ~Conn();

    bool Send(std::string_view bytes);
    /// Reads one whole reply (to a HEAD request when `headOnly`); nothing when
    /// the connection ends or times out first.
    std::optional<Reply> Receive(bool headOnly = false);
    /// Waits up to `wait` for the server to close; true when it did.
    bool ClosedWithin(std::chrono::milliseconds wait);
    /// Everything until the server closes (or `wait` passes).
    std::string ReadToClose(std::chrono::milliseconds wait = 5s);
    /// Everything until the server closes; nothing when it has not closed within `wait`.
    std::optional<std::string> ReadUntilClosed(std::chrono::milliseconds wait);
    void HalfClose();
    int fd() const { return fd_; }

private:
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    long ReadSome(char* buffer, size_t size);  // >0 bytes, 0 closed, <0 timeout or error

    int fd_;
    SSL* ssl_;
    std::string pending_;  // read, not yet taken as a reply
};

/// A TLS client context that does not check the server's certificate.
SSL_CTX* TestTlsContext();

/// Asks for the game document every few milliseconds on its own thread and
/// keeps the time each whole answer took.
class Prober {
public:
    enum class Mode {
        FreshConnections,  ///< one new connection per request, as the game makes
        KeptAlive,         ///< one connection kept open, opened before the attack
    };
    Prober(int port, std::string request, Mode mode, SSL_CTX* tls = nullptr, const char* source = nullptr);
    ~Prober();
    /// Stops probing; the figures below are final afterwards.
    void Stop();

    size_t Answers() const { return answered_.load(); }
    /// Waits (up to 5 s) until at least `count` answers have come.
    void WaitForAnswers(size_t count) const;
    size_t Failures() const { return failures_; }
    double P99Ms() const;
    const std::string& FirstFailure() const { return firstFailure_; }

private:
    void Loop();

    int port_;
    std::string request_;
    Mode mode_;
    SSL_CTX* tls_;
    const char* source_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> answered_{0};
    std::vector<double> latencies_;
    size_t failures_ = 0;
    std::string firstFailure_;
    std::unique_ptr<Conn> kept_;
    std::thread thread_;
};

/// Runs `body` on `threads` threads at once and waits for them all.
void InParallel(int threads, const std::function<void(int)>& body);

/// Sends the bytes of `text` one at a time, in turn, to every open
/// connection, one byte each per `interval`, until `duration` has passed;
/// returns, per connection, the seconds from the start until the server
/// closed it (nothing while it stayed open).
std::vector<std::optional<double>> TrickleUntilClosed(std::vector<std::unique_ptr<Conn>>& conns,
                                                      const std::string& text, std::chrono::milliseconds interval,
                                                      std::chrono::milliseconds duration);
/// How many connections TrickleUntilClosed left open.
size_t CountOpen(const std::vector<std::optional<double>>& closed);
/// The first and the last time a connection was closed (0 when none was).
double Earliest(const std::vector<std::optional<double>>& closed);
double Latest(const std::vector<std::optional<double>>& closed);

/// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files;
/// false when it cannot.
bool MakeSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace pellavine::config_server::test
