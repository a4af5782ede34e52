#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "log_capture.h"
#include "platform/net/form.h"
#include "platform/net/net.h"
#include "platform/tasks/tasks.h"

namespace pv {
namespace {

using namespace std::chrono_literals;

std::string AllByteValues() {
    std::string s;
    for (int i = 0; i < 256; ++i) s.push_back(char(i));
    return s;
}

// Polls like the game loop until `done` holds, bounded so that a fault fails instead of hanging.
template <typename Done>
bool PollUntil(WebClient& client, Done done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        client.Poll();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A local HTTP server on 127.0.0.1 at a random port, run on its own thread.
class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello, world", "text/plain");
        });
        server_.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(AllByteValues(), "application/octet-stream");
        });
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such page", "text/plain");
        });
        server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, 10s, [this] { return release_; });
            res.set_content("late", "text/plain");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kMaxWebBodyBytes + 1, 'b'), "application/octet-stream");
        });
        server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            // No length up front: the cap must hold while the body streams in.
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset > kMaxWebBodyBytes) {
                    sink.done();
                    return true;
                }
                const std::string chunk(1 << 20, 'c');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        server_.Post("/share", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            for (const auto& [name, part] : req.files) formParts_.push_back(part);
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(server_.is_running());
    }

    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<httplib::MultipartFormData> formParts_;  // parts of the last POST /share
};

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST_F(WebTest, RepliesArriveWithStatusAndBody) {
    struct Case {
        const char* path;
        long status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/hello", 200, "hello, world"},
        {"/bytes", 200, AllByteValues()},
        {"/missing", 404, "no such page"},  // an HTTP error is a reply, not a network error
        {"/redirect", 200, "hello, world"},
    };
    WebClient client;
    std::vector<std::shared_ptr<WebRequest>> requests;
    for (const Case& c : cases) requests.push_back(client.Get(Url(c.path)));  // all in flight at once
    EXPECT_EQ(client.InFlight(), cases.size());
    ASSERT_TRUE(PollUntil(client, [&] { return client.InFlight() == 0; }));
    for (size_t i = 0; i < cases.size(); ++i) {
        const WebRequest& r = *requests[i];
        SCOPED_TRACE(cases[i].path);
        EXPECT_TRUE(r.done());
        EXPECT_FALSE(r.networkError());
        EXPECT_EQ(r.error(), "");
        EXPECT_EQ(r.status(), cases[i].status);
        EXPECT_EQ(r.text(), cases[i].body);
        EXPECT_EQ(r.bytes(), std::vector<uint8_t>(cases[i].body.begin(), cases[i].body.end()));
    }
}

