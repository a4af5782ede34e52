/*
 * Starts child programs, measures or supervises them, and builds a private X display and a private
 * configuration server on top of that. Run and Background::Start both go through Spawn, and both
 * wait through WaitUntil when an end must come by a deadline. The process ids of live children are
 * kept in globals, so that the signal handler can stop them without touching any object. XDisplay
 * and SampleServer each own a Background, wait for it to announce its display number or port, and
 * stop it when they are destroyed.
 */
#include "processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "offline.h"
#include "platform/json/json.h"

extern char** environ;

namespace bench {

namespace {

// Who to stop when the benchmark itself is stopped. Written only by the main
// thread, read by the signal handler.
constexpr int kMaxBackground = 16;
// The process id of the run in progress, 0 between runs; sig_atomic_t so that the handler reads it
// whole.
volatile sig_atomic_t gForeground = 0;
volatile sig_atomic_t gBackground[kMaxBackground] = {};

// A slot holding 0 is free, and Unregister puts the 0 back once the process is reaped.
void Register(pid_t pid) {
    for (auto& slot : gBackground)
        if (slot == 0) {
            slot = pid;
            return;
        }
}

void Unregister(pid_t pid) {
    for (auto& slot : gBackground)
        if (slot == pid) slot = 0;
}

// Uses only kill and _exit, which a signal handler may call. The tests for > 0 matter, since kill
// with 0 would signal the whole process group. SIGINT ends the benchmark with 128 + 2 = 130.
void OnSignal(int sig) {
    if (gForeground > 0) kill(gForeground, SIGKILL);
    for (auto& slot : gBackground)
        if (slot > 0) kill(slot, SIGTERM);
    _exit(128 + sig);
}

/// SIGCHLD stays blocked in this process, so that a run's end can be waited
/// for with a time-out (sigtimedwait); children get the normal mask back.
void BlockChildSignal() {
    static bool done = false;
    if (done) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    done = true;
}

// The monotonic clock is the same for all processes of the machine, so a child can subtract this
// value from its own reading.
long long MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

/// This process's environment with `changes` applied, as execve wants it.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        // The "=" is part of the comparison, so changing "HOME" leaves "HOMEDIR=x" alone. The old
        // entry goes in either case; a change with a "=" is then added, so the last of several
        // changes to one name wins.
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

/// Forks and executes `c`; returns the child's pid, or -1 with `*error`.
pid_t Spawn(const Command& c, std::vector<std::string> env, std::string* error) {
    // The pointer arrays are filled before the fork, because the child may not allocate memory.
    // They point into `c` and into this function's own copy of `env`, which both outlive the fork.
    BlockChildSignal();
    std::vector<char*> args, envp;
    for (const auto& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) {
        if (error) *error = "cannot open " + (out < 0 ? c.out : c.err) + ": " + std::strerror(errno);
        for (int fd : {out, err, in})
            if (fd >= 0) close(fd);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        dup2(in, 0);
        // The copies made by dup2 lose the close-on-exec flag, so the program keeps descriptors 0
        // to 2 while the originals close at exec.
        dup2(out, 1);
        dup2(err, 2);
        // Cleared in the child alone: the parent's descriptor stays close-on-exec, so programs
        // started later do not inherit it.
        if (c.keepFd >= 0) fcntl(c.keepFd, F_SETFD, 0);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives exec; without this the program would start with SIGCHLD
        // blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(args[0], args.data(), envp.data());
        // _exit rather than exit, so that the child neither flushes the parent's copied stdio
        // buffers nor runs its exit handlers.
        _exit(127);
    }
    for (int fd : {out, err, in}) close(fd);
    if (pid < 0 && error) *error = std::string("fork: ") + std::strerror(errno);
    return pid;
}

/// Waits for `pid` until `deadline`; true and its status and usage when it ended.
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status, rusage* ru) {
    // Looks first and sleeps afterwards. A child that ends between the two is not missed, because
    // SIGCHLD is blocked and stays pending until sigtimedwait takes it. False means the deadline
    // passed or wait4 failed.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (;;) {
        const pid_t r = wait4(pid, status, WNOHANG, ru);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // tv_nsec must stay below one second: 2500000000 ns left becomes 2 s and 500000000 ns.
        timespec ts{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        sigtimedwait(&set, nullptr, &ts);  // any child's end wakes it; the loop checks whose
    }
}

// Exit status 3 stays 3, and an end by SIGKILL becomes 128 + 9 = 137, which Describe turns back
// into signal 9.
int StatusCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string Usage::Describe() const {
    // Tested first: a run killed at its time-out has status 137 and would otherwise read as killed
    // by signal 9.
    if (timedOut) return "timed out";
    if (status == 127) return "could not be started (exit status 127)";
    if (status > 128) return "killed by signal " + std::to_string(status - 128);
    return "exit status " + std::to_string(status);
}

Usage Run(const Command& c) {
    Usage u;
    const long long t0 = MonotonicNs();
    std::vector<std::string> env = Environment(c.env);
    env.push_back("PELLAVINE_BENCH_T0_NS=" + std::to_string(t0));
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(c, std::move(env), &error);
    if (pid < 0) {
        // The same status as a failed exec in the child, so callers have one case to handle; the
        // text in `error` is dropped.
        u.status = 127;
        return u;
    }
    gForeground = pid;
    int status = 0;
    rusage ru{};
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(c.timeoutSeconds));
    if (!WaitUntil(pid, deadline, &status, &ru)) {
        kill(pid, SIGKILL);
        // Blocks until the killed child is reaped, which also fills in its usage, so a timed-out
        // run still reports its times and memory.
        wait4(pid, &status, 0, &ru);
        u.timedOut = true;
    }
    // Cleared once the child is reaped, since the kernel may give its number to another process.
    gForeground = 0;
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds and microseconds are summed apart: 1 s 700000 us of user time and 0 s 600000 us of
    // system time give 1 + 1.3 = 2.3.
    u.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.maxRssKb = ru.ru_maxrss;
    u.status = StatusCode(status);
    return u;
}

