// The whole-process benchmarks' helpers: run a program and take its times and
// peak memory from the kernel (wait4), keep a display server or the
// configuration server running for a while, and the addresses a game run is
// given. A benchmark never uses a server it did not start: game runs are
// pointed either at UnansweredUrl() or at a SampleServer of their own.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

/// One program to run: its arguments, what it adds to or takes from the environment, where its output goes.
struct Command {
    std::vector<std::string> argv;  ///< argv[0] is a path or a name looked up on PATH
    std::vector<std::string> env;   ///< "NAME=VALUE" sets NAME; a bare "NAME" removes it
    std::string out = "/dev/null";  ///< file for standard output (created or truncated)
    std::string err = "/dev/null";  ///< file for standard error
    double timeoutSeconds = 120;    ///< a run still going then is killed and reported as timed out
    int keepFd = -1;                ///< a descriptor of ours the program inherits (Xvfb's -displayfd)
};

/// What one finished run took.
struct Usage {
    double wall = 0;        ///< seconds from just before the fork to the exit
    double cpu = 0;         ///< user and system seconds of the whole process, all its threads
    long maxRssKb = 0;      ///< peak resident set, KiB
    int status = -1;        ///< exit status; 128 + N when killed by signal N; 127 when it could not be started
    bool timedOut = false;  ///< killed at the time-out

    /// Whether the run ended by itself with status 0.
    bool ok() const { return status == 0 && !timedOut; }
    /// "exit status 2", "killed by signal 9", "timed out": for failure lines.
    std::string Describe() const;
};

/// Runs `c` to its end. The environment variable PELLAVINE_BENCH_T0_NS holds
/// the CLOCK_MONOTONIC time (ns) just before the fork, so that a program may
/// count its start-up from it.
Usage Run(const Command& c);

/// A program that runs until it is stopped: SIGTERM, then SIGKILL after 5 s,
/// and reaped, by the destructor (and by StopAllOnSignal's handler).
class Background {
public:
    /// Starts `c` (its timeout is ignored); nullptr and `*error` when it cannot be started.
    static std::unique_ptr<Background> Start(const Command& c, std::string* error);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    /// The process id.
    pid_t pid() const { return pid_; }
    /// Whether it still runs (false once it has exited, and reaps it then).
    bool Running();

private:
    explicit Background(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    bool reaped_ = false;
};

/// An X server of our own (Xvfb) with one screen of w x h pixels at 24 bits,
/// no TCP; the server picks a free display number itself.
class XDisplay {
public:
    /// nullptr and `*error` when Xvfb is missing or does not come up within 10 s.
    static std::unique_ptr<XDisplay> Start(int w, int h, std::string* error);
    /// ":N", for DISPLAY.
    const std::string& name() const { return name_; }
    /// The screen's size in pixels.
    int width() const { return w_; }
    int height() const { return h_; }

private:
    std::unique_ptr<Background> server_;
    std::string name_;
    int w_ = 0, h_ = 0;
};

/// A pellavine-config-server of our own on 127.0.0.1, on a port the kernel
/// picked, with the sample documents of a folder (game.json, common.json,
/// quiet.json as tokens demo-game, demo-common, demo-quiet) in a new store.
/// The promotion picture's address ("externalimage") is replaced by one on
/// this machine: the samples name make play's server (127.0.0.1:8787),
/// which no benchmark may use.
class SampleServer {
public:
    /// Imports the samples into `dir`/s.sqlite, with `pictureUrl` as the
    /// promotion picture (empty: an address where nothing answers), and serves
    /// them; checks that the game document is served before returning. nullptr
    /// and `*error` otherwise.
    static std::unique_ptr<SampleServer> Start(const std::string& server, const std::string& samples,
                                               const std::string& dir, const std::string& pictureUrl,
                                               std::string* error);
    /// The address of the document of `token` ("demo-game") on this server.
    std::string DocumentUrl(const std::string& token) const;
    /// Whether the server still runs.
    bool Running() { return process_->Running(); }

private:
    std::unique_ptr<Background> process_;
    int port_ = 0;
};

/// The settings address of offline runs, where nothing can answer (bench/support/offline.h).
std::string UnansweredUrl();

/// On SIGINT, SIGTERM or SIGHUP: stops every Background still running and the
/// run in progress, then exits with 128 + the signal. Call once at start.
void StopAllOnSignal();

/// The whole file at `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace bench
