// The window device: an SDL2 window showing the phone screen scaled to the
// window's size. The renderer draws at the screen's size (the capped
// rendering resolution), whatever the window's size, so a frame costs the
// same in any window and screenshots hold the same pixels as headless; the
// frame is scaled onto the window surface (no GL: machines without a GPU
// would run GL on a slow software rasteriser), and only the parts a frame
// changed are scaled and handed to the display, none when nothing changed.
// The mouse is the finger: window coordinates map back through the same
// scale to phone pixels, y from the bottom.
// Depends on: SDL2 (window, events, surfaces), frame_scaler.h, render (frames).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/device/device.h"
#include "platform/device/window/frame_scaler.h"

namespace pv {

namespace {

class WindowDevice final : public Device {
public:
    WindowDevice(SDL_Window* w, int screenW, int screenH) : window_(w), screenW_(screenW), screenH_(screenH) {}
    ~WindowDevice() override {
        if (converted_) SDL_FreeSurface(converted_);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool PollEvents(Input& in, bool& quit, std::optional<bool>& focusChange) override {
        SDL_Event e;
        bool any = false;
        while (SDL_PollEvent(&e)) {
            any = true;
            switch (e.type) {
                case SDL_QUIT: quit = true; break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                    else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focusChange = false;
                    else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focusChange = true;
                    else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) whole_ = true;
                    else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) whole_ = true;
                    break;
                case SDL_MOUSEBUTTONDOWN:
                    if (e.button.button == SDL_BUTTON_LEFT) in.Down(ToPhone(e.button.x, e.button.y));
                    break;
                case SDL_MOUSEBUTTONUP:
                    if (e.button.button == SDL_BUTTON_LEFT) {
                        in.Move(ToPhone(e.button.x, e.button.y));
                        in.Up();
                    }
                    break;
                case SDL_MOUSEMOTION: in.Move(ToPhone(e.motion.x, e.motion.y)); break;
                case SDL_KEYDOWN:
                    if (!e.key.repeat) in.KeyDown(SDL_GetKeyName(e.key.keysym.sym));
                    break;
                default: break;
            }
        }
        return any;
    }

    void Present(const Renderer& renderer) override {
        const FrameView f = renderer.frame();
        SDL_Surface* win = SDL_GetWindowSurface(window_);  // re-fetched: it changes on resize
        if (!f.pixels || !win || win->w <= 0 || win->h <= 0) return;
        screenW_ = f.width, screenH_ = f.height;
        // Straight into the window's pixels when they are 32-bit xRGB; else into a
        // surface of that layout, converted into the window's as it is shown.
        const bool direct = win->format->BytesPerPixel == 4 && win->format->Rmask == 0x00ff0000u &&
                            win->format->Gmask == 0x0000ff00u && win->format->Bmask == 0x000000ffu &&
                            !SDL_MUSTLOCK(win);
        if (!direct && (!converted_ || converted_->w != win->w || converted_->h != win->h)) {
            if (converted_) SDL_FreeSurface(converted_);
            converted_ = SDL_CreateRGBSurfaceWithFormat(0, win->w, win->h, 32, SDL_PIXELFORMAT_XRGB8888);
            if (!converted_) return;
            whole_ = true;
        }
        SDL_Surface* out = direct ? win : converted_;
        if (win != lastWindow_ || win->w != lastW_ || win->h != lastH_ || f.width != lastFrameW_ ||
            f.height != lastFrameH_)
            whole_ = true;
        lastWindow_ = win, lastW_ = win->w, lastH_ = win->h, lastFrameW_ = f.width, lastFrameH_ = f.height;
        scaler_.Resize(f.width, f.height, out->w, out->h);
        auto* px = static_cast<uint32_t*>(out->pixels);
        const auto* frame = static_cast<const uint32_t*>(f.pixels);
        rects_.clear();
        if (whole_) {
            whole_ = false;
            scaler_.Bars(px, out->pitch);
            const Fit& fit = scaler_.fit();
            scaler_.Scale(frame, f.pitch, px, out->pitch, {fit.x, fit.y, fit.w, fit.h});
            rects_.push_back({0, 0, out->w, out->h});
        } else {
            for (const FrameRect& t : scaler_.TargetRects(renderer.changed())) {
                scaler_.Scale(frame, f.pitch, px, out->pitch, t);
                rects_.push_back({t.x, t.y, t.w, t.h});
            }
        }
        if (rects_.empty()) return;
        if (!direct)
            for (SDL_Rect& r : rects_) {
                SDL_Rect at = r;
                SDL_BlitSurface(converted_, &r, win, &at);
            }
        SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
    }

    bool hasWindow() const override { return true; }

    bool SetClipboardText(const std::string& text) override { return SDL_SetClipboardText(text.c_str()) == 0; }

private:
    /// Window pixel to phone pixel, y from the bottom, clamped to the screen: through the scale frames are shown at.
    Vec2 ToPhone(int x, int y) const {
        int ww = 0, wh = 0;
        if (SDL_Surface* win = SDL_GetWindowSurface(window_)) ww = win->w, wh = win->h;
        else SDL_GetWindowSize(window_, &ww, &wh);
        const Fit r = FitScreen(screenW_, screenH_, ww, wh);
        if (r.w <= 0 || r.h <= 0) return {0, 0};
        float px = float(x - r.x) * float(screenW_) / float(r.w);
        float py = float(screenH_) - float(y - r.y) * float(screenH_) / float(r.h);
        return {std::clamp(px, 0.0f, float(screenW_)), std::clamp(py, 0.0f, float(screenH_))};
    }

    SDL_Window* window_;
    FrameScaler scaler_;
    SDL_Surface* converted_ = nullptr;  ///< for windows in other pixel formats: the scaled frame before conversion
    SDL_Surface* lastWindow_ = nullptr;
    int lastW_ = 0, lastH_ = 0, lastFrameW_ = 0, lastFrameH_ = 0;
    bool whole_ = true;  ///< the window must be shown whole (exposed, resized, a frame of another size)
    std::vector<SDL_Rect> rects_;
    int screenW_, screenH_;
};

/// Portrait, 90% of the usable display height, keeping the screen's aspect. Video must be up.
void FitToDisplay(int screenW, int screenH, int* w, int* h) {
    SDL_Rect usable{0, 0, screenW, screenH};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    double s = std::min(0.9 * usable.h / std::max(screenH, 1), 0.9 * usable.w / std::max(screenW, 1));
    *w = std::max(1, int(std::lround(screenW * s)));
    *h = std::max(1, int(std::lround(screenH * s)));
}

}  // namespace

bool FittedWindowSize(int screenW, int screenH, int* w, int* h) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    FitToDisplay(screenW, screenH, w, h);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return true;
}

std::unique_ptr<Device> MakeWindowDevice(int screenW, int screenH, const std::string& title, std::string* error) {
    // The window surface must not go through GL (see the file comment).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("no display: ") + SDL_GetError();
        return nullptr;
    }
    // Without a display SDL falls back to drivers that show nothing; a window
    // nobody can see is no window.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy" || driver == "evdev") && !(asked && driver == asked)) {
        if (error) *error = "no display (set DISPLAY or WAYLAND_DISPLAY)";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    int w = screenW, h = screenH;
    FitToDisplay(screenW, screenH, &w, &h);
    SDL_Window* win =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE);
    if (!win) {
        if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<WindowDevice>(win, screenW, screenH);
}

}  // namespace pv
