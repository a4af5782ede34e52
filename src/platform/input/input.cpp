#include "platform/input/input.h"

namespace pv {

void Input::Down(Vec2 px) {
    pos_ = px;
    downEvent_ = true;
    isDown_ = true;
}

void Input::Move(Vec2 px) { pos_ = px; }

void Input::Up() {
    upEvent_ = true;
    isDown_ = false;
}

void Input::BeginFrame() {
    // A press that was taken stays hidden until the frame after its release.
    if (releasePending_) {
        taken_ = false;
        releasePending_ = false;
    }
    raw_.pressed = downEvent_;
    raw_.released = upEvent_;
    // A tap (down and up in one frame) still counts as held in its press frame.
    raw_.held = isDown_ || downEvent_;
    raw_.position = pos_;
    if (downEvent_) taken_ = false;
    if (upEvent_ && !isDown_) releasePending_ = true;
    downEvent_ = upEvent_ = false;
    keys_.swap(keyEvents_);
    keyEvents_.clear();
}

}  // namespace pv
