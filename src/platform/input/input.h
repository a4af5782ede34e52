// Pointer input as the game sees it: the primary button (touch or main mouse
// button) and the pointer position in pixels, x from the left, y from the bottom.
#pragma once
#include <string>
#include <vector>

#include "platform/math/math.h"

namespace pv {

/// The pointer's state for one frame.
struct PointerState {
    bool held = false;      ///< button is down this frame (includes the press frame)
    bool pressed = false;   ///< button went down this frame
    bool released = false;  ///< button went up this frame
    Vec2 position;          ///< pixels; x from the left, y from the bottom
};

/// Raw pointer events in, per-frame state out. The app feeds it from window
/// events or the input script; on-screen buttons may take a press, and a taken
/// press is hidden from the game until the button is released.
class Input {
public:
    /// Pointer went down at `px` (pixels, y from the bottom).
    void Down(Vec2 px);
    /// Pointer moved to `px`.
    void Move(Vec2 px);
    /// Pointer went up.
    void Up();
    /// Turns the events since the last call into this frame's state.
    void BeginFrame();
    /// The raw state of this frame (for the on-screen elements).
    const PointerState& raw() const { return raw_; }
    /// Hides the current press from the game until the button is released.
    void TakePress() { taken_ = true; }
    /// True while the current press was taken by an on-screen element.
    bool pressTaken() const { return taken_; }

    /// Primary button held (false while a press is taken).
    bool ButtonHeld() const { return raw_.held && !taken_; }
    /// Primary button went down this frame (false when taken).
    bool ButtonPressed() const { return raw_.pressed && !taken_; }
    /// Pointer position in pixels.
    Vec2 PointerPosition() const { return raw_.position; }

    /// A key went down (window devices; SDL's key names, "F2").
    void KeyDown(std::string name) { keyEvents_.push_back(std::move(name)); }
    /// True when key `name` went down this frame.
    bool keyPressed(const std::string& name) const {
        for (const auto& k : keys_)
            if (k == name) return true;
        return false;
    }

private:
    std::vector<std::string> keyEvents_, keys_;
    PointerState raw_;
    bool downEvent_ = false, upEvent_ = false, isDown_ = false, taken_ = false, releasePending_ = false;
    Vec2 pos_;
};

}  // namespace pv
