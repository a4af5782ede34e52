// The server over real HTTP on 127.0.0.1: what the game gets, and what the
// admin API lets an operator do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "export.h"
#include "test_support.h"

namespace pellavine::config_server {
namespace {

using nlohmann::json;
using test::LiveServer;
using test::OpenStore;
using test::TempDir;

// Several tests spell this value out again as a literal, so change them together. Its 20
// characters clear the minimum of 16 that ServerOptionsTest checks, and its hyphens give the
// form-encoding test something to encode.
constexpr const char* kAdminToken = "test-admin-token-Zq9";
// The key and lib here must name the same document as the Save in Start() and the default query of
// PutRows(); otherwise edits land in one document and Served() reads another.
constexpr const char* kGamePath = "/macros/echo?user_content_key=game-token_1&lib=Lib01";
// Stored as version 1 before the server starts. The order matters, because tests compare the
// served body byte for byte with RenderBody() of these rows.
const Rows kGameRows = {{"needMenuAd", "yes"}, {"Ratenum", "3"}, {"AddDelay_lc", "1.5"}, {"admobBanner", "yes_bl"}};

// Bearer("") still sends an Authorization header with the scheme and nothing after it, which is a
// different case from sending no header at all.
httplib::Headers Bearer(const std::string& token = kAdminToken) { return {{"Authorization", "Bearer " + token}}; }

// Googletest builds a new fixture object for each test, so each one starts with its own directory,
// database and running server, and with exactly one stored version of one document. That is why
// tests can expect the first edit to become version 2.
class HttpTest : public ::testing::Test {
protected:
    // The options have to come in through the constructor: the server is started by a member
    // initializer, so by the time a derived fixture's constructor body runs it is too late to
    // change them.
    explicit HttpTest(ServerOptions options = AdminOptions()) : options_(std::move(options)) {}
    static ServerOptions AdminOptions() {
        ServerOptions options;
        options.adminToken = kAdminToken;
        // Kept short so that tests which change the database behind the server's back, and then
        // poll for the effect, finish quickly.
        options.watchIntervalMs = 20;
        options.loginAttempts = 100;  // AdminNeedsTheToken tries many wrong tokens; the limit has tests of its own
        return options;
    }
    // Called from the initializer of the member server, so it may use only members declared before
    // that one: options_ and store. The rows are saved before the server is built, so they are
    // there to be served from its first request.
    std::unique_ptr<LiveServer> Start() {
        store->Save("game-token_1", "Lib01", kGameRows, "import");
        return std::make_unique<LiveServer>(*store, options_);
    }

    // PUTs rows as JSON through the admin API.
    httplib::Result PutRows(const json& body, const std::string& query = "token=game-token_1&lib=Lib01") {
        // Without "base_version" in the body, the edit is not tied to a version and is applied to
        // whatever is current. Tests of conflicts have to put that field in themselves.
        return client.Put(("/admin/api/document?" + query).c_str(), Bearer(), body.dump(), "application/json");
    }
    // Reads the document the way the game does, with no admin token. A failed request is recorded
    // as a test failure and gives a null JSON value, so the caller's comparison fails instead of
    // dereferencing an empty result.
    json Served() {
        auto res = client.Get(kGamePath);
        EXPECT_TRUE(res);
        return res ? json::parse(res->body) : json();
    }

