/*
 * Polls an X server until one of the root's direct children is viewable and carries the wanted
 * title, then reports its width and height. The search opens its own connection and closes it on
 * both outcomes; a display that cannot be opened gives false at once.
 */
#include "window_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace bench {

namespace {

/// The size of a viewable child of the root titled `title`; false when there is none.
bool Look(Display* d, const std::string& title, int* w, int* h) {
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        char* name = nullptr;
        if (XFetchName(d, children[i], &name) && name) {
            if (title == name) {
                *w = a.width, *h = a.height;
                found = true;
            }
            XFree(name);
        }
    }
    // XQueryTree hands over the list, which is null when the root has no children.
    if (children) XFree(children);
    return found;
}

}  // namespace

bool FindWindowSize(const std::string& display, const std::string& title, double seconds, int* w, int* h) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool found = false;
    // Look runs before the clock is read, so even zero seconds gets one search.
    while (!(found = Look(d, title, w, h)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(d);
    return found;
}

}  // namespace bench
