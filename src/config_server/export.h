// Static export: every document written as a file under the path that the
// game requests, so that nginx or a CDN can serve them without this server.
//
// Layout: DIR/macros/echo/LIB/T1[/T2[/T3]]/document.json, where T1, T2, T3 are
// the token cut into pieces of 200, 200 and 112 characters (a file name may
// not exceed 255 bytes; tokens run to 512). docs/config_server_nginx.md maps a
// request onto this path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace pellavine::config_server {

/// The file for one document under `dir`, or nothing when token or lib could
/// name anything outside it (empty, "/", "..", NUL, or any character beyond
/// letters, digits, '-' and '_').
std::optional<std::filesystem::path> ExportPath(const std::filesystem::path& dir, const std::string& token,
                                                const std::string& lib);

/// The folder under the export root where files are written before they are
/// renamed into place: hidden, outside the served tree, on the same file
/// system as the files it makes.
inline constexpr std::string_view kExportTempFolder = ".pellavine-tmp";

/// Writes one document's served body to its file under `dir`, replacing the
/// file atomically (a file written in kExportTempFolder, then renamed over the
/// old one), so that a server reading the folder sees the old body or the new
/// one, never a mix, and never a temporary. Returns an empty string, or what
/// went wrong.
std::string ExportDocument(const std::filesystem::path& dir, const std::string& token, const std::string& lib,
                           std::string_view body);

struct ExportResult {
    int written = 0;
    std::vector<std::string> errors;  ///< one line per document not written
};

/// Removes the temporaries under `dir` that no running writer owns: those in
/// kExportTempFolder and those that earlier versions left beside the files
/// ("document.json.tmpPID.N"), when process PID is gone or is this process.
/// For the start of a writer, before it writes. Returns how many it removed.
size_t RemoveStaleTemporaries(const std::filesystem::path& dir);

/// Writes every document's served body to its file under `dir`; each file is
/// replaced atomically, so a server reading the folder never sees half a file.
ExportResult ExportDocuments(const std::vector<StoredDocument>& documents, const std::filesystem::path& dir);

}  // namespace pellavine::config_server
