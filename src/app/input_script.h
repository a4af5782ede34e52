// The input script: one pointer or app event per line, applied at the start of
// its frame. Format in docs/input-script.md.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/math/math.h"

namespace pv {

class App;

struct ScriptEvent {
    enum class Kind { Down, Move, Up, TapAt, TapName, Pause, Resume, Quit };
    uint64_t frame = 0;
    Kind kind = Kind::Down;
    Vec2 pos;
    std::string name;  ///< for TapName
    int line = 0;      ///< line in the file, for messages
};

class InputScript {
public:
    /// Parses `text`; on a bad line returns nullopt and sets `error` to "FILE:LINE: what".
    static std::optional<InputScript> Parse(const std::string& text, const std::string& fileName, std::string* error);
    /// Reads and parses a file; only a regular file is read.
    static std::optional<InputScript> Load(const std::string& path, std::string* error);
    /// Applies the events of the app's current frame. Returns false with
    /// `error` set when an event cannot apply (a tap on an element not shown).
    bool Apply(App& app, std::string* error);
    const std::vector<ScriptEvent>& events() const { return events_; }

private:
    std::string file_;
    std::vector<ScriptEvent> events_;
    size_t next_ = 0;
    std::vector<uint64_t> pendingUps_;
};

}  // namespace pv
