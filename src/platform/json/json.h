// JSON documents as a read-only tree. Members keep document order and
// duplicate names stay separate entries: positional access sees every one,
// find() by name sees the last. The reader is strict RFC 8259: UTF-8 only (no
// byte order mark), no comments, trailing commas, leading zeros, NaN or raw
// control characters; nesting deeper than kMaxJsonDepth fails. \u escapes,
// surrogate pairs included, become UTF-8; a lone surrogate fails, so every
// string in the tree is valid UTF-8.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

/// Deepest nesting of arrays and objects ParseJson accepts.
inline constexpr int kMaxJsonDepth = 256;

/// The kind of a JSON value.
enum class JsonKind { Null, Bool, Number, String, Array, Object };

/// One value of a parsed document; accessors of the wrong kind give an empty result, never fail.
class JsonValue {
public:
    /// The value's kind.
    JsonKind kind() const { return kind_; }
    /// Whether the value is null.
    bool IsNull() const { return kind_ == JsonKind::Null; }
    /// Whether the value is true or false.
    bool IsBool() const { return kind_ == JsonKind::Bool; }
    /// Whether the value is a number.
    bool IsNumber() const { return kind_ == JsonKind::Number; }
    /// Whether the value is a string.
    bool IsString() const { return kind_ == JsonKind::String; }
    /// Whether the value is an array.
    bool IsArray() const { return kind_ == JsonKind::Array; }
    /// Whether the value is an object.
    bool IsObject() const { return kind_ == JsonKind::Object; }

    /// Elements of an array or members of an object (duplicates counted); 0 otherwise.
    size_t size() const { return items_.size(); }
    /// Element or member value `i` in document order; a null value when `i` is out of range.
    const JsonValue& at(size_t i) const;
    /// Name of member `i` of an object; empty when not an object or out of range.
    const std::string& key(size_t i) const;
    /// Value of the last member called `name`; nullptr when absent or not an object. Owned by this value.
    const JsonValue* find(std::string_view name) const;

    /// The decoded text of a string (UTF-8); empty for other kinds.
    const std::string& AsString() const;
    /// The value of a boolean; false for other kinds.
    bool AsBool() const { return kind_ == JsonKind::Bool && bool_; }
    /// A number's text exactly as written ("30", "0.50", "1e3"); empty for other kinds.
    const std::string& NumberText() const;

private:
    friend class JsonParser;
    JsonKind kind_ = JsonKind::Null;
    bool bool_ = false;
    std::string text_;               // string value or number text
    std::vector<std::string> keys_;  // object member names, parallel to items_
    std::vector<JsonValue> items_;   // array elements or object member values
};

/// Parses a whole document; nullopt and `*error` (if given, with the byte offset) when it cannot be read.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error);

}  // namespace pv
