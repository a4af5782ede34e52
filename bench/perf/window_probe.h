// The size of a program's window as the X server has it: what the game really
// opened, whatever it computed, so that a figure "at 1944 x 3456" is taken at
// that size or not at all.
#pragma once
#include <string>

namespace bench {

/// Looks on `display` (":N") for a shown top-level window titled `title`, for
/// up to `seconds`; true and its size in pixels when found.
bool FindWindowSize(const std::string& display, const std::string& title, double seconds, int* w, int* h);

}  // namespace bench
