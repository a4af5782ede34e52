// Trace files in tests: read whole, and compared without `wall_dt`, the one
// key measured on the machine's clock (every other key repeats run to run).
#pragma once
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace pv::test {

/// The whole file at `path` ("" when it cannot be read).
inline std::string ReadTrace(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/// `trace` with every `"wall_dt": S, ` taken out; `count` (when given) gets how many there were.
inline std::string WithoutWallClock(const std::string& trace, long* count = nullptr) {
    static const std::regex wall(R"("wall_dt": [0-9]+\.[0-9]{6}, )");
    if (count) *count = std::distance(std::sregex_iterator(trace.begin(), trace.end(), wall), std::sregex_iterator());
    return std::regex_replace(trace, wall, "");
}

}  // namespace pv::test
