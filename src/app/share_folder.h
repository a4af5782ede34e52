// Where a desktop share goes: a Pellavine folder in the user's pictures
// folder, and files there that never replace an earlier share.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pv {

/// The user's pictures folder plus "/Pellavine": $XDG_PICTURES_DIR, else the
/// XDG_PICTURES_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config by
/// default), else ~/Pictures.
std::string DefaultShareDir();

/// The pictures folder named in the text of a user-dirs.dirs file
/// (`XDG_PICTURES_DIR="$HOME/Pictures"`), with $HOME replaced by `home`;
/// nullopt when the file names none.
std::optional<std::string> PicturesDirFromUserDirs(const std::string& text, const std::string& home);

/// `path` with the home folder `home` written "~" ("/home/u/Pictures" gives "~/Pictures",
/// "/home/u" gives "~"); unchanged outside it, or when `home` is empty or "/".
std::string HomeShortened(const std::string& path, const std::string& home);

/// A saved share: the picture's path and the message's.
struct SavedShare {
    std::string png, message;
};

/// Saves `png` and `message` in `dir` (made when missing) as
/// pellavine-share-NNN.png and .txt, NNN the first number whose two files do
/// not exist yet; existing files are never replaced. nullopt and `*error` on failure.
std::optional<SavedShare> SaveShare(const std::string& dir, std::span<const uint8_t> png, const std::string& message,
                                    std::string* error);

}  // namespace pv
