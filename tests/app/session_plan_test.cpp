// The built-in player of a whole session, as an operator's tool runs it: the
// game binary with --session-plan against the sample settings served by the
// real configuration server on loopback, read back through its trace. Also
// the plans it refuses, and --autoplay getting itself past the promotion panel.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/session_plan.h"
#include "game_process.h"
#include "no_settings.h"
#include "platform/json/json.h"
#include "startup_rig.h"
#include "trace_text.h"

extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

/// A fresh folder for one test, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/pv-plan-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name, std::ios::binary) << text;
        return *this / name;
    }
};

struct Result {
    int code = -1;    ///< exit code; -1 when killed or not run
    std::string err;  ///< what it wrote on stderr
};

/// Runs the game binary with `args` for at most two minutes.
Result RunGame(const std::vector<std::string>& args) {
    Scratch out;
    const std::string errPath = out / "stderr";
    Result r;
    r.code = test::RunGameProcess(PELLAVINE_BINARY, args, errPath, std::chrono::minutes(2));
    r.err = test::ReadTrace(errPath);
    return r;
}

/// One frame of a trace, with what the tests read of it.
struct Frame {
    uint64_t frame = 0;
    double platformTime = 0;
    std::string scene;
    std::string score;  ///< Common.score's text, "" when there is no game
    std::vector<std::string> events;
};

std::vector<Frame> ReadFrames(const std::string& path) {
    std::vector<Frame> out;
    std::istringstream in(test::ReadTrace(path));
    for (std::string line; std::getline(in, line);) {
        std::string err;
        auto doc = ParseJson(line, &err);
        EXPECT_TRUE(doc) << err;
        if (!doc) break;
        Frame f;
        f.frame = std::stoull(doc->find("frame")->NumberText());
        f.platformTime = std::stod(doc->find("platform_time")->NumberText());
        f.scene = doc->find("scene")->AsString();
        if (auto* s = doc->find("fields")->find("Common.score")) f.score = s->NumberText();
        const JsonValue* ev = doc->find("events");
        for (size_t i = 0; i < ev->size(); ++i) f.events.push_back(ev->at(i).AsString());
        out.push_back(std::move(f));
    }
    return out;
}

/// The first frame at or after `from` with an event that starts with `prefix`; nullptr when none.
const Frame* FirstWith(const std::vector<Frame>& frames, const std::string& prefix, size_t from = 0,
                       std::string* event = nullptr) {
    for (size_t i = from; i < frames.size(); ++i)
        for (const std::string& e : frames[i].events)
            if (e.starts_with(prefix)) {
                if (event) *event = e;
                return &frames[i];
            }
    return nullptr;
}

/// The events that start with one of `prefixes`, in order.
std::vector<std::string> Events(const std::vector<Frame>& frames, std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const Frame& f : frames)
        for (const std::string& e : f.events)
            for (const char* p : prefixes)
                if (e.starts_with(p)) {
                    out.push_back(e);
                    break;
                }
    return out;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

/// The sample settings served once for every test: their promotion picture is
/// moved onto loopback, where it is missing, so nothing leaves this machine.
class SessionPlanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pictures_ = new test::DocServer;
        server_ = new test::ConfigServerProcess(
            CONFIG_SERVER_BINARY, SAMPLE_CONFIG_DIR, [](const std::string&, std::string text) {
                return Replace(std::move(text), "http://127.0.0.1:8787/assets/promo/wordwheel.png",
                               pictures_->Url("/wordwheel.png"));
            });
    }
    static void TearDownTestSuite() {
        delete server_;
        delete pictures_;
        server_ = nullptr;
        pictures_ = nullptr;
    }

    /// A headless run against the samples with the given seed, trace and flags; logic only unless `draw`.
    static Result Play(uint64_t seed, const std::string& trace, std::vector<std::string> more, bool draw = false) {
        std::vector<std::string> args{"--headless",
                                      "--seed",
                                      std::to_string(seed),
                                      "--config-url",
                                      server_->DocumentUrl("demo-game"),
                                      "--common-url",
                                      server_->DocumentUrl("demo-common"),
                                      "--trace",
                                      trace};
        if (!draw) args.push_back("--no-draw");
        args.insert(args.end(), more.begin(), more.end());
        return RunGame(args);
    }

    Scratch s_;
    static inline test::DocServer* pictures_ = nullptr;
    static inline test::ConfigServerProcess* server_ = nullptr;
};

