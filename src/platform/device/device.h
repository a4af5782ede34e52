// The device the app runs on: where pointer and window events come from and
// where drawn frames are shown. Two backends: a real SDL2 window (the mouse
// is the finger) and headless (no window; input comes from the app's script).
// The Renderer always draws into its own surface; a device only presents it.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/input/input.h"
#include "platform/render/render.h"

namespace pv {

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
    /// Lends the device's own pixels to `renderer` for its frames, so that
    /// showing one needs no copy (a window's surface, at the window's size).
    /// Optional: without it, Present copies the renderer's frame. The
    /// renderer must not draw once the device is gone.
    virtual void Attach(Renderer& renderer) { (void)renderer; }
    /// True for a device with a real window.
    virtual bool hasWindow() const = 0;
    /// Puts `text` on the clipboard; false when the device has none.
    virtual bool SetClipboardText(const std::string& /*text*/) { return false; }
};

/// A resizable portrait window sized to fit the display (90% of its usable
/// height) for a phone screen of `screenW` x `screenH` pixels, titled
/// `title`; frames are drawn at the window's own size. nullptr and `*error`
/// (if given) when there is no display.
std::unique_ptr<Device> MakeWindowDevice(int screenW, int screenH, const std::string& title, std::string* error);

/// The window size MakeWindowDevice picks on the current display for a phone
/// screen of `screenW` x `screenH`; false when there is no display.
bool FittedWindowSize(int screenW, int screenH, int* w, int* h);

/// No window: events come only from the app's input script; Present does nothing.
std::unique_ptr<Device> MakeHeadlessDevice();

}  // namespace pv
