/*
 * Turns a text script into a list of pointer and app events and feeds them to the app as its frame
 * count advances. Load reads a file and passes its text to Parse, which gives up on the whole
 * script at the first bad line and otherwise sorts the events by frame. Apply walks a cursor
 * through that sorted list, so an event is applied once. It also keeps the releases that taps
 * still owe, and carries them out in a later call.
 */
#include "app/input_script.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "app/app.h"
#include "app/file_checks.h"
#include "platform/input/input.h"
#include "platform/ui/ui.h"

namespace pv {

namespace {

// The end check refuses trailing text: "12x" stops at the x. An empty string, a sign or a value
// too large for 64 bits fails in from_chars itself.
bool ParseU64(const std::string& s, uint64_t& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool ParseCoord(const std::string& s, float& out) {
    // Plain decimals only: no inf, nan or hex.
    if (s.empty() || s.find_first_not_of("+-.0123456789") != std::string::npos) return false;
    // The filter above lets some malformed words through, and this call refuses them: "+5" because
    // from_chars takes no leading plus, "1-2" because it stops before the end.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

std::optional<InputScript> InputScript::Parse(const std::string& text, const std::string& fileName,
                                              std::string* error) {
    InputScript script;
    script.file_ = fileName;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Captures lineNo by reference, so the message names the line being read when it is called.
    // The nullopt it returns converts to Parse's own result.
    auto fail = [&](const std::string& what) {
        if (error) *error = fileName + ":" + std::to_string(lineNo) + ": " + what;
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        // Cuts a comment off before the words are split, so a line holding nothing else ends up
        // empty and is skipped, yet still counts in lineNo.
        if (auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
        std::istringstream words(raw);
        std::vector<std::string> w;
        for (std::string t; words >> t;) w.push_back(t);
        if (w.empty()) continue;
        ScriptEvent ev;
        ev.line = lineNo;
        if (!ParseU64(w[0], ev.frame) || ev.frame == 0)
            return fail("expected a frame number from 1, got '" + w[0] + "'");
        if (w.size() < 2) return fail("missing the event after the frame number");
        const std::string& verb = w[1];
        auto needXY = [&]() -> bool {
            return w.size() == 4 && ParseCoord(w[2], ev.pos.x) && ParseCoord(w[3], ev.pos.y);
        };
        if (verb == "down" || verb == "move") {
            if (!needXY()) return fail("'" + verb + "' takes two pixel coordinates: X Y");
            ev.kind = verb == "down" ? ScriptEvent::Kind::Down : ScriptEvent::Kind::Move;
        } else if (verb == "tap") {
            // The number of words picks the form: "40 tap Play" has three and taps by name, "40
            // tap 270 480" has four and taps a point. A name therefore cannot contain spaces.
            if (w.size() == 3) {
                ev.kind = ScriptEvent::Kind::TapName;
                ev.name = w[2];
            } else if (needXY()) {
                ev.kind = ScriptEvent::Kind::TapAt;
            } else {
                return fail("'tap' takes X Y or the name of an on-screen element");
            }
        } else if (verb == "up" || verb == "pause" || verb == "resume" || verb == "quit") {
            if (w.size() != 2) return fail("'" + verb + "' takes no arguments");
            ev.kind = verb == "up"       ? ScriptEvent::Kind::Up
                      : verb == "pause"  ? ScriptEvent::Kind::Pause
                      : verb == "resume" ? ScriptEvent::Kind::Resume
                                         : ScriptEvent::Kind::Quit;
        } else {
            return fail("unknown event '" + verb + "' (down, move, up, tap, pause, resume, quit)");
        }
        script.events_.push_back(ev);
    }
    // Apply stops at the first event of a later frame, so the list must be in frame order. The
    // sort is stable because a "down" and an "up" of the same frame must keep their order in the
    // file.
    std::stable_sort(script.events_.begin(), script.events_.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
    return script;
}

std::optional<InputScript> InputScript::Load(const std::string& path, std::string* error) {
    auto text = ReadRegularFile(path, "the input script", error);
    if (!text) return std::nullopt;
    return Parse(*text, path, error);
}

bool InputScript::Apply(App& app, std::string* error) {
    uint64_t frame = app.engine().frameCount();
    Input& in = app.input();
    // The second half of taps from the previous frame.
    for (auto it = pendingUps_.begin(); it != pendingUps_.end();) {
        // Owed releases go first: after a tap in frame 10, the pointer is lifted in frame 11
        // before an event of frame 11 can press it again.
        if (*it <= frame) {
            in.Up();
            it = pendingUps_.erase(it);
        } else ++it;
    }
    // An event whose frame has already passed is still applied, in order, and not dropped.
    while (next_ < events_.size() && events_[next_].frame <= frame) {
        const ScriptEvent& ev = events_[next_++];
        switch (ev.kind) {
            case ScriptEvent::Kind::Down: in.Down(ev.pos); break;
            case ScriptEvent::Kind::Move: in.Move(ev.pos); break;
            case ScriptEvent::Kind::Up: in.Up(); break;
            case ScriptEvent::Kind::TapAt:
                in.Down(ev.pos);
                pendingUps_.push_back(frame + 1);
                break;
            case ScriptEvent::Kind::TapName: {
                // The phone's own layer lies on top: its elements (Ad/Close) first.
                SceneObject* el = ui::FindShown(app.phone().layer(), ev.name);
                // The name is looked up when the event is due, so the element has to be shown in
                // that frame.
                if (!el) el = ui::FindShown(app.engine(), ev.name);
                if (!el) {
                    if (error)
                        *error = file_ + ":" + std::to_string(ev.line) + ": no shown on-screen element named '" +
                                 ev.name + "' in frame " + std::to_string(frame);
                    return false;
                }
                in.Down(ui::CentreOf(*el));
                pendingUps_.push_back(frame + 1);
                break;
            }
            case ScriptEvent::Kind::Pause: app.SetPaused(true); break;
            case ScriptEvent::Kind::Resume: app.SetPaused(false); break;
            case ScriptEvent::Kind::Quit: app.RequestQuit(); break;
        }
    }
    return true;
}

}  // namespace pv
