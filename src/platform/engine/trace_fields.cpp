/*
 * Builds a JSON string literal in one pass over the bytes of the text, between an opening and a
 * closing quote.
 */
#include "platform/engine/trace_fields.h"

#include <cstdio>

namespace pv::trace {

std::string Quote(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up (UTF-8 sequences) fail the c < 0x20 test and pass through
    // unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace pv::trace
