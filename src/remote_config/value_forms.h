// The value forms of the downloaded settings: switches ("yes" is on), texts
// that may hold no value, lists joined by "_", whole numbers and seconds.
// Comparisons are exact and case-sensitive; no value equals no text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

/// A text setting: no value, or a text ("" and "null" are texts like any other).
using SettingText = std::optional<std::string>;

/// Whether `setting` holds exactly `text`; false when it holds no value.
inline bool Holds(const SettingText& setting, std::string_view text) { return setting && *setting == text; }
/// A switch: on only for the exact text "yes" ("Yes" and no value are off).
inline bool IsOn(const SettingText& setting) { return Holds(setting, "yes"); }
/// The text of a setting for a log line or a link: no value adds nothing.
inline const std::string& TextOf(const SettingText& setting) {
    static const std::string none;
    return setting ? *setting : none;
}

/// `text` cut at every `separator`, keeping empty pieces: "A__U" gives {"A", "", "U"}, "" gives {""}.
std::vector<std::string> SplitPieces(std::string_view text, char separator = '_');
/// The pieces of a setting: none for no value, else SplitPieces of its text.
std::vector<std::string> SplitPieces(const SettingText& setting, char separator = '_');

/// A whole number: an optional sign and decimal digits only, within 32 bits; nullopt otherwise.
std::optional<int32_t> ParseWholeNumber(std::string_view text);
/// Seconds: an optional sign, decimal digits with an optional fraction after a point, and an
/// optional exponent ("20", "1.5", ".5", "2e1"); nullopt for anything else, infinity, NaN,
/// hexadecimal, a decimal comma, or a value outside the 32-bit float range.
std::optional<float> ParseSeconds(std::string_view text);

}  // namespace pv
