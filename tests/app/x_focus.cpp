#include "x_focus.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace pv::test {

struct XFocus::State {
    Display* display = nullptr;
    Window game = 0, other = 0;
};

namespace {
/// X errors seen by the test's own requests. Xlib's default handler exits the process,
/// which would leave the game it started running (and the test hanging until it is
/// timed out); a request that fails (the window not yet shown) is answered as not done.
int ErrorsSeen(Display*, XErrorEvent*) { return 0; }

Window FindTitled(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = FindTitled(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}
}  // namespace

XFocus::XFocus(const std::string& display) : s_(std::make_unique<State>()) {
    s_->display = XOpenDisplay(display.c_str());
    XSetErrorHandler(ErrorsSeen);
}

XFocus::~XFocus() {
    if (s_->display) XCloseDisplay(s_->display);
}

bool XFocus::ok() const { return s_->display != nullptr; }

bool XFocus::FocusWindowTitled(const std::string& title, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs && !s_->game; waited += 20) {
        s_->game = FindTitled(s_->display, DefaultRootWindow(s_->display), title.c_str());
        if (!s_->game) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!s_->game) return false;
    // The title is set before the window is shown, and a window not shown cannot take the focus.
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(s_->display, s_->game, &a) && a.map_state == IsViewable) {
            FocusBack();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void XFocus::FocusAway() {
    if (!s_->other) {
        s_->other = XCreateSimpleWindow(s_->display, DefaultRootWindow(s_->display), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(s_->display, s_->other);
        XSync(s_->display, False);
    }
    XSetInputFocus(s_->display, s_->other, RevertToParent, CurrentTime);
    XSync(s_->display, False);
}

bool XFocus::WindowSize(int* w, int* h) {
    XWindowAttributes a{};
    if (!s_->game || !XGetWindowAttributes(s_->display, s_->game, &a)) return false;
    *w = a.width, *h = a.height;
    return true;
}

void XFocus::Click(int x, int y) {
    Display* d = s_->display;
    // The pointer really moves (the game sees it enter and move), then the button
    // goes down and up there, sent to the window as the server would.
    XWarpPointer(d, 0, s_->game, 0, 0, 0, 0, x, y);
    XSync(d, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(d, s_->game, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    for (int type : {ButtonPress, ButtonRelease}) {
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = s_->game;
        e.xbutton.root = DefaultRootWindow(d);
        e.xbutton.subwindow = 0;
        e.xbutton.time = CurrentTime;
        e.xbutton.x = x, e.xbutton.y = y, e.xbutton.x_root = rx, e.xbutton.y_root = ry;
        e.xbutton.button = Button1;
        e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        e.xbutton.same_screen = True;
        XSendEvent(d, s_->game, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<uint32_t> XFocus::Pixels(int* w, int* h) {
    std::vector<uint32_t> out;
    if (!WindowSize(w, h)) return out;
    XImage* image = XGetImage(s_->display, s_->game, 0, 0, *w, *h, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(static_cast<size_t>(*w) * *h);
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffffu);
    XDestroyImage(image);
    return out;
}

void XFocus::FocusBack() {
    XSetInputFocus(s_->display, s_->game, RevertToParent, CurrentTime);
    XSync(s_->display, False);
}

}  // namespace pv::test
