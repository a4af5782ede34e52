/*
 * Runs one subcommand from argv. The command's name picks a row of a table; the remaining
 * arguments are sorted into options and positional ones and checked against that row, and then the
 * row's function runs and its result becomes the exit status. Those functions rely on the checks:
 * they read required options with at() and positional[0] without testing for them. `serve` goes
 * further, filling a ServerOptions, opening the store and blocking until a signal stops the
 * server. Errors go to stderr, and the results of import, export, list, history and restore to
 * stdout.
 */
#include "cli.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export.h"
#include "keys.h"
#include "preview_cli.h"
#include "server.h"
#include "store.h"

namespace pellavine::config_server {

namespace {

constexpr const char* kUsage = R"(usage:
  pellavine-config-server serve   --db FILE --listen HOST:PORT [--admin-token-file FILE]
                                  [--cert FILE --key FILE] [--export-dir DIR] [--assets DIR] [--threads N]
                                  [--max-connections N] [--max-connections-per-address N]
                                  [--head-timeout S] [--body-timeout S] [--idle-timeout S]
                                  [--game PATH]
  pellavine-config-server import  --db FILE --token TOKEN --lib LIB [--note TEXT] DOC.json
  pellavine-config-server export  --db FILE DIR
  pellavine-config-server list    --db FILE
  pellavine-config-server history --db FILE --token TOKEN --lib LIB
  pellavine-config-server restore --db FILE --token TOKEN --lib LIB --version N
  pellavine-config-server preview --game PATH (--document FILE | --db FILE --token TOKEN --lib LIB [--version N])
                                  [--common FILE | --common-token TOKEN] [--kinds new,casual,good]
                                  [--minutes M] [--sessions N] [--seed S] [--timeout S]
                                  [--thumbnails DIR] [--json]

The admin token is read from --admin-token-file, else from the environment
variable PELLAVINE_ADMIN_TOKEN; without one the admin page stays locked. It
must have at least 16 characters. With --game, the admin page's Preview runs
that game binary; `preview` runs it on a draft from the command line.
)";

constexpr int kUsageError = 2;

struct Arguments {
    std::map<std::string, std::string> options;  // "--db" -> "FILE"
    std::vector<std::string> positional;
};

// One row of the command table. An option in `required` or `optional` consumes the argument after
// it, while one in `flags` does not, so an option must be listed in the set that fits how it is
// parsed.
struct Command {
    const char* name;
    std::set<std::string> required;
    std::set<std::string> optional;
    size_t positional;  // exact count of positional arguments
    int (*run)(const Arguments&);
    std::set<std::string> flags = {};  // options without a value; parsed as ""
};

int UsageError(const std::string& message) {
    std::cerr << "pellavine-config-server: " << message << "\n\n" << kUsage;
    return kUsageError;
}

int Fail(const std::string& message) {
    std::cerr << "pellavine-config-server: " << message << "\n";
    return 1;
}

// Null means that the reason has already been printed, so callers just return 1. "--db" must be a
// required option of the calling command, or at() throws.
std::unique_ptr<Store> OpenStore(const Arguments& args) {
    std::string error;
    std::unique_ptr<Store> store = Store::Open(args.options.at("--db"), error);
    if (!store)
        std::cerr << "pellavine-config-server: cannot open " << args.options.at("--db") << ": " << error << "\n";
    return store;
}

// Failed and TooLarge are kept apart for Import, which words them differently; AdminToken treats
// both as a file it cannot read.
enum class ReadStatus { Read, Failed, TooLarge };

// Reads a file of at most `limit` bytes; stops reading past it, so that a
// device or pipe without end is refused rather than read forever.
ReadStatus ReadFile(const std::string& path, std::string& text, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadStatus::Failed;
    text.clear();
    char buffer[64 * 1024];
    while (in) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // The check follows the append, so on TooLarge `text` holds the start of the file, up to
        // one buffer beyond the limit, and is not to be used.
        if (text.size() > limit) return ReadStatus::TooLarge;
    }
    // The last, short read sets eof and fail on any file, so only bad() tells a real read error
    // from the normal end.
    return in.bad() ? ReadStatus::Failed : ReadStatus::Read;
}

