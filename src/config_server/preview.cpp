/*
 * Previews draft documents by running the game headless against them. RunPreviews checks the
 * options, makes a private folder, serves the drafts from a DraftServer on loopback and writes a
 * plan file per player kind. Worker threads then take sessions from a shared counter; each waits
 * for a slot, runs the game through RunGame and reads its trace into a SessionReport. Once they
 * are joined, the sessions are gathered per document, thumbnails are made for the first document,
 * and warnings are worked out from the filled reports. One deadline and one cancel flag bound all
 * the runs.
 */
#include "preview.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "server.h"
#include "store.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace pellavine::config_server {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// DraftServer saves under this name and puts it in the address as lib, so both have to use the
// same constant.
constexpr const char* kLib = "Preview";
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr size_t kErrorLimit = 400;  // of a failed run's stderr, in the report

// A folder only this process's user can enter, removed with what is in it.
class PrivateFolder {
public:
    // mkdtemp writes the final name over the X's, so it needs a buffer it can change. If it fails,
    // path_ stays empty, which is what RunPreviews tests. An unset or empty TMPDIR means /tmp.
    PrivateFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/pellavine-preview-XXXXXX";
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;  // mode 0700
    }
    ~PrivateFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would remove the folder a second time, possibly while the other object still uses it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The drafts' own server: the serve path of pellavine-config-server, on a
// free loopback port of this process, stopped when it goes.
class DraftServer {
public:
    // Fills the store before the server exists, so each draft is in place when the first game
    // asks. Document 0 is kept under "preview-0-game" and "preview-0-common"; a missing common
    // document is served as one without rows. On failure, error is set and the destructor clears
    // up whatever was started.
    bool Start(const fs::path& folder, const std::vector<PreviewDocuments>& documents, std::string& error) {
        store_ = Store::Open((folder / "documents.sqlite").string(), error);
        if (!store_) return false;
        for (size_t i = 0; i < documents.size(); ++i) {
            SaveResult game = store_->Save(Token(i, "game"), kLib, documents[i].game, "preview");
            SaveResult common = store_->Save(Token(i, "common"), kLib, documents[i].common.value_or(Rows{}), "preview");
            for (const SaveResult* saved : {&game, &common})
                if (saved->status != SaveResult::Status::Saved && saved->status != SaveResult::Status::Unchanged) {
                    error = "cannot hold the draft to serve it: " + saved->error;
                    return false;
                }
        }
        ServerOptions options;
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, which Url then reads back from the server.
        options.port = 0;
        options.threads = 1;
        options.storageThreads = 1;
        options.maxConnectionsPerAddress = 0;  // every game process comes from 127.0.0.1
        options.watchIntervalMs = 60000;       // no other process writes this store
        server_ = ConfigServer::Create(*store_, options, error);
        if (!server_) return false;
        // The thread holds this, so the object has to stay where it is until the destructor has
        // joined it.
        thread_ = std::thread([this] { server_->Run(); });
        return true;
    }
    // Stop comes before the join, which waits for Run to return; destroying a thread that is still
    // joinable would end the process. The server goes before the store it was given by reference.
    // Both tests allow for a Start that failed half way.
    ~DraftServer() {
        if (server_) server_->Stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }

    // Needs a Start that succeeded, as it asks the server for its port.
    std::string Url(size_t entry, const char* which) const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) +
               "/macros/echo?user_content_key=" + Token(entry, which) + "&lib=" + kLib;
    }

private:
    static std::string Token(size_t entry, const char* which) {
        return "preview-" + std::to_string(entry) + "-" + which;
    }

    std::unique_ptr<Store> store_;
    std::unique_ptr<ConfigServer> server_;
    std::thread thread_;
};

