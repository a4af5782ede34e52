// The assets folder (`serve --assets DIR`): files the game downloads beside
// its documents, such as the promotion picture, served under /assets/ from
// memory with the documents' bounds and caching headers. The folder is read
// at start and again whenever it changes.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document.h"
#include "snapshot.h"

namespace pellavine::config_server {

/// The path under which assets are served; "/assets/promo/wordwheel.png" is
/// DIR/promo/wordwheel.png.
inline constexpr std::string_view kAssetsPath = "/assets/";
/// The largest asset served, as large as the largest document; larger files are left out.
inline constexpr size_t kMaxAssetBytes = kMaxDocumentBytes;
/// The most assets served; the files past it (in name order) are left out.
inline constexpr size_t kMaxAssets = 1000;

/// The assets of a folder, keyed by their path under kAssetsPath.
using Assets = std::unordered_map<std::string, std::shared_ptr<const ServedDocument>>;

/// A folder's assets and what was left out of them.
struct AssetsResult {
    Assets assets;
    std::vector<std::string> skipped;  ///< one line per file left out, and why
    std::string error;                 ///< the folder cannot be read at all; empty when it can
};

/// Reads every file under `dir` (its sub-folders too) whose path is an
/// asset path and that lies inside `dir` (a link may point within it).
AssetsResult LoadAssets(const std::filesystem::path& dir);

/// Names, sizes and modification times of the files under `dir`: changes when
/// the assets do (read before LoadAssets, so that a change made meanwhile is
/// read again).
std::string AssetsSignature(const std::filesystem::path& dir);

/// True when `path` can name an asset: "/"-separated names of letters,
/// digits, '.', '-' and '_', none empty and none starting with '.'.
bool IsAssetPath(std::string_view path);

/// The Content-Type of an asset by its name's ending ("image/png" for .png);
/// "application/octet-stream" for an ending not known.
std::string_view AssetContentType(std::string_view path);

}  // namespace pellavine::config_server
