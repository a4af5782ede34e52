// A strict recursive-descent JSON reader. Recursion is bounded by
// kMaxJsonDepth, so hostile documents cannot exhaust the stack.
#include "platform/json/json.h"

#include <cstdint>

#include "platform/log/log.h"

namespace pv {

const JsonValue& JsonValue::at(size_t i) const {
    // A shared static, so the returned reference stays valid when nothing matches.
    static const JsonValue kNull;
    return i < items_.size() ? items_[i] : kNull;
}

const std::string& JsonValue::key(size_t i) const {
    static const std::string kNone;
    // An array leaves keys_ empty, so any index into it lands on the empty name.
    return i < keys_.size() ? keys_[i] : kNone;
}

const JsonValue* JsonValue::find(std::string_view name) const {
    // Runs backwards so the last duplicate wins: for {"a":1,"a":2} index 1 matches first and gives
    // 2. The test comes before the decrement, so the unsigned index stops at 0 without wrapping
    // and an empty object skips the loop.
    for (size_t i = keys_.size(); i-- > 0;)
        if (keys_[i] == name) return &items_[i];
    return nullptr;
}

const std::string& JsonValue::AsString() const {
    static const std::string kNone;
    // text_ also holds number text, so without the kind check the number 30 would read as the
    // string "30".
    return kind_ == JsonKind::String ? text_ : kNone;
}

const std::string& JsonValue::NumberText() const {
    static const std::string kNone;
    return kind_ == JsonKind::Number ? text_ : kNone;
}

// A cursor, pos_, moves over s_. Each reader starts on the first byte of its item and leaves pos_
// just past it; on failure it returns false with error_ set and may leave a half-filled value,
// which ParseJson drops. The text is only viewed, so it must outlive the parser.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : s_(text) {}

    bool Document(JsonValue* out) {
        SkipSpace();
        if (!Value(out, 0)) return false;
        SkipSpace();
        // Without this check "1 2" would read as 1; instead it fails at byte 2.
        return pos_ == s_.size() || Fail("unexpected text after the value");
    }

    const std::string& error() const { return error_; }

private:
    bool Fail(const char* what) {
        // The offset is wherever pos_ stands now, so a reader must fail before it steps over the
        // bad byte, or step back first.
        error_ = std::string(what) + " at byte " + std::to_string(pos_);
        return false;
    }

    bool AtEnd() const { return pos_ >= s_.size(); }
    // The 0 at the end matches no digit or quote, so callers can compare without a bounds check. A
    // real NUL byte also gives 0, so only AtEnd() tells the two apart.
    unsigned char Peek() const { return AtEnd() ? 0 : static_cast<unsigned char>(s_[pos_]); }

