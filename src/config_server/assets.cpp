/*
 * Turns a folder tree into in-memory documents ready to be served, and into a text that tells
 * whether the tree has changed. Both jobs walk the same sorted listing. Loading then puts each
 * file through checks of its name, its real location, the number already taken and its size, and
 * notes a line for a file that fails one. No state is kept between calls.
 */
#include "assets.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>

namespace pellavine::config_server {

namespace {

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// The files under `dir` in name order, with their path under kAssetsPath.
std::vector<std::pair<std::string, std::filesystem::path>> Files(const std::filesystem::path& dir,
                                                                 std::error_code& ec) {
    std::vector<std::pair<std::string, std::filesystem::path>> files;
    // A failure part way sets `ec` and ends the walk, but the files found so far are still
    // returned, so callers must look at `ec` as well. Links to folders are not followed; a link to
    // a regular file counts as a file.
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        files.emplace_back(it->path().lexically_relative(dir).generic_string(), it->path());
    }
    // Directory order is unspecified; sorting keeps the signature and the cut at kMaxAssets the
    // same from one read to the next.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// "a/b.png" is checked as "a", then "b.png". "/a", "a//b" and "a/" each hold an empty name and
// fail; the leading-dot rule also refuses "..".
bool IsAssetPath(std::string_view path) {
    if (path.empty() || path.size() > 1024) return false;
    size_t start = 0;
    for (;;) {
        size_t end = path.find('/', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (name.empty() || name.front() == '.' || !std::all_of(name.begin(), name.end(), IsNameCharacter))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string_view AssetContentType(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".ogg", "audio/ogg"},
    }};
    // The match is case-sensitive and something must precede the ending: "a.PNG" and a bare ".png"
    // both get the fallback.
    for (const auto& [ending, type] : kTypes)
        if (path.size() > ending.size() && path.ends_with(ending)) return type;
    return "application/octet-stream";
}

AssetsResult LoadAssets(const std::filesystem::path& dir) {
    AssetsResult result;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(dir, ec);
    if (ec) {
        result.error = "cannot read the assets folder " + dir.string() + ": " + ec.message();
        return result;
    }
    auto files = Files(root, ec);
    if (ec) {
        result.error = "cannot read the assets folder " + dir.string() + ": " + ec.message();
        return result;
    }
    for (const auto& [name, path] : files) {
        auto skip = [&, &name = name](const std::string& why) { result.skipped.push_back(name + ": " + why); };
        if (!IsAssetPath(name)) {
            skip("not served: names are letters, digits, '.', '-' and '_', and none starts with '.'");
            continue;
        }
        std::error_code resolved;
        std::filesystem::path real = std::filesystem::canonical(path, resolved);
        // Both paths are canonical and compared component by component, so with the root
        // /srv/assets the file /srv/assets2/x is outside, though its text starts the same.
        auto inside = std::mismatch(root.begin(), root.end(), real.begin(), real.end()).first == root.end();
        if (resolved || !inside) {
            skip("not served: it lies outside the assets folder");
            continue;
        }
        if (result.assets.size() >= kMaxAssets) {
            skip("not served: more than " + std::to_string(kMaxAssets) + " files");
            continue;
        }
        std::ifstream in(real, std::ios::binary);
        std::string bytes;
        char buffer[64 * 1024];
        while (in && bytes.size() <= kMaxAssetBytes) {
            in.read(buffer, sizeof buffer);
            bytes.append(buffer, static_cast<size_t>(in.gcount()));
        }
        // A file that would not open skips the loop without reaching its end, so it lands here. An
        // oversized one may also stop before its end; the size test leaves it to the next check.
        if (in.bad() || (!in.eof() && bytes.size() <= kMaxAssetBytes)) {
            skip("cannot be read");
            continue;
        }
        if (bytes.size() > kMaxAssetBytes) {
            skip("not served: larger than " + std::to_string(kMaxAssetBytes / 1024) + " KiB");
            continue;
        }
        result.assets.emplace(name, MakeServedAsset(std::move(bytes), AssetContentType(name)));
    }
    return result;
}

std::string AssetsSignature(const std::filesystem::path& dir) {
    std::error_code ec;
    std::string signature;
    for (const auto& [name, path] : Files(dir, ec)) {
        struct stat info {};
        // stat() follows links, so a change to a link's target shows too. A file that has vanished
        // is left out, which changes the text as well.
        if (::stat(path.c_str(), &info) != 0) continue;
        signature.append(name)
            .append(1, '\0')
            .append(std::to_string(info.st_size))
            .append(1, ' ')
            .append(std::to_string(info.st_mtim.tv_sec))
            .append(1, '.')
            .append(std::to_string(info.st_mtim.tv_nsec))
            .append(1, '\n');
    }
    return ec ? "unreadable: " + ec.message() : signature;
}

}  // namespace pellavine::config_server