TEST_F(SessionPlanTest, AShortSessionGetsToTheGameOverClosesTheInterstitialAndAnswersTheRatePrompt) {
    // A newcomer who makes two points a game, closes interstitials after 2 s and says No to rating.
    const std::string plan = s_.Write("plan.json", R"({"kind": "new", "scores": [2, 2], "menu_chance": 0,
        "interstitial_seconds": 2, "rate": "no", "minutes": 0.5})");
    const std::string trace = s_ / "trace.jsonl";
    const Result r = Play(3, trace, {"--session-plan", plan});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Frame> frames = ReadFrames(trace);
    ASSERT_FALSE(frames.empty());

    // Through the promotion panel and the Menu into two games; the first game
    // over brings network A's interstitial, then the rate prompt at its count (3).
    EXPECT_EQ(Events(frames, {"player ", "scene ", "panel GamePromotion_obj", "panel gameoverPopup", "panel Dialog",
                              "ad A interstitial shown", "ad A interstitial closed", "dialog ", "log I No"}),
              (std::vector<std::string>{"scene Start",
                                        "player session new 30",
                                        "panel GamePromotion_obj shown",
                                        "player tap CloseMenuad",
                                        "scene Menu",
                                        "panel GamePromotion_obj hidden",
                                        "player tap PlayGame",
                                        "scene Play",
                                        "player game 1 to 2",
                                        "panel gameoverPopup shown",
                                        "ad A interstitial shown",
                                        "player tap Ad/Close",
                                        "ad A interstitial closed",
                                        "dialog Rate US",
                                        "panel Dialog shown",
                                        "player tap Dialog/No",
                                        "log I No",
                                        "panel Dialog hidden",
                                        "player tap gameoverPopup/Replay",
                                        "scene Play",
                                        "panel gameoverPopup hidden",
                                        "player game 2 to 2",
                                        "player session over"}));

    // The game ended at the drawn score; the interstitial came AddDelay_lc (1.5 s)
    // after the game over. The player sees what a frame shows in the next one,
    // and from then the interstitial stayed its 2 s; the new player thought 2.5 s over the prompt.
    const Frame* over = FirstWith(frames, "panel gameoverPopup shown");
    const Frame* shown = FirstWith(frames, "ad A interstitial shown");
    const Frame* closed = FirstWith(frames, "player tap Ad/Close");
    const Frame* prompt = FirstWith(frames, "dialog Rate US");
    const Frame* answer = FirstWith(frames, "player tap Dialog/No");
    ASSERT_TRUE(over && shown && closed && prompt && answer);
    EXPECT_EQ(over->score, "2");
    EXPECT_EQ(shown->frame, over->frame + 90);
    EXPECT_EQ(closed->frame, shown->frame + 1 + 120);
    EXPECT_EQ(answer->frame, prompt->frame + 1 + 150);
    // The session lasts its half minute of the platform's clock, ad included.
    EXPECT_EQ(frames.back().frame, 1800u);
    EXPECT_NEAR(frames.back().platformTime, 30.0, 1e-6);
}