    bool Take(char c) {
        if (AtEnd() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    void SkipSpace() {
        while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    // `depth` counts the containers around this value. The outermost array gets depth 1, so 256
    // nested arrays pass Enter and the 257th fails.
    bool Value(JsonValue* out, int depth) {
        if (AtEnd()) return Fail("unexpected end of document");
        switch (s_[pos_]) {
            case '{': return Object(out, depth + 1);
            case '[': return Array(out, depth + 1);
            case '"': out->kind_ = JsonKind::String; return String(&out->text_);
            case 't': return Literal("true", JsonKind::Bool, true, out);
            case 'f': return Literal("false", JsonKind::Bool, false, out);
            case 'n': return Literal("null", JsonKind::Null, false, out);
            default: return Number(out);
        }
    }

    bool Literal(std::string_view word, JsonKind kind, bool value, JsonValue* out) {
        // substr shortens itself near the end, so "tru" simply compares unequal. Letters after the
        // word, as in "truex", are left for the caller, which finds no separator there.
        if (s_.substr(pos_, word.size()) != word) return Fail("invalid literal");
        pos_ += word.size();
        out->kind_ = kind;
        out->bool_ = value;
        return true;
    }

    // Steps past the '[' or '{' that opens a container of `kind`; false when nested too deep.
    bool Enter(JsonValue* out, int depth, JsonKind kind) {
        if (depth > kMaxJsonDepth) return Fail("nesting too deep");
        out->kind_ = kind;
        ++pos_;
        SkipSpace();
        return true;
    }

    bool Array(JsonValue* out, int depth) {
        if (!Enter(out, depth, JsonKind::Array)) return false;
        // An empty array is accepted only here. After a comma the loop demands a value, so "[1,]"
        // fails on the bracket.
        if (Take(']')) return true;
        for (;;) {
            SkipSpace();
            // The reference to the new element holds during the recursion, since nested values
            // grow their own items_, not this one.
            if (!Value(&out->items_.emplace_back(), depth)) return false;
            SkipSpace();
            if (Take(']')) return true;
            if (!Take(',')) return Fail("expected ',' or ']'");
        }
    }

    bool Object(JsonValue* out, int depth) {
        if (!Enter(out, depth, JsonKind::Object)) return false;
        if (Take('}')) return true;
        for (;;) {
            SkipSpace();
            if (Peek() != '"') return Fail("expected a member name");
            // The name goes in before its value, so keys_ is one longer than items_ until the
            // value is added. Both must grow in step, because find() uses an index from one in the
            // other.
            if (!String(&out->keys_.emplace_back())) return false;
            SkipSpace();
            if (!Take(':')) return Fail("expected ':'");
            SkipSpace();
            if (!Value(&out->items_.emplace_back(), depth)) return false;
            SkipSpace();
            if (Take('}')) return true;
            if (!Take(',')) return Fail("expected ',' or '}'");
        }
    }

    bool Digits() {
        const size_t start = pos_;
        while (Peek() >= '0' && Peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool Number(JsonValue* out) {
        const size_t start = pos_;
        Take('-');
        if (Take('0')) {
            // "0", "0.5" and "0e1" go on from here, while "01" fails.
            if (Peek() >= '0' && Peek() <= '9') return Fail("leading zero in number");
        } else if (!Digits()) {
            // pos_ still at the start means that not even a minus was read: "x" gives the first
            // message, "-x" the second.
            return Fail(start == pos_ ? "unexpected character" : "expected digits");
        }
        if (Take('.') && !Digits()) return Fail("expected digits after '.'");
        if (Take('e') || Take('E')) {
            // Takes one sign at most: the minus is tried only when there was no plus, so "1e+-2"
            // fails at the digits.
            if (!Take('+')) Take('-');
            if (!Digits()) return Fail("expected exponent digits");
        }
        out->kind_ = JsonKind::Number;
        // The number is kept as text and never converted, so no precision is lost and no exponent
        // overflows.
        out->text_.assign(s_.substr(start, pos_ - start));
        return true;
    }

    bool Hex4(uint32_t* value) {
        // pos_ never passes the end, so this unsigned subtraction cannot wrap.
        if (s_.size() - pos_ < 4) return Fail("truncated \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[pos_ + i];
            // Each digit shifts the earlier ones up four bits: 00E9 goes 0, 0, 0xE, 0xE9.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return Fail("invalid \\u escape");
        }
        // Moves only once all four digits are good, so an error points at the first digit.
        pos_ += 4;
        *value = v;
        return true;
    }

    // Puts the top bits in the lead byte and six bits in each following one: 0xE9 gives 0xC3 (0xC0
    // | 3), then 0xA9 (0x80 | 0x29). It checks nothing itself; UnicodeEscape has already ruled out
    // surrogates.
    static void AppendUtf8(uint32_t cp, std::string* out) {
        if (cp < 0x80) {
            out->push_back(char(cp));
        } else if (cp < 0x800) {
            out->push_back(char(0xC0 | (cp >> 6)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(char(0xE0 | (cp >> 12)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (cp >> 18)));
            out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    // After the backslash of "\uXXXX": one code point, pairing surrogates.
    bool UnicodeEscape(std::string* out) {
        uint32_t cp = 0;
        if (!Hex4(&cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u')) return Fail("lone high surrogate");
            if (!Hex4(&low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("high surrogate without low surrogate");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // largest pair gives 0x10FFFF, which still fits four UTF-8 bytes.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(cp, out);
        return true;
    }

    // One well-formed UTF-8 sequence starting with a byte >= 0x80 (no overlongs, no surrogates).
    bool Utf8Sequence(std::string* out) {
        const unsigned char lead = Peek();
        int length = 0;
        // Narrowed for four leads: after E0 and F0 a lower second byte would be an overlong form,
        // after ED a higher one would be a surrogate, and after F4 it would pass 0x10FFFF.
        unsigned char low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return Fail("invalid UTF-8");
        if (s_.size() - pos_ < size_t(length)) return Fail("truncated UTF-8");
        for (int i = 1; i < length; ++i) {
            const auto c = static_cast<unsigned char>(s_[pos_ + i]);
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return Fail("invalid UTF-8");
        }
        out->append(s_.substr(pos_, size_t(length)));
        pos_ += size_t(length);
        return true;
    }

    bool String(std::string* out) {
        // Callers have already seen the quote. Text is appended to `out`, so they pass an empty
        // string.
        ++pos_;  // opening quote
        for (;;) {
            if (AtEnd()) return Fail("unterminated string");
            const unsigned char c = Peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Also catches a NUL byte, as the end of the text was ruled out above.
            if (c < 0x20) return Fail("control character in string");
            if (c >= 0x80) {
                if (!Utf8Sequence(out)) return false;
                continue;
            }
            ++pos_;
            if (c != '\\') {
                out->push_back(char(c));
                continue;
            }
            if (AtEnd()) return Fail("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u':
                    if (!UnicodeEscape(out)) return false;
                    break;
                // Steps back so that the offset names the bad escape letter, not the byte after
                // it.
                default: --pos_; return Fail("invalid escape");
            }
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
    std::string error_;
};

// The failure is logged even when `error` is null; on success `*error` is left untouched.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error) {
    JsonParser reader(text);
    JsonValue root;
    if (reader.Document(&root)) return root;
    Log::Error("JSON: cannot read document: " + reader.error());
    if (error) *error = reader.error();
    return std::nullopt;
}

}  // namespace pv
