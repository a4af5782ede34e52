/*
 * Checks files before the program reads or writes them, and makes text fit to print. Reading opens
 * first and then examines the open descriptor. Output checking resolves the name to a real path,
 * tests the file and its folder for write access, and compares the result with a list of files
 * that must not be overwritten. Failures come back as a message through an optional error pointer.
 */
#include "app/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace pv {

namespace {

namespace fs = std::filesystem;

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Whether `a` and `b` are one existing file, under any names: the same device
// and inode after following links, so hard links count as the file itself.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat fails for a missing file, so a name not made yet never matches here; CheckOutput
    // compares those by path.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, const std::string& what, std::string* error,
                                           size_t maxBytes) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = "cannot read " + what + " " + path + ": " + why;
        return std::nullopt;
    };
    // Non-blocking, so that opening a FIFO with no writer does not wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    // Examining the descriptor rather than the path ties the answer to the very file that is read,
    // even if the name is changed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char* kind = KindOf(st.st_mode);
        ::close(fd);
        return fail(std::string("it is ") + kind + ", not a regular file");
    }
    // Refuses a large file before reading any of it. The loop checks again, since a file can grow
    // or hold more than its reported size.
    if (size_t(st.st_size) > maxBytes) {
        ::close(fd);
        return fail("it is larger than " + std::to_string(maxBytes) + " bytes");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may change errno.
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
        if (out.size() > maxBytes) {
            ::close(fd);
            return fail("it is larger than " + std::to_string(maxBytes) + " bytes");
        }
    }
    ::close(fd);
    return out;
}

// Works in three stages: make the path absolute, follow links at its last component, then resolve
// the folders. An existing file gets its canonical path. For a new name only the folder is
// resolved and the name is added back: if /l links to /data, /l/new.log becomes /data/new.log.
std::optional<std::string> ResolvePath(const std::string& path, std::string* error) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec || path.empty()) {
        if (error) *error = "not a usable path";
        return std::nullopt;
    }
    // Follow links one hop at a time, so that a link to a file not made yet
    // still resolves to where the file would be made.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is kept free for it.
        ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n < 0) break;
        target[n] = '\0';
        fs::path t(target);
        // A relative target counts from the link's own folder: /a/out pointing to ../b/log becomes
        // /b/log.
        p = (t.is_absolute() ? t : p.parent_path() / t).lexically_normal();
    }
    if (fs::exists(p, ec)) {
        fs::path real = fs::canonical(p, ec);
        if (!ec) return real.string();
    }
    fs::path name = p.filename(), folder = p.parent_path();
    fs::path realFolder = fs::canonical(folder, ec);
    // The name is empty when the path ends in a slash, which leaves no file to make.
    if (ec || name.empty() || !fs::is_directory(realFolder, ec)) {
        if (error) *error = "the folder " + folder.string() + " does not exist";
        return std::nullopt;
    }
    return (realFolder / name).string();
}

// SQLite uses the first two companions in write-ahead mode and the last in rollback mode. All are
// listed whether or not they exist, since CheckOutput can compare new names too.
std::vector<Guarded> StoreFiles(const std::string& path) {
    return {{path, "the player store"},
            {path + "-wal", "the player store's journal"},
            {path + "-shm", "the player store's shared memory file"},
            {path + "-journal", "the player store's journal"}};
}

bool CheckOutput(const std::string& path, const std::string& what, const std::vector<Guarded>& guarded,
                 std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = what + " " + path + ": " + why;
        return false;
    };
    std::string why;
    auto real = ResolvePath(path, &why);
    if (!real) return fail(why);
    struct stat st {};
    // A failing stat is taken as a new name, leaving the folder check below to decide.
    if (::stat(real->c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(std::string("it is ") + KindOf(st.st_mode) + "; give a file name");
        if (::access(real->c_str(), W_OK) != 0) return fail(std::string("cannot be written: ") + std::strerror(errno));
    }
    const std::string folder = fs::path(*real).parent_path().string();
    // Making a file in a folder needs both write and search permission on it.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return fail("cannot write in the folder " + folder + ": " + std::strerror(errno));
    for (const auto& [other, name] : guarded) {
        if (other.empty()) continue;
        // Files that exist are compared by identity; names not made yet by their real paths.
        auto otherReal = ResolvePath(other, nullptr);
        if ((otherReal && *otherReal == *real) || SameFile(*real, other))
            return fail("that is " + name + " (" + other + "); give another name");
    }
    return true;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative, fall
    // below 0x20 and be escaped, breaking UTF-8 text.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            // An escape takes four characters and a terminator; a newline becomes \x0a.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace pv
