// The game binary as a player or a tester runs it: flags refused up front with
// exit 2 and one clear line, outputs that never replace the player's store or
// the game's inputs, headless runs that leave the player's own files alone,
// the seed in the log and the trace, and a best score that survives another
// program holding the store's lock.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/file_checks.h"
#include "app/share_folder.h"
#include "game_process.h"
#include "lock_holder.h"
#include "no_settings.h"

// HelpListsTheScenes passes this to posix_spawn so that the game it starts inherits the test's own
// environment. POSIX leaves the declaration to the program.
extern char** environ;

namespace pv {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, not as an error. The lock
// test relies on this while it polls a trace the game has not created yet, and checks that compare
// two files must rule out two empty reads.
std::string ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/// A fresh folder for one test, removed afterwards.
struct Scratch {
    fs::path dir;
    Scratch() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/pv-cli-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Scratch() {
        // With an error_code a failed removal is ignored. The throwing overload would end the
        // whole test program, since destructors are noexcept by default.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Gives a string so that the result can go straight into an argument list. The name must be
    // relative: joining an absolute path would drop the scratch folder and point outside it.
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

struct Result {
    int code = -1;    ///< exit code; -1 when killed or not run
    std::string err;  ///< what it wrote on stderr
};

/// Runs the game with `args`, the environment changed by `env` (an empty value
/// removes the variable), for at most 60 seconds.
Result RunGame(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
               const std::string& errFile = "") {
    // Lives only for this call, so without an errFile the captured stderr is gone on return and
    // r.err is the one copy left.
    Scratch out;
    const std::string errPath = errFile.empty() ? out / "stderr" : errFile;
    Result r;
    r.code = test::RunGameProcess(PELLAVINE_BINARY, args, errPath, std::chrono::seconds(60), env);
    r.err = ReadFile(errPath);
    return r;
}

// Counts newline characters, so a last line without its newline is not counted: "a\nb" gives 1.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

TEST(CommandLineTest, BadFlagsAndFilesAreRefusedUpFront) {
    Scratch s;
    const std::string store = s / "prefs.sqlite";
    {
        // Each of these unnamed streams is closed at its semicolon, so the contents are on disk
        // before any run reads them.
        std::ofstream(s / "script.txt") << "5 tap 10 10\n";
        std::ofstream(s / "device.json") << "{\"width\": 576, \"height\": 1024}\n";
        std::ofstream(s / "keep.txt") << "the player's own file\n";
        // A good run makes a real store first. The hard link below needs an existing file to link
        // to, and the query at the end of the test needs a prefs table to read.
        ASSERT_EQ(RunGame({"--headless", "--frames", "2", "--prefs", store}).code, 0);
        fs::create_directory(s / "folder");
        // Opening a FIFO for reading waits for a writer, and none ever comes. A game that opened
        // the path before checking its type would hang until RunGame's time limit instead of
        // exiting with 2.
        ASSERT_EQ(mkfifo((s / "fifo").c_str(), 0644), 0);
        fs::create_symlink(store, s / "link-to-store");
        fs::create_symlink(store + "-journal", s / "link-to-journal");  // not there yet
        // Hard links: other names of the same files, which no path comparison can see through.
        fs::create_hard_link(store, s / "other.txt");
        fs::create_hard_link(s / "device.json", s / "device-too.txt");
        fs::create_hard_link(s / "script.txt", s / "script-too.txt");
        std::ofstream(s / "old.log") << "an earlier log\n";
        // One existing file under two names, given below as --log and as --screenshot in the same
        // run. The clash shows only when the files themselves are compared.
        fs::create_hard_link(s / "old.log", s / "old-too.log");
        // This takes two steps to see through: the symlink leads to other.txt, and other.txt is
        // the same file as the store.
        fs::create_symlink(s / "other.txt", s / "link-to-other");
    }
    const std::string S = s.dir.string();
    // The args follow "--headless --prefs STORE" on the command line, and says is a part of the
    // message that must appear on stderr.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // The rows cover values out of range, outputs that cannot be written, outputs that are one of
    // the run's other files, inputs that are not regular files, and unknown scenes. Where a row
    // expects the store's path in brackets, the message must name the real store even though the
    // flag gave another name for it, such as other.txt. The last row holds a real escape byte,
    // which must come back as the four visible characters \x1b.
    const Case cases[] = {
        {{"--frames", "-1"}, "--frames takes a number of frames from 1, got '-1'"},
        {{"--frames", "0"}, "--frames takes a number of frames from 1, got '0'"},
        {{"--fixed-dt", "0"}, "--fixed-dt takes seconds greater than 0 and at most 1, got '0'"},
        {{"--fixed-dt", "1.5"}, "--fixed-dt takes seconds greater than 0 and at most 1, got '1.5'"},
        {{"--frames", "10", "--screenshot", "11:" + S + "/a.png"}, "is after the last frame (--frames 10)"},
        {{"--screenshot", "0:" + S + "/a.png"}, "--screenshot frames count from 1"},
        {{"--frames", "5", "--screenshot", "3:" + S + "/nowhere/a.png"}, "the folder " + S + "/nowhere does not exist"},
        {{"--frames", "5", "--screenshot", "3:" + S + "/folder"}, "it is a folder; give a file name"},
        {{"--frames", "5", "--screenshot", "3:/dev/null"}, "it is a device; give a file name"},
        {{"--frames", "5", "--log", store}, "that is the player store (" + store + ")"},
        {{"--frames", "5", "--trace", store + "-wal"}, "that is the player store's journal"},
        {{"--frames", "5", "--log", S + "/link-to-store"}, "that is the player store"},
        {{"--frames", "5", "--log", S + "/link-to-journal"}, "that is the player store's journal"},
        {{"--frames", "5", "--screenshot", "3:" + S + "/script.txt", "--input", S + "/script.txt"},
         "that is the input script"},
        {{"--frames", "5", "--log", S + "/x.log", "--trace", S + "/x.log"}, "that is the --log file"},
        {{"--frames", "5", "--log", S + "/other.txt"}, "that is the player store (" + store + ")"},
        {{"--frames", "5", "--trace", S + "/link-to-other"}, "that is the player store (" + store + ")"},
        {{"--frames", "5", "--device", S + "/device.json", "--log", S + "/device-too.txt"},
         "that is the device profile"},
        {{"--frames", "5", "--input", S + "/script.txt", "--trace", S + "/script-too.txt"}, "that is the input script"},
        {{"--frames", "5", "--log", S + "/old.log", "--screenshot", "3:" + S + "/old-too.log"},
         "that is the --log file"},
        {{"--frames", "5", "--log", S + "/fifo"}, "it is a FIFO; give a file name"},
        {{"--input", S + "/folder"}, "it is a folder, not a regular file"},
        {{"--input", S + "/fifo"}, "it is a FIFO, not a regular file"},
        {{"--input", "/dev/zero"}, "it is a device, not a regular file"},
        {{"--device", S + "/folder"}, "cannot read the device profile"},
        {{"--device", "/dev/zero"}, "it is a device, not a regular file"},
        {{"--scene", "menu"},
         "there is no scene named 'menu'; did you mean 'Menu'? (scenes: Start, Menu, Play, AdTest, Demo, PhoneDemo)"},
        {{"--scene", "\x1b[31mred"}, "there is no scene named '\\x1b[31mred'"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless", "--prefs", store};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        // Printable is used here as well because the last case carries a raw escape byte, which
        // would otherwise go into the test's own failure output.
        for (auto& a : c.args) shown += Printable(a) + " ";
        SCOPED_TRACE(shown);
        const Result r = RunGame(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // This looks for the single byte 0x1b. The expected message spells it as a backslash, x, 1
        // and b, so both checks can hold for the same text.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw control byte reached the terminal";
        // The message, then the pointer to --help, as the README says.
        EXPECT_EQ(Lines(r.err), 2) << r.err;
        // Everything after the first newline must be exactly this line. With no newline at all,
        // npos + 1 wraps to 0 and the whole text is compared, so the check fails instead of
        // throwing.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'pellavine --help'.\n") << r.err;
    }
    // Kept out of the table because the loop puts --headless on every command line, and this
    // refusal depends on its absence.
    const Result noDraw = RunGame({"--no-draw", "--frames", "2", "--prefs", store});
    EXPECT_EQ(noDraw.code, 2);
    EXPECT_NE(noDraw.err.find("--no-draw needs --headless"), std::string::npos) << noDraw.err;
    // Nothing was written over: the store still opens with its keys, the other files as they were.
    EXPECT_EQ(ReadFile(s / "keep.txt"), "the player's own file\n");
    EXPECT_EQ(ReadFile(s / "script.txt"), "5 tap 10 10\n");
    EXPECT_EQ(ReadFile(s / "device.json"), "{\"width\": 576, \"height\": 1024}\n");
    EXPECT_EQ(ReadFile(s / "old.log"), "an earlier log\n");
    // Opening link-to-journal for writing would have created this file through the dangling link.
    EXPECT_FALSE(fs::exists(store + "-journal"));
    EXPECT_FALSE(fs::exists(s / "a.png"));
    sqlite3* db = nullptr;
    // Read-only mode without the create flag makes a missing store an error. A plain sqlite3_open
    // would make an empty database in its place.
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // SQLite does not read the file when it opens it, so it is this query that shows the store is
    // still a database with its prefs table.
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM prefs", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(CommandLineTest, HelpListsTheScenes) {
    Scratch s;
    // RunGame hands back only stderr, so this test spawns the game itself. The argument is a
    // std::string because posix_spawn wants pointers to non-const char, which data() gives.
    std::vector<std::string> argv{"--help"};
    const std::string out = s / "out";
    // --help writes to stdout; run it through a shell-free redirect of our own.
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the file in the child only, before the game starts, so the test's
    // own stdout is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* args[] = {const_cast<char*>(PELLAVINE_BINARY), argv[0].data(), nullptr};
    // posix_spawn returns the error number itself, so 0 means the child was started.
    ASSERT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The wait has to come before the file is read, or the help text could still be incomplete.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The unknown scene row in the refusal test expects this same list, so a scene added to or
    // dropped from the game changes both.
    EXPECT_NE(ReadFile(out).find("(scenes: Start, Menu, Play, AdTest, Demo, PhoneDemo)"), std::string::npos)
        << ReadFile(out);
}

TEST(CommandLineTest, HeadlessRunsLeaveThePlayersStoreAloneAndWriteTheSeed) {
    Scratch s;
    // Neither folder exists and no --prefs is given, so a store made at a default place under
    // either one would leave a folder behind for the last two checks to find.
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", s / "data"}, {"HOME", s / "home"}};
    for (const char* seed : {"", "42"}) {
        SCOPED_TRACE(seed);
        std::vector<std::string> args{"--headless", "--frames",    "3",       "--scene",      "Menu",
                                      "--log",      s / "run.log", "--trace", s / "run.jsonl"};
        // The empty entry stands for a run without --seed, which has to report the default.
        if (*seed) args.insert(args.end(), {"--seed", seed});
        ASSERT_EQ(RunGame(args, env).code, 0);
        const std::string want = *seed ? seed : "1";  // headless keeps a fixed default
        EXPECT_EQ(ReadFile(s / "run.log").substr(0, 10 + want.size()), "0 I seed " + want + "\n");
        const std::string trace = ReadFile(s / "run.jsonl");
        // The comma ends the number, so a wanted seed of 1 does not match a line that says 10.
        EXPECT_NE(trace.substr(0, trace.find('\n')).find("\"seed\": " + want + ","), std::string::npos);
        EXPECT_EQ(trace.find("\"seed\"", trace.find('\n')), std::string::npos) << "the first line only";
    }
    EXPECT_FALSE(fs::exists(s / "data")) << "a headless run made the player's store";
    EXPECT_FALSE(fs::exists(s / "home"));
}

TEST(CommandLineTest, SameSeedAndInputGiveTheSamePixels) {
    // What the README's screenshots rely on: two runs of the same tour draw the same frames.
    Scratch s;
    // The screenshots are taken at frames 15 and 70, so the first comes before the tap at frame 20
    // and the second after the press of frames 40 and 41.
    std::ofstream(s / "tour.txt") << "20 tap PlayGame\n40 down 200 900\n41 up\n";
    for (const char* run : {"a", "b"}) {
        const std::string dir = s / run;
        fs::create_directories(dir);
        // Each run gets a store of its own, so nothing saved by the first can change the second.
        // Both URLs point at port 0 on the local machine, where nothing can answer, so no
        // downloaded settings can differ. No --seed is given: the runs rely on the fixed default
        // of headless mode.
        ASSERT_EQ(RunGame({"--headless", "--frames", "70", "--input", s / "tour.txt", "--prefs", dir + "/p.sqlite",
                           "--config-url", "http://127.0.0.1:0/none", "--common-url", "http://127.0.0.1:0/none",
                           "--screenshot", "15:" + dir + "/menu.png", "--screenshot", "70:" + dir + "/play.png"})
                      .code,
                  0);
    }
    for (const char* shot : {"/menu.png", "/play.png"}) {
        // The division binds before the plus, so this reads the folder "a" of the scratch folder
        // with "/menu.png" added to it.
        const std::string a = ReadFile(s / "a" + shot), b = ReadFile(s / "b" + shot);
        // Two missing screenshots would both read as empty and compare equal, so the size is
        // checked first.
        EXPECT_GT(a.size(), 1000u) << shot;
        // EXPECT_TRUE on the comparison keeps the raw PNG bytes out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(a == b) << shot << " differs between runs";
    }
}

TEST(CommandLineTest, WithoutADisplayTheWindowRunSaysSoInOneLine) {
    // SDL_VIDEODRIVER is removed along with the display variables, because a dummy driver set in
    // the tester's environment would let the window open.
    const Result r =
        RunGame({"--frames", "2"},
                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""}, {"SDL_VIDEODRIVER", ""}});
    EXPECT_EQ(r.code, 2);
    // One line only: unlike a refused flag, this failure is not followed by the pointer to --help.
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("pellavine: cannot open a window: no display"), std::string::npos) << r.err;
}

/// The frame of the first log line containing `text` in a FRAME LEVEL TEXT log, or 0.
long FrameOf(const std::string& log, const std::string& text) {
    size_t at = log.find(text);
    if (at == std::string::npos) return 0;
    // Finds the newline that ends the line before the match. There is none when the match is on
    // the first line, and the number is then read from the start of the log.
    size_t line = log.rfind('\n', at);
    return std::atol(log.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// Gives -1 whenever there is no value to read: the store cannot be opened, the query fails, there
// is no Highscore row, or its ival is NULL.
int StoredBest(const std::string& store) {
    sqlite3* db = nullptr;
    int best = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "SELECT ival FROM prefs WHERE key = 'Highscore'",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = values[0] ? std::atoi(values[0]) : -1;
                // Any other value would make sqlite3_exec stop and report an abort.
                return 0;
            },
            &best, nullptr);
    sqlite3_close(db);
    return best;
}

TEST(CommandLineTest, ABestScoreMadeWhileAnotherProgramHoldsTheLockIsStoredAtQuit) {
    Scratch s;
    const std::string store = s / "prefs.sqlite", logPath = s / "run.log", errPath = s / "stderr";
    // The built-in player scores 3, then lets a number land wrong: a new best.
    // A first run finds the frame of the game over; the second ends five frames
    // after it, with the lock held all game long and released only while the
    // game quits.
    std::vector<std::string> args{"--headless",       "--no-draw", "--prefs", store,   "--scene", "Play",
                                  "--autoplay-score", "3",         "--log",   logPath, "--frames"};
    // The list ends with --frames on purpose: each run appends its own frame count as the very
    // next argument, and further flags may only follow that.
    auto first = args;
    // An upper bound for finding the game over. If it does not come within 1500 frames, FrameOf
    // gives 0 and the test stops below.
    first.push_back("1500");
    ASSERT_EQ(RunGame(first).code, 0);
    const long over = FrameOf(ReadFile(logPath), " I over circle");
    ASSERT_GT(over, 0);
    ASSERT_EQ(StoredBest(store), 3);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    // Removing the rows but keeping the table makes 3 a new best once more, so the second run has
    // something to store.
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM prefs", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // The checks at the end must see only what the second run logs.
    fs::remove(logPath);

    test::LockHolder lock(store);
    // Without the lock the rest would prove nothing. The check also has to come before the thread
    // starts, because an ASSERT returns from the test at once.
    ASSERT_TRUE(lock.holding());
    // The trace's line of the last frame is written at the end of that frame:
    // once it is there, the game is past its frames and quitting.
    const std::string tracePath = s / "run.jsonl";
    // The comma keeps a frame such as 405 from matching 4051.
    const std::string lastLine = "{\"frame\": " + std::to_string(over + 5) + ",";
    // Use no ASSERT between here and the join: its early return would destroy a thread that is
    // still joinable, which ends the whole program.
    std::thread releaser([&] {
        // Gives up after 6000 waits of 2 ms, about 12 seconds plus the time spent reading, and
        // then goes on to release the lock anyway.
        for (int i = 0; i < 6000 && ReadFile(tracePath).find(lastLine) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // EXPECT and not ASSERT, since an early return from this lambda would skip the Release
        // below.
        EXPECT_NE(ReadFile(tracePath).find(lastLine), std::string::npos) << "the game did not reach its last frame";
        EXPECT_EQ(StoredBest(store), -1) << "written before the lock went";
        lock.Release();
    });
    args.push_back(std::to_string(over + 5));
    args.insert(args.end(), {"--trace", tracePath});
    const Result r = RunGame(args, {}, errPath);
    releaser.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StoredBest(store), 3);
    // Told once, on the terminal and in the log, naming the file.
    const std::string told = "the player store " + store + " is locked by another program";
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    // Searching backwards from position 0 can match only at the very start, so this tests that
    // stderr begins with the message.
    EXPECT_EQ(r.err.rfind("pellavine: " + told, 0), 0u) << r.err;
    const std::string log = ReadFile(logPath);
    EXPECT_NE(log.find("E PrefStore: " + told), std::string::npos) << log;
    // The second search starts one character after the first match, so it finds only a repeat of
    // the message.
    EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos) << "told more than once";
}

TEST(CommandLineTest, ADamagedStoreIsKeptAsideAndTheGameStartsAfresh) {
    // Headless, and in a window (SDL's dummy video driver stands in for a display).
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "headless");
        Scratch s;
        const std::string store = s / "prefs.sqlite", aside = store + ".damaged-1";
        std::string damaged;
        // 37 is odd, so the bytes run through all 256 values before they repeat, starting 0, 37,
        // 74. They include zeros and newlines, and they do not start with SQLite's file header,
        // which is what brings the "file is not a database" in the message.
        for (int i = 0; i < 3000; ++i) damaged += char(i * 37 % 256);
        std::ofstream(store, std::ios::binary) << damaged;
        std::vector<std::string> args{"--frames", "3",           "--prefs", store,
                                      "--log",    s / "run.log", "--trace", s / "run.jsonl"};
        // Put at the front so that it does not come between a flag and its value.
        if (!window) args.insert(args.begin(), "--headless");
        const Result r = RunGame(args, {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(ReadFile(aside) == damaged) << "the damaged store was not kept byte for byte";
        // Said once each: on the terminal, in the log and as a notice.
        const std::string told = "the player store " + store +
                                 " was damaged (file is not a database); it is kept, byte for byte, as " + aside +
                                 ", and the game goes on with a fresh store";
        EXPECT_EQ(r.err, "pellavine: " + told + "\n");
        const std::string log = ReadFile(s / "run.log");
        EXPECT_NE(log.find(" E PrefStore: " + told + "\n"), std::string::npos) << log;
        // The message holds the word twice, in "was damaged" and in the name of the kept file. The
        // second search therefore skips a whole message length and not just one character.
        EXPECT_EQ(log.find("damaged", log.find("damaged") + told.size()), std::string::npos) << log;
        const std::string trace = ReadFile(s / "run.jsonl");
        // The doubled backslash gives a backslash and an n, the way JSON writes a line break
        // inside a string.
        const std::string notice = "\"notice Saved game damaged, kept as\\n" + aside + "\"";
        EXPECT_NE(trace.find(notice), std::string::npos) << trace.substr(0, 2000);
        EXPECT_EQ(trace.find(notice, trace.find(notice) + 1), std::string::npos);
        // The fresh store is a store: a second run finds nothing to move.
        ASSERT_EQ(RunGame({"--headless", "--frames", "2", "--prefs", store}).code, 0);
        EXPECT_FALSE(fs::exists(store + ".damaged-2"));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM prefs", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
}

TEST(ShareFolderTest, PicturesFolderFromUserDirs) {
    struct Case {
        const char* text;
        // An empty string stands for no folder found, matching the value_or in the loop.
        const char* want;
    };
    // The value must be quoted and absolute once $HOME has been replaced by the home passed in.
    // Spaces before the key are accepted, and comments and other keys are passed over.
    const Case cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", "/home/u/Pictures"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/u/Bilder"},
        {"XDG_PICTURES_DIR=\"/media/photos\"\n", "/media/photos"},
        {"XDG_PICTURES_DIR=\"relative/no\"\n", ""},
        {"XDG_PICTURES_DIR=$HOME/unquoted\n", ""},
        {"XDG_VIDEOS_DIR=\"$HOME/Videos\"\n", ""},
    };
    for (const Case& c : cases) {
        auto got = PicturesDirFromUserDirs(c.text, "/home/u");
        EXPECT_EQ(got.value_or(""), c.want) << c.text;
    }
}