TEST_F(SessionPlanTest, TheSameSeedAndPlanGiveTheSameSessionAndAnotherSeedAnother) {
    const std::string plan = s_.Write("plan.json", R"({"kind": "casual", "scores": [0, 30], "minutes": 0.5})");
    std::string traces[3];
    const uint64_t seeds[3] = {9, 9, 10};
    for (int i = 0; i < 3; ++i) {
        const std::string path = s_ / ("trace" + std::to_string(i) + ".jsonl");
        ASSERT_EQ(Play(seeds[i], path, {"--session-plan", plan}).code, 0);
        traces[i] = test::WithoutWallClock(test::ReadTrace(path));
        ASSERT_FALSE(traces[i].empty());
    }
    EXPECT_TRUE(traces[0] == traces[1]) << "two runs of seed 9 differ";
    // The scores are drawn from the run's seed.
    std::string first9, first10;
    FirstWith(ReadFrames(s_ / "trace0.jsonl"), "player game 1 ", 0, &first9);
    FirstWith(ReadFrames(s_ / "trace2.jsonl"), "player game 1 ", 0, &first10);
    EXPECT_NE(first9, first10);
}

TEST_F(SessionPlanTest, APlayerWhoWatchesRewardsTakesTheTestPanelsOfferAndWatchesToTheEnd) {
    // With developer options the Menu leads to the ad test panel, whose reward
    // buttons are the game's offers; after a one-point game, back to the Menu.
    const std::string device = s_.Write("device.json", R"({"developer_options": true})");
    const std::string plan = s_.Write("plan.json", R"({"kind": "good", "scores": [1, 1], "menu_chance": 1,
        "rewarded": "watch", "rate": "yes", "minutes": 0.6})");
    const std::string trace = s_ / "trace.jsonl";
    const Result r = Play(4, trace, {"--session-plan", plan, "--device", device});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Frame> frames = ReadFrames(trace);
    const std::vector<std::string> seen =
        Events(frames, {"player tap OpenAdTest", "player tap AdTest/", "ad A rewarded s", "ad A rewarded f", "toast "});
    // The first visit comes before the rewarded list exists (6 s after the
    // settings): nothing shows and the player goes back. The second, after the game, pays.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "player tap OpenAdTest", "player tap AdTest/rewardCoins", "player tap AdTest/Back",
                        "player tap OpenAdTest", "player tap AdTest/rewardHealth", "ad A rewarded shown",
                        "ad A rewarded finished", "toast Health_reward", "player tap AdTest/Back"}));
    EXPECT_NE(FirstWith(frames, "url market://details?id=com.pellavine.game"), nullptr) << "Yes to the rate prompt";
}

TEST_F(SessionPlanTest, ALogicOnlyRunTracesAndShootsWhatTheDrawnRunDoes) {
    // A preview runs sessions logic only, traces only the frames with events,
    // and draws only the frames of its thumbnails: the same session all the same.
    const std::string plan = s_.Write("plan.json", R"({"kind": "good", "minutes": 0.1})");
    const std::string shot = "300:";  // a game under way, the banner below it
    const Result drawn =
        Play(5, s_ / "drawn.jsonl", {"--session-plan", plan, "--screenshot", shot + s_ / "drawn.png"}, true);
    ASSERT_EQ(drawn.code, 0) << drawn.err;
    ASSERT_EQ(Play(5, s_ / "logic.jsonl", {"--session-plan", plan, "--screenshot", shot + s_ / "logic.png"}).code, 0);
    ASSERT_EQ(Play(5, s_ / "events.jsonl", {"--session-plan", plan, "--trace-events-only"}).code, 0);

    const std::string whole = test::WithoutWallClock(test::ReadTrace(s_ / "drawn.jsonl"));
    EXPECT_TRUE(whole == test::WithoutWallClock(test::ReadTrace(s_ / "logic.jsonl"))) << "the logic-only run differs";
    std::string withEvents;
    std::istringstream lines(whole);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"events\": []") == std::string::npos) withEvents += line + "\n";
    EXPECT_TRUE(withEvents == test::WithoutWallClock(test::ReadTrace(s_ / "events.jsonl")))
        << "the events-only trace is not the frames with events";
    EXPECT_LT(withEvents.size(), whole.size() / 4);
    const std::string png = test::ReadTrace(s_ / "drawn.png");
    EXPECT_GT(png.size(), 1000u);
    EXPECT_TRUE(png == test::ReadTrace(s_ / "logic.png")) << "the screenshots differ";
}

