// The window device: an SDL2 window showing the phone screen scaled to fit,
// letterboxed. Frames are copied into the window surface (no GL: machines
// without a GPU would run GL on a slow software rasteriser). The mouse is the
// finger: window coordinates map back to phone pixels, y from the bottom.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/device/device.h"

namespace pv {

namespace {

class WindowDevice final : public Device {
public:
    WindowDevice(SDL_Window* w, int screenW, int screenH) : window_(w), frameW_(screenW), frameH_(screenH) {}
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
        FrameView f = renderer.frame();
        SDL_Surface* win = SDL_GetWindowSurface(window_);  // re-fetched: it changes on resize
        if (!f.pixels || !win) return;
        frameW_ = f.width;
        frameH_ = f.height;
        // The frame in the window's pixel format, so the linear stretch can run.
        if (!frame_ || frame_->w != f.width || frame_->h != f.height || frame_->format->format != win->format->format) {
            if (frame_) SDL_FreeSurface(frame_);
            frame_ = SDL_CreateRGBSurfaceWithFormat(0, f.width, f.height, 32, win->format->format);
            if (!frame_) return;
        }
        SDL_ConvertPixels(f.width, f.height, SDL_PIXELFORMAT_ARGB8888, f.pixels, f.pitch, frame_->format->format,
                          frame_->pixels, frame_->pitch);
        SDL_Rect dst = Letterbox(win->w, win->h);
        SDL_FillRect(win, nullptr, SDL_MapRGB(win->format, 0, 0, 0));
        if (win->format->BytesPerPixel != 4 || SDL_SoftStretchLinear(frame_, nullptr, win, &dst) != 0)
            SDL_BlitScaled(frame_, nullptr, win, &dst);
        SDL_UpdateWindowSurface(window_);
    }

    bool hasWindow() const override { return true; }

    bool SetClipboardText(const std::string& text) override { return SDL_SetClipboardText(text.c_str()) == 0; }

private:
    /// Where the frame goes in a window of ww x wh: as large as fits, centred.
    SDL_Rect Letterbox(int ww, int wh) const {
        double s = std::min(double(ww) / frameW_, double(wh) / frameH_);
        int w = std::max(1, int(std::lround(frameW_ * s))), h = std::max(1, int(std::lround(frameH_ * s)));
        return {(ww - w) / 2, (wh - h) / 2, w, h};
    }
    /// Window pixel to phone pixel, y from the bottom, clamped to the screen.
    Vec2 ToPhone(int x, int y) const {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        SDL_Rect r = Letterbox(ww, wh);
        float px = float(x - r.x) * float(frameW_) / float(r.w);
        float py = float(frameH_) - float(y - r.y) * float(frameH_) / float(r.h);
        return {std::clamp(px, 0.0f, float(frameW_)), std::clamp(py, 0.0f, float(frameH_))};
    }

    SDL_Window* window_;
    SDL_Surface* frame_ = nullptr;
    int frameW_, frameH_;
};

}  // namespace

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
    // Portrait, 90% of the usable display height, keeping the screen's aspect.
    SDL_Rect usable{0, 0, screenW, screenH};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    double s = std::min(0.9 * usable.h / std::max(screenH, 1), 0.9 * usable.w / std::max(screenW, 1));
    int w = std::max(1, int(std::lround(screenW * s))), h = std::max(1, int(std::lround(screenH * s)));
    SDL_Window* win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                       SDL_WINDOW_RESIZABLE);
    if (!win) {
        if (error) *error = std::string("cannot open a window: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    return std::make_unique<WindowDevice>(win, screenW, screenH);
}

}  // namespace pv
