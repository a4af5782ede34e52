// The game document's latency to a well-behaved client while hostile clients
// attack the server, and the server's peak memory and CPU time: one run of
// the server binary per attack (two event loops, 1 s deadlines, as the
// hostile tests run it), a prober asking for the game document on a fresh
// connection every 5 ms throughout. What the server does under each attack is
// checked by the tests (config_server.hostile.*); these are its figures.
//
//   bench_config_server_hostile    (the server binary it was built beside)
//
// Exits 1 when a figure is past its bound (p99 100 ms, peak RSS 96 MiB, 1 CPU
// second while out of descriptors) or could not be measured.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "hostile_support.h"
#include "store.h"

using namespace pellavine::config_server;
using namespace std::chrono_literals;
using test::Conn;
using test::Prober;
using test::ServerProcess;

namespace {

// main writes this same text to the server's token file and Bearer() sends it, so the requests
// that carry it are accepted as the admin's.
constexpr const char* kAdminToken = "hostile-bench-admin-token-0001";
// The key and lib here must match the pair main saves in the store; change one without the other
// and the prober asks for a document that was never stored.
constexpr const char* kGameQuery = "/macros/echo?user_content_key=game-token&lib=Lib01";
constexpr double kP99BoundMs = 100;
constexpr double kPeakRssBoundMiB = 96;
constexpr double kExhaustionCpuBoundSeconds = 1;

std::string GameGet() { return std::string("GET ") + kGameQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }
// Ends with its own line break, so it can be spliced between two header lines, and an empty string
// can stand in its place.
std::string Bearer() { return std::string("Authorization: Bearer ") + kAdminToken + "\r\n"; }

// Filled by position in main's table: a field added or moved here shifts the values of each row
// there, and the trailing ones may be left to their defaults.
struct Attack {
    const char* name;
    std::vector<std::string> options;         // beside the common ones
    // 0 leaves the limit alone. Any other value is applied by main once the prober has its first
    // answers, and also makes the prober keep its connection.
    rlim_t openFiles = 0;                     // the server's limit from the start
    // Called again until 2 s have passed, so it must clean up after itself: connections and
    // threads end before it returns.
    std::function<void(ServerProcess&)> run;  // the attack, for a few seconds
    bool cpuBound = false;                    // its CPU time has a bound
};

// The first 60 characters of the request stop right after "HTTP/", and the filler has no line
// break, so however much is trickled the head never ends.
void SlowHeads(ServerProcess& server, SSL_CTX* tls) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 200; ++i) conns.push_back(Conn::Open(server.port(), tls));
    // Open gives null on failure; those entries go before the list is handed on.
    std::erase(conns, nullptr);
    test::TrickleUntilClosed(conns, GameGet().substr(0, 60) + std::string(4000, 'a'), 100ms, 2500ms);
}

// Connections 0 to 19 carry the admin token and the other 200 do not, so the slow body is tried
// both with and without authorization. The head is complete and promises 100000 bytes, of which
// only the opening brace is sent at once.
void SlowBodies(ServerProcess& server) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 220; ++i) {
        auto conn = Conn::Open(server.port());
        if (!conn) continue;
        std::string auth = i < 20 ? Bearer() : "";
        conn->Send("PUT /admin/api/document?token=game-token&lib=Lib01 HTTP/1.1\r\nHost: x\r\n" + auth +
                   "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{");
        conns.push_back(std::move(conn));
    }
    test::TrickleUntilClosed(conns, R"("rows":[)", 100ms, 2000ms);
}

// The first 1000 never send a byte; the other 200 get one answer and then fall silent. The sleep
// outlasts the 1 s head and idle timeouts main sets. Null entries may stay in the list, as nothing
// reads it again.
void IdleCrowd(ServerProcess& server) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 1000; ++i) conns.push_back(Conn::Open(server.port()));
    for (int i = 0; i < 200; ++i)
        if (auto conn = Conn::Open(server.port()); conn && conn->Send(GameGet()) && conn->Receive())
            conns.push_back(std::move(conn));
    std::this_thread::sleep_for(2500ms);
}

void AddressHog(ServerProcess& server) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 1000; ++i) conns.push_back(Conn::Open(server.port(), nullptr, "127.0.0.2"));
    std::this_thread::sleep_for(2000ms);
}