TEST(ShareFolderTest, TheHomeFolderIsShortenedToATilde) {
    // The home must match whole folder names: /home/u2 begins with the same letters as /home/u but
    // is not inside it. A slash at the end of the home makes no difference, and with "/" or an
    // empty home the path stays as it is.
    const std::vector<std::array<std::string, 3>> cases = {
        // path, home, shown
        {"/home/u/Pictures/Pellavine", "/home/u", "~/Pictures/Pellavine"},
        {"/home/u/Pictures/Pellavine", "/home/u/", "~/Pictures/Pellavine"},
        {"/home/u", "/home/u", "~"},
        {"/home/u2/Pictures", "/home/u", "/home/u2/Pictures"},
        {"/media/photos/Pellavine", "/home/u", "/media/photos/Pellavine"},
        {"shots", "/home/u", "shots"},
        {"/srv/Pellavine", "/", "/srv/Pellavine"},
        {"/home/u/Pictures", "", "/home/u/Pictures"},
    };
    for (const auto& [path, home, shown] : cases) EXPECT_EQ(HomeShortened(path, home), shown) << path << " " << home;
}

TEST(ShareFolderTest, DefaultFolderFollowsTheEnvironmentThenUserDirsThenHome) {
    Scratch s;
    // DefaultShareDir reads the environment of this process, so the variables are changed here,
    // the folder is asked for, and the old values are put back before returning. An empty value
    // means unset, both when setting and when restoring.
    auto withEnv = [](std::map<std::string, std::string> env) {
        std::map<std::string, std::string> saved;
        for (auto& [k, v] : env) {
            const char* old = getenv(k.c_str());
            // The old value is copied into a string because the pointer from getenv may no longer
            // be valid after setenv or unsetenv.
            saved[k] = old ? old : "";
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::string dir = DefaultShareDir();
        for (auto& [k, v] : saved) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        return dir;
    };
    fs::create_directories(s / "config");
    std::ofstream(s / "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n";
    EXPECT_EQ(withEnv({{"XDG_PICTURES_DIR", "/pics"}, {"HOME", "/h"}}), "/pics/Pellavine");
    EXPECT_EQ(withEnv({{"XDG_PICTURES_DIR", ""}, {"XDG_CONFIG_HOME", s / "config"}, {"HOME", "/h"}}),
              "/h/Fotos/Pellavine");
    // The folder "none" does not exist, so there is no user-dirs.dirs to read and the answer falls
    // back to Pictures under the home.
    EXPECT_EQ(withEnv({{"XDG_PICTURES_DIR", ""}, {"XDG_CONFIG_HOME", s / "none"}, {"HOME", "/h"}}),
              "/h/Pictures/Pellavine");
}

TEST(ShareFolderTest, SharesNeverReplaceEarlierFiles) {
    Scratch s;
    const std::string dir = s / "shares";
    fs::create_directories(dir);
    std::ofstream(dir + "/pellavine-share-001.png") << "an earlier picture";
    // A message alone uses up its number too, because a share's picture and message go by the same
    // number.
    std::ofstream(dir + "/pellavine-share-002.txt") << "an earlier message";
    fs::create_symlink(s / "elsewhere", dir + "/pellavine-share-003.png");  // dangling: still taken
    std::string err;
    const uint8_t png[] = {1, 2, 3};
    auto saved = SaveShare(dir, png, "hello", &err);
    ASSERT_TRUE(saved) << err;
    // 001 is taken by a picture, 002 by a message and 003 by the link, so 004 is the first free
    // number.
    EXPECT_EQ(saved->png, dir + "/pellavine-share-004.png");
    EXPECT_EQ(ReadFile(saved->message), "hello");
    EXPECT_EQ(ReadFile(dir + "/pellavine-share-001.png"), "an earlier picture");
    // Writing through the dangling link would have created this file outside the share folder.
    EXPECT_FALSE(fs::exists(s / "elsewhere"));
    // A regular file stands where the folder should be, so the folder cannot be made.
    std::ofstream(s / "file") << "x";
    EXPECT_FALSE(SaveShare(s / "file", png, "hello", &err));
    EXPECT_NE(err.find("cannot make the folder"), std::string::npos) << err;
}

}  // namespace
}  // namespace pv
