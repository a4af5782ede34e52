// The server under hostile clients, on loopback: slow heads and bodies, idle
// crowds, one address holding many connections, oversize bodies, running out
// of file descriptors, request smuggling, pipelining, half-closed connections
// and login floods. Every test also checks, through a prober, that a
// well-behaved client got the game document all along without one failed
// request, and that the server still stops cleanly. How fast it answered
// meanwhile, and its memory and CPU, are figures of bench/config_server.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "hostile_support.h"
#include "store.h"
#include "test_support.h"

namespace pellavine::config_server {
namespace {

using namespace std::chrono_literals;
using test::Conn;
using test::CountOpen;
using test::Earliest;
using test::Latest;
using test::Prober;
using test::Reply;
using test::ServerProcess;
using test::TrickleUntilClosed;
using Clock = std::chrono::steady_clock;

constexpr const char* kAdminToken = "hostile-test-admin-token-0001";
constexpr const char* kGameQuery = "/macros/echo?user_content_key=game-token&lib=Lib01";
// How late past a deadline a connection may be seen closed: the server
// checks its deadlines at once, but tests run beside each other on a busy
// machine.
constexpr double kMarginSeconds = 1.5;

std::string GameGet(const std::string& extra = "") {
    return std::string("GET ") + kGameQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string Bearer(const std::string& token = kAdminToken) { return "Authorization: Bearer " + token + "\r\n"; }

std::string Request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (!body.empty() || method == "POST" || method == "PUT")
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// Polls `count` until it gives `want` or `wait` passes; the last count.
size_t CountUntil(const std::function<size_t()>& count, size_t want, std::chrono::milliseconds wait) {
    size_t now = count();
    for (auto deadline = Clock::now() + wait; now != want && Clock::now() < deadline; now = count())
        std::this_thread::sleep_for(10ms);
    return now;
}

class HostileTest : public ::testing::Test {
protected:
    HostileTest() {
        // The attacks open more sockets than a default soft limit allows.
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        std::unique_ptr<Store> store = test::OpenStore(db);
        store->Save("game-token", "Lib01", kRows, "import");
        std::ofstream(tokenFile) << kAdminToken << "\n";
    }

    /// Starts the server with 1 s deadlines, on two event loops unless
    /// `defaultLoops` leaves their number to the server (one per core);
    /// `options` add to those or replace them.
    void Start(std::map<std::string, std::string> options = {}, rlim_t openFiles = 0, bool defaultLoops = false) {
        std::map<std::string, std::string> all = {{"--admin-token-file", tokenFile.string()},
                                                  {"--head-timeout", "1"},
                                                  {"--body-timeout", "1"},
                                                  {"--idle-timeout", "1"}};
        if (!defaultLoops) all["--threads"] = "2";
        for (auto& [name, value] : options) all[name] = value;
        std::vector<std::string> args;
        for (auto& [name, value] : all) args.insert(args.end(), {name, value});
        server = std::make_unique<ServerProcess>(dir.path(), db, args, openFiles);
        ASSERT_TRUE(server->started()) << server->Log();
    }

    void Probe(Prober::Mode mode = Prober::Mode::FreshConnections, SSL_CTX* tls = nullptr) {
        prober = std::make_unique<Prober>(server->port(), GameGet(), mode, tls);
        prober->WaitForAnswers(10);  // answers from before the attack too
    }

    // Every test ends here: the game was served throughout, without one failed
    // request, and the server stops as it should.
    void TearDown() override { Finish(); }

    void Finish() {
        if (!server) return;
        auto check = [&](std::unique_ptr<Prober>& p, const char* what) {
            if (!p) return;
            p->WaitForAnswers(p->Answers() + 10);  // and from after it
            p->Stop();
            EXPECT_EQ(p->Failures(), 0u) << what << ": " << p->FirstFailure();
            EXPECT_GE(p->Answers(), 20u) << what;
            p.reset();
        };
        check(prober, "game document");
        check(adminProber, "admin API");
        EXPECT_EQ(server->Stop(), 0) << server->Log();
        EXPECT_EQ(server->Log().find("ERROR: AddressSanitizer"), std::string::npos) << server->Log();
        server.reset();
    }

    // The versions of the game document, as the store has them.
    size_t Versions() { return test::OpenStore(db)->History("game-token", "Lib01").size(); }

    const Rows kRows = {{"needMenuAd", "yes"}, {"Ratenum", "3"}, {"AddDelay_lc", "1.5"}};
    test::TempDir dir;
    std::filesystem::path db = dir.path() / "settings.sqlite";
    std::filesystem::path tokenFile = dir.path() / "admin-token";
    std::unique_ptr<ServerProcess> server;
    std::unique_ptr<Prober> prober, adminProber;
};

TEST_F(HostileTest, SlowHeadsAreCutOffAtTheHeadDeadline) {
    Start();
    Probe();
    // 200 heads at 10 bytes a second, which would take minutes to finish.
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 200; ++i) conns.push_back(Conn::Open(server->port()));
    for (auto& c : conns) ASSERT_TRUE(c);
    std::string head = GameGet().substr(0, 60) + "X-Slow: " + std::string(4000, 'a');
    auto closed =
        TrickleUntilClosed(conns, head, 100ms, std::chrono::milliseconds(int(1000 * (1 + kMarginSeconds + 0.5))));
    EXPECT_EQ(CountOpen(closed), 0u);
    EXPECT_GE(Earliest(closed), 0.7)
        << "not before the head deadline, 1 s from the connection (opened before the clock starts)";
    EXPECT_LT(Latest(closed), 1 + kMarginSeconds);
}

TEST_F(HostileTest, SlowHeadsOverTlsDoNotHoldUpTheGame) {
    std::filesystem::path cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    test::WriteSelfSignedCertificate(cert, key);
    Start({{"--cert", cert.string()}, {"--key", key.string()}});
    Probe(Prober::Mode::FreshConnections, test::TestTlsContext());
    // 128 connections trickle their head after the handshake; 64 more never
    // even start one.
    std::vector<std::unique_ptr<Conn>> tls, silent;
    for (int i = 0; i < 128; ++i) tls.push_back(Conn::Open(server->port(), test::TestTlsContext()));
    for (int i = 0; i < 64; ++i) silent.push_back(Conn::Open(server->port()));
    for (auto& c : tls) ASSERT_TRUE(c);
    for (auto& c : silent) ASSERT_TRUE(c);
    auto closed = TrickleUntilClosed(tls, GameGet().substr(0, 60) + std::string(4000, 'b'), 100ms,
                                     std::chrono::milliseconds(int(1000 * (1 + kMarginSeconds + 0.5))));
    EXPECT_EQ(CountOpen(closed), 0u);
    EXPECT_LT(Latest(closed), 1 + kMarginSeconds) << "the head deadline is 1 s from the connection";
    for (auto& c : silent) EXPECT_TRUE(c->ClosedWithin(500ms));
}

TEST_F(HostileTest, SlowBodiesNeitherStopTheAdminApiNorCostAThreadEach) {
    Start();
    Probe();
    adminProber = std::make_unique<Prober>(server->port(), Request("GET", "/admin/api/documents", Bearer()),
                                           Prober::Mode::FreshConnections);
    int threads = server->Threads();
    // 200 POSTs without a token, each promising a body it trickles: each is
    // answered 401 from its head, without waiting for the body.
    std::vector<std::unique_ptr<Conn>> anonymous, signedIn;
    for (int i = 0; i < 200; ++i) {
        anonymous.push_back(Conn::Open(server->port()));
        ASSERT_TRUE(anonymous.back());
        ASSERT_TRUE(
            anonymous.back()->Send("POST /admin/api/check HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 100000\r\n\r\n{"));
    }
    // 20 with the token trickle a save's body: cut off at the body deadline.
    for (int i = 0; i < 20; ++i) {
        signedIn.push_back(Conn::Open(server->port()));
        ASSERT_TRUE(signedIn.back());
        ASSERT_TRUE(signedIn.back()->Send("PUT /admin/api/document?token=game-token&lib=Lib01 HTTP/1.1\r\nHost: x\r\n" +
                                          Bearer() +
                                          "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"));
    }
    for (auto& c : anonymous) {
        std::optional<Reply> reply = c->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 401);
        EXPECT_EQ(reply->Header("Connection"), "close");
    }
    EXPECT_EQ(server->Threads(), threads) << "no thread per connection";
    auto closed = TrickleUntilClosed(signedIn, R"("rows":[)", 100ms,
                                     std::chrono::milliseconds(int(1000 * (1 + kMarginSeconds + 0.5))));
    EXPECT_EQ(CountOpen(closed), 0u);
    EXPECT_GE(Earliest(closed), 0.7)
        << "not before the body deadline, 1 s from the head (sent before the clock starts)";
    EXPECT_LT(Latest(closed), 1 + kMarginSeconds) << "the body deadline is 1 s";
    for (auto& c : anonymous) EXPECT_TRUE(c->ClosedWithin(3s));
    EXPECT_EQ(server->Threads(), threads);
    EXPECT_EQ(Versions(), 1u) << "nothing stored";
}

TEST_F(HostileTest, ManyIdleConnectionsAreHeldCheaplyAndLetGo) {
    Start({{"--max-connections", "3000"}, {"--max-connections-per-address", "0"}});
    Probe();
    // 1000 connections that never send a byte, and 200 that ask once and then idle.
    std::vector<std::unique_ptr<Conn>> silent, asked;
    for (int i = 0; i < 1000; ++i) silent.push_back(Conn::Open(server->port()));
    for (int i = 0; i < 200; ++i) {
        asked.push_back(Conn::Open(server->port()));
        ASSERT_TRUE(asked.back());
        ASSERT_TRUE(asked.back()->Send(GameGet()));
        std::optional<Reply> reply = asked.back()->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
    }
    for (auto& c : silent) ASSERT_TRUE(c);
    auto margin = std::chrono::milliseconds(int(1000 * kMarginSeconds));
    for (auto& c : silent) EXPECT_TRUE(c->ClosedWithin(1s + margin)) << "the head deadline is 1 s";
    for (auto& c : asked) EXPECT_TRUE(c->ClosedWithin(1s + margin)) << "the idle deadline is 1 s";
}

TEST_F(HostileTest, PastTheConnectionBoundNewClientsGetA503) {
    Start({{"--max-connections", "100"}, {"--head-timeout", "30"}});
    Probe(Prober::Mode::KeptAlive);  // holds one of the 100
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 150; ++i) conns.push_back(Conn::Open(server->port()));
    for (auto& c : conns) ASSERT_TRUE(c);
    // Refusals come at once; the held ones wait for their head deadline, 30 s away.
    auto answered = [&] {
        size_t readable = 0;
        for (auto& c : conns) {
            pollfd p{c->fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) ++readable;
        }
        return readable;
    };
    EXPECT_EQ(CountUntil(answered, 51, 5s), 51u);
    size_t refused = 0;
    for (auto& c : conns) {
        pollfd p{c->fd(), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        std::optional<Reply> reply = c->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        EXPECT_EQ(reply->Header("Retry-After"), "1");
        ++refused;
    }
    EXPECT_EQ(refused, 51u);
    EXPECT_EQ(conns.size() - refused, 99u) << "held";
    // Once the held ones go, new clients are served again.
    conns.clear();
    std::unique_ptr<Conn> later = Conn::Open(server->port());
    ASSERT_TRUE(later && later->Send(GameGet()));
    std::optional<Reply> reply = later->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
}

// One address opens 400 connections and keeps them; past its own limit it is
// refused at once, and every other address is served as before.
TEST_F(HostileTest, OneAddressCannotTakeEveryConnection) {
    struct Case {
        const char* limit;  // --max-connections-per-address; nullptr: the default
        size_t held;
    } cases[] = {{nullptr, 256}, {"10", 10}, {"0", 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit ? c.limit : "default");
        std::map<std::string, std::string> options = {{"--head-timeout", "30"}, {"--max-connections", "1000"}};
        if (c.limit) options["--max-connections-per-address"] = c.limit;
        Start(options);
        Probe();  // from 127.0.0.1
        std::vector<std::unique_ptr<Conn>> hog;
        for (int i = 0; i < 400; ++i) hog.push_back(Conn::Open(server->port(), nullptr, "127.0.0.2"));
        for (auto& conn : hog) ASSERT_TRUE(conn);
        // Refusals come at once; the held connections stay open until their
        // head deadline, 30 s away.
        auto refusedNow = [&] {
            size_t refused = 0;
            for (auto& conn : hog) {
                pollfd p{conn->fd(), POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) ++refused;
            }
            return refused;
        };
        size_t refused = refusedNow();
        for (auto deadline = Clock::now() + 5s; refused < 400 - c.held && Clock::now() < deadline;
             refused = refusedNow())
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);  // and no more than those
        EXPECT_EQ(refusedNow(), 400 - c.held);
        for (auto& conn : hog) {
            pollfd p{conn->fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) continue;
            std::optional<Reply> reply = conn->Receive();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 503);
            EXPECT_EQ(reply->Header("Retry-After"), "1");
        }
        // Another address is served while the hog holds on.
        std::unique_ptr<Conn> other = Conn::Open(server->port(), nullptr, "127.0.0.3");
        ASSERT_TRUE(other && other->Send(GameGet()));
        std::optional<Reply> reply = other->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        // Once the hog lets go, its address is served again.
        hog.clear();
        for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
            std::unique_ptr<Conn> again = Conn::Open(server->port(), nullptr, "127.0.0.2");
            if (again && again->Send(GameGet()) && (reply = again->Receive()) && reply->status == 200) break;
        }
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        Finish();
    }
}

