// Where the debug log goes: the log file ("FRAME LEVEL TEXT"), the kept lines
// and the frame's trace events. Safe to call from any thread. A line logged on
// another thread than the main loop's (the phone's UI thread) waits until the
// main loop takes it at a fixed point of its frame (Flush), so that it lands
// in the same frame, in the same place, on every run.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.h"

namespace pv {

class LogRouter {
public:
    /// Lines are kept up to `keep` (the oldest half goes past it).
    explicit LogRouter(size_t keep = 10000) : keep_(keep), mainThread_(std::this_thread::get_id()) {}

    /// Opens the log file (truncated); false when it cannot be written.
    bool OpenFile(const std::string& path);
    /// Sets where trace events go ("log I text"); empty for nowhere. Main loop only.
    void SetEventSink(std::function<void(const std::string&)> sink);
    /// The frame number written in front of each line of the file.
    void SetFrame(uint64_t frame);
    /// Takes one line (the log's sink). Any thread.
    void Write(LogLevel level, const std::string& text);
    /// Writes a line to the log file only (frame 0 before the first frame), not
    /// to the kept lines or the trace: the run's own header, such as its seed.
    void WriteFileOnly(const std::string& text);
    /// Takes in the lines that other threads logged since the last call, in order. Main loop.
    void Flush();
    /// The kept lines, in order.
    std::vector<std::string> lines() const;

private:
    void Take(LogLevel level, const std::string& text);  // with m_ held

    struct Line {
        LogLevel level;
        std::string text;
    };
    mutable std::mutex m_;
    size_t keep_;
    std::thread::id mainThread_;
    std::ofstream file_;
    uint64_t frame_ = 0;
    std::vector<std::string> lines_;
    std::vector<Line> foreign_;
    std::function<void(const std::string&)> events_;
};

}  // namespace pv
