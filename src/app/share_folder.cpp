/*
 * Chooses the folder for shares and writes each share there as a picture and a message with the
 * same number. The folder comes from the environment, then from the user-dirs file, then from a
 * fixed name under the home folder. SaveShare looks for a free number, but it is the exclusive
 * create in WriteNew that keeps an earlier file from being replaced. PicturesDirFromUserDirs and
 * HomeShortened work on text alone and touch neither files nor the environment.
 */
#include "app/share_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pv {

namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both give "", so callers need only one test.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Home() {
    std::string home = Env("HOME");
    return home.empty() ? "." : home;
}

// Writes all of `bytes` to a file that must not exist yet. 0, or the errno.
int WriteNew(const std::string& path, const void* bytes, size_t size) {
    // O_EXCL makes the check and the creation one step: a name taken since SaveShare looked fails
    // with EEXIST instead of being overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // result of 0 counts as EIO, as repeating it might never end.
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first because close and unlink can change it. The partial file is
            // then removed.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return err;
        }
        p += n;
        size -= size_t(n);
    }
    // Some file systems report a failed write only at close, so this too counts as a failure and
    // removes the file.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return err;
    }
    return 0;
}

}  // namespace

std::string HomeShortened(const std::string& path, const std::string& home) {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    if (h.empty() || h == "/" || path.compare(0, h.size(), h) != 0) return path;
    if (path.size() == h.size()) return "~";
    if (path[h.size()] != '/') return path;  // /home/u2 is not under /home/u
    return "~" + path.substr(h.size());
}

std::optional<std::string> PicturesDirFromUserDirs(const std::string& text, const std::string& home) {
    std::istringstream in(text);
    std::optional<std::string> found;
    for (std::string line; std::getline(in, line);) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = "XDG_PICTURES_DIR=";
        if (line.compare(i, key.size(), key) != 0) continue;
        std::string v = line.substr(i + key.size());
        if (v.size() < 2 || v.front() != '"') continue;
        size_t end = v.find('"', 1);
        if (end == std::string::npos) continue;
        // With home "/home/u", the value "$HOME/Pics" becomes "/home/u/Pics"; the 5 skipped below
        // is the length of "$HOME".
        v = v.substr(1, end - 1);
        if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
        else if (v.empty() || v.front() != '/') continue;  // only absolute paths or $HOME-relative ones
        found = v;                                         // the last line wins, as for the shell that sources the file
    }
    return found;
}

std::string DefaultShareDir() {
    std::string pictures = Env("XDG_PICTURES_DIR");
    if (pictures.empty()) {
        std::string config = Env("XDG_CONFIG_HOME");
        if (config.empty()) config = Home() + "/.config";
        // Read with stdio: this runs at every start, and a first file stream
        // there cost a fifth of a millisecond (the streams' locale set-up).
        if (std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "rb")) {
            std::string text;
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
            std::fclose(f);
            if (auto dir = PicturesDirFromUserDirs(text, Home())) pictures = *dir;
        }
    }
    if (pictures.empty()) pictures = Home() + "/Pictures";
    return (fs::path(pictures) / "Pellavine").string();
}

std::optional<SavedShare> SaveShare(const std::string& dir, std::span<const uint8_t> png, const std::string& message,
                                    std::string* error) {
    auto fail = [&](const std::string& what) -> std::optional<SavedShare> {
        if (error) *error = what;
        return std::nullopt;
    };
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot make the folder " + dir + ": " + ec.message());
    // The number has at least three digits and grows when needed: 007, then 1000. symlink_status
    // does not follow links, so a name held by a dangling link counts as taken.
    for (int n = 1; n <= 99999; ++n) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "pellavine-share-%03d", n);
        SavedShare out{(fs::path(dir) / (std::string(stem) + ".png")).string(),
                       (fs::path(dir) / (std::string(stem) + ".txt")).string()};
        // A number is free when neither file exists (or is a dangling link).
        if (fs::symlink_status(out.png, ec).type() != fs::file_type::not_found ||
            fs::symlink_status(out.message, ec).type() != fs::file_type::not_found)
            continue;
        int err = WriteNew(out.png, png.data(), png.size());
        if (err == EEXIST) continue;  // taken meanwhile
        if (err) return fail("cannot write " + out.png + ": " + std::strerror(err));
        err = WriteNew(out.message, message.data(), message.size());
        // The picture was just written by this call, so it can be removed. That leaves no picture
        // without its message, and a message name taken meanwhile moves the whole pair to the next
        // number.
        if (err) {
            ::unlink(out.png.c_str());
            if (err == EEXIST) continue;
            return fail("cannot write " + out.message + ": " + std::strerror(err));
        }
        return out;
    }
    return fail("the folder " + dir + " holds too many shares");
}

}  // namespace pv
