// Test support for start-up: a settings server on 127.0.0.1 (cpp-httplib)
// answering from a table the test fills, a port that refuses connections, a
// port that accepts them and never answers, the real configuration server as
// a child process, and an app wired to them. Header-only; every test binary
// of start-up includes it.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "ads/sk_ads.h"
#include "app/app.h"
#include "platform/input/input.h"
#include "platform/math/math.h"
#include "platform/ui/ui.h"
#include "remote_config/json_reader.h"

extern char** environ;

namespace pv::test {

using namespace std::chrono_literals;

/// An HTTP server on 127.0.0.1 at a random port, answering GETs from a table of paths.
class DocServer {
public:
    /// One answer. A `redirect` answers 302 to that path; `truncateAt` sends the
    /// headers for the whole body but closes after that many bytes; `streamBytes`
    /// sends that many bytes of spaces instead of `body`.
    struct Reply {
        int status = 200;
        std::string body;
        std::string type = "application/json";
        std::string redirect;
        size_t truncateAt = std::string::npos;
        size_t streamBytes = 0;
    };

    DocServer() {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
        server_.set_tcp_nodelay(true);  // else a reply's head and body wait on a delayed ACK
        port_ = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    }
    ~DocServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    DocServer(const DocServer&) = delete;
    DocServer& operator=(const DocServer&) = delete;

