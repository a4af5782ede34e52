// Test helper: moves the X input focus between a game window and another one,
// clicks in the game window as a player's mouse does, and reads what it shows.
// Kept apart from the tests because Xlib's macros (None, Bool) clash with them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pv::test {

class XFocus {
public:
    /// Connects to `display`; ok() is false when that fails.
    explicit XFocus(const std::string& display);
    ~XFocus();
    bool ok() const;
    /// Waits up to `timeoutMs` for a window titled `title`, and again for it to be shown, and gives it the focus.
    bool FocusWindowTitled(const std::string& title, int timeoutMs);
    /// Gives the focus to a window of its own (the player switches away).
    void FocusAway();
    /// Gives the focus back to the window found by FocusWindowTitled.
    void FocusBack();
    /// The size of that window in pixels; false before one is found.
    bool WindowSize(int* w, int* h);
    /// Moves the pointer to (x, y) of that window (pixels from its top-left) and
    /// presses and releases the left button there.
    void Click(int x, int y);
    /// What that window shows, row by row from its top-left, as 0xRRGGBB; empty when it cannot be read.
    std::vector<uint32_t> Pixels(int* w, int* h);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace pv::test
