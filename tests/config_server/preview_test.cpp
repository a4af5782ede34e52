// Previews of settings drafts: the trace reader and the figures on small
// traces, the draft's own warnings, and the preview command and the admin
// API running the real game binary against drafts that the real server
// serves on loopback. The sample documents' promotion picture is moved onto
// a loopback server of the test's own, so nothing leaves this machine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "document.h"
#include "preview_report.h"
#include "test_support.h"

// POSIX leaves it to the program to declare this variable. It is the environment handed on to the
// child processes below.
extern char** environ;

namespace pellavine::config_server {
namespace {

using nlohmann::json;
using test::TempDir;
namespace fs = std::filesystem;

// The traces count 60 frames to the second, so frame n lies at n / 60 s.
constexpr double kFrame = 1.0 / 60;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so callers see
// missing output as empty output.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- The trace reader, on traces written here -------------------------------

// One frame's line as the game writes it, with the keys a preview reads.
std::string TraceLine(int frame, std::vector<std::string> events, json fields = json::object(),
                      json banners = json::array()) {
    // Both clocks get the same value, so these traces do not tell game time from platform time. A
    // call that passes {} for the fields writes JSON null there, not an empty object, and the
    // reader has to cope with that.
    json line = {{"frame", frame},     {"time", frame * kFrame}, {"platform_time", frame * kFrame},
                 {"scene", "Play"},    {"screen", {576, 1024}},  {"fields", fields},
                 {"banners", banners}, {"events", events}};
    // The newline ends the record: the reader takes one JSON object from each line.
    return line.dump() + "\n";
}

// The rectangle is x, y, width, height in pixels, with y counted up from the bottom of the screen:
// y 0 is the bottom edge, and y 944 with height 80 reaches the top at 1024.
json Banner(const char* network, double x, double y, double w, double h) {
    return {{"network", network}, {"rect", {x, y, w, h}}};
}

// Flattens each event to "what network detail" so that a whole session compares as a list of
// strings. An event without a network shows "-", and an empty detail leaves a trailing space, as
// in "banner I ".
std::vector<std::string> Described(const SessionReport& report) {
    std::vector<std::string> out;
    for (const PreviewEvent& e : report.events)
        out.push_back(e.what + " " + (e.network.empty() ? "-" : e.network) + " " + e.detail);
    return out;
}

// An event that has a beginning and an end becomes one entry, placed where it began. The
// interstitial shown at frame 290 and closed at frame 470 lasted 180 frames, hence 3.0 s; the
// rewarded ad from 700 to 820 lasted 2.0 s.
TEST(PreviewTrace, ReadsWhatThePlayerMetFromTheTrace) {
    json ib = Banner("I", 32, 0, 512, 80), ab = Banner("A", 64, 0, 512, 80), ub = Banner("U", 0, 944, 576, 80);
    std::string trace =
        TraceLine(1, {"scene Start", "player session casual 120"}) +
        TraceLine(2, {"log I Download Json success", "log I Ratenum  == 2", "log E ---------------------------"}) +
        TraceLine(4, {"panel GamePromotion_obj shown"}) + TraceLine(5, {"log I after the settings"}) +
        TraceLine(95, {"player tap CloseMenuad"}) + TraceLine(156, {"ad I banner shown bm"}, {}, {ib}) +
        TraceLine(200, {"panel gameoverPopup shown"}, {{"Common.score", 8}}, {ib}) +
        TraceLine(290, {"log I Admob ad", "ad A interstitial shown"}, {}, {ib}) +
        TraceLine(300, {"log I Rotating"}, {}, {ib}) + TraceLine(470, {"ad A interstitial closed"}, {}, {ib}) +
        TraceLine(480, {"dialog Rate US", "panel Dialog shown"}, {{"SKAds.TempCount", 2}}, {ib}) +
        TraceLine(560, {"player tap Dialog/No"}, {}, {ib}) +
        // Two banners overlap at the bottom; one more at the top.
        TraceLine(600, {"ad A banner shown bm", "ad U banner shown tm"}, {}, {ib, ab, ub}) +
        TraceLine(700, {"toast Coins_reward", "ad I rewarded shown"}, {}, {ib, ab, ub}) +
        TraceLine(820, {"ad I rewarded finished"}, {}, {ib, ab, ub}) +
        TraceLine(900, {"player session over"}, {}, {ib, ab, ub}) +
        R"({"frame": 901, "platform_time": 15.0, "events": ["panel gameov)";  // cut off mid-line
    std::istringstream in(trace);
    // The kind and the seed are handed in by the caller; the trace lines do not carry them.
    SessionReport report = ReadSessionTrace(in, "casual", 7);