    /// Answers GETs of `path` with `reply` from now on.
    void Set(const std::string& path, Reply reply) {
        std::lock_guard lock(m_);
        replies_[path] = std::move(reply);
    }
    /// Answers GETs of `path` with a 200 and `body`.
    void Set(const std::string& path, std::string body, std::string type = "application/json") {
        Reply r;
        r.body = std::move(body);
        r.type = std::move(type);
        Set(path, std::move(r));
    }
    /// How many GETs of `path` arrived.
    int hits(const std::string& path) const {
        std::lock_guard lock(m_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    /// The address of `path` on this server.
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void Answer(const httplib::Request& req, httplib::Response& res) {
        Reply r;
        {
            std::lock_guard lock(m_);
            ++hits_[req.path];
            auto it = replies_.find(req.path);
            if (it == replies_.end()) {
                res.status = 404;
                res.set_content("no such document", "text/plain");
                return;
            }
            r = it->second;
        }
        res.status = r.status;
        if (!r.redirect.empty()) {
            res.set_redirect(r.redirect);
        } else if (r.streamBytes > 0) {
            res.set_content_provider(r.streamBytes, r.type, [](size_t, size_t length, httplib::DataSink& sink) {
                static const std::string chunk(1 << 20, ' ');
                return sink.write(chunk.data(), std::min(length, chunk.size()));
            });
        } else if (r.truncateAt < r.body.size()) {
            const std::string body = r.body;
            const size_t cut = r.truncateAt;
            res.set_content_provider(body.size(), r.type, [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset >= cut) return false;  // closes the connection mid-body
                return sink.write(body.data() + offset, cut - offset);
            });
        } else {
            res.set_content(r.body, r.type);
        }
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex m_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> hits_;
};

/// A loopback socket bound to a port of its own: connections to it are refused
/// (not listening) or accepted and never answered (listening, never accepting).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (listening) {
            EXPECT_EQ(listen(fd_, 64), 0);  // the kernel completes connections; nobody answers
        }
    }
    ~LoopbackPort() { close(fd_); }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

/// A free loopback port (free when asked; the caller binds it soon after).
inline int FreePort() {
    LoopbackPort p(false);
    return p.port();
}

/// The real pellavine-config-server serving the sample documents of config/ on a free port,
/// each with its texts changed by `edit` (a sample's name and text in, the text to serve out).
class ConfigServerProcess {
public:
    using Edit = std::function<std::string(const std::string& name, std::string text)>;
    ConfigServerProcess(const std::string& binary, const std::string& samples, const Edit& edit = nullptr) {
        char tmpl[] = "/tmp/pv-config-XXXXXX";
        dir_ = mkdtemp(tmpl);
        const std::string db = (dir_ / "settings.sqlite").string();
        for (const std::string doc : {"game", "common", "quiet"}) {
            std::ifstream in(samples + "/" + doc + ".json", std::ios::binary);
            std::string text{std::istreambuf_iterator<char>(in), {}};
            if (edit) text = edit(doc, std::move(text));
            const std::string file = (dir_ / (doc + ".json")).string();
            std::ofstream(file, std::ios::binary) << text;
            EXPECT_EQ(Run(binary, {"import", "--db", db, "--token", "demo-" + doc, "--lib", "PellavineDemo", file}), 0);
        }
        port_ = FreePort();
        pid_ = Spawn(binary, {"serve", "--db", db, "--listen", "127.0.0.1:" + std::to_string(port_)});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!Listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(Listening()) << "the configuration server did not start";
    }
    ~ConfigServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    /// The address of the sample document `token` ("demo-game").
    std::string DocumentUrl(const std::string& token) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/macros/echo?user_content_key=" + token +
               "&lib=PellavineDemo";
    }

private:
    static pid_t Spawn(const std::string& binary, const std::vector<std::string>& args) {
        std::vector<std::string> all = {binary};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, binary.c_str(), &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }
    static int Run(const std::string& binary, const std::vector<std::string>& args) {
        const pid_t pid = Spawn(binary, args);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Listening() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

/// An app that starts in the start-up scene against these document addresses:
/// no drawing, the store in memory, a short time-out.
inline AppConfig StartupConfig(std::string gameUrl, std::string commonUrl, double timeoutSeconds = 2) {
    AppConfig c;
    c.draw = false;
    c.configUrl = std::move(gameUrl);
    c.commonUrl = std::move(commonUrl);
    c.webTimeoutSeconds = timeoutSeconds;
    return c;
}

/// Runs frames until the loaded scene is `scene` (at most `limit`); returns the frames run.
inline int RunUntilScene(App& app, std::string_view scene, int limit = 120) {
    int n = 0;
    while (app.engine().sceneName() != scene && n < limit) {
        app.Frame();
        ++n;
    }
    return n;
}

/// Runs frames until the on-screen element `name` is shown (at most `limit`); true when it is.
inline bool RunUntilShown(App& app, std::string_view name, int limit = 120) {
    for (int n = 0; n < limit && !ui::FindShown(app.engine(), name); ++n) app.Frame();
    return ui::FindShown(app.engine(), name) != nullptr;
}

/// Presses and releases the shown element `name` (a frame each); the button fires on the release.
inline void Tap(App& app, std::string_view name) {
    SceneObject* el = ui::FindShown(app.engine(), name);
    ASSERT_NE(el, nullptr) << "no shown element " << name;
    app.input().Down(ui::CentreOf(*el));
    app.Frame();
    app.input().Up();
    app.Frame();
}

/// The run's log lines of the game itself: without the platform's own diagnostics.
inline std::vector<std::string> GameLog(const App& app) {
    std::vector<std::string> out;
    for (const std::string& line : app.logLines())
        if (!line.starts_with("Web: ") && !line.starts_with("JSON: ") && !line.starts_with("Image: "))
            out.push_back(line);
    return out;
}

/// How many of `lines` are exactly `line`.
inline std::ptrdiff_t Count(const std::vector<std::string>& lines, std::string_view line) {
    return std::count(lines.begin(), lines.end(), line);
}

inline bool Logged(const App& app, std::string_view line) {
    const std::vector<std::string> lines = app.logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// Every downloaded setting as text ("none" for no value), by name.
inline std::map<std::string, std::string> Settings() {
    auto t = [](const SettingText& s) { return s ? "'" + *s + "'" : std::string("none"); };
    return {
        {"NeedMenuAd", t(SKAds::NeedMenuAd)},
        {"MenuAdUrl", t(SKAds::MenuAdUrl)},
        {"MenuAd2Url", t(SKAds::MenuAd2Url)},
        {"MenuAdImage", t(SKAds::MenuAdImage)},
        {"addtitle", t(SKAds::addtitle)},
        {"forceOpen", t(SKAds::forceOpen)},
        {"NeedBannerAd", t(SKAds::NeedBannerAd)},
        {"admobBanner", t(SKAds::admobBanner)},
        {"ironBanner", t(SKAds::ironBanner)},
        {"unityBanner", t(SKAds::unityBanner)},
        {"isinSale", t(SKAds::isinSale)},
        {"showads", t(SKAds::showads)},
        {"ProirtyOrder", t(SKAds::ProirtyOrder)},
        {"Reward_ProirtyOrder", t(SKAds::Reward_ProirtyOrder)},
        {"Reward_InPrority", std::to_string(SKAds::Reward_InPrority)},
        {"Addtoadddelay", SKAds::mee() ? FloatText(SKAds::mee()->Addtoadddelay) : "no scheduler"},
        {"MAddDelay", FloatText(SKAds::MAddDelay)},
        {"AddDelay", FloatText(SKAds::AddDelay)},
        {"AddDelay_lf", FloatText(SKAds::AddDelay_lf)},
        {"AddDelay_ls", FloatText(SKAds::AddDelay_ls)},
        {"NeedRate", t(SKAds::NeedRate)},
        {"RateAtNum", std::to_string(SKAds::RateAtNum)},
        {"Needplaybtn", t(SKAds::Needplaybtn)},
        {"infomsg", t(SKAds::infomsg)},
        {"policylink", t(SKAds::policylink)},
        {"MenuAd_Image", SKAds::MenuAd_Image ? "picture" : "none"},
        {"IsNetAvailable", JsonReader::IsNetAvailable ? "on" : "off"},
    };
}

/// The settings as a new start of the app has them, with `changes` applied,
/// once the scheduler has run a frame: its cooldown countdown then took one
/// 60 Hz frame off the 0 it starts from (it counts down while it is 0 or more).
inline std::map<std::string, std::string> DefaultsWith(const std::map<std::string, std::string>& changes) {
    std::map<std::string, std::string> out = {
        {"NeedMenuAd", "none"},    {"MenuAdUrl", "none"},
        {"MenuAd2Url", "none"},    {"MenuAdImage", "none"},
        {"addtitle", "none"},      {"forceOpen", "none"},
        {"NeedBannerAd", "none"},  {"admobBanner", "'yes_tm'"},
        {"ironBanner", "none"},    {"unityBanner", "none"},
        {"isinSale", "none"},      {"showads", "none"},
        {"ProirtyOrder", "none"},  {"Reward_ProirtyOrder", "none"},
        {"Reward_InPrority", "0"}, {"Addtoadddelay", "-0.01666667"},
        {"MAddDelay", "0"},        {"AddDelay", "0"},
        {"AddDelay_lf", "0"},      {"AddDelay_ls", "0"},
        {"NeedRate", "none"},      {"RateAtNum", "0"},
        {"Needplaybtn", "none"},   {"infomsg", "none"},
        {"policylink", "none"},    {"MenuAd_Image", "none"},
        {"IsNetAvailable", "off"},
    };
    for (const auto& [k, v] : changes) out[k] = v;
    return out;
}

}  // namespace pv::test
