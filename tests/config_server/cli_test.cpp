// The pellavine-config-server binary as an operator runs it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "document.h"
#include "export.h"
#include "test_support.h"

extern char** environ;

namespace pellavine::config_server {
namespace {

using test::TempDir;

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process of the server binary with stdout and stderr in files.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::filesystem::path& dir)
        : out_(dir / "out.txt"), err_(dir / "err.txt") {
        std::vector<std::string> all = {CONFIG_SERVER_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    /// Exit status, or -1 if the process has not ended within the deadline.
    int Wait(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    void Signal(int sig) { kill(pid_, sig); }
    std::string Out() const { return ReadAll(out_); }
    std::string Err() const { return ReadAll(err_); }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

class CliTest : public ::testing::Test {
protected:
    // Runs the binary to its end; returns the exit status.
    int Run(const std::vector<std::string>& args) {
        Child child(args, dir.path());
        int status = child.Wait();
        out = child.Out();
        err = child.Err();
        return status;
    }
    std::string Sample(const char* name) { return std::string(SAMPLE_CONFIG_DIR) + "/" + name; }

    TempDir dir;
    std::string db = (dir.path() / "settings.sqlite").string();
    std::string out, err;
};

TEST_F(CliTest, BadUsageExitsWithTwoAndSaysWhy) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"import", "--token", "t", "--lib", "l", "doc.json"},
        {"import", "--db", db, "--token", "t", "--lib", "l"},
        {"import", "--db", db, "--token", "t", "--lib", "l", "--colour", "red", "doc.json"},
        {"export", "--db"},
        {"serve", "--db", db, "--listen", "8080"},
        {"serve", "--db", db, "--listen", "127.0.0.1:99999"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--cert", "c.pem"},
        {"restore", "--db", db, "--token", "t", "--lib", "l", "--version", "two"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--head-timeout", "0"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--idle-timeout", "soon"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--max-connections", "0"},
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--threads", "-2"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(Run(args), 2);
        EXPECT_NE(err.find("usage:"), std::string::npos);
        EXPECT_NE(err.find("pellavine-config-server: "), std::string::npos);
    }
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out.find("usage:"), std::string::npos);
}

TEST_F(CliTest, ImportsTheSamplesAndKeepsTheirHistory) {
    for (const char* name : {"game.json", "common.json", "quiet.json"}) {
        EXPECT_EQ(Run({"import", "--db", db, "--token", std::string("demo-") + name[0], "--lib", "Demo", Sample(name)}),
                  0)
            << err;
        EXPECT_EQ(err, "") << name << " should hold only values the game understands";
    }
    EXPECT_EQ(Run({"import", "--db", db, "--token", "demo-g", "--lib", "Demo", Sample("quiet.json")}), 0);
    EXPECT_NE(out.find("version 2"), std::string::npos);
    EXPECT_EQ(Run({"restore", "--db", db, "--token", "demo-g", "--lib", "Demo", "--version", "1"}), 0);
    EXPECT_NE(out.find("as version 3"), std::string::npos);
    EXPECT_EQ(Run({"history", "--db", db, "--token", "demo-g", "--lib", "Demo"}), 0);
    EXPECT_NE(out.find("version 3"), std::string::npos);
    EXPECT_NE(out.find("restore of version 1"), std::string::npos);
    EXPECT_NE(out.find("import quiet.json"), std::string::npos);
    EXPECT_EQ(Run({"list", "--db", db}), 0);
    EXPECT_NE(out.find("demo-c  Demo  version 1"), std::string::npos);

    EXPECT_EQ(Run({"history", "--db", db, "--token", "nobody", "--lib", "Demo"}), 1);
    EXPECT_EQ(Run({"restore", "--db", db, "--token", "demo-g", "--lib", "Demo", "--version", "9"}), 1);
}

TEST_F(CliTest, ABadDocumentIsRefusedWholeAndOddValuesAreReported) {
    std::filesystem::path bad = dir.path() / "bad.json";
    std::ofstream(bad) << R"({"data":[{"mkey":"NeedRate","mvalues":"yes"},{"mkey":"Ratenum"}]})";
    EXPECT_EQ(Run({"import", "--db", db, "--token", "t", "--lib", "l", bad.string()}), 1);
    EXPECT_NE(err.find("rows[1].mvalues"), std::string::npos);
    EXPECT_NE(err.find("nothing imported"), std::string::npos);
    EXPECT_EQ(Run({"list", "--db", db}), 0);
    EXPECT_EQ(out, "");

    std::filesystem::path odd = dir.path() / "odd.json";
    std::ofstream(odd) << R"({"data":[{"mkey":"NeedRate","mvalues":"Yes"},{"mkey":"colour","mvalues":"red"}]})";
    EXPECT_EQ(Run({"import", "--db", db, "--token", "t", "--lib", "l", odd.string()}), 0);
    EXPECT_NE(err.find("row 1 (NeedRate)"), std::string::npos);
    EXPECT_NE(err.find("row 2 (colour): unknown key"), std::string::npos);
    EXPECT_EQ(Run({"import", "--db", db, "--token", "a/b", "--lib", "l", odd.string()}), 1);
}

TEST_F(CliTest, ImportRefusesAFileWithoutEndOrTooLargeToBeADocument) {
    EXPECT_EQ(Run({"import", "--db", db, "--token", "t", "--lib", "l", "/dev/zero"}), 1);
    EXPECT_NE(err.find("larger than 1024 KiB"), std::string::npos) << err;
    std::filesystem::path big = dir.path() / "big.json";
    std::ofstream(big) << R"({"data":[{"mkey":"addtitle","mvalues":")" << std::string(1 << 20, 'x') << R"("}]})";
    EXPECT_EQ(Run({"import", "--db", db, "--token", "t", "--lib", "l", big.string()}), 1);
    EXPECT_NE(err.find("nothing imported"), std::string::npos) << err;
    EXPECT_EQ(Run({"list", "--db", db}), 0);
    EXPECT_EQ(out, "");
}

TEST_F(CliTest, ServeRefusesAWeakAdminToken) {
    std::filesystem::path tokenFile = dir.path() / "admin-token";
    for (const char* weak : {"qZq", "fifteen-chars-5"}) {
        std::ofstream(tokenFile) << weak << "\n";
        EXPECT_EQ(Run({"serve", "--db", db, "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile.string()}), 1);
        EXPECT_NE(err.find("at least 16"), std::string::npos) << err;
        EXPECT_EQ(err.find(weak), std::string::npos) << "the token is not shown";
    }
}

TEST_F(CliTest, ExportWritesWhatTheServerServes) {
    ASSERT_EQ(Run({"import", "--db", db, "--token", "demo-game", "--lib", "Demo", Sample("game.json")}), 0);
    std::filesystem::path outDir = dir.path() / "export";
    EXPECT_EQ(Run({"export", "--db", db, outDir.string()}), 0) << err;
    RowsOrError rows = ParseDocument(ReadAll(Sample("game.json")));
    EXPECT_EQ(ReadAll(*ExportPath(outDir, "demo-game", "Demo")), RenderBody(rows.rows));
}

TEST_F(CliTest, ServesUntilSigtermAndStopsCleanly) {
    ASSERT_EQ(Run({"import", "--db", db, "--token", "demo-game", "--lib", "Demo", Sample("game.json")}), 0);
    std::filesystem::path tokenFile = dir.path() / "admin-token";
    std::ofstream(tokenFile) << "s3cret-admin-token-0042\n";
    for (int sig : {SIGTERM, SIGINT}) {
        Child server({"serve", "--db", db, "--listen", "127.0.0.1:0", "--admin-token-file", tokenFile.string()},
                     dir.path());
        std::smatch port;
        std::string log;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        static const std::regex kServing(R"(serving http://127\.0\.0\.1:(\d+)/macros/echo)");
        while (!std::regex_search(log = server.Err(), port, kServing) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::regex_search(log, port, kServing)) << log;
        httplib::Client client("127.0.0.1", std::stoi(port[1]));
        auto res = client.Get("/macros/echo?user_content_key=demo-game&lib=Demo");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        auto admin = client.Get("/admin/api/documents", {{"Authorization", "Bearer s3cret-admin-token-0042"}});
        EXPECT_EQ(admin->status, 200);
        server.Signal(sig);
        EXPECT_EQ(server.Wait(), 0);
        EXPECT_EQ(server.Err().find("s3cret-admin-token-0042"), std::string::npos) << "the token must never be logged";
    }
}

TEST_F(CliTest, ServeReportsAPortInUse) {
    httplib::Server blocker;
    int port = blocker.bind_to_any_port("127.0.0.1");
    EXPECT_EQ(Run({"serve", "--db", db, "--listen", "127.0.0.1:" + std::to_string(port)}), 1);
    EXPECT_NE(err.find("cannot listen"), std::string::npos);
}

}  // namespace
}  // namespace pellavine::config_server