    // The line "player session over" is what makes a session count as finished.
    EXPECT_EQ(report.end, SessionEnd::Finished);
    EXPECT_EQ(Described(report), (std::vector<std::string>{
                                     "promotion - closed",
                                     "banner I bm, 512 x 80 px",
                                     "game_over - score 8",
                                     "interstitial A closed after 3.0 s",
                                     "rate - Rate US dialog at interstitial request 2, answered No",
                                     "banner A bm, 512 x 80 px",
                                     "banner U tm, 576 x 80 px",
                                     "toast - Coins_reward",
                                     "rewarded I finished after 2.0 s",
                                 }));
    // The time is that of the showing at frame 290, not of the closing at 470.
    EXPECT_NEAR(report.events[3].t, 290 * kFrame, 1e-9);
    EXPECT_EQ(report.events[3].frame, 290u);
    // The settings' lines as the game's --log writes them, up to its first screen.
    EXPECT_EQ(report.settingsLog, (std::vector<std::string>{"2 I Download Json success", "2 I Ratenum  == 2",
                                                            "2 E ---------------------------"}));
    // The union of the banners: the two at the bottom overlap, and count once.
    EXPECT_NEAR(report.bannerCoverMax, (544.0 * 80 + 576.0 * 80) / (576.0 * 1024), 1e-9);
    // Some banner is on screen in each traced frame from 156 on, so the time is 744 frames, or
    // 12.4 s, however many banners overlap.
    EXPECT_NEAR(report.bannerSeconds, (900 - 156) * kFrame, 1e-9);
    // The length is taken from the last whole line; the one cut off at frame 901 adds nothing.
    EXPECT_NEAR(report.seconds, 900 * kFrame, 1e-9);
}

TEST(PreviewTrace, ATraceCutShortKeepsWhatItHasAndSaysWhatWasLeftOpen) {
    std::string trace =
        TraceLine(1, {"scene Start"}) + TraceLine(2, {"scene Menu"}) + TraceLine(50, {"panel popUpRate shown"}) +
        TraceLine(60, {"panel gameoverPopup shown"}, {{"Common.score", 0}}) +
        TraceLine(150, {"ad U interstitial shown"}) +
        // Lines of the wrong shape are passed over, not trusted.
        R"({"frame": "x", "platform_time": "soon", "fields": 3, "banners": [{"rect": 1}, 7],)"
        R"( "screen": null, "events": [4, "ad I banner shown", "dialog Rate US", "ad Q rewarded shown"]})"
        "\n[1, 2]\n" +
        TraceLine(400, {"log I Rotating"});  // not read whole: only its time counts
    std::istringstream in(trace);
    SessionReport report = ReadSessionTrace(in, "new", 1);
    // Without "player session over" the reader takes the session as failed, even though all its
    // events are kept.
    EXPECT_EQ(report.end, SessionEnd::Failed);
    // In the misshapen line the number 4 is skipped and the network Q is dropped, but its
    // well-formed events still count. The banner there has no position and the dialog no request
    // number, so their details are shorter.
    EXPECT_EQ(Described(report),
              (std::vector<std::string>{"rate - the Menu's rate popup, not answered", "game_over - score 0",
                                        "interstitial U still on screen at the end", "banner I ",
                                        "rate - Rate US dialog, not answered"}));
    EXPECT_NEAR(report.seconds, 400 * kFrame, 1e-9);
    // The one log line comes at frame 400, long after the first screen, so it is not part of the
    // settings' log.
    EXPECT_TRUE(report.settingsLog.empty());
}

// ---- Figures and warnings ---------------------------------------------------

SessionReport Session(const std::string& kind, std::vector<std::pair<double, std::string>> events,
                      SessionEnd end = SessionEnd::Finished) {
    // Built by hand with no trace behind it, so the figures are tested apart from the reader.
    SessionReport s;
    s.kind = kind;
    s.end = end;
    // Each session lasts two minutes, which the rates and percentages below divide by.
    s.seconds = 120;
    // The values go in by position: time, what, network, detail, frame. Only interstitials get a
    // network.
    for (auto& [t, what] : events) s.events.push_back({t, what, what == "interstitial" ? "A" : "", "", 1});
    return s;
}

TEST(PreviewFigures, AreMeansOverTheFinishedSessionsOfEachKind) {
    std::vector<SessionReport> sessions = {
        Session("casual",
                {{10, "game_over"}, {12, "interstitial"}, {14, "rate"}, {40, "game_over"}, {42, "interstitial"}}),
        Session("casual", {{20, "game_over"}, {22, "interstitial"}, {30, "interstitial"}, {38, "interstitial"}}),
        Session("casual", {{1, "interstitial"}}, SessionEnd::Stopped),  // left out
        Session("good", {}),
    };
    // Only the second casual session has banners, so a mean and a maximum give different results
    // below.
    sessions[1].bannerCoverMax = 0.15;
    sessions[1].bannerSeconds = 60;
    // The summary follows the order of the kinds asked for, and "new" gets an entry although no
    // session is of that kind.
    auto summary = SummarizeSessions(sessions, {"casual", "good", "new"}, 2);
    ASSERT_EQ(summary.size(), 3u);
    const KindSummary& casual = summary[0].second;
    // The third casual session was stopped, so its interstitial at 1 s must not reach any figure;
    // it would pull the first interstitial far forward.
    EXPECT_EQ(casual.sessions, 2);
    EXPECT_EQ(casual.interstitials, 5);
    // Five interstitials over two sessions of two minutes: 5 / 4 = 1.25.
    EXPECT_DOUBLE_EQ(casual.interstitialsPerMinute, 5 / 4.0);
    EXPECT_DOUBLE_EQ(*casual.firstInterstitialS, (12 + 22) / 2.0);
    // Gaps are measured inside a session, from one showing to the next: 30 s in the first, 8 s and
    // 8 s in the second.
    EXPECT_DOUBLE_EQ(*casual.shortestInterstitialGapS, 8);
    // The second session shows three after its only game over at 20 s.
    EXPECT_EQ(casual.mostInterstitialsPerGameOver, 3);
    EXPECT_EQ(casual.ratePrompts, 1);
    // The prompt at 14 s follows the game over at 10 s. The session without a prompt does not take
    // part in this mean.
    EXPECT_DOUBLE_EQ(*casual.ratePromptAfterGameOverS, 4);
    // This is the highest cover of the kind's sessions; a mean of 0 and 15 would give 7.5.
    EXPECT_DOUBLE_EQ(casual.bannerCoverPercent, 15);
    // 60 s with banners out of the 240 s of both finished sessions.
    EXPECT_DOUBLE_EQ(casual.bannerTimePercent, 25);
    EXPECT_DOUBLE_EQ(*casual.firstGameOverS, 15);
    const KindSummary& good = summary[1].second;
    EXPECT_EQ(good.sessions, 1);
    // Times of things that did not happen stay empty, which keeps them apart from a time of 0 s.
    EXPECT_FALSE(good.firstInterstitialS || good.ratePromptS || good.shortestInterstitialGapS);
    EXPECT_EQ(summary[2].second.sessions, 0);

    // Only the fields the warnings need are filled in. The stopped session in the list leads to
    // the last warning, which counts 1 of all 4.
    PreviewReport report;
    report.minutes = 2;
    report.timeoutSeconds = 60;
    report.sessions = sessions;
    report.summary = summary;
    // These rows draw no warning themselves, so each line below comes from the figures or the time
    // bound.
    Rows fine = {{"isinSale", "yes"}, {"showads", "yes"}, {"ProirtyOrder", "A_I_U"}, {"AddDelay_lc", "1"}};
    EXPECT_EQ(PreviewWarnings(fine, report),
              (std::vector<std::string>{
                  "a casual player sees the rate prompt 4.0 s after their first game over",
                  "a casual player gets up to 3 interstitials one after another on one game-over screen, before "
                  "they can play again",
                  "banners cover 15 % of the play area",
                  "the preview stopped at its time bound of 60 s: 1 of 4 sessions had not ended and were stopped; "
                  "the figures leave them out",
              }));
}

TEST(PreviewWarnings, TheDraftsOwnRowsSayWhatNoPlayerCanSee) {
    // The baseline must stay free of warnings, as the first case checks; otherwise each case built
    // from it would carry extra lines.
    const Rows ok = {{"isinSale", "yes"},    {"showads", "yes"},  {"ProirtyOrder", "A_I_U"},
                     {"AddDelay_lc", "1.5"}, {"NeedRate", "yes"}, {"Ratenum", "3"}};
    // Makes a changed copy of the baseline, so no case affects the next. A key already there keeps
    // its position and gets the new value, and an unknown key goes to the end.
    auto with = [&ok](std::vector<Row> changes) {
        Rows rows = ok;
        for (const Row& change : changes) {
            auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == change.key; });
            if (change.value == "<none>") rows.erase(found);
            else if (found != rows.end()) found->value = change.value;
            else rows.push_back(change);
        }
        return rows;
    };
    const struct {
        Rows rows;
        std::vector<std::string> warnings;
    } cases[] = {
        {ok, {}},
        {with({{"ProirtyOrder", ""}}),
         {"no interstitial can show: every network in ProirtyOrder is off (\"\" names none of A, I, U)"}},
        {with({{"ProirtyOrder", "a_i_u"}}),
         {"no interstitial can show: every network in ProirtyOrder is off (\"a_i_u\" names none of A, I, U)"}},
        {with({{"ProirtyOrder", "<none>"}}),
         {"no interstitial can show: every network in ProirtyOrder is off (ProirtyOrder is not set)"}},
        {with({{"ProirtyOrder", "X__I"}}), {}},
        {with({{"showads", "Yes"}}), {"no interstitial can show: showads is not \"yes\""}},
        {with({{"showads", "no"}, {"isinSale", "<none>"}}),
         {"no interstitial can show: isinSale and showads are not \"yes\""}},
        {with({{"AddDelay_lc", "0.05"}}),
         {"no interstitial follows a game over: AddDelay_lc is \"0.05\", and the game drops a request with a delay "
          "under 0.1 s"}},
        {with({{"Ratenum", "0"}}),
         {"the rate prompt never comes: Ratenum is \"0\", and interstitial requests are counted from 1"}},
        {with({{"NeedRate", "no"}, {"Ratenum", "0"}}), {}},
        // Reading stops at "five": the order after it never arrives.
        {Rows{{"isinSale", "yes"}, {"showads", "yes"}, {"Ratenum", "five"}, {"ProirtyOrder", "A"}},
         {"the game stops reading these settings at row 3 (Ratenum = \"five\"): the rows after it do not take effect",
          "no interstitial can show: every network in ProirtyOrder is off (ProirtyOrder is not set)"}},
        // The later row wins.
        {with({{"ProirtyOrder", ""}, {"ProirtyOrder", "U"}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.rows.size()) +
                     " rows, first warning expected: " + (c.warnings.empty() ? "none" : c.warnings[0]));
        // Compares the complete list, so a surplus warning or a different order fails too.
        EXPECT_EQ(SettingsWarnings(c.rows), c.warnings);
    }
}