TEST_F(HostileTest, AnOversizeBodyIsRefusedBeforeItIsBuffered) {
    Start();
    Probe();
    struct Case {
        const char* what;
        std::string auth;
        int status;
    } cases[] = {
        {"no token", "", 401},
        {"token", Bearer(), 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A chunked body without end, sent as fast as the server takes it.
        std::unique_ptr<Conn> conn = Conn::Open(server->port());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->Send("PUT /admin/api/document?token=game-token&lib=Lib01 HTTP/1.1\r\nHost: x\r\n" + c.auth +
                               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
        std::atomic<size_t> sent{0};
        std::thread writer([&] {
            std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
            while (sent < (size_t{1} << 30) && conn->Send(chunk)) sent += chunk.size();
        });
        std::optional<Reply> reply = conn->Receive();
        bool closed = conn->ClosedWithin(5s);
        ::shutdown(conn->fd(), SHUT_RDWR);
        writer.join();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(closed);
        EXPECT_LT(sent.load(), size_t{64} << 20) << "the server stops taking the body";

        // A declared length past the limit is refused from the head alone.
        std::unique_ptr<Conn> declared = Conn::Open(server->port());
        ASSERT_TRUE(declared &&
                    declared->Send("PUT /admin/api/document?token=game-token&lib=Lib01 HTTP/1.1\r\nHost: x\r\n" +
                                   c.auth + "Content-Type: application/json\r\nContent-Length: 2147483648\r\n\r\n"));
        reply = declared->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
    }
    EXPECT_EQ(Versions(), 1u);
}

// Under an open-file limit of 64, 150 clients connect at once. Every one is
// answered 503 or held until its head deadline: none is left waiting on
// nothing; and the server serves new clients afterwards. (Its CPU time
// meanwhile, that it does not spin, is a figure of bench/config_server.)
void ExhaustDescriptors(ServerProcess& server, bool exhausts) {
    std::vector<std::unique_ptr<Conn>> conns;
    for (int i = 0; i < 150; ++i) conns.push_back(Conn::Open(server.port()));
    size_t refused = 0;
    for (auto& conn : conns) {
        ASSERT_TRUE(conn);
        std::optional<std::string> reply =
            conn->ReadUntilClosed(std::chrono::milliseconds(int(1000 * (1 + kMarginSeconds))));
        ASSERT_TRUE(reply) << "closed by the head deadline (1 s) at the latest";
        if (reply->rfind("HTTP/1.1 503", 0) == 0) ++refused;
    }
    EXPECT_GT(refused, 50u);
    conns.clear();
    std::unique_ptr<Conn> later = Conn::Open(server.port());
    ASSERT_TRUE(later && later->Send(GameGet()));
    std::optional<Reply> reply = later->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server.Log().find("out of file descriptors") != std::string::npos, exhausts) << server.Log();
}

TEST_F(HostileTest, AtTheOpenFileLimitTheBoundRefusesWith503) {
    Start({}, /*openFiles=*/64);
    Probe(Prober::Mode::KeptAlive);
    ExhaustDescriptors(*server, false);
}

TEST_F(HostileTest, OutOfFileDescriptorsTheServerBacksOffAndRefusesWith503) {
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer checks each virtual call through a
    // pipe(); in a process without a free descriptor that fails, and it reports
    // every virtual call as one on a broken object.
    GTEST_SKIP() << "a process out of descriptors cannot run under the sanitizers";
#endif
    // One event loop per core, and a bound made for the limit at start; then
    // the limit drops, and the bound can no longer hold.
    Start({}, 0, /*defaultLoops=*/true);
    Probe(Prober::Mode::KeptAlive);
    ASSERT_TRUE(server->LimitOpenFiles(64));
    ExhaustDescriptors(*server, true);
}

// With one event loop per core, under an open-file limit of 64 and a bound
// the limit cannot hold, 300 idle clients come and go; the server must go on
// accepting afterwards.
TEST_F(HostileTest, WithTheDefaultLoopsAnExhaustedFileLimitNeverEndsAccepting) {
    Start({{"--max-connections", "1000"}}, /*openFiles=*/64, /*defaultLoops=*/true);
    {
        std::vector<std::unique_ptr<Conn>> idle;
        for (int i = 0; i < 300; ++i) idle.push_back(Conn::Open(server->port()));
        for (auto& c : idle) ASSERT_TRUE(c);
        std::this_thread::sleep_for(200ms);  // the server meets them all
    }
    std::optional<Reply> reply;
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        std::unique_ptr<Conn> later = Conn::Open(server->port());
        if (later && later->Send(GameGet()) && (reply = later->Receive()) && reply->status == 200) break;
    }
    ASSERT_TRUE(reply) << server->Log();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server->Log().find("request failed"), std::string::npos) << server->Log();
    EXPECT_NE(server->Log().find("--max-connections 1000 is lowered to"), std::string::npos) << server->Log();
}