// The environment of the game's runs: this process's, with TMPDIR in the
// private folder so that whatever the game keeps there goes with it.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const fs::path& folder) {
        for (char** entry = environ; entry && *entry; ++entry)
            if (std::strncmp(*entry, "TMPDIR=", 7) != 0) text_.emplace_back(*entry);
        text_.push_back("TMPDIR=" + folder.string());
        // Pointers are taken only once text_ is complete: a string added later could move the
        // others and leave their pointers dangling. The null pointer after them ends the list, as
        // posix_spawn expects.
        for (std::string& entry : text_) pointers_.push_back(entry.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Exited covers any end this code did not bring about, death by a signal included. Killed means
// RunGame itself stopped the game at the deadline or on cancel.
enum class RunEnd { Exited, Killed, NotStarted };

struct RunResult {
    RunEnd end = RunEnd::NotStarted;
    int status = -1;      // exit status when Exited; -1 when unknown
    std::string failure;  // NotStarted: why
};

// One run of the game, its arguments as a list, in `folder`, with stdin and
// stdout on /dev/null and stderr into `errFile`; killed at `deadline` or on
// `cancel`.
RunResult RunGame(const std::vector<std::string>& args, const fs::path& folder, const fs::path& errFile,
                  char** environment, Clock::time_point deadline, const std::atomic<bool>& cancel) {
    RunResult result;
    // A copy, because argv wants pointers to characters that can be changed while args is const.
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The actions take effect in the child in the order added: the three standard streams are
    // opened, everything from descriptor 3 up is closed, and then the folder is changed.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // None of this process's sockets or files go to the game.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawn_file_actions_addchdir_np(&files, folder.c_str());
    // The server blocks SIGINT and SIGTERM for its signal thread; the game
    // gets an empty mask and every signal at its default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all_signals);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // Returns the error number instead of setting errno, which is why strerror is given failed.
    int failed = posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
        result.failure = "cannot run the game " + args[0] + ": " + std::strerror(failed);
        return result;
    }
    for (;;) {
        int status = 0;
        // With WNOHANG the call returns 0 while the game runs, so one loop can watch for its end,
        // the cancel flag and the deadline. The game's end is looked at first, so a run that
        // finished just before the deadline still counts as exited.
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            result.end = RunEnd::Exited;
            // A game ended by a signal has no exit status and gets -1; RunPreviews then judges the
            // session by its trace.
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        }
        if (ended < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored): its trace tells
            result.end = RunEnd::Exited;
            return result;
        }
        if (cancel.load() || Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // Waits until the killed game is reaped, so no zombie stays behind, and starts again
            // when a signal interrupts the wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            result.end = RunEnd::Killed;
            return result;
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// What a failed run said: its stderr's lines, joined, cut short.
std::string ErrorText(const fs::path& errFile) {
    std::ifstream in(errFile);
    std::string text, line;
    // Stops reading once the limit is reached, so a huge stderr is not loaded whole. The last line
    // taken may go past the limit, hence the cut below. A missing file gives an empty text.
    while (text.size() < kErrorLimit && std::getline(in, line)) {
        if (line.empty()) continue;
        text += (text.empty() ? "" : "; ") + line;
    }
    if (text.size() > kErrorLimit) text = text.substr(0, kErrorLimit) + "…";
    return text;
}

// A file that cannot be opened gives an empty string, the same as no picture.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A slot of ProcessSlots, given back when it goes.
class SlotHeld {
public:
    // Takes no slot itself: build one only after Acquire returned true, or the destructor gives
    // back a slot nobody took.
    explicit SlotHeld(ProcessSlots& slots) : slots_(slots) {}
    ~SlotHeld() { slots_.Release(); }
    SlotHeld(const SlotHeld&) = delete;
    SlotHeld& operator=(const SlotHeld&) = delete;

private:
    ProcessSlots& slots_;
};

// Runs `body` on `count` threads, or on as many as can start (on this one
// when none can), and waits for them all.
void OnThreads(size_t count, const std::function<void()>& body) {
    // The body must be a loop that draws its work from a shared counter, since there may be fewer
    // threads than asked for. With a count of 0 it runs once on this thread and finds nothing to
    // do. An exception leaving it on a started thread would end the process, so the callers catch
    // inside their loops.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            break;  // no more threads: those running take the rest
        }
    }
    if (threads.empty()) body();
    for (std::thread& thread : threads) thread.join();
}

// One session of the preview.
struct Session {
    size_t entry = 0;  // which documents
    std::string kind;
    uint32_t seed = 0;
    SessionReport report;
};

}  // namespace

// A count of zero or less means one slot per hardware thread, and at least one, because
// hardware_concurrency may return 0. As free_ is set from count_, count_ has to be declared before
// it in the class.
ProcessSlots::ProcessSlots(int count)
    : count_(count > 0 ? count : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))), free_(count_) {}

