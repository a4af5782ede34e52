/*
 * Writes document bodies into a directory tree, one file per token and lib. ExportDocuments
 * renders each document and passes it to ExportDocument, which gets the target from ExportPath,
 * fills a temporary in a separate folder, syncs it and renames it over the target. Temporaries
 * carry the process id in their names, and RemoveStaleTemporaries reads it back to tell leftovers
 * from files in use. That cleanup counts this process's own temporaries as leftovers, so it has to
 * run before the process starts exporting.
 */
#include "export.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace pellavine::config_server {

namespace {

// A token or lib shown in an error message, with anything unprintable escaped.
std::string Printable(const std::string& text) {
    std::string out;
    // Going through unsigned char keeps bytes above 0x7f from turning negative in the format call.
    // A newline comes out as \x0a, whose four characters and NUL just fill `hex`.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> ExportPath(const std::filesystem::path& dir, const std::string& token,
                                                const std::string& lib) {
    // IsValidName admits only [A-Za-z0-9_-], which rules out separators, dots and NUL.
    if (!IsValidName(token) || !IsValidName(lib)) return std::nullopt;
    std::filesystem::path path = dir / "macros" / "echo" / lib;
    // A token of 450 characters becomes folders of 200, 200 and 50; one of 200 stops after the
    // first. A valid name has no dot, so when one token is the beginning of another, the longer
    // one's folder cannot collide with the shorter one's "document.json".
    static constexpr size_t kPieces[] = {200, 200, 112};
    size_t start = 0;
    for (size_t length : kPieces) {
        if (start >= token.size()) break;
        path /= token.substr(start, length);
        start += length;
    }
    return path / "document.json";
}

std::string ExportDocument(const std::filesystem::path& dir, const std::string& token, const std::string& lib,
                           std::string_view body) {
    std::optional<std::filesystem::path> path = ExportPath(dir, token, lib);
    if (!path)
        return "not exported: token \"" + Printable(token) + "\" lib \"" + Printable(lib) + "\" cannot be a file name";
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return "cannot create " + path->parent_path().string() + ": " + ec.message();
    std::filesystem::path folder = dir / kExportTempFolder;
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create " + folder.string() + ": " + ec.message();
    // A name of its own for every writer, so that two writers of one file never
    // share a temporary; the rename makes the last one win whole.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = folder / (std::to_string(::getpid()) + "." + std::to_string(counter++) + ".json");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temp.string() + ": " + std::strerror(errno);
    // Synced before the rename, so that a crash does not leave the final name on content that
    // never reached the disk.
    bool ok = WriteAll(fd, body) && ::fsync(fd) == 0;
    // close() may change errno, so the cause is kept first.
    int saved = errno;
    ::close(fd);
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return "cannot write " + temp.string() + ": " + std::strerror(saved);
    }
    std::filesystem::rename(temp, *path, ec);
    if (ec) {
        // A second error code, so that the removal does not overwrite the rename's error reported
        // below.
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return "cannot write " + path->string() + ": " + ec.message();
    }
    return {};
}

namespace {

// The process id a temporary's name starts with: "PID.N.json" in the
// temporary folder, "document.json.tmpPID.N" of earlier versions; 0 for any
// other name.
pid_t TemporaryOwner(const std::string& name, bool inTempFolder) {
    std::string_view rest = name;
    if (!inTempFolder) {
        constexpr std::string_view kOld = "document.json.tmp";
        if (!rest.starts_with(kOld)) return 0;
        rest.remove_prefix(kOld.size());
    }
    size_t digits = rest.find_first_not_of("0123456789");
    // At most nine digits keep the number within a 32-bit pid_t. "1234.0.json" gives 1234; a name
    // without leading digits, or without a dot right after them, gives 0.
    if (digits == 0 || digits == std::string_view::npos || digits > 9 || rest[digits] != '.') return 0;
    return static_cast<pid_t>(std::stol(std::string(rest.substr(0, digits))));
}

// Signal 0 only tests for existence, and just ESRCH means gone: EPERM is a live process of another
// user. The own id counts as stale because an earlier process may have had the same number.
bool Stale(pid_t owner) { return owner == ::getpid() || (::kill(owner, 0) != 0 && errno == ESRCH); }

}  // namespace

size_t RemoveStaleTemporaries(const std::filesystem::path& dir) {
    size_t removed = 0;
    std::error_code ec;
    auto consider = [&](const std::filesystem::directory_entry& entry, bool inTempFolder) {
        std::error_code ignored;
        if (!entry.is_regular_file(ignored)) return;
        pid_t owner = TemporaryOwner(entry.path().filename().string(), inTempFolder);
        if (owner > 0 && Stale(owner) && std::filesystem::remove(entry.path(), ignored)) ++removed;
    };
    for (std::filesystem::directory_iterator it(dir / kExportTempFolder, ec), end; !ec && it != end; it.increment(ec))
        consider(*it, true);
    ec.clear();
    for (std::filesystem::recursive_directory_iterator it(dir / "macros", ec), end; !ec && it != end; it.increment(ec))
        consider(*it, false);
    return removed;
}

ExportResult ExportDocuments(const std::vector<StoredDocument>& documents, const std::filesystem::path& dir) {
    ExportResult result;
    for (const StoredDocument& doc : documents) {
        // A failed document is noted and the remaining ones are still written.
        std::string error = ExportDocument(dir, doc.token, doc.lib, RenderBody(doc.rows));
        if (error.empty()) ++result.written;
        else result.errors.push_back(std::move(error));
    }
    return result;
}

}  // namespace pellavine::config_server