    // The order of these members is part of the design. They are initialized from top to bottom,
    // each from the ones above it, and destroyed from bottom to top, so the server is gone before
    // the store it was given by reference, and the store before its directory.
    ServerOptions options_;
    TempDir dir;
    std::filesystem::path file = dir.path() / "settings.sqlite";
    std::unique_ptr<Store> store = OpenStore(file);
    std::unique_ptr<LiveServer> server = Start();
    httplib::Client client = server->Client();
};

// Builds the expected document as parsed JSON, independently of RenderBody(). Comparing it ignores
// the order of fields within a row but not the order of rows. Starting from json::array() makes an
// empty list come out as {"data":[]} and not as null.
json RowsJson(const Rows& rows) {
    json list = json::array();
    for (const Row& r : rows) list.push_back({{"mkey", r.key}, {"mvalues", r.value}});
    return {{"data", list}};
}

TEST_F(HttpTest, ServesTheStoredDocumentInRowOrderOverKeepAlive) {
    client.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        auto res = client.Get(kGamePath);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        // Comparing raw bytes, not parsed JSON, also pins the row order and the formatting. The
        // tag is then recomputed from the body received, so the two must belong together.
        EXPECT_EQ(res->body, RenderBody(kGameRows));
        EXPECT_EQ(res->get_header_value("ETag"), EntityTag(res->body));
        EXPECT_NE(res->get_header_value("Connection"), "close");
    }
}

TEST_F(HttpTest, AnswersUnknownDocumentsWithAJsonError) {
    // One wrong key, one wrong lib, and one lib that differs only in case: "lib01" is not "Lib01".
    // A request that leaves out the key altogether is a bad request (400) and not an unknown
    // document (404).
    const char* paths[] = {
        "/macros/echo?user_content_key=other&lib=Lib01",
        "/macros/echo?user_content_key=game-token_1&lib=Lib02",
        "/macros/echo?user_content_key=game-token_1&lib=lib01",
    };
    for (const char* path : paths) {
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(json::parse(res->body).contains("error"));
    }
    auto missing = client.Get("/macros/echo?lib=Lib01");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
}

TEST_F(HttpTest, AnswersNotModifiedForAMatchingTagUntilTheDocumentChanges) {
    auto first = client.Get(kGamePath);
    ASSERT_TRUE(first);
    std::string etag = first->get_header_value("ETag");
    // Four ways a client may state a match: the exact tag, the same tag marked weak, a list that
    // contains it, and the wildcard. Each must give a 304 that repeats the tag and carries no
    // body.
    for (const std::string& header : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        auto res = client.Get(kGamePath, {{"If-None-Match", header}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 304) << header;
        EXPECT_TRUE(res->body.empty());
        EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
    auto stale = client.Get(kGamePath, {{"If-None-Match", "\"something-else\""}});
    EXPECT_EQ(stale->status, 200);

    // In this initializer the pairs of "mkey" and "mvalues" form one JSON object, and the extra
    // pair of braces around it makes an array holding that single row. Dropping those braces would
    // send an object, which the API refuses.
    ASSERT_EQ(PutRows({{"rows", {{{"mkey", "Ratenum"}, {"mvalues", "4"}}}}})->status, 200);
    auto changed = client.Get(kGamePath, {{"If-None-Match", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST_F(HttpTest, AnEditShowsInTheNextGetAndARestoreBringsTheOldRowsBack) {
    json rows = {{{"mkey", "showads"}, {"mvalues", "yes"}}, {{"mkey", "Ratenum"}, {"mvalues", "7"}}};
    // base_version names the version the edit was made from. The fixture's save is version 1, so
    // this edit is accepted and becomes version 2.
    auto put = PutRows({{"rows", rows}, {"base_version", 1}, {"note", "more ads"}});
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    EXPECT_EQ(json::parse(put->body)["version"], 2);
    EXPECT_EQ(Served(), (json{{"data", rows}}));

    auto history = client.Get("/admin/api/history?token=game-token_1&lib=Lib01", Bearer());
    ASSERT_TRUE(history);
    json versions = json::parse(history->body)["versions"];
    ASSERT_EQ(versions.size(), 2u);
    // History lists the newest version first, so index 0 is the edit just made and index 1 the
    // fixture's import.
    EXPECT_EQ(versions[0]["note"], "more ads");

    auto restore = client.Post("/admin/api/restore?token=game-token_1&lib=Lib01", Bearer(), R"({"version":1})",
                               "application/json");
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->status, 200) << restore->body;
    // A restore does not turn the number back. It appends the old rows as a new version, so
    // restoring 1 on top of 2 gives 3, and version 2 stays in the history.
    EXPECT_EQ(json::parse(restore->body)["version"], 3);
    EXPECT_EQ(Served(), RowsJson(kGameRows));
}

TEST_F(HttpTest, CreatesADocumentThatIsServedAtOnce) {
    // For a document that does not exist yet, 0 is the base version to send. The GET that follows
    // has no wait or retry, so the new document must already be served when the PUT is answered.
    auto put = PutRows({{"rows", {{{"mkey", "needBannerAd"}, {"mvalues", "yes"}}}}, {"base_version", 0}},
                       "token=fresh&lib=Lib01");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200) << put->body;
    auto res = client.Get("/macros/echo?user_content_key=fresh&lib=Lib01");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, RenderBody({{"needBannerAd", "yes"}}));
}

TEST_F(HttpTest, RefusesAStaleEditWithConflict) {
    // This edit moves the document from version 1 to 2, so the next one, still based on 1, is out
    // of date. It also shows that an empty list of rows is a valid document, distinct from a
    // missing one.
    ASSERT_EQ(PutRows({{"rows", json::array()}, {"base_version", 1}})->status, 200);
    auto stale = PutRows({{"rows", {{{"mkey", "Ratenum"}, {"mvalues", "9"}}}}, {"base_version", 1}});
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 409);
    EXPECT_EQ(Served(), (json{{"data", json::array()}}));
}

TEST_F(HttpTest, AdminNeedsTheToken) {
    struct Call {
        const char* method;
        const char* path;
    } calls[] = {
        {"GET", "/admin"},
        {"GET", "/admin/app.js"},
        {"GET", "/admin/api/keys"},
        {"GET", "/admin/api/documents"},
        {"GET", "/admin/api/document?token=game-token_1&lib=Lib01"},
        {"PUT", "/admin/api/document?token=game-token_1&lib=Lib01"},
        {"POST", "/admin/api/check"},
        {"GET", "/admin/api/history?token=game-token_1&lib=Lib01"},
        {"GET", "/admin/api/version?token=game-token_1&lib=Lib01&version=1"},
        {"POST", "/admin/api/restore?token=game-token_1&lib=Lib01"},
        {"GET", "/admin/api/health"},
    };
    // In order: no credentials, a token wrong only in its last character, an empty token, the
    // right token under another scheme, and a made-up session cookie.
    const httplib::Headers wrong[] = {
        {},
        Bearer("test-admin-token-Zq8"),
        Bearer(""),
        {{"Authorization", std::string("Basic ") + kAdminToken}},
        {{"Cookie", "pellavine_admin=forged"}},
    };
    // The body suits both the PUT ("rows") and the restore ("version"), so a refusal comes from
    // the missing login and not from a malformed request. If a PUT got through, the empty rows
    // would show in the checks after the loop.
    std::string body = R"({"rows":[],"version":1})";
    // 11 calls with 5 sets of headers make 55 refused requests, which is why AdminOptions() raises
    // the limit on attempts to 100.
    for (const Call& call : calls) {
        for (const httplib::Headers& headers : wrong) {
            // The method is a const char*, so it is wrapped in std::string to compare the text; ==
            // on the bare pointers would compare addresses.
            httplib::Result res = std::string(call.method) == "GET" ? client.Get(call.path, headers)
                                  : std::string(call.method) == "PUT"
                                      ? client.Put(call.path, headers, body, "application/json")
                                      : client.Post(call.path, headers, body, "application/json");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401) << call.method << " " << call.path;
            EXPECT_EQ(res->body.find(kAdminToken), std::string::npos);
        }
    }
    EXPECT_EQ(Served(), RowsJson(kGameRows));
    EXPECT_EQ(store->History("game-token_1", "Lib01").size(), 1u);
}

TEST_F(HttpTest, TheBearerSchemeIsTakenInAnyCase) {
    // HTTP authentication schemes are case-insensitive. Further down, extra spaces before the
    // token are accepted too, but at least one is required, and a mere beginning of the scheme's
    // name such as "Bear" is not enough.
    for (const char* scheme : {"Bearer", "bearer", "BEARER", "bEaReR"}) {
        auto res = client.Get("/admin/api/keys", {{"Authorization", std::string(scheme) + " " + kAdminToken}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << scheme;
    }
    auto spaced = client.Get("/admin/api/keys", {{"Authorization", std::string("Bearer   ") + kAdminToken}});
    EXPECT_EQ(spaced->status, 200);
    for (const char* wrong : {"Bearertest-admin-token-Zq9", "Bear test-admin-token-Zq9", "Basic test-admin-token-Zq9"})
        EXPECT_EQ(client.Get("/admin/api/keys", {{"Authorization", wrong}})->status, 401) << wrong;
}

TEST_F(HttpTest, LogsInWithTheTokenAndOutAgain) {
    auto wrong = client.Post("/admin/login", "token=nope", "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_TRUE(wrong->get_header_value("Set-Cookie").empty());

    auto login = client.Post("/admin/login", "token=test-admin-token-Zq9", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_EQ(cookie.find(kAdminToken), std::string::npos);
    // Set-Cookie holds name=value followed by attributes after the first semicolon. Only the
    // name=value part belongs in a Cookie header, so the rest is cut off.
    httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};

    auto page = client.Get("/admin", session);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/admin/app.js"), std::string::npos);
    EXPECT_EQ(client.Get("/admin/api/documents", session)->status, 200);

    // The client is handed the cookie explicitly each time, so sending it once more after the
    // logout proves that the server itself has ended the session, not just asked the browser to
    // forget it.
    EXPECT_EQ(client.Post("/admin/logout", session, "", "application/x-www-form-urlencoded")->status, 303);
    EXPECT_EQ(client.Get("/admin/api/documents", session)->status, 401);
}

TEST_F(HttpTest, AStorageFailureIsAnswered500AndLoggedAndNothingChanges) {
    // Another connection makes the database refuse every new version, as a
    // failing disk would.
    sqlite3* db = nullptr;
    // A trigger is part of the database's schema, so it stays in force after this connection
    // closes and applies to the server's own connection as well. RAISE(ABORT) makes the INSERT
    // fail with the given text, which the checks below look for in both the answer and the log.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON versions "
                           "BEGIN SELECT RAISE(ABORT, 'disk I/O error (made by the test)'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ::testing::internal::CaptureStderr();
    auto put = PutRows({{"rows", {{{"mkey", "Ratenum"}, {"mvalues", "9"}}}}});
    auto restore = client.Post("/admin/api/restore?token=game-token_1&lib=Lib01", Bearer(), R"({"version":1})",
                               "application/json");
    // The server runs in this process, so its log goes to the stderr being captured. The capture
    // is ended before the first ASSERT, because an early return would otherwise leave stderr
    // redirected for later tests.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(put && restore);
    EXPECT_EQ(put->status, 500);
    EXPECT_NE(json::parse(put->body).value("error", "").find("storage failed: disk I/O error"), std::string::npos)
        << put->body;
    EXPECT_NE(log.find("storage failed: disk I/O error (made by the test)"), std::string::npos) << log;
    // Restoring the current version stores nothing, so nothing fails.
    EXPECT_EQ(restore->status, 200) << restore->body;
    EXPECT_EQ(Served(), RowsJson(kGameRows));
    EXPECT_EQ(store->History("game-token_1", "Lib01").size(), 1u);
}

TEST_F(HttpTest, TheAdminBodyLimitIsOneMebibyte) {
    // A document as large as the limit allows, and one byte more.
    std::string prefix = R"({"rows":[{"mkey":"addtitle","mvalues":")", suffix = R"("}]})";
    // The limit applies to the whole JSON body, not to the value. Prefix and suffix take 39 + 4 =
    // 43 bytes, so the value gets kMaxDocumentBytes - 43 characters. The oversized body below is
    // built the same way with one character more, and 'y' instead of 'x'.
    std::string atLimit = prefix + std::string(kMaxDocumentBytes - prefix.size() - suffix.size(), 'x') + suffix;
    ASSERT_EQ(atLimit.size(), kMaxDocumentBytes);
    auto fits = client.Put("/admin/api/document?token=game-token_1&lib=Lib01", Bearer(), atLimit, "application/json");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200) << fits->body.substr(0, 200);
    std::string over = prefix + std::string(kMaxDocumentBytes - prefix.size() - suffix.size() + 1, 'y') + suffix;
    // Both framings matter: with Content-Length the size is known from the headers, while a
    // chunked body declares no total, so the limit has to hold for what is actually read.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        std::string head =
            "PUT /admin/api/document?token=game-token_1&lib=Lib01 HTTP/1.1\r\nHost: x\r\n"
            "Authorization: Bearer " +
            std::string(kAdminToken) + "\r\nContent-Type: application/json\r\n";
        std::string request;
        if (chunked) {
            char size[32];
            // A chunk's size is written in hexadecimal without a prefix. The body goes out as one
            // chunk, closed by a line break, and the chunk of size 0 followed by an empty line
            // ends the message.
            std::snprintf(size, sizeof size, "%zx", over.size());
            request = head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + over + "\r\n0\r\n\r\n";
        } else {
            request = head + "Content-Length: " + std::to_string(over.size()) + "\r\n\r\n" + over;
        }
        std::string reply = test::RawExchange(server->port(), request);
        // rfind with position 0 can match only at the very start, so this is a "starts with" check
        // on the status line.
        EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply.substr(0, 200);
    }
    auto doc = client.Get("/admin/api/document?token=game-token_1&lib=Lib01", Bearer());
    EXPECT_EQ(json::parse(doc->body)["rows"][0]["mvalues"].get<std::string>().size(),
              kMaxDocumentBytes - prefix.size() - suffix.size())
        << "the one that fits is stored";
}

TEST_F(HttpTest, TheLoginFormIsDecodedAsBrowsersEncodeIt) {
    // The token as a browser's form sends it: every byte outside letters and
    // digits as %XX, spaces as '+'.
    std::string encoded;
    // The loop variable is unsigned because std::isalnum is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (unsigned char c : std::string(kAdminToken)) {
        char hex[4];
        // "%%" prints one percent sign and "%02X" two hex digits, so '-' (0x2D) becomes "%2D".
        // That is three characters and the terminator, which fill the buffer of four exactly.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    // Guards the test itself: with a token of letters and digits only, nothing would be encoded
    // and the login below would prove nothing about decoding.
    ASSERT_NE(encoded, kAdminToken);
    auto login = client.Post("/admin/login", "token=" + encoded, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_NE(login->get_header_value("Set-Cookie").find("pellavine_admin="), std::string::npos);
}

TEST_F(HttpTest, ASessionLastsTwelveHoursInItsCookie) {
    auto login = client.Post("/admin/login", std::string("token=") + kAdminToken, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    std::string cookie = login->get_header_value("Set-Cookie");
    // 12 hours * 3600 seconds = 43200.
    EXPECT_NE(cookie.find("; Max-Age=43200"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "over plain HTTP a Secure cookie is never sent back";
}

class ShortSessionHttpTest : public HttpTest {
protected:
    ShortSessionHttpTest() : HttpTest(ShortSessions()) {}
    static ServerOptions ShortSessions() {
        ServerOptions options = AdminOptions();
        // Deliberately not a whole number of seconds. Max-Age counts whole seconds, and the test
        // expects 2 for these 1.5 seconds: rounded up, so that the browser does not drop the
        // cookie while the session is still good.
        options.sessionLifetime = std::chrono::milliseconds(1500);
        return options;
    }
};

TEST_F(ShortSessionHttpTest, ASessionEndsWhenItsTimeIsUp) {
    auto login = client.Post("/admin/login", std::string("token=") + kAdminToken, "application/x-www-form-urlencoded");
    ASSERT_TRUE(login && login->status == 303);
    std::string cookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; Max-Age=2"), std::string::npos) << cookie;
    httplib::Headers session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    // The clock starts after the login has been answered, when the session is already a little
    // old. That is why the lower bound further down is 1400 ms and not the full 1500.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get("/admin/api/documents", session)->status, 200);
    int status = 200;
    // The session is used about every 50 ms and must still end, so using it does not prolong it:
    // if each request renewed the lifetime, this loop would run to its 10 second cap and the check
    // for 401 would fail.
    while (status == 200 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = client.Get("/admin/api/documents", session)->status;
    }
    EXPECT_EQ(status, 401) << "the session outlived its lifetime";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400)) << "not before it";
    EXPECT_EQ(client.Get("/admin", session)->status, 401) << "the page asks to sign in again";
}

TEST_F(HttpTest, MalformedAdminRequestsAreRefusedWithAReasonAndStoreNothing) {
    // The message is only a part of the expected "error" text. It ties each refusal to its own
    // reason, so a request turned down for some other fault does not pass unnoticed.
    struct Case {
        const char* query;
        std::string body;
        const char* contentType;
        const char* message;
    } cases[] = {
        {"token=game-token_1&lib=Lib01", "{not json", "application/json", "not valid JSON"},
        {"token=game-token_1&lib=Lib01", "[1,2]", "application/json", "JSON object"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[]})", "text/plain", "application/json"},
        {"token=game-token_1&lib=Lib01", R"({"note":"x"})", "application/json", "needs \"rows\""},
        {"token=game-token_1&lib=Lib01", R"({"rows":{"mkey":"a"}})", "application/json", "must be an array"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[{"mkey":"a","mvalues":"1"},{"mvalues":"2"}]})", "application/json",
         "rows[1].mkey"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[{"mkey":"Ratenum","mvalues":3}]})", "application/json",
         "rows[0].mvalues must be a string"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[{"mkey":"","mvalues":"3"}]})", "application/json", "rows[0].mkey"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[],"base_version":"1"})", "application/json", "base_version"},
        // 2^32 + 1: would be taken as version 1 if it wrapped around
        {"token=game-token_1&lib=Lib01", R"({"rows":[],"base_version":4294967297})", "application/json",
         "base_version"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[],"base_version":-1})", "application/json", "base_version"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[],"base_version":1.5})", "application/json", "base_version"},
        {"token=game-token_1&lib=Lib01", R"({"rows":[],"note":5})", "application/json", "note"},
        {"token=../x&lib=Lib01", R"({"rows":[]})", "application/json", "token and lib"},
        {"lib=Lib01", R"({"rows":[]})", "application/json", "token and lib"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto res = client.Put((std::string("/admin/api/document?") + c.query).c_str(), Bearer(), c.body, c.contentType);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        std::string message = json::parse(res->body).value("error", "");
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // A version as a string, one beyond 32 bits, and 0. Stored versions start at 1, so 0 is no
    // version that could be restored.
    for (const char* restoreBody : {R"({"version":"1"})", R"({"version":4294967297})", R"({"version":0})"}) {
        auto restore =
            client.Post("/admin/api/restore?token=game-token_1&lib=Lib01", Bearer(), restoreBody, "application/json");
        EXPECT_EQ(restore->status, 400) << restoreBody;
    }
    // In a query the number arrives as text, so the whole text has to be checked: "1x" must not be
    // read as 1, nor 4294967297 wrap around to 1.
    for (const char* version : {"4294967297", "1x", "", "-1"}) {
        auto res = client.Get(
            (std::string("/admin/api/version?token=game-token_1&lib=Lib01&version=") + version).c_str(), Bearer());
        EXPECT_EQ(res->status, 400) << version;
    }
    // After all the refusals the game still gets the first rows, the history has gained no
    // version, and no second document was created under one of the bad names.
    EXPECT_EQ(Served(), RowsJson(kGameRows));
    EXPECT_EQ(store->History("game-token_1", "Lib01").size(), 1u);
    EXPECT_EQ(store->CurrentDocuments().size(), 1u);
}

