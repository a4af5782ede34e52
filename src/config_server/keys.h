// The keys the game reads from a settings document, and advice on rows: which
// keys are known, what form their values take, and what the game will make of a
// given value. Advice never blocks a save: unknown keys and odd values are
// flagged, not refused.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"

namespace pellavine::config_server {

/// The form a key's value takes in the game.
enum class ValueForm {
    Switch,        ///< exactly "yes" is on; anything else is off
    BannerSwitch,  ///< "yes_" plus a position code (tl tm tr bl bm br)
    Priority,      ///< network codes A, I, U joined by "_"
    Seconds,       ///< a decimal number of seconds
    WholeNumber,   ///< signed 32-bit decimal integer
    PackageId,     ///< an Android application id, or "null" to defer to the common document
    Url,           ///< an http(s) address
    Text,          ///< free text
};

/// One key the game knows.
struct KeyInfo {
    std::string_view key;
    ValueForm form;
    std::string_view fallback;  ///< what the game uses when the row is missing; "" = no value
    std::string_view meaning;   ///< one line for operators
};

/// Every key the game reads, in the order the game tests them.
std::span<const KeyInfo> KnownKeys();

/// Name of a form for display ("switch", "priority", ...).
std::string_view FormName(ValueForm form);

/// Advice on one row.
struct Hint {
    enum class Level { Ok, Warning } level;
    std::string text;           ///< what the game will do with the value, or what is wrong
    bool stopsReading = false;  ///< the game stops reading the document at this row
};

/// Advice on every row of a document, one hint per row in row order; also flags
/// a key that a later row overrides.
std::vector<Hint> AdviseRows(const Rows& rows);

}  // namespace pellavine::config_server