// nullptr covers a failed open or fork only. A program that cannot be executed still yields an
// object, whose process ends with 127, so callers that need it up must watch for its announcement.
std::unique_ptr<Background> Background::Start(const Command& c, std::string* error) {
    const pid_t pid = Spawn(c, Environment(c.env), error);
    if (pid < 0) return nullptr;
    Register(pid);
    return std::unique_ptr<Background>(new Background(pid));
}

bool Background::Running() {
    // After the reaping the process id may belong to someone else, so it is not asked about again.
    if (reaped_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        Unregister(pid_);
        return false;
    }
    return true;
}

Background::~Background() {
    // A process that already ended is reaped and unregistered by this call, and nothing is left to
    // signal.
    if (!Running()) return;
    kill(pid_, SIGTERM);
    int status = 0;
    rusage ru{};
    if (!WaitUntil(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5), &status, &ru)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    Unregister(pid_);
}

std::unique_ptr<XDisplay> XDisplay::Start(int w, int h, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    Command c;
    // The child inherits the pipe's write end under the same number, so that number can be passed
    // as text.
    c.argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
              "-screen",   "0",          std::to_string(w) + "x" + std::to_string(h) + "x24",
              "-nolisten", "tcp"};
    c.keepFd = fds[1];
    auto server = Background::Start(c, error);
    // With our copy closed, Xvfb holds the last write end; if it dies, read returns 0 at once
    // instead of the poll running out its 10 s.
    close(fds[1]);
    if (!server) {
        close(fds[0]);
        return nullptr;
    }
    // Xvfb writes its display number and a line feed once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Recomputed on each turn, so that the 10 s hold for the whole number even when it arrives
        // in pieces.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
        if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    number = number.substr(0, number.find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        if (error)
            *error = "Xvfb " + std::to_string(w) + "x" + std::to_string(h) +
                     " did not come up within 10 s (is the xvfb package installed?)";
        // Returning destroys `server`, which stops an Xvfb that is up but did not answer.
        return nullptr;
    }
    auto d = std::unique_ptr<XDisplay>(new XDisplay);
    d->server_ = std::move(server);
    d->name_ = ":" + number;
    d->w_ = w, d->h_ = h;
    return d;
}

namespace {

/// `doc` with the text value of the row whose mkey is `key` replaced by `value`, the rest
/// as written; "" when the document has no such row.
std::string WithRowValue(const std::string& doc, const std::string& key, const std::string& value) {
    // The parse finds the row and its value; the edit is made in the text, so that everything else
    // keeps its bytes. `value` goes in unescaped and must need no JSON escapes.
    std::string error;
    auto root = pv::ParseJson(doc, &error);
    const pv::JsonValue* rows = root ? root->find("data") : nullptr;
    if (!rows) return "";
    for (size_t i = 0; i < rows->size(); ++i) {
        const pv::JsonValue* k = rows->at(i).find("mkey");
        const pv::JsonValue* v = rows->at(i).find("mvalues");
        if (!k || k->AsString() != key || !v || !v->IsString()) continue;
        // The old value as written: the first text equal to it after the key's own.
        const size_t at = doc.find("\"" + key + "\"");
        const size_t old = at == std::string::npos ? at : doc.find("\"" + v->AsString() + "\"", at + key.size() + 2);
        if (old == std::string::npos) return "";
        std::string out = doc;
        // The + 2 covers the quotes: in {"mkey":"k","mvalues":"old"} the search goes on after "k",
        // finds "old" at 22 and replaces 5 characters.
        out.replace(old, v->AsString().size() + 2, "\"" + value + "\"");
        return out;
    }
    return "";
}

}  // namespace