TEST_F(SessionPlanTest, AutoplayClosesThePromotionPanelAndGoesOnToPlay) {
    const std::string trace = s_ / "trace.jsonl";
    ASSERT_EQ(Play(1, trace, {"--autoplay", "--frames", "900"}).code, 0);
    const std::vector<Frame> frames = ReadFrames(trace);
    ASSERT_NE(FirstWith(frames, "panel GamePromotion_obj shown"), nullptr);
    const Frame* play = FirstWith(frames, "scene Play");
    ASSERT_NE(play, nullptr) << "still on the promotion panel";
    EXPECT_NE(FirstWith(frames, "panel GamePromotion_obj hidden"), nullptr);
    EXPECT_GE(std::stoi(frames.back().score), 2) << "the wheel was played";
    EXPECT_EQ(FirstWith(frames, "panel gameoverPopup shown"), nullptr);
}

TEST_F(SessionPlanTest, ABadPlanIsRefusedBeforeTheFirstFrameWithOneLine) {
    const std::string trace = s_ / "trace.jsonl";
    struct Case {
        std::string plan;
        std::vector<std::string> more;
        std::string says;  ///< the first line on stderr, after "pellavine: "
    };
    const std::string bad = s_ / "bad.json";
    const Case cases[] = {
        {R"({"kind": "casual", "rate": "maybe"})", {}, bad + ": the session plan's \"rate\" must be yes, no or later"},
        {"{\"kind\": \"casual\",", {}, bad + ": the session plan is not a JSON object"},
        {R"({"kind": "casual"})", {"--autoplay"}, "--session-plan plays the wheel itself: drop --autoplay"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plan);
        s_.Write("bad.json", c.plan);
        std::vector<std::string> args{"--session-plan", bad};
        args.insert(args.end(), c.more.begin(), c.more.end());
        const Result r = Play(1, trace, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')).substr(0, 11 + c.says.size()), "pellavine: " + c.says) << r.err;
        EXPECT_FALSE(fs::exists(trace)) << "a frame ran";
    }
    // A folder is no plan.
    fs::create_directory(s_ / "folder");
    const Result r = Play(1, trace, {"--session-plan", s_ / "folder"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("it is a folder, not a regular file"), std::string::npos) << r.err;
}

// What a plan says, and the one line for each plan that says it wrong.
TEST(SessionPlanFormat, PlansAreReadOnTopOfTheirKind) {
    std::string err;
    auto plan = ParseSessionPlan(R"({"kind": "good"})", &err);
    ASSERT_TRUE(plan) << err;
    EXPECT_EQ(plan->kind.name, "good");
    EXPECT_EQ(plan->kind.minScore, 15);
    EXPECT_EQ(plan->seconds, 300);

    // Parameters at the top change the chosen kind.
    plan = ParseSessionPlan(R"({"kind": "new", "rate": "yes", "scores": [4, 4], "minutes": 1.5})", &err);
    ASSERT_TRUE(plan) << err;
    EXPECT_EQ(plan->kind.name, "new");
    EXPECT_EQ(plan->kind.rate, PlayerKind::Rate::Yes);
    EXPECT_EQ(plan->kind.minScore, 4);
    EXPECT_EQ(plan->kind.maxScore, 4);
    EXPECT_EQ(plan->kind.thinkSeconds, 2.5);  // the rest is the new player's
    EXPECT_EQ(plan->seconds, 90);

    // A plan's own kind: like a built-in one (casual unless it says), changed.
    plan = ParseSessionPlan(R"({"kind": "tester", "kinds": {"tester": {"like": "good", "promotion": "install"},
                                "other": {"rewarded": "skip"}}})",
                            &err);
    ASSERT_TRUE(plan) << err;
    EXPECT_EQ(plan->kind.name, "tester");
    EXPECT_EQ(plan->kind.promotion, PlayerKind::Promotion::Install);
    EXPECT_EQ(plan->kind.minScore, 15);
    plan = ParseSessionPlan(R"({"kind": "other", "kinds": {"other": {"rewarded": "skip"}}})", &err);
    ASSERT_TRUE(plan) << err;
    EXPECT_EQ(plan->kind.rewarded, PlayerKind::Rewarded::Skip);
    EXPECT_EQ(plan->kind.minScore, 3);
}

