// Debug log with information and error levels. The text reaches the sink
// exactly as the caller gave it: no timestamps, no level tags; the app's sink
// decides the formatting. Without a sink the log is silent.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

/// Severity of a log line.
enum class LogLevel { Info, Error };

/// Receives each line; called under the log's lock, one line at a time, in the order logged.
using LogSink = std::function<void(LogLevel level, const std::string& text)>;

/// Process-wide debug log; every member may be called from any thread.
class Log {
public:
    /// Logs `text` at information level.
    static void Info(std::string_view text);
    /// Logs `text` at error level.
    static void Error(std::string_view text);
    /// Replaces the sink (empty = silent). Inside the sink, logging and SetSink are ignored.
    static void SetSink(LogSink sink);
};

/// One line as it was logged.
struct LogLine {
    LogLevel level;
    std::string text;
};

/// While one lives, the lines logged on its thread are kept in it instead of
/// reaching the sink: background work keeps its lines, and the main loop tells
/// them where it takes the work's result, at the same point on every run.
/// Captures nest; the innermost keeps the lines.
class LogCapture {
public:
    LogCapture();
    /// Lines not taken are dropped.
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    /// The lines kept so far, in order; the capture goes on empty.
    std::vector<LogLine> Take();
    /// Logs `lines` in order, from this thread.
    static void Tell(const std::vector<LogLine>& lines);

private:
    LogCapture* outer_;
    std::vector<LogLine> lines_;
};

}  // namespace pv