std::unique_ptr<SampleServer> SampleServer::Start(const std::string& server, const std::string& samples,
                                                  const std::string& dir, const std::string& pictureUrl,
                                                  std::string* error) {
    const std::string db = dir + "/s.sqlite";
    // The common document with its promotion picture on this machine.
    const std::string picture = pictureUrl.empty() ? "http://127.0.0.1:0/promo.png" : pictureUrl;
    const std::string common = WithRowValue(ReadFile(samples + "/common.json"), "externalimage", picture);
    if (common.empty()) {
        if (error) *error = samples + "/common.json has no externalimage row to point at this machine";
        return nullptr;
    }
    std::ofstream(dir + "/common.json") << common;
    // Each import runs to its end before the next, all into one store, and the server starts after
    // the last.
    for (const char* doc : {"game", "common", "quiet"}) {
        const std::string file = std::string(doc) == "common" ? dir + "/common.json" : samples + "/" + doc + ".json";
        Command imp;
        imp.argv = {server,  "import",        "--db", db, "--token", std::string("demo-") + doc,
                    "--lib", "PellavineDemo", file};
        imp.err = dir + "/import.log";
        imp.timeoutSeconds = 30;
        const Usage u = Run(imp);
        if (!u.ok()) {
            // Each run truncates import.log, so it holds the output of the failed import alone.
            if (error) *error = "importing " + file + ": " + u.Describe() + ": " + ReadFile(imp.err);
            return nullptr;
        }
    }
    Command serve;
    serve.argv = {server, "serve", "--db", db, "--listen", "127.0.0.1:0"};
    // Spawn truncates this file before the fork, so a port left in it by an earlier server cannot
    // be taken for this one's.
    serve.err = dir + "/server.log";
    auto s = std::unique_ptr<SampleServer>(new SampleServer);
    s->process_ = Background::Start(serve, error);
    if (!s->process_) return nullptr;
    // The server names the address it serves on standard error once it listens.
    static const std::regex serving(R"(serving http://127.0.0.1:([0-9]+)/macros/echo)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::smatch m;
    std::string log;
    // Running ends the wait early when the server has exited.
    while (std::chrono::steady_clock::now() < deadline && s->process_->Running()) {
        log = ReadFile(serve.err);
        // The pattern needs the path after the digits, so a half-written line cannot yield a port
        // cut short.
        if (std::regex_search(log, m, serving)) {
            s->port_ = std::stoi(m[1]);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (s->port_ <= 0) {
        if (error) *error = "the configuration server did not say where it listens within 10 s: " + log;
        return nullptr;
    }
    // And it must be the one answering there: the game document, whole.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s->port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    // Bounds each recv, so a server that accepts but stays silent cannot hang the benchmark.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // HTTP/1.0 without keep-alive lets the server close after its reply, which ends the recv
        // loop below.
        const std::string get =
            "GET /macros/echo?user_content_key=demo-game&lib=PellavineDemo HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n\r\n";
        if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(get.size())) {
            char buf[4096];
            for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) close(fd);
    // Compares the 12 characters of version and status. A failed connection leaves `reply` empty
    // and is caught here too; the return then stops the server.
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 && reply.compare(0, 12, "HTTP/1.0 200") != 0) {
        if (error) *error = "the configuration server on port " + std::to_string(s->port_) + " did not serve demo-game";
        return nullptr;
    }
    if (reply.find("\"mkey\"") == std::string::npos) {
        if (error) *error = "the configuration server's demo-game document has no rows";
        return nullptr;
    }
    return s;
}

// `token` is put in as it stands, so it must need no URL escapes.
std::string SampleServer::DocumentUrl(const std::string& token) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/macros/echo?user_content_key=" + token +
           "&lib=PellavineDemo";
}

std::string UnansweredUrl() { return kUnansweredUrl; }

void StopAllOnSignal() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    // Handlers are reset by exec, so the started programs do not inherit this one.
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    // An unreadable or empty file sets the fail bit of `ss`, but str() still returns "".
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace bench
