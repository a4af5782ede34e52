/*
 * Runs the server binary as a child process and talks to it over raw sockets, so a test can
 * misbehave byte by byte and watch what the server does. The child's output goes to a log file,
 * from which its port is read; figures about the process come from /proc. Connections keep bytes
 * read too early in a buffer that later reads start from, which is what makes pipelined replies
 * work. A background thread sends ordinary requests meanwhile, and its plain counters may be read
 * only once it is stopped.
 */
#include "hostile_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

namespace pellavine::config_server::test {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sizes are compared first, so std::equal never reads past the end of b. The casts matter because
// std::tolower is undefined for negative char values.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Returns without throwing even if the server never serves: port_ then stays 0 and started() is
// false, so callers check that first. The process id and clock ticks in the log's name keep
// servers started in one directory apart.
ServerProcess::ServerProcess(const std::filesystem::path& dir, const std::filesystem::path& db,
                             std::vector<std::string> args, rlim_t openFiles)
    : log_(dir / ("server-" + std::to_string(::getpid()) + "-" +
                  std::to_string(Clock::now().time_since_epoch().count()) + ".log")) {
    std::vector<std::string> all = {CONFIG_SERVER_BINARY, "serve", "--db", db.string(), "--listen", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    // Built before the fork, because allocating memory in the child is not async-signal-safe. The
    // pointers lead into the strings of `all`, which must not change until execv has run.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // dup2 does not copy the close-on-exec flag, so the child's stdout and stderr stay open across
    // execv although this descriptor does not.
    int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (openFiles > 0) {
            rlimit limit{openFiles, openFiles};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::dup2(log, 1);
        ::dup2(log, 2);
        // Inherited descriptors would otherwise take up numbers under the child's own open-file
        // limit.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log);
    static const std::regex kServing(R"(serving https?://127\.0\.0\.1:(\d+)/macros/echo)");
    auto deadline = Clock::now() + 30s;
    // Alive() ends the wait early when the child has exited, for instance over a bad option.
    while (Clock::now() < deadline && Alive()) {
        std::smatch match;
        std::string text = Log();
        if (std::regex_search(text, match, kServing)) {
            port_ = std::stoi(match[1]);
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

ServerProcess::~ServerProcess() { Stop(); }

// May be called again: once the child is reaped, pid_ is -1 and the saved status is returned. The
// destructor relies on this after an explicit call.
int ServerProcess::Stop() {
    if (pid_ <= 0) return exitStatus_;
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 20s;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs. After 20 s SIGKILL follows, and
    // the blocking waitpid reaps the child so that no zombie remains.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The kernel may give a reaped id to another process, which a later signal would then hit.
    pid_ = -1;
    // A normal exit with 0 gives 0; a child ended by SIGKILL (9) gives 128 + 9 = 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

// Sets the soft and the hard limit alike. Descriptors already open above the new limit stay open;
// only new ones are refused.
bool ServerProcess::LimitOpenFiles(rlim_t openFiles) {
    rlimit limit{openFiles, openFiles};
    return pid_ > 0 && ::prlimit(pid_, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

// A child that has exited but is not yet reaped still has its /proc entry, so the state letter
// decides: Z marks a zombie.
bool ServerProcess::Alive() const {
    if (pid_ <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name may itself hold spaces or parentheses, so the search is for the last one.
    // In "1234 (server) S 1" the state S stands two characters after it.
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// `name` includes the colon. atol skips the blanks and stops at the unit: "VmHWM: 5120 kB" gives
// 5120. The result is -1 when no line starts with the name.
long ServerProcess::StatusField(const char* name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
    return -1;
}

long ServerProcess::PeakRssKiB() const { return StatusField("VmHWM:"); }
int ServerProcess::Threads() const { return static_cast<int>(StatusField("Threads:")); }

double ServerProcess::CpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The text after the command name starts at field 3, the state, hence the count from 3 below.
    // With 100 ticks a second, a utime of 250 and an stime of 50 make 3 s.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string ServerProcess::Log() const { return ReadAll(log_); }

// An absent field and an empty one both give "", so a caller cannot tell them apart.
std::string Reply::Header(std::string_view name) const {
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);  // status line
    while (std::getline(lines, line)) {
        // getline removes only the line feed, so the carriage return would otherwise end up in the
        // value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon != std::string::npos && IEquals(std::string_view(line).substr(0, colon), name)) {
            size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

SSL_CTX* TestTlsContext() {
    // Built once, on the first call, even if several threads make it together. It is shared by all
    // callers and must not be freed by them.
    static SSL_CTX* context = [] {
        // SSL_write writes with plain write(): a server that closes a slow
        // client's connection must end that write with EPIPE, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return ctx;
    }();
    return context;
}

// Each failure releases what was opened so far; on success the Conn owns both the socket and the
// TLS session.
std::unique_ptr<Conn> Conn::Open(int port, SSL_CTX* tls, const char* source) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // Set before connecting, so the reads and writes of the TLS handshake are bounded too.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Without this, the kernel could hold back single bytes while earlier ones are unacknowledged,
    // and TrickleUntilClosed would not keep its pace.
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (source) {
        // The port stays 0, so the kernel picks a free one and only the address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return nullptr;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) != 1) {
            SSL_free(ssl);
            ::close(fd);
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<Conn>(new Conn(fd, ssl));
}

// SSL_free leaves the socket open, because SSL_set_fd does not hand over its ownership. No TLS
// shutdown is sent: the server just sees the TCP connection end.
Conn::~Conn() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
}

// Loops because one write may take only part of the bytes. On false, some of them may already have
// been sent.
bool Conn::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        long n = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                      : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

long Conn::ReadSome(char* buffer, size_t size) {
    if (ssl_) {
        int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (n > 0) return n;
        int error = SSL_get_error(ssl_, n);
        if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        return 0;
    }
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return n;
    // The receive timeout set in Open ran out; the connection itself still stands.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    return 0;  // reset: closed as far as the client can tell
}

// Takes one reply off the front of pending_ and leaves what follows for the next call, so
// pipelined replies come out one by one.
std::optional<Reply> Conn::Receive(bool headOnly) {
    char buffer[16 * 1024];
    for (;;) {
        size_t end = pending_.find("\r\n\r\n");
        while (end == std::string::npos) {
            long n = ReadSome(buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
            end = pending_.find("\r\n\r\n");
        }
        Reply reply;
        // The head keeps the line end of its last line, and the blank line is dropped. For
        // "HTTP/1.1 200 OK" followed by a blank line, end is 15: the head gets 17 bytes and 19 are
        // erased.
        reply.head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        // Twelve characters are just "HTTP/1.1 200", so the status code at offset 9 is there to be
        // read.
        if (reply.head.size() < 12 || reply.head.rfind("HTTP/1.", 0) != 0) return std::nullopt;
        reply.status = std::atoi(reply.head.c_str() + 9);
        if (reply.status == 100) continue;  // interim: the real answer follows
        size_t length = 0;
        // These replies carry no body even if they state a Content-Length. Waiting for one would
        // swallow the next pipelined reply or run into the timeout.
        if (!headOnly && reply.status != 304 && reply.status != 204) {
            std::string text = reply.Header("Content-Length");
            length = text.empty() ? 0 : std::stoul(text);
        }
        while (pending_.size() < length) {
            long n = ReadSome(buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<size_t>(n));
        }
        reply.body = pending_.substr(0, length);
        pending_.erase(0, length);
        return reply;
    }
}

// Bytes that arrive during the wait go to pending_ rather than being lost, and the two functions
// below return them. A `wait` of zero gives false without looking at the socket.
bool Conn::ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = Clock::now() + wait;
    char buffer[16 * 1024];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        // Nothing came or the call was interrupted; the top of the loop checks the deadline again.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        long n = ReadSome(buffer, sizeof buffer);
        if (n == 0) return true;
        if (n > 0) pending_.append(buffer, static_cast<size_t>(n));
    }
}

// The result is the same kind of string whether the server closed or time ran out; ReadUntilClosed
// tells the two apart. Bytes left over from Receive come first.
std::string Conn::ReadToClose(std::chrono::milliseconds wait) {
    ClosedWithin(wait);
    return std::exchange(pending_, {});
}

std::optional<std::string> Conn::ReadUntilClosed(std::chrono::milliseconds wait) {
    // What has arrived so far stays in pending_ for a later call.
    if (!ClosedWithin(wait)) return std::nullopt;
    return std::exchange(pending_, {});
}

// Ends only the sending direction, so the reply can still be received.
void Conn::HalfClose() { ::shutdown(fd_, SHUT_WR); }

// The kept connection is opened here, not on the thread, so it exists before the caller goes on to
// its attack. The thread starts last, when every member is set. `source` is kept as a pointer and
// must outlive the prober.
Prober::Prober(int port, std::string request, Mode mode, SSL_CTX* tls, const char* source)
    : port_(port), request_(std::move(request)), mode_(mode), tls_(tls), source_(source) {
    if (mode_ == Mode::KeptAlive) kept_ = Conn::Open(port_, tls_, source_);
    thread_ = std::thread([this] { Loop(); });
}

Prober::~Prober() { Stop(); }

// Only answered_ and stop_ are atomic. The join is what makes the latencies and failure figures
// readable from the caller's thread, so read them after this. It waits for a probe under way to
// finish.
void Prober::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Prober::Loop() {
    while (!stop_) {
        // The clock starts before any connecting, so a fresh connection's setup and TLS handshake
        // count towards its latency.
        auto start = Clock::now();
        std::unique_ptr<Conn> fresh;
        Conn* conn = nullptr;
        if (mode_ == Mode::KeptAlive) {
            if (!kept_) kept_ = Conn::Open(port_, tls_, source_);
            conn = kept_.get();
        } else {
            fresh = Conn::Open(port_, tls_, source_);
            conn = fresh.get();
        }
        std::optional<Reply> reply;
        if (conn && conn->Send(request_)) reply = conn->Receive();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (reply && reply->status == 200) {
            latencies_.push_back(ms);
            ++answered_;
        } else {
            if (failures_++ == 0)
                firstFailure_ = !conn   ? "no connection"
                                : reply ? "status " + std::to_string(reply->status)
                                        : "no answer";
            // The next pass then opens a new connection, so one broken connection does not fail
            // all later probes.
            kept_.reset();
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Gives up silently after 5 s, so callers check Answers() themselves.
void Prober::WaitForAnswers(size_t count) const {
    auto deadline = Clock::now() + 5s;
    while (answered_.load() < count && Clock::now() < deadline && !stop_) std::this_thread::sleep_for(5ms);
}

// No answers give infinity, so a check against an upper bound fails instead of passing on no data.
double Prober::P99Ms() const {
    if (latencies_.empty()) return INFINITY;
    std::vector<double> sorted = latencies_;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank, counted from 0: for 10 samples, ceil(9.9) - 1 = 9, the largest.
    size_t index = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

void InParallel(int threads, const std::function<void(int)>& body) {
    std::vector<std::thread> running;
    // Each thread gets its own copy of `body` and its index, but whatever `body` captures by
    // reference is shared between them.
    for (int i = 0; i < threads; ++i) running.emplace_back(body, i);
    for (std::thread& t : running) t.join();
}

// `text` must not be empty and every connection must be non-null.
std::vector<std::optional<double>> TrickleUntilClosed(std::vector<std::unique_ptr<Conn>>& conns,
                                                      const std::string& text, std::chrono::milliseconds interval,
                                                      std::chrono::milliseconds duration) {
    std::vector<std::optional<double>> closed(conns.size());
    auto start = Clock::now();
    size_t sent = 0;
    while (Clock::now() - start < duration) {
        // Starts over at the end of the text: with 5 bytes, the seventh byte sent is text[1].
        char byte = text[sent++ % text.size()];
        for (size_t i = 0; i < conns.size(); ++i) {
            if (closed[i]) continue;
            pollfd p{conns[i]->fd(), POLLIN, 0};
            bool readable = ::poll(&p, 1, 0) > 0;
            char ignored[256];
            // Reads straight from the socket and throws the bytes away, so replies that arrive
            // while trickling cannot be had from Receive later. End of stream or an error means
            // the server is gone.
            bool gone = readable && ::recv(conns[i]->fd(), ignored, sizeof ignored, MSG_DONTWAIT) <= 0;
            if (gone || !conns[i]->Send(std::string_view(&byte, 1)))
                closed[i] = std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(interval);
    }
    return closed;
}

size_t CountOpen(const std::vector<std::optional<double>>& closed) {
    return static_cast<size_t>(std::count(closed.begin(), closed.end(), std::nullopt));
}

double Earliest(const std::vector<std::optional<double>>& closed) {
    // Zero stands for no time found yet: closing times of nothing, 1.2 and 0.9 give 0.9.
    double earliest = 0;
    for (const auto& at : closed)
        if (at && (earliest == 0 || *at < earliest)) earliest = *at;
    return earliest;
}

// Since 0 also means that nothing was closed, an upper bound on this proves little unless
// CountOpen is checked as well.
double Latest(const std::vector<std::optional<double>>& closed) {
    double latest = 0;
    for (const auto& at : closed)
        if (at) latest = std::max(latest, *at);
    return latest;
}

bool MakeSelfSignedCertificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    if (!pkey) return false;
    X509* x509 = X509_new();
    // The field counts from zero, so 2 means X.509 version 3.
    X509_set_version(x509, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 24 * 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer and subject being the same makes it self-signed. Signing comes last because the
    // signature covers every field set above.
    X509_set_issuer_name(x509, name);
    bool ok = X509_sign(x509, pkey, EVP_sha256()) > 0;
    // `ok` carries a failure onward: a null file leads to the else branch, and the key is then not
    // written. If only the key fails, the certificate file stays behind.
    if (FILE* out = ok ? std::fopen(cert.c_str(), "w") : nullptr) {
        ok = PEM_write_X509(out, x509) == 1;
        std::fclose(out);
    } else {
        ok = false;
    }
    if (FILE* out = ok ? std::fopen(key.c_str(), "w") : nullptr) {
        // With no cipher given, the key is stored unencrypted and can be loaded without a
        // passphrase.
        ok = PEM_write_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        std::fclose(out);
    } else {
        ok = false;
    }
    // The certificate holds its own reference to the key, so both are released here.
    X509_free(x509);
    EVP_PKEY_free(pkey);
    return ok;
}

}  // namespace pellavine::config_server::test