// The body never gets its closing zero-length chunk. The writer stops at the first failed send, or
// once 256 MiB are counted: 4096 chunks of 65545 bytes, framing included.
void OversizeBodies(ServerProcess& server) {
    for (int round = 0; round < 2; ++round) {
        auto conn = Conn::Open(server.port());
        if (!conn) continue;
        conn->Send("PUT /admin/api/document?token=game-token&lib=Lib01 HTTP/1.1\r\nHost: x\r\n" + Bearer() +
                   "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Sends from a second thread so that this one can read an answer given before the body
        // ends.
        std::thread writer([&] {
            // Chunk sizes are hexadecimal: "10000" announces the 0x10000 = 65536 spaces that
            // follow.
            std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            for (size_t sent = 0; sent < (size_t{256} << 20) && conn->Send(chunk);) sent += chunk.size();
        });
        conn->Receive();
        conn->ClosedWithin(3s);
        ::shutdown(conn->fd(), SHUT_RDWR);
        // The shutdown above fails a send that is still blocked, so the join returns. The writer
        // uses conn by reference and must end before conn goes.
        writer.join();
    }
}

// 150 clients meet a limit of 64 descriptors, so they cannot all be held at once. Each wait for a
// close is capped at 3 s.
void Exhaustion(ServerProcess& server) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 150; ++i) conns.push_back(Conn::Open(server.port()));
    for (auto& conn : conns)
        if (conn) conn->ReadToClose(3s);
}

void Pipelining(ServerProcess& server) {
    for (int round = 0; round < 1; ++round) {
        auto conn = Conn::Open(server.port());
        if (!conn) continue;
        std::string all;
        for (int i = 0; i < 2000; ++i) all += GameGet();
        // Writing and reading at once matters: if one thread sent all 2000 requests first, unread
        // answers could fill the buffers and stall both sides.
        std::thread writer([&] { conn->Send(all); });
        for (int i = 0; i < 2000 && conn->Receive(); ++i) {}
        ::shutdown(conn->fd(), SHUT_RDWR);
        writer.join();
    }
}

void LoginFlood(ServerProcess& server) {
    std::string body = "token=a-wrong-guess-of-the-token";
    // The length is computed from the body because the requests are sent back to back: a wrong one
    // would shift where the next request begins.
    std::string one =
        "POST /admin/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    test::InParallel(4, [&](int) {
        auto conn = Conn::Open(server.port());
        if (!conn) return;
        std::string all;
        for (int i = 0; i < 1000; ++i) all += one;
        std::thread writer([&] { conn->Send(all); });
        for (int i = 0; i < 1000 && conn->Receive(); ++i) {}
        ::shutdown(conn->fd(), SHUT_RDWR);
        writer.join();
    });
}

}  // namespace