TEST_F(HostileTest, SmugglingAttemptsAreRefusedAndNothingSentAfterThemIsRun) {
    Start();
    Probe();
    std::string check =
        "POST /admin/api/check HTTP/1.1\r\nHost: x\r\n" + Bearer() + "Content-Type: application/json\r\n";
    std::string game = std::string("GET ") + kGameQuery + " HTTP/1.1\r\nHost: x\r\n";
    std::string body = R"({"rows":[]})";  // 11 bytes
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"two different Content-Lengths", check + "Content-Length: 11\r\nContent-Length: 5\r\n\r\n" + body, 400},
        {"Transfer-Encoding, then Content-Length",
         check + "Transfer-Encoding: chunked\r\nContent-Length: 11\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"Content-Length, then Transfer-Encoding",
         check + "Content-Length: 11\r\nTransfer-Encoding: chunked\r\n\r\n" + body, 400},
        {"Content-Length: abc", check + "Content-Length: abc\r\n\r\n" + body, 400},
        {"Content-Length: -1", check + "Content-Length: -1\r\n\r\n" + body, 400},
        {"Content-Length: +11", check + "Content-Length: +11\r\n\r\n" + body, 400},
        {"a space before the colon", check + "Content-Length : 11\r\n\r\n" + body, 400},
        {"bare LF line ends", std::string("GET ") + kGameQuery + " HTTP/1.1\nHost: x\n\n", 400},
        {"one bare LF inside the head", game + "Accept: */*\nX-After: 1\r\n\r\n", 400},
        {"Transfer-Encoding: xchunked", check + "Transfer-Encoding: xchunked\r\n\r\n" + body, 400},
        {"Transfer-Encoding: chunked, identity",
         check + "Transfer-Encoding: chunked, identity\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"Transfer-Encoding: gzip, then chunked",
         check + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"Transfer-Encoding twice", check + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         400},
        {"a folded header line", check + "Content-Length: 11\r\nX-Folded: a\r\n b\r\n\r\n" + body, 400},
        {"NUL in a field", check + std::string("X-Nul: a\0b\r\nContent-Length: 11\r\n\r\n", 35) + body, 400},
        {"a chunk size that is not hex", check + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n",
         400},
        {"a body on the game's GET", game + "Content-Length: 5\r\n\r\nhello", 400},
        {"a chunked body on the game's GET", game + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a head past 16 KiB", game + "X-Big: " + std::string(20000, 'x') + "\r\n\r\n", 431},
        // HTTP/1.0 has no chunked framing: a body so framed has no known end.
        {"HTTP/1.0 with Transfer-Encoding: chunked",
         "POST /admin/api/check HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n" + Bearer() +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n",
         400},
        {"HTTP/1.0 with Transfer-Encoding: chunked and Content-Length",
         "POST /admin/api/check HTTP/1.0\r\nHost: x\r\nConnection: keep-alive\r\n" + Bearer() +
             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nContent-Length: 11\r\n\r\n" + body,
         400},
        {"HTTP/2.0 in the request line", std::string("GET ") + kGameQuery + " HTTP/2.0\r\n\r\n", 400},
        // What is well formed passes, and the request after it is answered too.
        {"the same Content-Length twice", check + "Content-Length: 11\r\nContent-Length: 11\r\n\r\n" + body, 200},
        {"chunked in capitals", check + "Transfer-Encoding: CHUNKED\r\n\r\nb\r\n" + body + "\r\n0\r\n\r\n", 200},
    };
    std::string smuggled = std::string("GET ") + kGameQuery + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Conn> conn = Conn::Open(server->port());
        ASSERT_TRUE(conn && conn->Send(c.request + smuggled));
        std::optional<Reply> reply = conn->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        std::string rest = conn->ReadToClose(3s);
        if (c.status == 200) {
            EXPECT_EQ(rest.rfind("HTTP/1.1 200 OK", 0), 0u) << rest;
        } else {
            EXPECT_EQ(reply->Header("Connection"), "close");
            EXPECT_EQ(rest, "") << "the request after a refused one must not run";
        }
    }
}

