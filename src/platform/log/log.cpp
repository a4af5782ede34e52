#include "platform/log/log.h"

#include <mutex>
#include <utility>

namespace pv {
namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink;
};

LogState& State() {
    static LogState state;
    return state;
}

// Set while this thread runs the sink: a sink that logs would otherwise
// deadlock on the lock it already holds.
thread_local bool t_inSink = false;
// The innermost capture on this thread, if any.
thread_local LogCapture* t_capture = nullptr;
thread_local std::vector<LogLine>* t_captured = nullptr;

void Write(LogLevel level, std::string_view text) {
    if (t_inSink) return;
    if (t_captured) {
        t_captured->push_back({level, std::string(text)});
        return;
    }
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.sink) return;
    t_inSink = true;
    try {
        state.sink(level, std::string(text));
    } catch (...) {
        // A throwing sink loses its line, never the caller's frame.
    }
    t_inSink = false;
}

}  // namespace

void Log::Info(std::string_view text) { Write(LogLevel::Info, text); }

void Log::Error(std::string_view text) { Write(LogLevel::Error, text); }

LogCapture::LogCapture() : outer_(t_capture) {
    t_capture = this;
    t_captured = &lines_;
}

LogCapture::~LogCapture() {
    t_capture = outer_;
    t_captured = outer_ ? &outer_->lines_ : nullptr;
}

std::vector<LogLine> LogCapture::Take() { return std::exchange(lines_, {}); }

void LogCapture::Tell(const std::vector<LogLine>& lines) {
    for (const LogLine& l : lines) Write(l.level, l.text);
}

void Log::SetSink(LogSink sink) {
    if (t_inSink) return;  // replacing the running sink from inside it would destroy it mid-call
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.sink = std::move(sink);
}

}  // namespace pv