// ---- The preview command and the admin API with the real game ---------------

struct ToolRun {
    int status = -1;  ///< exit status; -1 when it did not end in time
    std::string out, err;
};

// Runs the server binary with `args` to its end (at most two minutes), with
// `extraEnv` ("NAME=value") added to the environment.
ToolRun RunTool(const std::vector<std::string>& args, const fs::path& dir, std::vector<std::string> extraEnv = {}) {
    // By convention the first argument is the program itself; it also serves as the path to start.
    std::vector<std::string> all = {CONFIG_SERVER_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn wants writable char pointers, and these point into the strings of `all`, which
    // must stay alive and unchanged until the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The inherited variables go behind the given ones, so a lookup that takes the first match, as
    // getenv in common C libraries does, finds the given value.
    for (char** e = environ; *e; ++e) extraEnv.emplace_back(*e);
    std::vector<char*> envp;
    // The pointers are taken only once the vector has stopped growing, since growth may move the
    // strings.
    for (std::string& e : extraEnv) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Output goes to files and not to pipes, so the child can write any amount without waiting for
    // a reader. The next run in the same folder overwrites them.
    const fs::path out = dir / "tool-out.txt", err = dir / "tool-err.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ToolRun run;
    bool spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0;
    // The actions are needed only for the spawn itself and are released whether or not it worked.
    posix_spawn_file_actions_destroy(&files);
    // A program that did not start also gives status -1, with both texts empty.
    if (!spawned) return run;
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    // With WNOHANG the call returns 0 as long as the child runs, which leaves room for the time
    // check.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie process.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the preview did not end";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Death by a signal gives -1 as well, so no crash can pass for an exit status a test expects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the child has ended, so its buffered output has been written.
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// An event of a report or of the game's own trace: what and when.
struct Seen {
    std::string what;
    double t;
    // Times are compared exactly, so both sides must be rounded to the same step first.
    bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print the events by name and time.
std::ostream& operator<<(std::ostream& out, const Seen& s) { return out << s.what << "@" << s.t; }

// Picks the named kinds of events and keeps the session's order, so lists of mixed kinds can be
// compared as a sequence.
std::vector<Seen> ReportEvents(const json& session, std::initializer_list<const char*> whats) {
    std::vector<Seen> out;
    for (const json& e : session["events"])
        for (const char* what : whats)
            if (e["what"] == what) out.push_back({what, e["t"].get<double>()});
    return out;
}

// The sample documents, with the promotion picture on loopback, as drafts.
class PreviewRunTest : public ::testing::Test {
protected:
    // Runs once for the whole suite; the tests share the picture server and the parsed rows and
    // only read them.
    static void SetUpTestSuite() {
        pictures_ = new httplib::Server;
        // Answers each request with 404: the game gets a quick reply and no picture.
        pictures_->Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        // Binding comes before the thread starts, so the port is known and open when the rows are
        // rewritten below.
        int port = pictures_->bind_to_any_port("127.0.0.1");
        // Listening blocks until stop is called, so it needs a thread of its own.
        picturesThread_ = new std::thread([] { pictures_->listen_after_bind(); });
        game_ = ParseDocument(ReadAll(std::string(SAMPLE_CONFIG_DIR) + "/game.json")).rows;
        common_ = ParseDocument(ReadAll(std::string(SAMPLE_CONFIG_DIR) + "/common.json")).rows;
        for (Row& row : common_)
            if (row.key == "externalimage") row.value = "http://127.0.0.1:" + std::to_string(port) + "/promo.png";
    }
    static void TearDownTestSuite() {
        // The order matters: stop makes the listening call return, join waits for that, and only
        // then can the thread and the server it uses be deleted. Destroying a thread that is still
        // joinable ends the program.
        pictures_->stop();
        picturesThread_->join();
        delete picturesThread_;
        delete pictures_;
    }

    // The sample game document with `changes` made to it.
    static Rows Draft(const std::vector<Row>& changes) {
        // Works on a copy. A changed row stays in its place, which counts because the game reads
        // the rows in order and may stop at one.
        Rows rows = game_;
        for (const Row& change : changes) {
            auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.key == change.key; });
            if (found != rows.end()) found->value = change.value;
            else rows.push_back(change);
        }
        return rows;
    }

    std::string WriteDocument(const std::string& name, const Rows& rows) {
        fs::path path = dir_.path() / name;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path) << RenderBody(rows);
        return path.string();
    }

    // `preview` of `draft` with the sample common document; the JSON report.
    json Preview(const Rows& draft, std::vector<std::string> more) {
        std::vector<std::string> args = {"preview",
                                         "--game",
                                         PELLAVINE_BINARY,
                                         "--document",
                                         WriteDocument("draft.json", draft),
                                         "--common",
                                         WriteDocument("common.json", common_),
                                         "--json"};
        // The caller's options come last, after the files that each preview here needs.
        args.insert(args.end(), more.begin(), more.end());
        ToolRun run = RunTool(args, dir_.path());
        EXPECT_EQ(run.status, 0) << run.err;
        // With exceptions switched off, bad JSON gives a discarded value that is not an object,
        // and the next line reports it with the output.
        json report = json::parse(run.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << run.out << run.err;
        // After a failure the caller still gets empty lists, so its own size check fails in the
        // normal way.
        return report.is_object() ? report : json{{"sessions", json::array()}, {"warnings", json::array()}};
    }

    // Each test gets a new fixture object and with it a folder of its own.
    TempDir dir_;
    static inline httplib::Server* pictures_ = nullptr;
    static inline std::thread* picturesThread_ = nullptr;
    static inline Rows game_, common_;
};

TEST_F(PreviewRunTest, InterstitialsFollowTheGameOverByItsDelayAndKeepTheirGapAsTheGamesOwnTraceSays) {
    // The delay from game over to interstitial is 0.5 s and the cooldown between interstitials 3
    // s, short enough to meet both often in two minutes.
    const Rows draft = Draft({{"AddDelay_lc", "0.5"}, {"AddtoAddDelay", "3"}});
    json report = Preview(draft, {"--kinds", "casual", "--sessions", "2", "--minutes", "2", "--seed", "5"});
    ASSERT_EQ(report["sessions"].size(), 2u);

    // Counts the interstitials that the upper limit was really applied to.
    int onTheDelay = 0;
    for (const json& session : report["sessions"]) {
        SCOPED_TRACE("seed " + session["seed"].dump());
        EXPECT_EQ(session["ended"], "finished");
        // These start anew in each session, since delay and cooldown do not reach from one session
        // into another.
        std::optional<double> over, previous, previousEnd;
        for (const json& e : session["events"]) {
            double t = e["t"].get<double>();
            // Keeps the latest game over, the one whose delay the next interstitial is measured
            // against.
            if (e["what"] == "game_over") over = t;
            if (e["what"] != "interstitial") continue;
            ASSERT_TRUE(over) << "an interstitial before any game over";
            // The millisecond of slack allows for rounded times in the report.
            EXPECT_GE(t - *over, 0.5 - 1e-3);
            // Measured from showing to showing, so this holds for ads of any length.
            if (previous) { EXPECT_GE(t - *previous, 3 - 1e-3) << "interstitials 3 s apart at least"; }
            // Where the cooldown (3 s of game time, which stands still under an
            // ad) was over by then, it comes on the delay itself.
            if (!previousEnd || *over + 0.5 >= *previousEnd + 3 + kFrame) {
                // For example, an ad from 10.0 to 13.0 s ends its cooldown at 16.0 s. A game over
                // at 16.2 s asks at 16.7 s, after the cooldown, so the next ad may come at most
                // one frame later. With a game over at 15.0 s the cooldown would still run, and
                // this limit is not applied.
                EXPECT_LT(t - *over, 0.5 + kFrame + 1e-3) << "the game over at " << *over;
                ++onTheDelay;
            }
            // The length of the ad is read from the detail text. If that has another form, it
            // stays 0 and the ad counts as ending when it began.
            double shown = 0;
            std::sscanf(e["detail"].get<std::string>().c_str(), "closed after %lf", &shown);
            previous = t;
            previousEnd = t + shown;
        }
    }
    // Without enough such cases the upper limit could pass by never being tried.
    EXPECT_GE(onTheDelay, 4) << "too few game overs to judge";

    // The game's own trace of the same seed and plan against the same draft
    // has the same interstitials and game overs at the same times.
    fs::path store = dir_.path() / "own.sqlite";
    // From here the test goes round the preview command: it publishes the same rows itself and
    // starts the game directly.
    std::unique_ptr<Store> db = test::OpenStore(store);
    db->Save("draft-game", "Own", draft, "test");
    db->Save("draft-common", "Own", common_, "test");
    test::LiveServer server(*db, {});
    auto url = [&server](const char* token) {
        return "http://127.0.0.1:" + std::to_string(server.port()) + "/macros/echo?user_content_key=" + token +
               "&lib=Own";
    };
    // Kind and minutes must equal the preview's options above, or the two runs would not play
    // alike.
    std::ofstream(dir_.path() / "plan.json") << R"({"kind": "casual", "minutes": 2})";
    for (const json& session : report["sessions"]) {
        // One trace for each seed, so that no run reads or overwrites another's.
        const fs::path trace = dir_.path() / ("own-" + session["seed"].dump() + ".jsonl");
        std::vector<std::string> args = {PELLAVINE_BINARY,
                                         "--headless",
                                         "--no-draw",
                                         "--seed",
                                         session["seed"].dump(),
                                         "--session-plan",
                                         (dir_.path() / "plan.json").string(),
                                         "--config-url",
                                         url("draft-game"),
                                         "--common-url",
                                         url("draft-common"),
                                         "--trace",
                                         trace.string(),
                                         "--trace-events-only"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // A run that failed would leave a partial trace, so the comparison is not tried.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<Seen> own;
        std::istringstream lines(ReadAll(trace));
        for (std::string line; std::getline(lines, line);) {
            json frame = json::parse(line);
            // Rounded to whole milliseconds, because the comparison with the report is exact.
            double t = std::round(frame["platform_time"].get<double>() * 1000) / 1000;
            for (const json& event : frame["events"]) {
                std::string text = event.get<std::string>();
                if (text == "panel gameoverPopup shown") own.push_back({"game_over", t});
                // Accepts any network, since only the kind and the time are compared.
                if (text.starts_with("ad ") && text.ends_with(" interstitial shown"))
                    own.push_back({"interstitial", t});
            }
        }
        // Compares both kinds in one sequence, so a missing, extra or swapped event shows up as
        // well as a wrong time.
        EXPECT_EQ(ReportEvents(session, {"game_over", "interstitial"}), own) << "seed " << session["seed"];
    }
}

TEST_F(PreviewRunTest, TheRatePromptComesOnceAtTheRequestItsCountNames) {
    // A count of 2 leaves exactly one request before the prompt, which must show an ad instead.
    json report = Preview(Draft({{"NeedRate", "yes"}, {"Ratenum", "2"}}),
                          {"--kinds", "casual", "--sessions", "2", "--minutes", "1.5"});
    ASSERT_EQ(report["sessions"].size(), 2u);
    for (const json& session : report["sessions"]) {
        SCOPED_TRACE("seed " + session["seed"].dump());
        std::vector<json> prompts, ads;
        for (const json& e : session["events"]) {
            if (e["what"] == "rate") prompts.push_back(e);
            if (e["what"] == "interstitial") ads.push_back(e);
        }
        // Later requests must not bring the prompt back: one for each session, no more.
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_TRUE(
            prompts[0]["detail"].get<std::string>().starts_with("Rate US dialog at interstitial request 2, answered "))
            << prompts[0]["detail"];
        ASSERT_FALSE(ads.empty());
        EXPECT_LT(ads[0]["t"].get<double>(), prompts[0]["t"].get<double>())
            << "the first request showed an interstitial";
    }
    // The summary adds up the sessions: two sessions with one prompt each.
    EXPECT_EQ(report["summary"]["casual"]["rate_prompts"], 2);
}

TEST_F(PreviewRunTest, WithEveryNetworkOffNoInterstitialShowsAndTheReportSaysWhy) {
    const Rows draft = Draft({{"ProirtyOrder", ""}});
    const std::string warning =
        "no interstitial can show: every network in ProirtyOrder is off (\"\" names none of A, I, U)";
    // The number of sessions holds for each kind, so two kinds with one session give two.
    json report = Preview(draft, {"--kinds", "casual,new", "--sessions", "1", "--minutes", "1"});
    ASSERT_EQ(report["sessions"].size(), 2u);
    int gameOvers = 0;
    for (const json& session : report["sessions"]) {
        EXPECT_EQ(ReportEvents(session, {"interstitial"}), std::vector<Seen>{}) << session["kind"];
        gameOvers += static_cast<int>(ReportEvents(session, {"game_over"}).size());
    }
    // Without a game over, the missing interstitials would prove nothing about the draft.
    EXPECT_GT(gameOvers, 0) << "the players lost games, and no interstitial followed";
    EXPECT_EQ(report["warnings"][0], warning);
    // A rate of nothing is 0, but the time of a first interstitial that never came is null.
    EXPECT_EQ(report["summary"]["new"]["interstitials_per_minute"], 0);
    EXPECT_TRUE(report["summary"]["new"]["first_interstitial_s"].is_null());

    // The table for people says it too.
    ToolRun text = RunTool({"preview", "--game", PELLAVINE_BINARY, "--document", WriteDocument("off.json", draft),
                            "--kinds", "casual", "--sessions", "1", "--minutes", "0.5"},
                           dir_.path());
    ASSERT_EQ(text.status, 0) << text.err;
    // The spaces belong to the check: they are the table's column widths.
    EXPECT_NE(text.out.find("casual          1/1            0.00         none"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Warnings:\n- " + warning + "\n"), std::string::npos) << text.out;
}

TEST_F(PreviewRunTest, ADraftTheGameCannotReadGivesTheGamesOwnLogLines) {
    Rows draft = Draft({{"Ratenum", "five"}});
    // An index counted from 0; the warning counts rows from 1, hence the row + 1 below.
    size_t row =
        std::find_if(draft.begin(), draft.end(), [](const Row& r) { return r.key == "Ratenum"; }) - draft.begin();
    json report = Preview(draft, {"--kinds", "casual", "--sessions", "1", "--minutes", "0.2"});
    EXPECT_EQ(report["warnings"][0], "the game stops reading these settings at row " + std::to_string(row + 1) +
                                         " (Ratenum = \"five\"): the rows after it do not take effect");
    std::vector<std::string> log = report["settings_log"].get<std::vector<std::string>>();
    // Each log entry starts with its frame number, so only the end of the line is compared.
    auto ratenum =
        std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.ends_with(" I Ratenum  == five"); });
    ASSERT_NE(ratenum, log.end()) << ::testing::PrintToString(log);
    // Makes sure a next line exists before it is read: the error must follow the bad value
    // directly.
    ASSERT_NE(ratenum + 1, log.end());
    EXPECT_TRUE((ratenum + 1)->ends_with(" E ---------------------------")) << *(ratenum + 1);
    // A line for playbtn would show that the game went on reading after the error.
    for (const std::string& line : log)
        EXPECT_EQ(line.find("playbtn  == "), std::string::npos) << "read past the bad row";
}

TEST_F(PreviewRunTest, AtItsTimeBoundAPreviewKillsItsRunsSaysSoAndLeavesNoFiles) {
    // The tool gets an empty temporary folder of its own, so that whatever it leaves there can be
    // seen. The fixture's folder would not do, as it holds the draft and the captured output.
    fs::path tmp = dir_.path() / "tmp";
    fs::create_directories(tmp);
    auto start = std::chrono::steady_clock::now();
    // Thirty minutes of play against a bound of one second, so that both sessions are cut off.
    ToolRun run = RunTool({"preview", "--game", PELLAVINE_BINARY, "--document", WriteDocument("draft.json", game_),
                           "--kinds", "casual", "--sessions", "2", "--minutes", "30", "--timeout", "1", "--json"},
                          dir_.path(), {"TMPDIR=" + tmp.string()});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reaching the bound is a normal result with a report, not an error of the command.
    ASSERT_EQ(run.status, 0) << run.err;
    json report = json::parse(run.out);
    // Leaves ample time for starting and stopping on a slow machine, and still far less than the
    // helper's two minutes.
    EXPECT_LT(took, 20) << "the runs were not stopped at the bound";
    ASSERT_EQ(report["sessions"].size(), 2u);
    for (const json& session : report["sessions"]) EXPECT_EQ(session["ended"], "stopped at the time bound");
    EXPECT_EQ(report["preview"]["stopped_at_bound"], true);
    // The note on the bound comes after any warnings about the draft itself.
    EXPECT_EQ(report["warnings"].back(),
              "the preview stopped at its time bound of 1.0 s: 2 of 2 sessions had not ended and were stopped; the "
              "figures leave them out");
    EXPECT_TRUE(fs::is_empty(tmp)) << "the preview's private folder is left behind";
}

TEST_F(PreviewRunTest, BadUsageIsRefusedBeforeAnythingRuns) {
    const std::string doc = WriteDocument("draft.json", game_);
    // Each row breaks one rule and names a part of the message for it. The draft must come either
    // from a file or from a database by --db, --token and --lib, so mixing the two ways or giving
    // only some of the three is refused.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"preview", "--game", PELLAVINE_BINARY}, "preview needs the draft"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--token", "t"}, "preview needs the draft"},
        {{"preview", "--game", PELLAVINE_BINARY, "--token", "t", "--lib", "l"}, "needs --db, --token and --lib"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--kinds", "new,pro"}, "\"pro\" is not one of"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--kinds", "new,new"}, "named twice"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--minutes", "0"}, "above 0 and at most 60"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--sessions", "17"}, "--sessions wants 1 to 16"},
        {{"preview", "--game", PELLAVINE_BINARY, "--document", doc, "--json", "--json"}, "--json given twice"},
        {{"preview", "--game", doc, "--document", doc}, "is not an executable file"},
        {{"preview", "--document", doc}, "preview needs --game"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolRun run = RunTool(c.args, dir_.path());
        // Status 2 stands for wrong usage. The missing draft further down is correct usage with a
        // file that cannot be read, and gives 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    ToolRun missing = RunTool({"preview", "--game", PELLAVINE_BINARY, "--document", doc + ".gone"}, dir_.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("is not a readable file; nothing previewed"), std::string::npos) << missing.err;
}

TEST_F(PreviewRunTest, TheAdminApiRunsOnePreviewADocumentAtATimeBesideThePublishedVersion) {
    const std::string token = "preview-test-admin-token";
    std::unique_ptr<Store> store = test::OpenStore(dir_.path() / "settings.sqlite");
    // The first save of each document makes version 1, which the answer must later name as the
    // published one.
    store->Save("demo-game", "Demo", game_, "import");
    store->Save("demo-common", "Demo", common_, "import");
    ServerOptions options;
    options.adminToken = token;
    options.gameBinary = PELLAVINE_BINARY;
    test::LiveServer server(*store, options);
    httplib::Client client = server.Client();
    const httplib::Headers auth = {{"Authorization", "Bearer " + token}};

    // The same path is asked first without credentials, which shows that the key is needed even
    // for reading.
    EXPECT_EQ(client.Get("/admin/api/preview")->status, 401);
    auto settings = client.Get("/admin/api/preview", auth);
    ASSERT_EQ(settings->status, 200);
    EXPECT_EQ(json::parse(settings->body)["available"], true);

    // The API takes rows as objects with mkey and mvalues, so the draft is converted to that form.
    json rows = json::array();
    for (const Row& row : Draft({{"AddtoAddDelay", "3"}})) rows.push_back({{"mkey", row.key}, {"mvalues", row.value}});
    json body = {
        {"rows", rows}, {"common_token", "demo-common"}, {"kinds", {"casual"}}, {"sessions", 1}, {"minutes", 0.5}};
    const std::string path = "/admin/api/preview?token=demo-game&lib=Demo";
    // Status 202 means accepted: the run goes on in the background and its result is fetched from
    // the same path with GET.
    auto started = client.Post(path, auth, body.dump(), "application/json");
    ASSERT_EQ(started->status, 202) << started->body;
    EXPECT_EQ(json::parse(started->body)["run"], 1);
    // Sent straight after the first, while that one is still running; the document, not the
    // content of the draft, decides the conflict.
    auto again = client.Post(path, auth, body.dump(), "application/json");
    EXPECT_EQ(again->status, 409) << "a second preview of the document while one runs";
    EXPECT_NE(again->body.find("running already"), std::string::npos);

    json answer;
    // Asks every tenth of a second for about a minute, then gives up.
    for (int i = 0; i < 600; ++i) {
        answer = json::parse(client.Get(path, auth)->body);
        // Any other state ends the wait, a failure too; the check below then prints the whole
        // answer.
        if (answer["state"] != "running") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(answer["state"], "done") << answer.dump();
    EXPECT_EQ(answer["run"], 1);
    EXPECT_EQ(answer["published_version"], 1);
    EXPECT_EQ(answer["common"]["token"], "demo-common");
    ASSERT_EQ(answer["draft"]["sessions"].size(), 1u);
    ASSERT_EQ(answer["published"]["sessions"].size(), 1u);
    // Both sides play with the same seed, so a difference between them comes from the settings and
    // not from chance.
    EXPECT_EQ(answer["draft"]["sessions"][0]["seed"], answer["published"]["sessions"][0]["seed"]);
    EXPECT_EQ(answer["draft"]["sessions"][0]["ended"], "finished");
    ASSERT_EQ(answer["thumbnails"]["banner"], true);
    auto banner = client.Get(path + "&thumbnail=banner", auth);
    ASSERT_EQ(banner->status, 200);
    EXPECT_EQ(banner->get_header_value("Content-Type"), "image/png");
    // The first four bytes of the PNG signature show that the body really is a picture, whatever
    // the header says.
    EXPECT_EQ(banner->body.substr(0, 4), "\x89PNG");
    // An empty key is refused as a bad request. The earlier run is done by now, so this cannot be
    // mistaken for a conflict.
    EXPECT_EQ(client
                  .Post("/admin/api/preview?token=demo-game&lib=Demo", auth, R"({"rows": [{"mkey": ""}]})",
                        "application/json")
                  ->status,
              400);

    // A server without the game says how to give it one.
    ServerOptions without;
    // The same token and store but no game binary, so the preview is the only thing that differs.
    without.adminToken = token;
    test::LiveServer bare(*store, without);
    httplib::Client bareClient = bare.Client();
    json unavailable = json::parse(bareClient.Get("/admin/api/preview", auth)->body);
    EXPECT_EQ(unavailable["available"], false);
    EXPECT_NE(unavailable["message"].get<std::string>().find("--game PATH"), std::string::npos);
    // The body that was accepted above is refused here for want of a game, with 501, not
    // implemented.
    EXPECT_EQ(bareClient.Post(path, auth, body.dump(), "application/json")->status, 501);
}

}  // namespace
}  // namespace pellavine::config_server
