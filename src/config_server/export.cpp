#include "export.h"

#include <fcntl.h>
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
    // A name of its own for every writer, so that two writers of one file never
    // share a temporary; the rename makes the last one win whole.
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = *path;
    temp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + temp.string() + ": " + std::strerror(errno);
    bool ok = WriteAll(fd, body) && ::fsync(fd) == 0;
    int saved = errno;
    ::close(fd);
    if (!ok) {
        std::filesystem::remove(temp, ec);
        return "cannot write " + temp.string() + ": " + std::strerror(saved);
    }
    std::filesystem::rename(temp, *path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return "cannot write " + path->string() + ": " + ec.message();
    }
    return {};
}

ExportResult ExportDocuments(const std::vector<StoredDocument>& documents, const std::filesystem::path& dir) {
    ExportResult result;
    for (const StoredDocument& doc : documents) {
        std::string error = ExportDocument(dir, doc.token, doc.lib, RenderBody(doc.rows));
        if (error.empty()) ++result.written;
        else result.errors.push_back(std::move(error));
    }
    return result;
}

}  // namespace pellavine::config_server
