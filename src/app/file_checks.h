// Checks on the files named on the command line: inputs must be regular
// files; outputs must be regular files or new names, and never a file the
// game reads or keeps (the player store and its journal files, the input
// script); messages that quote a name or a value never carry raw control bytes.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pv {

/// Reads the whole of the regular file at `path` (symbolic links followed).
/// `what` names it in messages ("the input script"). nullopt and `*error` when
/// it is missing, not a regular file (a folder, a FIFO, a device), unreadable
/// or larger than `maxBytes`. Never blocks on a FIFO.
std::optional<std::string> ReadRegularFile(const std::string& path, const std::string& what, std::string* error,
                                           size_t maxBytes = size_t(16) << 20);

/// `path` made absolute with every symbolic link followed: the real path of an
/// existing file, or the real path of an existing folder plus the new name.
/// nullopt and `*error` when its folder does not exist.
std::optional<std::string> ResolvePath(const std::string& path, std::string* error);

/// A file the game must not write over, with what it is ("the player store").
using Guarded = std::pair<std::string, std::string>;

/// The player store at `path` and the files SQLite keeps beside it.
std::vector<Guarded> StoreFiles(const std::string& path);

/// Whether `path` may be written as the output `what` names ("--log"): an
/// existing regular file that can be written, or a new name in a folder that
/// can be written; and none of `guarded` (existing files compared by device and
/// inode, so that a hard link is the file itself; new names by their real paths).
/// false and `*error` otherwise.
bool CheckOutput(const std::string& path, const std::string& what, const std::vector<Guarded>& guarded,
                 std::string* error);

/// `text` with control bytes and DEL written as \xNN, safe to print on a terminal.
std::string Printable(std::string_view text);

}  // namespace pv
