// The device the app runs on: where pointer and window events come from and
// where drawn frames are shown. Two backends: a real SDL2 window (the mouse
// is the finger) and headless (no window; input comes from the app's script).
// The Renderer always draws at the screen's size, into its own surface; a
// window scales it to fit, and taps map back through the same scale.
// Depends on: input (pointer events), render (the frames shown).
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/input/input.h"
#include "platform/render/render.h"

namespace pv {

/// Where the screen lands on a target of `targetW` x `targetH` pixels: scaled
/// uniformly to fit (`scale` target pixels per screen pixel) and centred at
/// whole pixels (`x`, `y` of its top-left corner, `w` x `h` its size).
struct Fit {
    float scale = 1;
    int x = 0, y = 0, w = 0, h = 0;
};
/// The Fit of a `screenW` x `screenH` screen on a `targetW` x `targetH` target
/// (all zero when either is empty; the screen itself when they are equal).
Fit FitScreen(int screenW, int screenH, int targetW, int targetH);

class Device {
public:
    virtual ~Device();
    /// Handles pending events: pointer events go to `in` (phone pixels, y
    /// from the bottom), a window close sets `quit`, focus lost / gained sets
    /// `focusChange` to false / true (app pause / resume). Returns true when
    /// any event was handled.
    virtual bool PollEvents(Input& in, bool& quit, std::optional<bool>& focusChange) = 0;
    /// Shows the renderer's last frame (scaled to fit, letterboxed): only
    /// the parts it changed, nothing when it changed nothing.
    virtual void Present(const Renderer& renderer) = 0;
    /// True for a device with a real window.
    virtual bool hasWindow() const = 0;
    /// Puts `text` on the clipboard; false when the device has none.
    virtual bool SetClipboardText(const std::string& /*text*/) { return false; }
};

/// A resizable portrait window sized to fit the display (90% of its usable
/// height) for a phone screen of `screenW` x `screenH` pixels, titled
/// `title`; frames are shown scaled to the window's size, whatever the
/// window is resized to. nullptr and `*error` (if given) when there is no display.
std::unique_ptr<Device> MakeWindowDevice(int screenW, int screenH, const std::string& title, std::string* error);

/// The window size MakeWindowDevice picks on the current display for a phone
/// screen of `screenW` x `screenH`; false when there is no display.
bool FittedWindowSize(int screenW, int screenH, int* w, int* h);

/// No window: events come only from the app's input script; Present does nothing.
std::unique_ptr<Device> MakeHeadlessDevice();

}  // namespace pv