// Requests of every kind the server answers, with the status each gets.
struct PathCase {
    const char* what;
    std::string request;
    int status;
    bool headOnly = false;
    int pipelined = 300;  // how many the pipelining test sends at once
};

std::vector<PathCase> EveryPath(const std::string& cookie) {
    std::string rows =
        R"({"rows":[{"mkey":"needMenuAd","mvalues":"yes"},{"mkey":"Ratenum","mvalues":"3"},{"mkey":"AddDelay_lc","mvalues":"1.5"}]})";
    std::string etag = EntityTag(RenderBody({{"needMenuAd", "yes"}, {"Ratenum", "3"}, {"AddDelay_lc", "1.5"}}));
    std::string json = "Content-Type: application/json\r\n";
    return {
        {"game document", GameGet(), 200, false, 1000},
        {"game document, HEAD", "HEAD " + std::string(kGameQuery) + " HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
        {"game document, not modified", GameGet("If-None-Match: " + etag + "\r\n"), 304},
        {"unknown document", "GET /macros/echo?user_content_key=nobody&lib=Lib01 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"admin page", Request("GET", "/admin", "Cookie: " + cookie + "\r\n"), 200},
        {"login form", Request("GET", "/admin", ""), 401},
        {"admin script", Request("GET", "/admin/app.js", Bearer()), 200},
        {"keys", Request("GET", "/admin/api/keys", Bearer()), 200, false, 1000},
        {"documents", Request("GET", "/admin/api/documents", Bearer()), 200},
        {"document", Request("GET", "/admin/api/document?token=game-token&lib=Lib01", Bearer()), 200},
        {"history", Request("GET", "/admin/api/history?token=game-token&lib=Lib01", Bearer()), 200},
        {"version", Request("GET", "/admin/api/version?token=game-token&lib=Lib01&version=1", Bearer()), 200},
        {"check", Request("POST", "/admin/api/check", Bearer() + json, rows), 200},
        {"save of the same rows",
         Request("PUT", "/admin/api/document?token=game-token&lib=Lib01", Bearer() + json, rows), 200},
        {"restore",
         Request("POST", "/admin/api/restore?token=game-token&lib=Lib01", Bearer() + json, R"({"version":1})"), 200},
        {"sign in",
         Request("POST", "/admin/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                 std::string("token=") + kAdminToken),
         303},
        {"sign out", Request("POST", "/admin/logout", "Cookie: pellavine_admin=none\r\n"), 303},
        {"no token", Request("GET", "/admin/api/keys", ""), 401},
        {"unknown path", Request("GET", "/elsewhere", ""), 404},
        {"wrong method", Request("DELETE", "/admin/api/document?token=game-token&lib=Lib01", Bearer()), 405},
    };
}

class EveryPathTest : public HostileTest {
protected:
    std::string SignIn() {
        std::unique_ptr<Conn> conn = Conn::Open(server->port());
        EXPECT_TRUE(conn &&
                    conn->Send(Request("POST", "/admin/login", "Content-Type: application/x-www-form-urlencoded\r\n",
                                       std::string("token=") + kAdminToken)));
        std::optional<Reply> reply = conn ? conn->Receive() : std::nullopt;
        EXPECT_TRUE(reply && reply->status == 303);
        std::string cookie = reply ? reply->Header("Set-Cookie") : "";
        return cookie.substr(0, cookie.find(';'));
    }
};

TEST_F(EveryPathTest, PipelinedRequestsAreAllAnsweredInOrder) {
    Start();
    Probe();
    for (const PathCase& c : EveryPath(SignIn())) {
        SCOPED_TRACE(c.what);
        const int count = c.pipelined;
        std::unique_ptr<Conn> conn = Conn::Open(server->port());
        ASSERT_TRUE(conn);
        std::thread writer([&] {
            std::string all;
            for (int i = 0; i < count; ++i) all += c.request;
            conn->Send(all);
        });
        int answered = 0;
        for (; answered < count; ++answered) {
            std::optional<Reply> reply = conn->Receive(c.headOnly);
            if (!reply || reply->status != c.status) {
                ADD_FAILURE() << "answer " << answered << ": " << (reply ? reply->head : "none");
                break;
            }
        }
        ::shutdown(conn->fd(), SHUT_RDWR);
        writer.join();
        EXPECT_EQ(answered, count);
    }
    // An admin request, then 1000 of the game's on the same connection.
    std::unique_ptr<Conn> conn = Conn::Open(server->port());
    ASSERT_TRUE(conn);
    std::string all = Request("GET", "/admin/api/keys", Bearer());
    for (int i = 0; i < 1000; ++i) all += GameGet();
    std::thread writer([&] { conn->Send(all); });
    std::optional<Reply> keys = conn->Receive();
    ASSERT_TRUE(keys);
    EXPECT_NE(keys->body.find("\"keys\""), std::string::npos);
    int games = 0;
    for (std::optional<Reply> reply; games < 1000 && (reply = conn->Receive()) && reply->status == 200 &&
                                     reply->body.find("needMenuAd") != std::string::npos;)
        ++games;
    ::shutdown(conn->fd(), SHUT_RDWR);
    writer.join();
    EXPECT_EQ(games, 1000);
}

TEST_F(EveryPathTest, AHalfClosedRequestIsAnsweredWholeBeforeTheClose) {
    Start();
    Probe();
    for (const PathCase& c : EveryPath(SignIn())) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Conn> conn = Conn::Open(server->port());
        ASSERT_TRUE(conn && conn->Send(c.request));
        conn->HalfClose();
        std::optional<Reply> reply = conn->Receive(c.headOnly);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_TRUE(conn->ClosedWithin(2s));
    }
}

TEST_F(HostileTest, LoginFloodsAreHeldBackPerAddress) {
    Start();
    Probe();
    auto countStatuses = [&](const char* source, const std::string& request, int n) {
        std::map<int, int> statuses;
        std::unique_ptr<Conn> conn = Conn::Open(server->port(), nullptr, source);
        EXPECT_TRUE(conn);
        if (!conn) return statuses;
        std::string all;
        for (int i = 0; i < n; ++i) all += request;
        std::thread writer([&] { conn->Send(all); });
        for (int i = 0; i < n; ++i) {
            std::optional<Reply> reply = conn->Receive();
            if (!reply) break;
            ++statuses[reply->status];
        }
        ::shutdown(conn->fd(), SHUT_RDWR);
        writer.join();
        return statuses;
    };
    auto one = [&](const char* source, const std::string& request) {
        std::unique_ptr<Conn> conn = Conn::Open(server->port(), nullptr, source);
        EXPECT_TRUE(conn && conn->Send(request));
        std::optional<Reply> reply = conn ? conn->Receive() : std::nullopt;
        return reply ? *reply : Reply{};
    };
    std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    std::string wrongLogin = Request("POST", "/admin/login", form, "token=a-wrong-guess-of-the-token");
    std::string rightLogin = Request("POST", "/admin/login", form, std::string("token=") + kAdminToken);

    // 1000 guesses on one connection: ten are looked at, the rest held back.
    std::map<int, int> guesses = countStatuses("127.0.0.1", wrongLogin, 1000);
    EXPECT_EQ(guesses[401], 10);
    EXPECT_EQ(guesses[429], 990);
    Reply held = one("127.0.0.1", rightLogin);
    EXPECT_EQ(held.status, 429) << "the right token is not looked at either while held back";
    EXPECT_GT(std::atoi(held.Header("Retry-After").c_str()), 0);
    EXPECT_NE(held.body.find("Try again in"), std::string::npos);
    // Another address signs in as usual.
    Reply other = one("127.0.0.2", rightLogin);
    EXPECT_EQ(other.status, 303);
    EXPECT_NE(other.Header("Set-Cookie").find("pellavine_admin="), std::string::npos);

    // Guessing the API's Bearer token counts the same.
    std::map<int, int> bearer =
        countStatuses("127.0.0.3", Request("GET", "/admin/api/keys", Bearer("a-wrong-guess-of-the-token")), 100);
    EXPECT_EQ(bearer[401], 10);
    EXPECT_EQ(bearer[429], 90);
    EXPECT_EQ(one("127.0.0.3", Request("GET", "/admin/api/keys", Bearer())).status, 429);
    EXPECT_EQ(one("127.0.0.4", Request("GET", "/admin/api/keys", Bearer())).status, 200);
}

}  // namespace
}  // namespace pellavine::config_server
