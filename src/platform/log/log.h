// Debug log with information and error levels. The text reaches the sink
// exactly as the caller gave it: no timestamps, no level tags; the app's sink
// decides the formatting. Without a sink the log is silent.
#pragma once
#include <functional>
#include <string>
#include <string_view>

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

}  // namespace pv