// A number of seconds (a decimal fraction allowed) from 0.01 to 3600.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& out) {
    // The character test comes first because strtod would also take signs, exponents, hexadecimal,
    // "inf" and leading blanks.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // "1.2.3" passes the character test, but strtod stops at the second dot, so `*end` is not the
    // terminator. For "." nothing is converted and `end` stays on the dot, which is refused the
    // same way.
    if (*end != '\0' || !(seconds >= 0.01 && seconds <= 3600)) return false;
    // Adding 0.5 rounds to the nearest millisecond: "0.0126" gives 12.6 + 0.5 = 13.1, cut to 13.
    out = std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
    return true;
}

// A whole number from `least` to `most`.
bool ParseCount(const std::string& text, int least, int most, int& out) {
    // Nine digits are at most 999999999, which fits a 32-bit int, so atoi cannot overflow. A
    // longer number is refused even if the extra digits are leading zeros.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    // `out` is written before the range is checked, so after a false result it may hold a number
    // out of range.
    out = std::atoi(text.c_str());
    return out >= least && out <= most;
}

// Open connections each hold a file descriptor: the soft limit goes up to
// the hard one, as far as the system lets a process raise it itself.
void RaiseOpenFileLimit() {
    rlimit limit{};
    // A failure here is not reported: the process goes on with the soft limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Parses HOST:PORT (or [V6]:PORT).
bool ParseListen(const std::string& text, std::string& host, int& port) {
    // The last colon divides host and port, so the colons of an IPv6 address stay with the host:
    // "[::1]:8787" gives "[::1]" and 8787, and the brackets then come off to leave "::1". A text
    // without a colon, or with nothing before or after the last one, is refused.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string digits = text.substr(colon + 1);
    // Five digits at most keep atoi in range; the test below then refuses 65536 to 99999. Port 0
    // passes.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return false;
    port = std::atoi(digits.c_str());
    return port <= 65535;
}

// The admin token from the file or the environment, with a trailing newline
// trimmed; empty when neither gives one.
bool AdminToken(const Arguments& args, std::string& token) {
    // A token file wins over the environment variable even when the file is empty; the variable is
    // then not looked at.
    auto file = args.options.find("--admin-token-file");
    if (file != args.options.end()) {
        // A file larger than 64 KiB counts as unreadable here, and `serve` then refuses to start.
        if (ReadFile(file->second, token, 64 * 1024) != ReadStatus::Read) return false;
    } else if (const char* env = std::getenv("PELLAVINE_ADMIN_TOKEN")) {
        token = env;
    }
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    // An empty token is still a success: false is kept for a file that was named but could not be
    // read, so that a wrong path is not mistaken for having no token.
    return true;
}

// The options of `serve` that tune the server (all but --db and --listen),
// for any command that serves.
const std::set<std::string>& ServingFlags() {
    // This set only makes the parser accept the options. A name added here also has to be read, in
    // ServingOptions or AdminToken, or it is taken from the user and ignored.
    static const std::set<std::string> flags = {"--admin-token-file",
                                                "--cert",
                                                "--key",
                                                "--threads",
                                                "--max-connections",
                                                "--max-connections-per-address",
                                                "--export-dir",
                                                "--assets",
                                                "--head-timeout",
                                                "--body-timeout",
                                                "--idle-timeout",
                                                "--game"};
    return flags;
}

// Reads --listen and the serving flags into `options`; the usage error, or "".
std::string ServingOptions(const Arguments& args, ServerOptions& options) {
    // Fields are filled one after another, so when a message is returned `options` is half set and
    // must be dropped. An option that was not given leaves its field at the default of
    // ServerOptions.
    if (!ParseListen(args.options.at("--listen"), options.host, options.port))
        return "--listen wants HOST:PORT, e.g. 127.0.0.1:8787";
    // Each count is 0 or 1, so they differ exactly when one of the two is given alone.
    if (args.options.count("--cert") != args.options.count("--key")) return "--cert and --key go together";
    if (args.options.count("--cert")) {
        options.certFile = args.options.at("--cert");
        options.keyFile = args.options.at("--key");
    }
    if (args.options.count("--threads") && !ParseCount(args.options.at("--threads"), 1, 4096, options.threads))
        return "--threads wants 1 to 4096";
    if (args.options.count("--max-connections") &&
        !ParseCount(args.options.at("--max-connections"), 1, 1000000, options.maxConnections))
        return "--max-connections wants 1 to 1000000";
    if (args.options.count("--max-connections-per-address") &&
        !ParseCount(args.options.at("--max-connections-per-address"), 0, 1000000, options.maxConnectionsPerAddress))
        return "--max-connections-per-address wants 0 (no limit) to 1000000";
    // Each option is paired with the address of the field it sets, so the three timeouts share one
    // parse and one message.
    for (auto [option, target] :
         {std::pair{"--head-timeout", &options.headTimeout}, std::pair{"--body-timeout", &options.bodyTimeout},
          std::pair{"--idle-timeout", &options.idleTimeout}})
        if (args.options.count(option) && !ParseSeconds(args.options.at(option), *target))
            return std::string(option) + " wants seconds, 0.01 to 3600";
    if (args.options.count("--export-dir")) options.exportDir = args.options.at("--export-dir");
    if (args.options.count("--assets")) options.assetsDir = args.options.at("--assets");
    if (args.options.count("--game")) {
        // Made absolute here, so that the path keeps its meaning whatever the working directory is
        // when it is used.
        options.gameBinary = std::filesystem::absolute(args.options.at("--game")).string();
        std::error_code ec;
        // Both tests are needed: a folder usually passes X_OK as well, and a regular file need not
        // be executable. With `ec`, a path that cannot be examined gives false instead of an
        // exception.
        if (!std::filesystem::is_regular_file(options.gameBinary, ec) ||
            ::access(options.gameBinary.c_str(), X_OK) != 0)
            return "--game wants the game's executable; " + options.gameBinary + " is not one";
    }
    return {};
}

// Serves `store` until SIGINT or SIGTERM; the exit status.
int ServeUntilSignalled(Store& store, const ServerOptions& options) {
    RaiseOpenFileLimit();
    // SIGINT and SIGTERM go to one waiting thread, which stops the server; every
    // other thread (started below) inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This has to come before Create() and before any thread starts. A thread with these signals
    // unblocked could receive one, and its default action would end the process without Stop()
    // being called.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string error;
    std::unique_ptr<ConfigServer> server = ConfigServer::Create(store, options, error);
    if (!server) return Fail(error);

    // The thread uses `signals` and `server` by reference, so it must be joined before this
    // function returns.
    std::thread waiter([&] {
        int signal = 0;
        sigwait(&signals, &signal);
        server->Stop();
    });

    std::string scheme = options.certFile.empty() ? "http" : "https";
    std::string host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::string base = scheme + "://" + host + ":" + std::to_string(server->port());
    std::cerr << "pellavine-config-server: " << store.ListDocuments().size() << " documents, serving " << base
              << "/macros/echo\n"
              << "pellavine-config-server: admin page " << base << "/admin"
              << (options.adminToken.empty() ? " (locked: no admin token given)" : "") << "\n";
    std::cerr << "pellavine-config-server: " << server->eventLoops() << " event loops, at most "
              << server->maxConnections() << " connections";
    // 0 stands for no limit per address, so nothing is printed for it.
    if (options.maxConnectionsPerAddress > 0)
        std::cerr << ", " << options.maxConnectionsPerAddress << " from one address";
    std::cerr << "\n";
    if (!options.exportDir.empty())
        std::cerr << "pellavine-config-server: keeping the export in " << options.exportDir << " current\n";
    // Blocks while the server runs; its result decides the exit status, so a stop by signal and a
    // failed run can be told apart by the caller.
    bool ok = server->Run();
    // Without this, join() would wait forever when Run() ends by itself. The signal goes to the
    // waiter alone, whose sigwait() takes it and calls Stop(), here after Run() has returned. If a
    // real signal came first, the waiter is past sigwait() and, with SIGTERM blocked, this one has
    // no effect.
    pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
    waiter.join();
    std::cerr << "pellavine-config-server: stopped\n";
    return ok ? 0 : 1;
}

// Only --game is required by the table; how the other preview options combine is left to
// RunPreviewCommand, which is handed UsageError so that it can report misuse as the other commands
// do.
int Preview(const Arguments& args) { return RunPreviewCommand(args.options, UsageError); }

int Serve(const Arguments& args) {
    ServerOptions options;
    // Options are judged before the token file is read or the database opened, so a usage error
    // ends with status 2 without touching either.
    if (std::string usage = ServingOptions(args, options); !usage.empty()) return UsageError(usage);
    if (!AdminToken(args, options.adminToken))
        return Fail("cannot read the admin token file " + args.options.at("--admin-token-file"));
    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    return ServeUntilSignalled(*store, options);
}

int Import(const Arguments& args) {
    const std::string& file = args.positional[0];
    std::string text;
    switch (ReadFile(file, text, kMaxDocumentBytes)) {
        case ReadStatus::Read: break;
        case ReadStatus::Failed: return Fail("cannot read " + file);
        case ReadStatus::TooLarge:
            return Fail(file + " is larger than " + std::to_string(kMaxDocumentBytes / 1024) +
                        " KiB, more than a settings document can be; nothing imported");
    }
    // The document is read and parsed before the store is opened, so a bad file ends the command
    // without the database being opened.
    RowsOrError parsed = ParseDocument(text);
    if (!parsed.error.empty()) return Fail(file + ": " + parsed.error + "; nothing imported");
    // Warnings are printed but do not stop the import. A hint's index is that of its row, and rows
    // are shown counted from 1, so hints[0] is reported as row 1.
    std::vector<Hint> hints = AdviseRows(parsed.rows);
    for (size_t i = 0; i < hints.size(); ++i)
        if (hints[i].level == Hint::Level::Warning)
            std::cerr << file << ": row " << i + 1 << " (" << parsed.rows[i].key << "): " << hints[i].text << "\n";

    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    auto note = args.options.find("--note");
    std::string name = std::filesystem::path(file).filename().string();
    // Without --note, importing /tmp/settings.json is noted as "import settings.json". An explicit
    // --note "" is passed on as an empty note, since the test is whether the option was given and
    // not whether it has text.
    SaveResult result = store->Save(args.options.at("--token"), args.options.at("--lib"), parsed.rows,
                                    note != args.options.end() ? note->second : "import " + name);
    switch (result.status) {
        case SaveResult::Status::Saved:
            std::cout << "imported " << parsed.rows.size() << " rows as version " << result.version << "\n";
            return 0;
        // Not an error: importing the same file twice ends with status 0 both times, so a script
        // may repeat it.
        case SaveResult::Status::Unchanged:
            std::cout << "unchanged: version " << result.version << " already holds these rows\n";
            return 0;
        default: return Fail(result.error + "; nothing imported");
    }
}

int Export(const Arguments& args) {
    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    // Leftovers are cleared before the export starts, so that it does not run alongside
    // temporaries of its own.
    RemoveStaleTemporaries(args.positional[0]);
    ExportResult result = ExportDocuments(store->CurrentDocuments(), args.positional[0]);
    for (const std::string& error : result.errors) std::cerr << "pellavine-config-server: " << error << "\n";
    std::cout << "exported " << result.written << " documents to " << args.positional[0] << "\n";
    // One failed document does not hide the rest: the count written is printed either way, and any
    // error still makes the status 1.
    return result.errors.empty() ? 0 : 1;
}

int List(const Arguments& args) {
    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    // An empty store prints nothing and is still a success, unlike History, where an empty result
    // is an error.
    for (const DocumentSummary& doc : store->ListDocuments())
        std::cout << doc.token << "  " << doc.lib << "  version " << doc.version << "  " << doc.rowCount << " rows  "
                  << doc.updatedAt << "\n";
    return 0;
}

int History(const Arguments& args) {
    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    std::vector<VersionInfo> history = store->History(args.options.at("--token"), args.options.at("--lib"));
    // An empty list is how an unknown token and lib show up here, so it is reported instead of
    // printing nothing.
    if (history.empty()) return Fail("no document for this token and lib");
    for (const VersionInfo& v : history)
        std::cout << "version " << v.version << "  " << v.createdAt << "  " << v.rowCount << " rows  " << v.note
                  << "\n";
    return 0;
}

int Restore(const Arguments& args) {
    const std::string& text = args.options.at("--version");
    // Only the form is checked here, at most nine digits so that atoi cannot overflow. Whether the
    // version exists is for the store to say, and its error is printed below with status 1 instead
    // of 2.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return UsageError("--version wants a version number");
    std::unique_ptr<Store> store = OpenStore(args);
    if (!store) return 1;
    int version = std::atoi(text.c_str());
    SaveResult result = store->Restore(args.options.at("--token"), args.options.at("--lib"), version);
    switch (result.status) {
        case SaveResult::Status::Saved:
            // Two different numbers: the version copied from and the new one that holds its rows.
            // Restoring 3 when the store answers 8 prints "restored version 3 as version 8".
            std::cout << "restored version " << version << " as version " << result.version << "\n";
            return 0;
        case SaveResult::Status::Unchanged:
            std::cout << "unchanged: the current version " << result.version << " already holds those rows\n";
            return 0;
        default: return Fail(result.error);
    }
}

// Every command: its required and optional flags, how many positional
// arguments it takes, and what runs it. A new command is a row here.
const std::vector<Command>& Commands() {
    // Static, so the table is built once and the Command pointer that RunCommandLine keeps stays
    // valid.
    static const std::vector<Command> commands = {
        {"serve", {"--db", "--listen"}, ServingFlags(), 0, Serve},
        {"import", {"--db", "--token", "--lib"}, {"--note"}, 1, Import},
        {"export", {"--db"}, {}, 1, Export},
        {"list", {"--db"}, {}, 0, List},
        {"history", {"--db", "--token", "--lib"}, {}, 0, History},
        {"restore", {"--db", "--token", "--lib", "--version"}, {}, 0, Restore},
        {"preview",
         {"--game"},
         {"--document", "--db", "--token", "--lib", "--version", "--common", "--common-token", "--kinds", "--minutes",
          "--sessions", "--seed", "--timeout", "--thumbnails"},
         0,
         Preview,
         {"--json"}},
    };
    return commands;
}

}  // namespace

