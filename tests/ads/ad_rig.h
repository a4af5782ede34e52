// Test support for the ad tests: an app on the simulated phone whose frames'
// events are kept, waits for an event, and taps on the phone's layer (Ad/Close)
// or the game's.
#pragma once
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/input/input.h"
#include "platform/ui/ui.h"

namespace pv::test {

/// An app whose every frame's events are kept in order, each with its frame.
struct AdRun {
    struct Event {
        uint64_t frame;
        std::string text;
    };
    App app;
    std::vector<Event> events;

    explicit AdRun(AppConfig config) : app(std::move(config)) {}

    void Frame() {
        app.Frame();
        for (const std::string& e : app.last().events) events.push_back({app.last().frame, e});
    }
    void Run(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }
    /// Runs until `done` holds (checked after each frame), at most `limit` frames; true when it held.
    bool RunUntil(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    /// Runs until an event starting with `prefix` is recorded from now on; its frame, or 0.
    uint64_t RunUntilEvent(std::string_view prefix, int limit) {
        const size_t from = events.size();
        for (int i = 0; i < limit; ++i) {
            Frame();
            for (size_t k = from; k < events.size(); ++k)
                if (events[k].text.starts_with(prefix)) return events[k].frame;
        }
        return 0;
    }
    /// The events since index `from` whose text starts with one of `prefixes`, in order.
    std::vector<std::string> Since(size_t from, std::initializer_list<std::string_view> prefixes) const {
        std::vector<std::string> out;
        for (size_t k = from; k < events.size(); ++k)
            for (std::string_view p : prefixes)
                if (events[k].text.starts_with(p)) {
                    out.push_back(events[k].text);
                    break;
                }
        return out;
    }
    /// The first frame of event `text` at index `from` or later, or 0.
    uint64_t FrameOf(std::string_view text, size_t from = 0) const {
        for (size_t k = from; k < events.size(); ++k)
            if (events[k].text == text) return events[k].frame;
        return 0;
    }
    /// The shown element `name` of the phone's layer, else of the game.
    SceneObject* Find(std::string_view name) {
        if (SceneObject* el = ui::FindShown(app.phone().layer(), name)) return el;
        return ui::FindShown(app.engine(), name);
    }
    /// Presses and releases `name` (a frame each).
    void Tap(std::string_view name) {
        SceneObject* el = Find(name);
        ASSERT_NE(el, nullptr) << "no shown element " << name;
        app.input().Down(ui::CentreOf(*el));
        Frame();
        app.input().Up();
        Frame();
    }
    /// Runs until `name` is shown (at most `limit` frames), then taps it.
    void TapWhenShown(std::string_view name, int limit) {
        ASSERT_TRUE(RunUntil([&] { return Find(name) != nullptr; }, limit)) << name << " never showed";
        Tap(name);
    }
};

}  // namespace pv::test