int main() {
    // The attacks open more sockets than a default soft limit allows.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // Raising the soft limit up to the hard one needs no privilege, and child processes
        // started later inherit it.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::random_device random;
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pellavine-hostile-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    std::filesystem::path db = dir / "settings.sqlite", tokenFile = dir / "admin-token";
    std::filesystem::path cert = dir / "cert.pem", key = dir / "key.pem";
    {
        // The block closes the store before the first server opens the same file.
        std::string error;
        std::unique_ptr<Store> store = Store::Open(db.string(), error);
        if (!store || store->Save("game-token", "Lib01", {{"needMenuAd", "yes"}, {"Ratenum", "3"}}, "import").status !=
                          SaveResult::Status::Saved) {
            std::fprintf(stderr, "bench_config_server_hostile: cannot make the store: %s\n", error.c_str());
            return 1;
        }
    }
    // The temporary stream is closed at the end of this statement, so the token is on file before
    // a server reads it.
    std::ofstream(tokenFile) << kAdminToken << "\n";
    if (!test::MakeSelfSignedCertificate(cert, key)) {
        std::fprintf(stderr, "bench_config_server_hostile: cannot make a certificate\n");
        return 1;
    }

    const Attack attacks[] = {
        {"200 slow heads", {}, 0, [](ServerProcess& s) { SlowHeads(s, nullptr); }},
        {"200 slow heads over TLS",
         {"--cert", cert.string(), "--key", key.string()},
         0,
         [](ServerProcess& s) { SlowHeads(s, test::TestTlsContext()); }},
        {"220 slow bodies", {}, 0, SlowBodies},
        {"1200 idle connections", {"--max-connections", "3000", "--max-connections-per-address", "0"}, 0, IdleCrowd},
        {"1000 connections of one address", {"--max-connections", "3000"}, 0, AddressHog},
        {"endless chunked bodies", {}, 0, OversizeBodies},
        {"out of descriptors, 150 clients at a time", {}, 64, Exhaustion, true},
        {"2000 pipelined requests at a time", {}, 0, Pipelining},
        {"4 x 1000 wrong admin tokens at a time", {}, 0, LoginFlood},
    };
    bool ok = true;
    std::printf("hostile clients: the game document to a prober (a fresh connection every 5 ms) during each attack\n");
    std::printf("  %-42s %8s %8s %9s %9s %8s\n", "attack", "answers", "failed", "p99 ms", "RSS MiB", "CPU s");
    for (const Attack& attack : attacks) {
        std::vector<std::string> args = {"--admin-token-file", tokenFile.string(),
                                         "--threads",          "2",
                                         "--head-timeout",     "1",
                                         "--body-timeout",     "1",
                                         "--idle-timeout",     "1"};
        args.insert(args.end(), attack.options.begin(), attack.options.end());
        // A fresh server for each attack, so that peak memory and CPU time belong to that attack
        // alone.
        ServerProcess server(dir, db, args);
        if (!server.started()) {
            std::fprintf(stderr, "bench_config_server_hostile: the server did not start: %s\n", server.Log().c_str());
            return 1;
        }
        // Looks only at the first option, so a TLS row must list --cert first for the prober to
        // speak TLS too.
        SSL_CTX* tls = attack.options.size() > 1 && attack.options[0] == "--cert" ? test::TestTlsContext() : nullptr;
        // With descriptors run out a fresh connection could fail for want of one, so there the
        // prober stays on a connection it already has.
        Prober prober(server.port(), GameGet(),
                      attack.openFiles ? Prober::Mode::KeptAlive : Prober::Mode::FreshConnections, tls);
        prober.WaitForAnswers(10);
        // A limit lowered under a running server: its connection bound, made for
        // the limit at start, can no longer hold, and it runs out.
        if (attack.openFiles && !server.LimitOpenFiles(attack.openFiles)) {
            std::fprintf(stderr, "bench_config_server_hostile: cannot lower the server's open-file limit\n");
            return 1;
        }
        // Taken after the warm-up answers, so start-up is not counted.
        double cpuBefore = server.CpuSeconds();
        // Each attack again and again for 2 s at least, so that the prober has
        // enough answers during it.
        for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;)
            attack.run(server);
        double cpu = server.CpuSeconds() - cpuBefore;
        // Ten more answers after the attack show that the server still serves.
        prober.WaitForAnswers(prober.Answers() + 10);
        prober.Stop();
        double p99 = prober.P99Ms(), rss = server.PeakRssKiB() / 1024.0;
        std::printf("  %-42s %8zu %8zu %9.2f %9.1f %8.2f\n", attack.name, prober.Answers(), prober.Failures(), p99, rss,
                    cpu);
        // A NaN p99 or a zero memory reading would slip under the bounds below, so each is ruled
        // out first. The 20 answers are the ten of the warm-up and the ten after the attack.
        bool measured = prober.Answers() >= 20 && std::isfinite(p99) && rss > 0 && cpu >= 0;
        if (!measured) std::printf("    could not be measured: %zu answers\n", prober.Answers());
        if (!measured || p99 >= kP99BoundMs || rss >= kPeakRssBoundMiB || prober.Failures() > 0 ||
            (attack.cpuBound && cpu >= kExhaustionCpuBoundSeconds))
            ok = false;
    }
    std::printf(
        "bounds: p99 < %.0f ms, peak RSS < %.0f MiB, no failed request, < %.0f CPU s while out of "
        "descriptors: %s\n",
        kP99BoundMs, kPeakRssBoundMiB, kExhaustionCpuBoundSeconds, ok ? "all kept" : "NOT KEPT");
    // With an error code the removal does not throw, so a failed clean-up leaves the exit status
    // as measured.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
