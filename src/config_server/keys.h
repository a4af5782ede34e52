// The keys the game reads from a settings document, and advice on rows: which
// keys are known, what form their values take, and what the game will make of a
// given value. Advice never blocks a save: unknown keys and odd values are
// flagged, not refused.
#pragma once

#include <array>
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

/// The banner position codes the game knows, in table order.
inline constexpr std::array<std::string_view, 6> kBannerCodes = {"tl", "tm", "tr", "bl", "bm", "br"};

/// Where the game shows one network's banner for each position code: the
/// admin page's advice and the operator's guide both come from this table,
/// and a test holds it to the game's own mapping.
struct BannerPlaces {
    char network;  ///< 'A', 'I' or 'U'
    /// Where the banner shows ("bottom centre") for each of kBannerCodes, then
    /// for any other code; "" where the network shows none.
    std::array<std::string_view, kBannerCodes.size() + 1> shown;
};

/// The three networks' places, A, I and U.
std::span<const BannerPlaces> BannerPositions();

/// The network whose banner `key` switches ('A' for admobBanner, 'I' for
/// ironBanner, 'U' for unityBanner), or 0.
char BannerNetwork(std::string_view key);

/// One line of a network's positions, as the admin page shows it beside its key
/// ("tl, tm, tr: top centre; bl, bm, br: bottom centre; any other: no banner").
std::string BannerPositionsLine(char network);

/// The positions as the table of the operator's guide (Markdown).
std::string BannerPositionsTable();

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
