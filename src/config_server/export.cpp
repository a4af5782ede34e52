#include "export.h"

#include <cstdio>
#include <fstream>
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

}  // namespace

std::optional<std::filesystem::path> ExportPath(const std::filesystem::path& dir,
                                                const std::string& token, const std::string& lib) {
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

ExportResult ExportDocuments(const std::vector<StoredDocument>& documents,
                             const std::filesystem::path& dir) {
  ExportResult result;
  for (const StoredDocument& doc : documents) {
    std::optional<std::filesystem::path> path = ExportPath(dir, doc.token, doc.lib);
    if (!path) {
      result.errors.push_back("not exported: token \"" + Printable(doc.token) + "\" lib \"" +
                              Printable(doc.lib) + "\" cannot be a file name");
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    std::filesystem::path temp = *path;
    temp += ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << RenderBody(doc.rows);
      out.close();
      if (ec || !out) {
        result.errors.push_back("cannot write " + temp.string());
        continue;
      }
    }
    std::filesystem::rename(temp, *path, ec);
    if (ec) {
      result.errors.push_back("cannot write " + path->string() + ": " + ec.message());
      continue;
    }
    ++result.written;
  }
  return result;
}

}  // namespace pellavine::config_server