bool ProcessSlots::Acquire(Clock::time_point deadline, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    while (free_ == 0) {
        if (cancel.load() || Clock::now() >= deadline) return false;
        // Setting the cancel flag does not signal wake_, and neither does the deadline, so the
        // wait ends after 20 ms at the latest to look at both again.
        wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (cancel.load()) return false;
    --free_;
    return true;
}

void ProcessSlots::Release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    // Notifies after the lock is dropped, so the woken thread does not run straight into it. One
    // slot came free, so one waiter is enough.
    wake_.notify_one();
}

std::string CheckPreviewOptions(const PreviewOptions& options) {
    if (options.gameBinary.empty()) return "no game binary given";
    std::error_code ec;
    // The file type is tested as well because access with X_OK also succeeds for a directory that
    // can be entered.
    if (!fs::is_regular_file(options.gameBinary, ec) || ::access(options.gameBinary.c_str(), X_OK) != 0)
        return "the game binary " + options.gameBinary + " is not an executable file";
    if (options.kinds.empty()) return "no player kind given";
    for (size_t i = 0; i < options.kinds.size(); ++i) {
        const std::string& kind = options.kinds[i];
        if (kind != "new" && kind != "casual" && kind != "good")
            return "the player kind \"" + kind + "\" is not one of new, casual, good";
        // Searches only the kinds before this one, where not found equals the end of that range.
        // With new, good, new the third finds the first.
        if (std::find(options.kinds.begin(), options.kinds.begin() + static_cast<long>(i), kind) !=
            options.kinds.begin() + static_cast<long>(i))
            return "the player kind " + kind + " is named twice";
    }
    // Written as a negated condition so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(options.minutes > 0 && options.minutes <= kMaxPreviewMinutes))
        return "sessions last above 0 and at most " + std::to_string(static_cast<int>(kMaxPreviewMinutes)) + " minutes";
    if (options.sessions < 1 || options.sessions > kMaxPreviewSessions)
        return "a preview runs 1 to " + std::to_string(kMaxPreviewSessions) + " sessions of each kind";
    if (options.timeout.count() < 1000 || options.timeout > std::chrono::hours(1))
        return "the time bound is 1 to 3600 seconds";
    return {};
}