TEST_F(WebTest, TransportFailuresAreNetworkErrorsWithText) {
    struct Case {
        const char* name;
        std::string url;
        double timeout;
        const char* errorPart;
    };
    const std::vector<Case> cases = {
        {"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 5, "onnect"},
        {"timeout", Url("/slow"), 0.3, "timed out"},
        {"body over the cap", Url("/big"), 20, "larger than"},
        {"streamed body over the cap", Url("/big-chunked"), 20, "larger than"},
        {"redirect loop", Url("/loop"), 5, "edirect"},
        {"not a web protocol", "file:///etc/hostname", 5, "rotocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        WebClient client;
        const std::shared_ptr<WebRequest> r = client.Get(c.url, c.timeout);
        ASSERT_TRUE(PollUntil(client, [&] { return r->done(); }));
        EXPECT_TRUE(r->networkError());
        EXPECT_NE(r->error().find(c.errorPart), std::string::npos) << r->error();
        EXPECT_TRUE(r->text().empty());
        EXPECT_TRUE(r->bytes().empty());
        EXPECT_EQ(client.InFlight(), 0u);
        EXPECT_TRUE(log.HasError("Web: GET " + c.url + " failed: "));
    }
}

TEST_F(WebTest, CancelEndsTheRequestAtOnce) {
    WebClient client;
    const std::shared_ptr<WebRequest> slow = client.Get(Url("/slow"));
    const std::shared_ptr<WebRequest> quick = client.Get(Url("/hello"));
    client.Poll();
    slow->Cancel();
    EXPECT_TRUE(slow->done());
    EXPECT_TRUE(slow->networkError());
    EXPECT_EQ(slow->error(), "cancelled");
    EXPECT_EQ(client.InFlight(), 1u);
    // The other transfer is unaffected, and a later poll does not revive the cancelled one.
    ASSERT_TRUE(PollUntil(client, [&] { return quick->done(); }));
    EXPECT_EQ(quick->text(), "hello, world");
    slow->Cancel();
    EXPECT_EQ(slow->error(), "cancelled");
    EXPECT_TRUE(slow->text().empty());
    quick->Cancel();  // no effect once done
    EXPECT_FALSE(quick->networkError());
}

TEST_F(WebTest, RequestOutlivingItsClientReportsCancelled) {
    std::shared_ptr<WebRequest> request;
    {
        WebClient client;
        request = client.Get(Url("/slow"));
        client.Poll();
    }
    EXPECT_TRUE(request->done());
    EXPECT_TRUE(request->networkError());
    EXPECT_EQ(request->error(), "cancelled");
    request->Cancel();  // the client is gone: must not touch it
    // A request nobody holds any more is freed with its client.
    std::weak_ptr<WebRequest> dropped;
    {
        WebClient client;
        dropped = client.Get(Url("/slow"));
        EXPECT_FALSE(dropped.expired());
    }
    EXPECT_TRUE(dropped.expired());
}

TEST_F(WebTest, SettleWaitsForEveryTransferWithinItsTimeOut) {
    test::LogCapture log;
    WebClient client(0.3);  // the client's own time-out for requests that name none
    EXPECT_EQ(client.timeoutSeconds(), 0.3);
    const std::shared_ptr<WebRequest> quick = client.Get(Url("/hello"));
    const std::shared_ptr<WebRequest> slow = client.Get(Url("/slow"));
    const std::shared_ptr<WebRequest> refused = client.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    const auto start = std::chrono::steady_clock::now();
    client.Settle();  // no Poll in between: Settle alone ends them all
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(client.InFlight(), 0u);
    ASSERT_TRUE(quick->done() && slow->done() && refused->done());
    EXPECT_EQ(quick->text(), "hello, world");
    // Failure texts carry no elapsed time, so two runs log the same lines.
    EXPECT_EQ(slow->error(), "timed out after 0.3 s");
    EXPECT_NE(refused->error().find("onnect"), std::string::npos) << refused->error();
    EXPECT_EQ(refused->error().find(" ms"), std::string::npos) << refused->error();
    client.Settle();  // nothing in flight: returns at once
}

TEST_F(WebTest, RequestsMadeWhileLibcurlLoadsWaitForIt) {
    // Each test runs in a process of its own: libcurl is still loading when these are made.
    TaskService tasks;
    WebClient client(kWebTimeoutSeconds, &tasks);
    const std::shared_ptr<WebRequest> quick = client.Get(Url("/hello"));
    const std::shared_ptr<WebRequest> dropped = client.Get(Url("/hello"));
    dropped->Cancel();  // before libcurl is there: it never starts
    EXPECT_EQ(dropped->error(), "cancelled");
    EXPECT_EQ(client.InFlight(), 1u);
    ASSERT_TRUE(PollUntil(client, [&] { return quick->done(); }));
    EXPECT_EQ(quick->status(), 200);
    EXPECT_EQ(quick->text(), "hello, world");
    EXPECT_EQ(dropped->error(), "cancelled");
    EXPECT_TRUE(dropped->text().empty());
    // And Settle waits for it, in a client made before the load could end.
    WebClient other;
    const std::shared_ptr<WebRequest> settled = other.Get(Url("/hello"));
    other.Settle();
    EXPECT_EQ(settled->text(), "hello, world");
}

TEST_F(WebTest, MultipartFormIsReadBackByAServer) {
    // File bytes that contain a CRLF, dashes and a NUL, as a PNG does.
    const std::vector<uint8_t> image = {0x89, 'P', 'N', 'G', '\r', '\n', '-', '-', 0, 0xff};
    WebForm form;
    form.AddBinary("image", image, "score.png", "image/png");
    form.AddField("message", "I scored 42 ✓");
    form.AddField("with \"quote\"", "q");
    ASSERT_EQ(form.fields().size(), 3u);
    EXPECT_TRUE(form.fields()[0].isFile);
    EXPECT_FALSE(form.fields()[1].isFile);

    const std::string boundary = "pv-boundary-7c1e";
    httplib::Client http("127.0.0.1", port_);
    const auto res = http.Post("/share", form.EncodeMultipart(boundary), "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);

    std::map<std::string, httplib::MultipartFormData> byName;
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(formParts_.size(), 3u);
        for (const auto& part : formParts_) byName[part.name] = part;
    }
    ASSERT_TRUE(byName.count("image"));
    EXPECT_EQ(byName["image"].filename, "score.png");
    EXPECT_EQ(byName["image"].content_type, "image/png");
    EXPECT_EQ(byName["image"].content, std::string(image.begin(), image.end()));
    ASSERT_TRUE(byName.count("message"));
    EXPECT_EQ(byName["message"].content, "I scored 42 ✓");
    EXPECT_EQ(byName["message"].filename, "");
    // A quote in a name is percent-encoded, so it cannot end the header parameter early.
    ASSERT_TRUE(byName.count("with %22quote%22"));
    EXPECT_EQ(byName["with %22quote%22"].content, "q");
}

}  // namespace
}  // namespace pv
