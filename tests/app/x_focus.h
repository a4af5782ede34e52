// Test helper: moves the X input focus between a game window and another one.
// Kept apart from the tests because Xlib's macros (None, Bool) clash with them.
#pragma once
#include <memory>
#include <string>

namespace pv::test {

class XFocus {
public:
    /// Connects to `display`; ok() is false when that fails.
    explicit XFocus(const std::string& display);
    ~XFocus();
    bool ok() const;
    /// Waits up to `timeoutMs` for a window titled `title` and gives it the focus.
    bool FocusWindowTitled(const std::string& title, int timeoutMs);
    /// Gives the focus to a window of its own (the player switches away).
    void FocusAway();
    /// Gives the focus back to the window found by FocusWindowTitled.
    void FocusBack();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace pv::test