std::optional<std::vector<PreviewReport>> RunPreviews(const std::vector<PreviewDocuments>& documents,
                                                      const PreviewOptions& options, ProcessSlots& slots,
                                                      PreviewProgress& progress, std::string& error) {
    // Taken before any setup, so starting the server and writing the files counts against the time
    // bound.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + options.timeout;
    if (error = CheckPreviewOptions(options); !error.empty()) return std::nullopt;
    // An empty list has to end here, as the thumbnails below use reports[0].
    if (documents.empty()) {
        error = "nothing to preview";
        return std::nullopt;
    }
    // The order of these declarations matters: locals go in reverse, so the server and its
    // database are closed before the folder that holds them is removed.
    PrivateFolder folder;
    if (folder.path().empty()) {
        error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return std::nullopt;
    }
    DraftServer server;
    if (!server.Start(folder.path(), documents, error)) return std::nullopt;
    ChildEnvironment environment(folder.path());
    const fs::path shares = folder.path() / "shares";
    std::error_code noShares;
    fs::create_directory(shares, noShares);  // without it a share fails in the game, and is reported

    // One plan per kind; the player kind and the session's length are all it says.
    std::vector<std::string> plans;
    for (const std::string& kind : options.kinds) {
        fs::path plan = folder.path() / ("plan-" + kind + ".json");
        // The stream is a temporary that closes at the end of the statement, so the plan is fully
        // written before a game reads it. The kind has been checked to be one of three plain
        // words, so it can stand in the file name.
        std::ofstream(plan) << nlohmann::json{{"kind", kind}, {"minutes", options.minutes}}.dump() << "\n";
        plans.push_back(plan.string());
    }
    // The arguments common to a session and its thumbnail run, so that the second run repeats the
    // same seed, plan and documents. The callers add their trace or screenshot options.
    auto gameArgs = [&](size_t entry, size_t kind, uint32_t seed) {
        return std::vector<std::string>{options.gameBinary,
                                        "--headless",
                                        "--no-draw",
                                        "--seed",
                                        std::to_string(seed),
                                        "--session-plan",
                                        plans[kind],
                                        "--config-url",
                                        server.Url(entry, "game"),
                                        "--common-url",
                                        server.Url(entry, "common"),
                                        "--share-dir",
                                        shares.string()};
    };

    // Ordered by document, then kind, then seed; the thumbnails rely on this order to get back
    // from an index to a kind. The list is complete before the threads start, and each element is
    // then written only by the thread that took its index.
    std::vector<Session> sessions;
    std::vector<size_t> kindOf;
    for (size_t entry = 0; entry < documents.size(); ++entry)
        for (size_t k = 0; k < options.kinds.size(); ++k)
            for (int i = 0; i < options.sessions; ++i) {
                // A seed of 7 with 3 sessions runs 7, 8 and 9 for every kind of every document.
                // The sum is unsigned, so it wraps at the top of the range.
                sessions.push_back({entry, options.kinds[k], options.seed + static_cast<uint32_t>(i), {}});
                kindOf.push_back(k);
            }
    // Two thumbnails is the most there can be; the total is corrected once it is known how many
    // were found.
    progress.total = static_cast<int>(sessions.size()) + (options.thumbnails ? 2 : 0);

    // One session: its run, then its trace read and removed.
    auto play = [&](size_t i) {
        Session& session = sessions[i];
        // Filled in before the wait for a slot, so a session that never ran still says which one
        // it was.
        session.report.kind = session.kind;
        session.report.seed = session.seed;
        if (!slots.Acquire(deadline, progress.cancel)) {
            session.report.end = SessionEnd::Stopped;
            return;
        }
        const std::string name = std::to_string(i);
        const fs::path trace = folder.path() / ("trace-" + name + ".jsonl");
        const fs::path errors = folder.path() / ("stderr-" + name + ".txt");
        RunResult run;
        {
            // The slot covers the game's process only. It is given back at the end of this block,
            // so another game can start while this trace is read.
            SlotHeld held(slots);
            std::vector<std::string> args = gameArgs(session.entry, kindOf[i], session.seed);
            args.insert(args.end(), {"--trace", trace.string(), "--trace-events-only"});
            run = RunGame(args, folder.path(), errors, environment.get(), deadline, progress.cancel);
        }
        {
            std::ifstream in(trace);
            // Replaces the whole report, so the end and error from the run have to be set after
            // it. A killed run's trace is read too, as far as it goes.
            session.report = ReadSessionTrace(in, session.kind, session.seed);
        }
        std::error_code ec;
        fs::remove(trace, ec);  // traces are large: gone as soon as read
        if (run.end == RunEnd::NotStarted) {
            session.report.end = SessionEnd::Failed;
            session.report.error = run.failure;
        } else if (run.end == RunEnd::Killed) {
            // A killed run is stopped and not failed, whatever its trace says.
            session.report.end = SessionEnd::Stopped;
        } else if (run.status != 0 && run.status != -1) {
            session.report.end = SessionEnd::Failed;
            session.report.error = ErrorText(errors);
            if (session.report.error.empty())
                session.report.error = "the game exited with status " + std::to_string(run.status);
        } else if (session.report.end != SessionEnd::Finished) {
            // Reached with status 0 or an unknown one when the trace does not show a finished
            // session. Here end stays as ReadSessionTrace set it and only the reason is added.
            session.report.error = "the game ended before the session did";
            if (std::string said = ErrorText(errors); !said.empty()) session.report.error += ": " + said;
        }
    };
    std::atomic<size_t> next{0};
    // More threads than slots would only wait in Acquire, so the slot count is the upper bound.
    OnThreads(std::min(sessions.size(), static_cast<size_t>(slots.count())), [&] {
        // fetch_add gives each index to one thread only. The count of finished work is raised in
        // the loop's last clause, so it also covers sessions that failed or were stopped.
        for (size_t i; (i = next.fetch_add(1)) < sessions.size(); ++progress.done) {
            try {
                play(i);
            } catch (const std::exception& e) {  // memory, files: this session fails, not the preview
                sessions[i].report.end = SessionEnd::Failed;
                sessions[i].report.error = std::string("the preview could not run it: ") + e.what();
            }
        }
    });

    std::vector<PreviewReport> reports(documents.size());
    for (size_t entry = 0; entry < documents.size(); ++entry) {
        PreviewReport& report = reports[entry];
        report.kinds = options.kinds;
        report.minutes = options.minutes;
        report.sessionsPerKind = options.sessions;
        report.seed = options.seed;
        report.timeoutSeconds = std::chrono::duration<double>(options.timeout).count();
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].entry != entry) continue;
            if (sessions[i].report.end == SessionEnd::Stopped) report.stoppedAtBound = true;
            // Must come before the move below, which empties the session's report. The first log
            // that is not empty stands for the document.
            if (report.settingsLog.empty()) report.settingsLog = sessions[i].report.settingsLog;
            report.sessions.push_back(std::move(sessions[i].report));
        }
        report.summary = SummarizeSessions(report.sessions, report.kinds, report.minutes);
    }

    // The thumbnails: the first session (by kind, then seed) that had an
    // interstitial, and the first that had a banner, run again up to that
    // frame with only that frame drawn.
    if (options.thumbnails) {
        struct Shot {
            const char* what;
            // Points into reports[0]. The vector is not resized after this, so the pointer stays
            // good while the threads write through it.
            std::string* png;
            std::vector<std::string> args;
        };
        std::vector<Shot> shots;
        for (auto [what, png] :
             {std::pair{"interstitial", &reports[0].interstitialPng}, std::pair{"banner", &reports[0].bannerPng}}) {
            for (size_t i = 0; i < reports[0].sessions.size(); ++i) {
                const SessionReport& s = reports[0].sessions[i];
                auto found = std::find_if(s.events.begin(), s.events.end(),
                                          [what](const PreviewEvent& e) { return e.what == what; });
                // Only the first such event of a session is looked at; when there is none, or it
                // is at frame 0, the search goes on with the next session.
                if (found == s.events.end() || found->frame == 0) continue;
                const std::string frame = std::to_string(found->frame);
                const std::string picture = (folder.path() / (std::string(what) + ".png")).string();
                // Each kind has options.sessions sessions in a row, so the division gives the
                // kind: with 3 sessions of each, index 4 belongs to kind 1.
                std::vector<std::string> args = gameArgs(0, i / static_cast<size_t>(options.sessions), s.seed);
                args.insert(args.end(), {"--frames", frame, "--screenshot", frame + ":" + picture});
                shots.push_back({what, png, std::move(args)});
                break;
            }
        }
        // With only one of the two found, the total drops by one, so done can still reach it.
        progress.total -= 2 - static_cast<int>(shots.size());
        // Atomic because both threads may set it; it is copied to the report only after they are
        // joined.
        std::atomic<bool> stopped{false};
        std::atomic<size_t> nextShot{0};
        OnThreads(shots.size(), [&] {
            for (size_t i; (i = nextShot.fetch_add(1)) < shots.size(); ++progress.done) {
                Shot& shot = shots[i];
                if (!slots.Acquire(deadline, progress.cancel)) {
                    stopped = true;
                    // The loop's last clause still runs, so a thumbnail that got no slot counts as
                    // done.
                    continue;
                }
                try {
                    SlotHeld held(slots);
                    const fs::path errors = folder.path() / (std::string("stderr-") + shot.what + ".txt");
                    RunResult run =
                        RunGame(shot.args, folder.path(), errors, environment.get(), deadline, progress.cancel);
                    if (run.end == RunEnd::Killed) stopped = true;
                    // Asks for a known status of 0, stricter than for sessions, where -1 leaves
                    // the decision to the trace. Otherwise the picture stays empty.
                    if (run.end == RunEnd::Exited && run.status == 0)
                        *shot.png = ReadBytes(folder.path() / (std::string(shot.what) + ".png"));
                } catch (const std::exception&) {  // no thumbnail, as when the run fails
                }
            }
        });
        if (stopped) reports[0].stoppedAtBound = true;
    }

    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t entry = 0; entry < documents.size(); ++entry) {
        reports[entry].wallSeconds = wall;
        // Comes last because PreviewWarnings is given the report itself, which by now has its
        // sessions, summary, stop flag and wall time.
        reports[entry].warnings = PreviewWarnings(documents[entry].game, reports[entry]);
    }
    return reports;
}

}  // namespace pellavine::config_server
