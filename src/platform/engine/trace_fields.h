// Helpers for Component::TraceFields: values as JSON literal text.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/math/math.h"

namespace pv::trace {

using Fields = std::vector<std::pair<std::string, std::string>>;

/// JSON string literal of `s` (quotes, backslashes and control characters escaped).
std::string Quote(const std::string& s);
inline void Add(Fields& out, const char* name, bool v) { out.emplace_back(name, v ? "true" : "false"); }
inline void Add(Fields& out, const char* name, int32_t v) { out.emplace_back(name, std::to_string(v)); }
inline void Add(Fields& out, const char* name, float v) { out.emplace_back(name, FloatText(v)); }
inline void Add(Fields& out, const char* name, const std::string& v) { out.emplace_back(name, Quote(v)); }
inline void Add(Fields& out, const char* name, const char* v) { out.emplace_back(name, Quote(v)); }

}  // namespace pv::trace