// Returns the command's own status, or 2 for misuse found while parsing. "import --db a.db --token
// t --lib l doc.json" becomes three options and the positional "doc.json", which matches the
// import row, and Import runs.
int RunCommandLine(int argc, char** argv) {
    if (argc < 2) return UsageError("no command given");
    std::string name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        std::cout << kUsage;
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : Commands())
        if (name == c.name) command = &c;
    if (!command) return UsageError("unknown command \"" + name + "\"");

    Arguments args;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // Only a leading "--" marks an option; "-x" is a positional argument. Options and
        // positional arguments may come in any order after the command's name.
        if (arg.rfind("--", 0) == 0) {
            if (command->flags.count(arg)) {
                // emplace() does not overwrite, so a repeated option is refused instead of one of
                // its values silently winning.
                if (!args.options.emplace(arg, "").second) return UsageError(arg + " given twice");
                continue;
            }
            if (!command->required.count(arg) && !command->optional.count(arg))
                return UsageError(name + " does not take " + arg);
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            // The next argument is taken as the value whatever it looks like: "--note --draft"
            // gives the note "--draft".
            if (!args.options.emplace(arg, argv[++i]).second) return UsageError(arg + " given twice");
        } else {
            args.positional.push_back(arg);
        }
    }
    // This check and the next are what let the commands use at() and positional[0] directly; a
    // command that reads an optional option has to look for it first.
    for (const std::string& option : command->required)
        if (!args.options.count(option)) return UsageError(name + " needs " + option);
    if (args.positional.size() != command->positional)
        return UsageError(name + (command->positional ? " needs one file or folder argument" : " takes no arguments"));
    return command->run(args);
}

}  // namespace pellavine::config_server
