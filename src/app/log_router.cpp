/*
 * Sends each log line to the kept lines, the file and the event sink, with one mutex over all the
 * state. Lines from the constructing thread go straight through Take; those of other threads wait
 * in foreign_ until Flush, and so get the frame number set at that time.
 */
#include "app/log_router.h"

namespace pv {

bool LogRouter::OpenFile(const std::string& path) {
    std::lock_guard lock(m_);
    file_.open(path, std::ios::trunc);
    return file_.is_open();
}

void LogRouter::SetEventSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(m_);
    events_ = std::move(sink);
}

void LogRouter::SetFrame(uint64_t frame) {
    std::lock_guard lock(m_);
    frame_ = frame;
}

void LogRouter::Write(LogLevel level, const std::string& text) {
    std::lock_guard lock(m_);
    if (std::this_thread::get_id() != mainThread_) {
        foreign_.push_back({level, text});
        return;
    }
    Take(level, text);
}

void LogRouter::Flush() {
    std::lock_guard lock(m_);
    std::vector<Line> batch;
    batch.swap(foreign_);
    for (const Line& l : batch) Take(l.level, l.text);
}

void LogRouter::Take(LogLevel level, const std::string& text) {
    const char* tag = level == LogLevel::Info ? "I" : "E";
    lines_.push_back(text);
    // Keep the recent past only, so that long runs stay flat in memory.
    if (lines_.size() > keep_) lines_.erase(lines_.begin(), lines_.begin() + static_cast<long>(keep_ / 2));
    if (file_) file_ << frame_ << ' ' << tag << ' ' << text << '\n' << std::flush;
    // The sink runs with m_ held, and the mutex is not recursive, so it must not log through this
    // router.
    if (events_) events_(std::string("log ") + tag + " " + text);
}

void LogRouter::WriteFileOnly(const std::string& text) {
    std::lock_guard lock(m_);
    if (file_) file_ << frame_ << " I " << text << '\n' << std::flush;
}

std::vector<std::string> LogRouter::lines() const {
    std::lock_guard lock(m_);
    return lines_;
}

}  // namespace pv
