/*
 * Turns downloaded texts into lists and numbers; a text that does not fit a number's form comes
 * back as nullopt. Both parsers first walk the text with Digits, which moves their position
 * forward, and let std::from_chars compute the value only once the whole form has matched.
 */
#include "remote_config/value_forms.h"

#include <charconv>
#include <system_error>

namespace pv {

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from `at`; returns how many there were.
size_t Digits(std::string_view t, size_t& at) {
    const size_t from = at;
    while (at < t.size() && Digit(t[at])) ++at;
    return at - from;
}

}  // namespace

std::vector<std::string> SplitPieces(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t from = 0;
    // "yes_tm" is cut at 3, which gives "yes"; from becomes 4 and the last piece is "tm".
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, from)) {
        pieces.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    // After a trailing separator from equals the text's size, where substr still yields an empty
    // piece, so there is always one piece more than separators.
    pieces.emplace_back(text.substr(from));
    return pieces;
}

std::vector<std::string> SplitPieces(const SettingText& setting, char separator) {
    return setting ? SplitPieces(std::string_view(*setting), separator) : std::vector<std::string>{};
}

std::optional<int32_t> ParseWholeNumber(std::string_view text) {
    size_t at = (!text.empty() && (text.front() == '+' || text.front() == '-')) ? 1 : 0;
    // Refuses "", "-" and "12a". Past this line the text holds at least one digit, so front() is
    // valid.
    if (Digits(text, at) == 0 || at != text.size()) return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows up here: "2147483648" has the right form but sets ec, while "-2147483648"
    // still fits.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<float> ParseSeconds(std::string_view text) {
    // Check the whole form first: from_chars alone would take "inf", "nan" and hexadecimal.
    size_t at = (!text.empty() && (text.front() == '+' || text.front() == '-')) ? 1 : 0;
    size_t whole = Digits(text, at), fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        fraction = Digits(text, at);
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
    if (whole + fraction == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (Digits(text, at) == 0) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace pv