TEST(SessionPlanFormat, EveryMistakeIsNamedInOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"[1, 2]", "the session plan is not a JSON object"},
        {"{}", "the session plan's \"kind\" is missing: it names the player (new, casual, good)"},
        {R"({"kind": 3})", "the session plan's \"kind\" must name a kind (new, casual, good)"},
        {R"({"kind": "pro"})", "the session plan's \"kind\" names no kind: \"pro\" (kinds: new, casual, good)"},
        {R"({"kind": "new", "rat": "no"})", "the session plan has an unknown key \"rat\""},
        {R"({"kind": "new", "minutes": 0})", "the session plan's \"minutes\" must be a number of minutes above 0"},
        {R"({"kind": "new", "minutes": "5"})", "the session plan's \"minutes\" must be a number of minutes above 0"},
        {R"({"kind": "new", "minutes": 1441})", "the session plan's \"minutes\" must be a number of minutes above 0"},
        {R"({"kind": "new", "scores": [5, 2]})", "the session plan's \"scores\" must be [MIN, MAX]"},
        {R"({"kind": "new", "scores": [1.5, 2]})", "the session plan's \"scores\" must be [MIN, MAX]"},
        {R"({"kind": "new", "scores": [-1, 2]})", "the session plan's \"scores\" must be [MIN, MAX]"},
        {R"({"kind": "new", "scores": 3})", "the session plan's \"scores\" must be [MIN, MAX]"},
        {R"({"kind": "new", "menu_chance": 1.5})", "the session plan's \"menu_chance\" must be a number from 0 to 1"},
        {R"({"kind": "new", "think_seconds": -1})",
         "the session plan's \"think_seconds\" must be a number of seconds from 0 to 3600"},
        {R"({"kind": "new", "interstitial_seconds": 1e999})",
         "the session plan's \"interstitial_seconds\" must be a number of seconds from 0 to 3600"},
        {R"({"kind": "new", "promotion": "open"})", "the session plan's \"promotion\" must be close or install"},
        {R"({"kind": "new", "rewarded": true})", "the session plan's \"rewarded\" must be never, watch or skip"},
        {R"({"kind": "new", "kinds": []})", "the session plan's \"kinds\" must be an object"},
        {R"({"kind": "x", "kinds": {"x": {"like": "x"}}})",
         "the session plan's \"kinds.x.like\" names no built-in kind: \"x\" (built in: new, casual, good)"},
        {R"({"kind": "x", "kinds": {"x": {"rate": "sometimes"}}})",
         "the session plan's \"kinds.x.rate\" must be yes, no or later"},
        {R"({"kind": "x", "kinds": {"x": {"minutes": 3}}})", "the session plan has an unknown key \"kinds.x.minutes\""},
        {R"({"kind": "a b", "kinds": {"a b": {}}})", "the session plan's \"kinds.a b\" must be a kind's name"},
    };
    for (const auto& [text, says] : cases) {
        SCOPED_TRACE(text);
        std::string err;
        EXPECT_FALSE(ParseSessionPlan(text, &err));
        EXPECT_EQ(err.substr(0, std::string(says).size()), says) << err;
        EXPECT_EQ(err.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace pv
