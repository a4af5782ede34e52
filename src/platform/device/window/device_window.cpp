// The window device: an SDL2 window showing the phone screen at the window's
// own size. The renderer draws straight into the window's surface (no GL:
// machines without a GPU would run GL on a slow software rasteriser), so a
// frame is shown by handing the parts it changed to the display, and not at
// all when nothing changed. The mouse is the finger: window coordinates map
// back to phone pixels, y from the bottom.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/device/device.h"

namespace pv {

namespace {

class WindowDevice final : public Device {
public:
    WindowDevice(SDL_Window* w, int screenW, int screenH) : window_(w), screenW_(screenW), screenH_(screenH) {}
    ~WindowDevice() override {
        if (frame_) SDL_FreeSurface(frame_);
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
                    else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) exposed_ = true;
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
        Lend();  // a resize makes a new surface; the next frame must go there
        return any;
    }

    void Attach(Renderer& renderer) override {
        renderer_ = &renderer;
        lent_ = nullptr;
        Lend();
    }

    void Present(const Renderer& renderer) override {
        FrameView f = renderer.frame();
        if (f.screenW > 0) screenW_ = f.screenW, screenH_ = f.screenH;
        if (lent_ && &renderer == renderer_ && f.pixels == lent_->pixels) {
            if (exposed_) {
                exposed_ = false;
                SDL_UpdateWindowSurface(window_);
                return;
            }
            rects_.clear();
            for (const FrameRect& r : renderer.changed()) rects_.push_back({r.x, r.y, r.w, r.h});
            if (!rects_.empty()) SDL_UpdateWindowSurfaceRects(window_, rects_.data(), static_cast<int>(rects_.size()));
            return;
        }
        CopyAndShow(f);
    }

    bool hasWindow() const override { return true; }

    bool SetClipboardText(const std::string& text) override { return SDL_SetClipboardText(text.c_str()) == 0; }

private:
    /// Hands the window's current surface to the renderer when it can draw there (32-bit xRGB).
    void Lend() {
        if (!renderer_) return;
        SDL_Surface* win = SDL_GetWindowSurface(window_);
        const bool fits = win && win->format->BytesPerPixel == 4 && win->format->Rmask == 0x00ff0000u &&
                          win->format->Gmask == 0x0000ff00u && win->format->Bmask == 0x000000ffu && !SDL_MUSTLOCK(win);
        if (!fits) {
            if (lent_) renderer_->SetTarget({});
            lent_ = nullptr;
            return;
        }
        if (win == lent_ && win->pixels == lentPixels_ && win->w == lentW_ && win->h == lentH_) return;
        lent_ = win, lentPixels_ = win->pixels, lentW_ = win->w, lentH_ = win->h;
        renderer_->SetTarget({win->pixels, win->w, win->h, win->pitch});
        exposed_ = true;
    }

    /// The fallback for windows in other pixel formats: the frame converted, scaled to fit and copied.
    void CopyAndShow(const FrameView& f) {
        SDL_Surface* win = SDL_GetWindowSurface(window_);  // re-fetched: it changes on resize
        if (!f.pixels || !win) return;
        if (!frame_ || frame_->w != f.width || frame_->h != f.height || frame_->format->format != win->format->format) {
            if (frame_) SDL_FreeSurface(frame_);
            frame_ = SDL_CreateRGBSurfaceWithFormat(0, f.width, f.height, 32, win->format->format);
            if (!frame_) return;
        }
        SDL_ConvertPixels(f.width, f.height, SDL_PIXELFORMAT_ARGB8888, f.pixels, f.pitch, frame_->format->format,
                          frame_->pixels, frame_->pitch);
        const Fit fit = FitScreen(f.width, f.height, win->w, win->h);
        SDL_Rect dst{fit.x, fit.y, fit.w, fit.h};
        SDL_FillRect(win, nullptr, SDL_MapRGB(win->format, 0, 0, 0));
        if (win->format->BytesPerPixel != 4 || SDL_SoftStretchLinear(frame_, nullptr, win, &dst) != 0)
            SDL_BlitScaled(frame_, nullptr, win, &dst);
        SDL_UpdateWindowSurface(window_);
    }

    /// Window pixel to phone pixel, y from the bottom, clamped to the screen.
    Vec2 ToPhone(int x, int y) const {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        const Fit r = FitScreen(screenW_, screenH_, ww, wh);
        if (r.w <= 0 || r.h <= 0) return {0, 0};
        float px = float(x - r.x) * float(screenW_) / float(r.w);
        float py = float(screenH_) - float(y - r.y) * float(screenH_) / float(r.h);
        return {std::clamp(px, 0.0f, float(screenW_)), std::clamp(py, 0.0f, float(screenH_))};
    }

    SDL_Window* window_;
    SDL_Surface* frame_ = nullptr;  ///< the fallback's converted frame
    Renderer* renderer_ = nullptr;
    SDL_Surface* lent_ = nullptr;  ///< the surface the renderer draws into
    void* lentPixels_ = nullptr;
    int lentW_ = 0, lentH_ = 0;
    bool exposed_ = true;  ///< the window must be shown whole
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