TEST_F(HttpTest, KeysAndValuesWithQuotesUnicodeAndUnderscoresGoOutUnchanged) {
    // The values cover what JSON must escape (quotes and backslashes), text beyond ASCII, markup,
    // and underscores at the ends and doubled, which must not be trimmed or merged.
    Rows rows = {{"quo\"te", "\"quoted\" and \\back\\slash"},
                 {"Ключ_ünï_🎲", "値_A_I_U_"},
                 {"_", "__"},
                 {"html", "<img src=x onerror=alert(1)>"}};
    json body = {{"rows", json::array()}};
    for (const Row& r : rows) body["rows"].push_back({{"mkey", r.key}, {"mvalues", r.value}});
    ASSERT_EQ(PutRows(body)->status, 200);
    auto res = client.Get(kGamePath);
    EXPECT_EQ(res->body, RenderBody(rows));
    // The check above compares with RenderBody() only. Parsing the body and getting the same rows
    // back shows that the escaping itself is right.
    EXPECT_EQ(json::parse(res->body), RowsJson(rows));
    auto doc = client.Get("/admin/api/document?token=game-token_1&lib=Lib01", Bearer());
    EXPECT_EQ(json::parse(doc->body)["rows"], body["rows"]);
}

TEST_F(HttpTest, CheckGivesHintsAndTheBodyWithoutStoring) {
    auto res = client.Post(
        "/admin/api/check", Bearer(),
        R"({"rows":[{"mkey":"needMenuAd","mvalues":"Yes"},{"mkey":"mystery","mvalues":"1"},{"mkey":"","mvalues":""}]})",
        "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json reply = json::parse(res->body);
    // In this reply the hints line up with the rows sent: "Yes" with a capital letter, the unknown
    // "mystery", and the empty key. An empty key is only a hint here, while saving a row like that
    // is refused with 400.
    EXPECT_EQ(reply["hints"][0]["level"], "warning");
    EXPECT_EQ(reply["hints"][1]["level"], "warning");
    EXPECT_NE(reply["hints"][1]["text"].get<std::string>().find("unknown key"), std::string::npos);
    EXPECT_NE(reply["hints"][2]["text"].get<std::string>().find("key is empty"),
              std::string::npos);  // a row being typed
    EXPECT_EQ(reply["body"], RenderBody({{"needMenuAd", "Yes"}, {"mystery", "1"}, {"", ""}}));
    EXPECT_EQ(Served(), RowsJson(kGameRows));
}

TEST_F(HttpTest, PicksUpChangesMadeByAnotherProcess) {
    // `import` beside a running server writes through its own connection.
    OpenStore(file)->Save("game-token_1", "Lib01", {{"Ratenum", "11"}}, "import");
    json expected = RowsJson({{"Ratenum", "11"}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The save went past the server, so it shows up only once the server has noticed it. The loop
    // ends as soon as it does. If the deadline passes first, the comparison after the loop fails
    // and prints what was served.
    while (Served() != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Served(), expected);
}

TEST_F(HttpTest, ReadersNeverSeeAHalfMadeDocumentWhileEditsLand) {
    // Filled with the first body and that of each edit before any reader starts, and only read
    // from then on, so the threads can share it without a lock.
    std::set<std::string> valid = {RenderBody(kGameRows)};
    std::vector<json> edits;
    for (int i = 0; i < 30; ++i) {
        Rows rows = {{"Ratenum", std::to_string(i)}, {"AddDelay_lc", std::to_string(i) + ".5"}};
        valid.insert(RenderBody(rows));
        json body = {{"rows", json::array()}};
        for (const Row& r : rows) body["rows"].push_back({{"mkey", r.key}, {"mvalues", r.value}});
        edits.push_back(body);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, served{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Each thread has a client of its own, so the four readers hold separate kept-alive
            // connections and their requests really overlap.
            httplib::Client reader = server->Client();
            reader.set_keep_alive(true);
            while (!done) {
                auto res = reader.Get(kGamePath);
                // A body counts only if it is one of the complete versions and its tag matches
                // that same body. A new tag sent with an old body would be caught by the last
                // condition.
                if (!res || res->status != 200 || !valid.count(res->body) ||
                    res->get_header_value("ETag") != EntityTag(res->body))
                    ++bad;
                ++served;
            }
        });
    // EXPECT and not ASSERT: returning from the test here would destroy threads that have not been
    // joined, which ends the whole process.
    for (const json& edit : edits) EXPECT_EQ(PutRows(edit)->status, 200);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(served, 0);
    // The edits run from 0 to 29 and are sent one after another, so the last one must be what is
    // left.
    EXPECT_EQ(Served(), RowsJson({{"Ratenum", "29"}, {"AddDelay_lc", "29.5"}}));
}

TEST_F(HttpTest, ASaveRebuildsOnlyTheDocumentItChanged) {
    // A large document beside the game's: saving the game's must leave the
    // large one's served form as it is, not make it again.
    Rows large;
    // 20000 values of 200 bytes are 4,000,000 bytes, and the keys and JSON syntax around them
    // carry the body past 4 MiB. That is more than the admin API takes in one request, so the
    // document is saved straight into the store.
    for (int i = 0; i < 20000; ++i) large.push_back({"key" + std::to_string(i), std::string(200, 'v')});
    ASSERT_EQ(store->Save("large", "Lib01", large, "import").status, SaveResult::Status::Saved);
    // The save bypassed the server, so it is told to reload now instead of leaving the test to
    // wait until it notices.
    server->server().Reload();
    auto largeBefore = server->server().snapshots().Latest()->documents.at(SnapshotKey("large", "Lib01"));
    ASSERT_GT(largeBefore->body.size(), 4u << 20);

    ASSERT_EQ(PutRows({{"rows", {{{"mkey", "Ratenum"}, {"mvalues", "8"}}}}})->status, 200);
    auto after = server->server().snapshots().Latest();
    // This compares the pointers and not the contents: a rebuilt copy with equal text would fail.
    EXPECT_EQ(after->documents.at(SnapshotKey("large", "Lib01")), largeBefore) << "the same served object";
    EXPECT_EQ(after->documents.at(SnapshotKey("game-token_1", "Lib01"))->body, RenderBody({{"Ratenum", "8"}}));
    EXPECT_EQ(Served(), RowsJson({{"Ratenum", "8"}}));

    // The document list counts rows without reading them.
    auto list = client.Get("/admin/api/documents", Bearer());
    json documents = json::parse(list->body)["documents"];
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[1]["token"], "large");
    EXPECT_EQ(documents[1]["rows"], 20000);
}

TEST(ServerOptionsTest, AWeakAdminTokenIsRefusedAtStart) {
    TempDir dir;
    std::unique_ptr<Store> store = OpenStore(dir.path() / "settings.sqlite");
    ServerOptions options;
    // 15 characters, one too few; the second token below has exactly 16. Create() signals refusal
    // by a result that tests false and puts the reason into error.
    options.adminToken = "short-token-15c";
    std::string error;
    EXPECT_FALSE(ConfigServer::Create(*store, options, error));
    EXPECT_NE(error.find("at least 16"), std::string::npos) << error;
    options.adminToken = "a-token-of-16-ch";
    EXPECT_TRUE(ConfigServer::Create(*store, options, error)) << error;
}

// serve --export-dir: the export follows every change, whole files only.
class ExportingHttpTest : public HttpTest {
protected:
    // Exporting() is static because it runs before the base class, and so the object, is
    // constructed.
    ExportingHttpTest() : HttpTest(Exporting()) {}
    static ServerOptions Exporting() {
        ServerOptions options = AdminOptions();
        // The fixture's own directory does not exist yet when the options are made, so the folder
        // is named here. The process id keeps parallel test runs apart, and the counter keeps
        // tests within one process apart.
        options.exportDir = (std::filesystem::temp_directory_path() /
                             ("pellavine-export-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                                .string();
        return options;
    }
    ~ExportingHttpTest() override {
        std::error_code ec;
        // The overload with an error_code reports a failed removal instead of throwing, since an
        // exception leaving a destructor would end the process.
        std::filesystem::remove_all(options_.exportDir, ec);
    }
    std::string Exported(const std::string& token = "game-token_1") {
        // A file that is missing or cannot be opened reads as an empty string. In the test below
        // that is not a valid body, so even a short gap between the old file and the new one is
        // counted as bad.
        std::ifstream in(*ExportPath(options_.exportDir, token, "Lib01"), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static inline int counter = 0;
};

TEST_F(ExportingHttpTest, RewritesTheExportOnEveryChangeAndNeverShowsHalfAFile) {
    EXPECT_EQ(Exported(), RenderBody(kGameRows)) << "exported at start";
    std::set<std::string> valid = {RenderBody(kGameRows)};
    std::vector<json> edits;
    for (int i = 0; i < 20; ++i) {
        // The title grows by one character per edit, so each body has its own length, and a file
        // cut short or mixed from two versions matches none of them.
        Rows rows = {{"Ratenum", std::to_string(i)}, {"addtitle", std::string(5000 + i, 't')}};
        valid.insert(RenderBody(rows));
        json body = {{"rows", json::array()}};
        for (const Row& r : rows) body["rows"].push_back({{"mkey", r.key}, {"mvalues", r.value}});
        edits.push_back(body);
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, reads{0};
    std::thread reader([&] {
        while (!done) {
            if (!valid.count(Exported())) ++bad;
            ++reads;
        }
    });
    for (const json& edit : edits) {
        ASSERT_EQ(PutRows(edit)->status, 200);
        // There is no retry here: the export has to be on disk before the PUT is answered, not
        // some time later.
        EXPECT_EQ(Exported(), client.Get(kGamePath)->body) << "current when the save is answered";
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_GT(reads, 0);

    // A new document, a restore and a change made by another process follow too.
    ASSERT_EQ(PutRows({{"rows", {{{"mkey", "showads"}, {"mvalues", "yes"}}}}}, "token=fresh&lib=Lib01")->status, 200);
    EXPECT_EQ(Exported("fresh"), RenderBody({{"showads", "yes"}}));
    ASSERT_EQ(
        client
            .Post("/admin/api/restore?token=game-token_1&lib=Lib01", Bearer(), R"({"version":1})", "application/json")
            ->status,
        200);
    EXPECT_EQ(Exported(), RenderBody(kGameRows));
    OpenStore(file)->Save("game-token_1", "Lib01", {{"Ratenum", "12"}}, "import");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Unlike the saves above, this change came through another connection, so no answer marks the
    // moment it is exported and the test has to poll.
    while (Exported() != RenderBody({{"Ratenum", "12"}}) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Exported(), RenderBody({{"Ratenum", "12"}}));
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(options_.exportDir))
        if (entry.is_regular_file()) ++files;
    // One file for each of the two documents, "game-token_1" and "fresh". A temporary file left
    // behind by a rewrite would make it three.
    EXPECT_EQ(files, 2u) << "no temporary file left";
}

TEST_F(ExportingHttpTest, AFailedExportIsReportedAndTriedAgainUntilItHolds) {
    // Returns the game document's entry from the health report, or a null value if it is not
    // listed. The callers' comparisons then fail instead of reading some other document's state.
    auto health = [&] {
        auto res = client.Get("/admin/api/health", Bearer());
        EXPECT_TRUE(res && res->status == 200);
        json all = res ? json::parse(res->body) : json();
        EXPECT_EQ(all["export"], true);
        for (const json& doc : all["documents"])
            if (doc["token"] == "game-token_1") return doc;
        return json();
    };
    EXPECT_EQ(health()["exported_version"], 1);
    // A file where the document's folder must be: the export fails, as on a
    // full disk, while the save stands (the store is the truth).
    std::filesystem::path folder = ExportPath(options_.exportDir, "game-token_1", "Lib01")->parent_path();
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "in the way";
    json rows = {{"rows", {{{"mkey", "Ratenum"}, {"mvalues", "4"}}}}};
    // The first PUT stores version 2. The second sends the same rows, so nothing changes and the
    // version stays 2, yet it must still report that the export is missing. Otherwise saving again
    // would look like success.
    for (bool changed : {true, false}) {
        auto put = PutRows(rows);
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, 200);
        json answer = json::parse(put->body);
        EXPECT_EQ(answer["version"], 2);
        EXPECT_EQ(answer["changed"], changed);
        EXPECT_EQ(answer["exported"], false) << answer;
        EXPECT_NE(answer.value("export_error", ""), "") << answer;
    }
    EXPECT_EQ(Served(), RowsJson({{"Ratenum", "4"}}));
    json state = health();
    EXPECT_EQ(state["stored_version"], 2);
    EXPECT_EQ(state["served_version"], 2);
    // The exported version stays at the last export that succeeded, so the gap between it and the
    // stored version shows that the file on disk lags behind.
    EXPECT_EQ(state["exported_version"], 1);
    EXPECT_NE(state.value("export_error", ""), "");

    // Once the way is clear the server exports by itself.
    std::filesystem::remove(folder);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (health()["exported_version"] != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(health()["exported_version"], 2);
    EXPECT_FALSE(health().contains("export_error"));
    EXPECT_EQ(Exported(), RenderBody({{"Ratenum", "4"}}));
    // Saving the same rows again gives the present state of the export: the earlier error is gone
    // and not carried along.
    json answer = json::parse(PutRows(rows)->body);
    EXPECT_EQ(answer["exported"], true);
    EXPECT_FALSE(answer.contains("export_error"));
}

TEST_F(HttpTest, HealthGivesEachDocumentsStoredAndServedVersions) {
    ASSERT_EQ(PutRows({{"rows", json::array()}})->status, 200);
    auto res = client.Get("/admin/api/health", Bearer());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // The whole report is compared, so a field too many fails as well. Without an export folder
    // the entry must carry no exported_version.
    json expected = {
        {"export", false},
        {"documents", {{{"token", "game-token_1"}, {"lib", "Lib01"}, {"stored_version", 2}, {"served_version", 2}}}}};
    EXPECT_EQ(json::parse(res->body), expected);
    // Without an export the answer to a save says nothing of one.
    EXPECT_FALSE(json::parse(PutRows({{"rows", json::array()}})->body).contains("exported"));
}

TEST(ExportingServerTest, AnExportFolderThatCannotBeWrittenStopsTheStart) {
    TempDir dir;
    std::unique_ptr<Store> store = OpenStore(dir.path() / "settings.sqlite");
    store->Save("tok", "lib", kGameRows, "import");
    std::ofstream(dir.path() / "a-file") << "x";
    ServerOptions options;
    // The parent of this path is a regular file, so the folder cannot be created whatever rights
    // the test runs with. The document saved above gives the start something to export.
    options.exportDir = (dir.path() / "a-file" / "export").string();
    std::string error;
    EXPECT_FALSE(ConfigServer::Create(*store, options, error));
    EXPECT_NE(error.find("export"), std::string::npos) << error;
}

class LockedHttpTest : public HttpTest {
protected:
    LockedHttpTest() : HttpTest(ServerOptions{}) {}  // no admin token given
};

TEST_F(LockedHttpTest, WithoutAConfiguredTokenAdminStaysLockedButServingWorks) {
    // With no token configured, an empty one sent by header or by form must not count as a match.
    // Logging in has to stay impossible, while the game's path needs no token at all.
    EXPECT_EQ(client.Get("/admin/api/documents", Bearer(""))->status, 401);
    EXPECT_EQ(client.Post("/admin/login", "token=", "application/x-www-form-urlencoded")->status, 401);
    EXPECT_EQ(client.Get(kGamePath)->status, 200);
}

TEST(HttpsTest, ServesTheDocumentOverTls) {
    TempDir dir;
    std::filesystem::path cert = dir.path() / "cert.pem", key = dir.path() / "key.pem";
    test::WriteSelfSignedCertificate(cert, key);
    std::unique_ptr<Store> store = OpenStore(dir.path() / "settings.sqlite");
    store->Save("tok", "lib", kGameRows, "import");
    ServerOptions options;
    options.certFile = cert.string();
    options.keyFile = key.string();
    options.adminToken = "tls-admin-token-0123456";
    LiveServer server(*store, options);
    httplib::SSLClient client("127.0.0.1", server.port());
    // The certificate was just made by the test and is signed by no authority the client knows, so
    // checking it would fail every request.
    client.enable_server_certificate_verification(false);
    auto res = client.Get("/macros/echo?user_content_key=tok&lib=lib");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, RenderBody(kGameRows));

    // Over HTTPS the session cookie is sent back only over HTTPS.
    auto login = client.Post("/admin/login", "token=tls-admin-token-0123456", "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_NE(login->get_header_value("Set-Cookie").find("; Secure"), std::string::npos)
        << login->get_header_value("Set-Cookie");

    // Plain HTTP on the TLS port gets no document.
    httplib::Client plain("127.0.0.1", server.port());
    // The server may wait for a TLS handshake that does not come. The short timeout keeps this
    // from holding up the test, and no answer at all counts as a pass just like a status other
    // than 200.
    plain.set_read_timeout(2);
    auto refused = plain.Get("/macros/echo?user_content_key=tok&lib=lib");
    EXPECT_TRUE(!refused || refused->status != 200);
}

TEST(HttpsTest, ABadCertificateIsReportedNotServed) {
    TempDir dir;
    std::filesystem::path bogus = dir.path() / "bogus.pem";
    std::ofstream(bogus) << "not a certificate";
    std::unique_ptr<Store> store = OpenStore(dir.path() / "settings.sqlite");
    ServerOptions options;
    // The same file of plain text serves as certificate and key, so both exist and can be read.
    // What must fail is their content, and at start instead of at the first connection.
    options.certFile = bogus.string();
    options.keyFile = bogus.string();
    std::string error;
    EXPECT_FALSE(ConfigServer::Create(*store, options, error));
    EXPECT_NE(error.find("certificate"), std::string::npos);
}

}  // namespace
}  // namespace pellavine::config_server

namespace pellavine::config_server {
namespace {

// The game's path at the level of bytes: pipelining, partial requests, closing.
class RawHttpTest : public HttpTest {
protected:
    // Each extra header must bring its own line break, as in "Connection: close\r\n", because the
    // text is inserted as it is. The line break added at the end is the empty line that closes the
    // headers.
    std::string Game(const std::string& extraHeaders = "", const char* method = "GET",
                     const char* version = "HTTP/1.1") {
        return std::string(method) + " " + kGamePath + " " + version + "\r\nHost: x\r\n" + extraHeaders + "\r\n";
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        // The search resumes one character after the last match, so overlapping matches would be
        // counted too.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
    // Must stay above etag, which is computed from it during initialization.
    std::string body = RenderBody(kGameRows);
    std::string etag = EntityTag(body);
};

TEST_F(RawHttpTest, AnswersPipelinedRequestsInOrderAndClosesWhenAsked) {
    // All three requests are sent together. The last one asks for the connection to be closed,
    // which marks the end of the replies.
    std::string reply = test::RawExchange(
        server->port(), Game() + Game("If-None-Match: " + etag + "\r\n") +
                            "GET /macros/echo?user_content_key=nope&lib=Lib01 HTTP/1.1\r\nConnection: close\r\n\r\n");
    size_t ok = reply.find("HTTP/1.1 200 OK"), notModified = reply.find("HTTP/1.1 304"),
           missing = reply.find("HTTP/1.1 404");
    ASSERT_NE(ok, std::string::npos) << reply;
    EXPECT_LT(ok, notModified);
    EXPECT_LT(notModified, missing);
    // The document was asked for twice, but the second request carried its tag and got a 304, so
    // the body may appear only once.
    EXPECT_EQ(Count(reply, body), 1u);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_NE(reply.find(std::string(kNotFoundBody)), std::string::npos);
}

TEST_F(RawHttpTest, ReadsARequestThatArrivesByteByByte) {
    // The request does not ask for the connection to be closed, so the client ends its own sending
    // side to show that nothing more will follow.
    std::string reply = test::RawExchange(server->port(), Game(), /*trickle=*/true, /*half_close=*/true);
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - body.size()), body);
}

TEST_F(RawHttpTest, HonoursHttp10AndHead) {
    // HTTP/1.0 closes after one reply unless the client asks otherwise, so the second request,
    // though already sent, must stay unanswered.
    std::string old = test::RawExchange(server->port(), Game("", "GET", "HTTP/1.0") + Game());
    EXPECT_NE(old.find("Connection: close"), std::string::npos);
    EXPECT_EQ(Count(old, body), 1u);  // closed after the first
    // The first request asks to keep the connection, so the second is answered too. That one does
    // not ask, so the connection ends there.
    std::string kept = test::RawExchange(
        server->port(), Game("Connection: keep-alive\r\n", "GET", "HTTP/1.0") + Game("", "GET", "HTTP/1.0"));
    EXPECT_NE(kept.find("Connection: keep-alive"), std::string::npos);
    EXPECT_EQ(Count(kept, body), 2u);

    std::string head = test::RawExchange(server->port(), Game("", "HEAD") + Game("Connection: close\r\n"));
    EXPECT_EQ(Count(head, "HTTP/1.1 200 OK"), 2u);
    // The reply to HEAD gives the same length as the reply to GET although no body follows, so the
    // length appears twice and the body once.
    EXPECT_EQ(Count(head, "Content-Length: " + std::to_string(body.size())), 2u);
    EXPECT_EQ(Count(head, body), 1u);  // HEAD carries no body
}

TEST_F(RawHttpTest, RefusesMalformedOrHugeRequestsAndCloses) {
    struct Case {
        std::string request;
        const char* status;
    } cases[] = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"GET /macros/echo HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 400"},
        {"GET /macros/echo?user_content_key=game-token_1&lib=Lib01 HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
        {"GET /macros/echo?lib=Lib01 HTTP/1.1\r\n\r\n" + Game(), "HTTP/1.1 400"},
        {"GET /macros/echo HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 60));
        // The sending side is closed after each request, so a server that waited for more input
        // would see the end of the stream. The 12 characters compared below are exactly "HTTP/1.1
        // " and the three digits of the status.
        std::string reply = test::RawExchange(server->port(), c.request, false, /*half_close=*/true);
        EXPECT_EQ(reply.substr(0, 12), c.status) << reply;
    }
}

TEST_F(RawHttpTest, AnswersGameAndAdminRequestsMixedOnOneConnectionInOrder) {
    std::string admin =
        "GET /admin/api/keys HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(kAdminToken) + "\r\n\r\n";
    std::string reply =
        test::RawExchange(server->port(), Game() + admin + Game() + admin + Game("Connection: close\r\n"));
    EXPECT_EQ(Count(reply, "HTTP/1.1 200 OK"), 5u) << reply;
    // The second search starts one character after the first match, so it finds the next copy of
    // the document. With the last check this gives the order game, admin, game at the front and
    // admin before game at the end.
    size_t firstKeys = reply.find("\"keys\""), secondBody = reply.find(body, reply.find(body) + 1);
    EXPECT_LT(reply.find(body), firstKeys);
    EXPECT_LT(firstKeys, secondBody);
    EXPECT_LT(reply.rfind("\"keys\""), reply.rfind(body));
}

TEST_F(RawHttpTest, AnswersARefusedRequestWithABodyAndKeepsTheConnection) {
    // Without the token, a small body of known length is read past after the
    // 401, and the next request on the connection is answered.
    std::string put =
        "PUT /admin/api/document?token=game-token_1&lib=Lib01 HTTP/1.1\r\nHost: x\r\n"
        "Content-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"rows\":[]}";
    // The refused body is the 11 bytes {"rows":[]}. Left unread, they would be taken as the start
    // of the next request, and the document asked for after it would not be served.
    std::string reply = test::RawExchange(server->port(), put + Game("Connection: close\r\n"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 401", 0), 0u) << reply;
    EXPECT_EQ(Count(reply, body), 1u) << reply;
    EXPECT_EQ(Served(), RowsJson(kGameRows));
}

TEST_F(HttpTest, StopsWhileAConnectionIsStillOpen) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here asks for the connection to be closed, so after the reply it stays open and
    // idle, with the server expecting another request.
    std::string admin =
        "GET /admin/api/keys HTTP/1.1\r\nAuthorization: Bearer " + std::string(kAdminToken) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, admin.data(), admin.size(), 0), static_cast<ssize_t>(admin.size()));
    char buffer[256];
    // Waiting for the first bytes of the reply makes sure the server has taken up this connection
    // before it is stopped.
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
    server.reset();  // must not wait for the idle client
    ::close(fd);
}

}  // namespace
}  // namespace pellavine::config_server
