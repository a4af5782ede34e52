// Test helper: collects the debug log's lines while in scope.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.h"

namespace pv::test {

class LogCapture {
public:
    LogCapture() {
        Log::SetSink([this](LogLevel level, const std::string& text) { lines_.emplace_back(level, text); });
    }
    ~LogCapture() { Log::SetSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// Whether an error line containing `part` was logged.
    bool HasError(std::string_view part) const {
        for (const auto& [level, text] : lines_)
            if (level == LogLevel::Error && text.find(part) != std::string::npos) return true;
        return false;
    }
    const std::vector<std::pair<LogLevel, std::string>>& lines() const { return lines_; }

private:
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

}  // namespace pv::test
