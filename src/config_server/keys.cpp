/*
 * Gives advice on the rows of a settings document. AdviseRows sends each row through AdviseRow,
 * which looks the key up in kKeys and hands the value to the checker for its ValueForm, and then a
 * second pass marks rows whose key comes again further down. The banner checker, the one-line
 * summary and the Markdown table read the same kBannerPlaces through the order of kBannerCodes, so
 * a change there reaches all three. Apart from two regular expressions built on first use, the
 * code keeps no state between calls.
 */
#include "keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <unordered_map>

namespace pellavine::config_server {

namespace {

// The array's size is deduced from the entries. A key of the BannerSwitch form also needs a letter
// in BannerNetwork and a row in kBannerPlaces, or its advice has no network to name and no place
// to show.
constexpr std::array kKeys = {
    KeyInfo{"needMenuAd", ValueForm::Switch, "",
            "show the promotion panel before the menu (fetches the common document)"},
    KeyInfo{"needBannerAd", ValueForm::Switch, "", "banners at all; each network's banner has its own key too"},
    KeyInfo{"forceOpen", ValueForm::Switch, "", "open the promoted app's store page when the promotion panel closes"},
    KeyInfo{"isinSale", ValueForm::Switch, "", "interstitials and ad set-up"},
    KeyInfo{"infomsg", ValueForm::Text, "", "free text; not used by the game"},
    KeyInfo{"showads", ValueForm::Switch, "", "interstitials"},
    KeyInfo{"NeedRate", ValueForm::Switch, "", "offer the rate prompt"},
    KeyInfo{"playbtn", ValueForm::Switch, "", "stored; not used by the game"},
    KeyInfo{"policylink", ValueForm::Text, "", "free text; not used by the game"},
    KeyInfo{"ProirtyOrder", ValueForm::Priority, "", "order in which networks are asked for interstitials"},
    KeyInfo{"RewardProirtyOrder", ValueForm::Priority, "", "order in which networks are asked for rewarded videos"},
    KeyInfo{"Ratenum", ValueForm::WholeNumber, "0", "interstitial request count at which the rate prompt shows"},
    KeyInfo{"AddtoAddDelay", ValueForm::Seconds, "0", "cooldown between two interstitials"},
    KeyInfo{"AddDelay_lc", ValueForm::Seconds, "0", "delay before the game-over interstitial is asked for"},
    KeyInfo{"AddDelay_ls", ValueForm::Seconds, "0", "stored; not used by the game"},
    KeyInfo{"AddDelay_lf", ValueForm::Seconds, "0", "delay used by the ad test panel"},
    KeyInfo{"showexternalad", ValueForm::PackageId, "",
            "package id of the promoted app; \"null\" takes the promotion from the common document"},
    KeyInfo{"showexternalad2", ValueForm::PackageId, "", "package id of the second promoted app"},
    KeyInfo{"externalimage", ValueForm::Url, "", "address of the promotion picture"},
    KeyInfo{"addtitle", ValueForm::Text, "", "title of the promotion panel"},
    KeyInfo{"admobBanner", ValueForm::BannerSwitch, "yes_tm", "banner of network A and its position"},
    KeyInfo{"unityBanner", ValueForm::BannerSwitch, "", "banner of network U and its position"},
    KeyInfo{"ironBanner", ValueForm::BannerSwitch, "", "banner of network I and its position"},
};

// Compares exactly, case included, so "needrate" does not find "NeedRate". The first match wins,
// so a second entry with the same key would never be reached. The pointer goes into a constant
// array and stays valid for the whole run.
const KeyInfo* FindKey(std::string_view key) {
    for (const KeyInfo& info : kKeys)
        if (info.key == key) return &info;
    return nullptr;
}

Hint Ok(std::string text) { return {Hint::Level::Ok, std::move(text)}; }
Hint Warn(std::string text) { return {Hint::Level::Warning, std::move(text)}; }

// As the game's ads code places each network's banner: network I knows top
// and bottom only and refuses any other code; networks A and U fall back to
// a place of their own.
constexpr BannerPlaces kBannerPlaces[] = {
    {'A', {"top left", "top centre", "top right", "bottom left", "bottom centre", "bottom right", "top centre"}},
    {'I', {"top centre", "top centre", "top centre", "bottom centre", "bottom centre", "bottom centre", ""}},
    {'U', {"top left", "top centre", "top right", "bottom left", "bottom centre", "bottom right", "top left"}},
};

// The row of `code` in a BannerPlaces (the last for a code the game does not know).
size_t CodeIndex(std::string_view code) {
    // For a code not in the list, find returns the end, which gives index 6. That is the extra
    // last element of BannerPlaces::shown, so the result can index that array for any input.
    return static_cast<size_t>(std::find(kBannerCodes.begin(), kBannerCodes.end(), code) - kBannerCodes.begin());
}

// Where `network` shows its banner for `code`; "" for none.
std::string_view Shown(char network, std::string_view code) {
    for (const BannerPlaces& places : kBannerPlaces)
        if (places.network == network) return places.shown[CodeIndex(code)];
    // A network without a row gives the same empty answer as a network that shows no banner.
    return {};
}

// Catches values an operator probably meant as "on" though the game takes them as off, such as
// "Yes", "TRUE" or "1". Only ASCII letters are folded and nothing is trimmed, so "yes " with a
// trailing space is not caught.
bool LooksLikeYes(std::string_view v) {
    std::string lower;
    for (char c : v) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "yes" || lower == "true" || lower == "on" || lower == "1" || lower == "y";
}

Hint AdviseSwitch(std::string_view v) {
    // The exact match has to come first, because LooksLikeYes is also true for "yes".
    if (v == "yes") return Ok("on");
    if (LooksLikeYes(v)) return Warn("off: only exactly \"yes\" turns it on");
    return Ok("off");
}

// As the game reads a banner switch: split at '_', on when the first piece is
// exactly "yes", the position the second piece (none: any other code).
Hint AdviseBanner(char network, std::string_view v) {
    // Without a '_' cut is npos, and substr then takes the whole value as the first piece.
    size_t cut = v.find('_');
    std::string_view first = v.substr(0, cut);
    // "Yes_tl" gets the warning here, while "no_tl" is plainly off whatever position follows.
    if (first != "yes") return LooksLikeYes(first) ? Warn("off: only \"yes_\" plus a position turns it on") : Ok("off");
    // The npos case is kept apart because npos + 1 wraps to 0 and would make the whole value the
    // code.
    std::string_view code = cut == std::string_view::npos ? std::string_view() : v.substr(cut + 1);
    // Drops what follows a second '_': "yes_bl_x" gives the code "bl". With no further '_' the
    // code stays whole.
    code = code.substr(0, code.find('_'));
    std::string_view shown = Shown(network, code);
    std::string net(1, network);
    // A known code. In the present table every one of them has a place for every network, so the
    // warning needs a table row with a gap.
    if (CodeIndex(code) < kBannerCodes.size())
        return shown.empty() ? Warn("on, but network " + net + " shows no banner there")
                             : Ok("on, " + std::string(shown));
    std::string what =
        code.empty() ? "on but without a position" : "on with an unknown position \"" + std::string(code) + "\"";
    return Warn(what +
                (shown.empty() ? "; network " + net + " then shows no banner"
                               : "; network " + net + " then shows it " + std::string(shown)) +
                "; positions are tl tm tr bl bm br");
}

Hint AdviseNetworkOrder(std::string_view v) {
    // Tested before the loop, which would otherwise take the empty value as one empty piece and
    // warn about it.
    if (v.empty()) return Ok("no network");
    std::string order;
    size_t start = 0;
    while (true) {
        size_t end = v.find('_', start);
        // For the last piece end is npos, which as a length means the rest of the value.
        std::string_view piece = v.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece != "A" && piece != "I" && piece != "U")
            return Warn("\"" + std::string(piece) + "\" is not a network code; use A, I, U joined by _");
        if (!order.empty()) order += " then ";
        order += piece;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return Ok("networks " + order);
}

constexpr const char* kStops = ": the game stops reading the document at this row";

// Sets stopsReading besides the text. AdviseRows relies on the flag to keep this hint when a later
// row has the same key.
Hint Stops(std::string text) { return {Hint::Level::Warning, text + kStops, true}; }

Hint AdviseSeconds(std::string_view v) {
    // The pattern is stricter than strtof, which would also take leading spaces, "inf", "nan",
    // hexadecimal, or a number followed by other text. ".5", "2." and "1e3" pass.
    static const std::regex kNumber(R"([+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    std::string text(v);
    // The finite check catches numbers of the right form that are too large for a float: "1e39"
    // becomes infinity and is refused.
    if (!std::regex_match(text, kNumber) || !std::isfinite(std::strtof(text.c_str(), nullptr))) {
        if (text.find(',') != std::string::npos) return Stops("write the fraction with a point, not a comma");
        return Stops("not a number");
    }
    // Reading the first character is fine here, as an empty value has already failed the pattern.
    if (text[0] == '-') return Warn("negative seconds");
    return Ok(text + " s");
}

Hint AdviseWholeNumber(std::string_view v) {
    // Ten digits at most keep the number well inside a long long, so strtoll cannot overflow and
    // the range check sees the true value. "2147483647" passes, while "2147483648" matches the
    // pattern but fails the range.
    static const std::regex kWhole("[+-]?[0-9]{1,10}");
    std::string text(v);
    bool ok = std::regex_match(text, kWhole);
    if (ok) {
        long long n = std::strtoll(text.c_str(), nullptr, 10);
        ok = n >= INT32_MIN && n <= INT32_MAX;
    }
    if (!ok) return Stops("not a whole number");
    return Ok(text);
}

Hint AdvisePackage(std::string_view key, std::string_view v) {
    if (v == "null")
        return key == "showexternalad" ? Ok("promotion taken from the common document")
                                       : Warn("\"null\" only has a meaning for showexternalad");
    size_t dot = v.find('.');
    // Asks for a dot that is neither the first nor the last character, and for nothing but ASCII
    // letters, digits, '_' and '.'. The empty test must stay first, since back() on an empty view
    // is undefined.
    bool ok = !v.empty() && dot != std::string_view::npos && dot > 0 && v.back() != '.' &&
              v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.") ==
                  std::string_view::npos;
    return ok ? Ok("app " + std::string(v)) : Warn("does not look like a package id (com.example.game)");
}

// Looks at the prefix only, in lower case; the rest of the address is not examined. An empty value
// is warned about.
Hint AdviseUrl(std::string_view v) {
    if (v.starts_with("https://") || v.starts_with("http://")) return Ok("picture address");
    return Warn("not an http(s) address");
}

Hint AdviseRow(const Row& row) {
    // Comes before the lookup, which would report an empty key as unknown.
    if (row.key.empty()) return Warn("the key is empty: fill it in before saving");
    const KeyInfo* info = FindKey(row.key);
    if (!info) return Warn("unknown key: the game ignores it");
    // Has no default case, so a compiler that checks enum switches can point out a form added
    // without a checker.
    switch (info->form) {
        case ValueForm::Switch: return AdviseSwitch(row.value);
        case ValueForm::BannerSwitch: return AdviseBanner(BannerNetwork(row.key), row.value);
        case ValueForm::Priority: return AdviseNetworkOrder(row.value);
        case ValueForm::Seconds: return AdviseSeconds(row.value);
        case ValueForm::WholeNumber: return AdviseWholeNumber(row.value);
        case ValueForm::PackageId: return AdvisePackage(row.key, row.value);
        case ValueForm::Url: return AdviseUrl(row.value);
        case ValueForm::Text: return Ok("text");
    }
    return Ok("text");
}

}  // namespace

std::span<const KeyInfo> KnownKeys() { return kKeys; }

std::span<const BannerPlaces> BannerPositions() { return kBannerPlaces; }

// Keys must match exactly. AdviseRow passes the result straight to AdviseBanner, so each
// BannerSwitch key in kKeys needs its letter here.
char BannerNetwork(std::string_view key) {
    return key == "admobBanner" ? 'A' : key == "ironBanner" ? 'I' : key == "unityBanner" ? 'U' : 0;
}

std::string BannerPositionsLine(char network) {
    // Codes shown at the same place are listed together, in table order.
    std::vector<std::pair<std::string, std::string_view>> groups;
    // Runs one step past the known codes. That step asks for the empty code, which CodeIndex maps
    // to the last column, "any other".
    for (size_t i = 0; i <= kBannerCodes.size(); ++i) {
        std::string_view shown = Shown(network, i < kBannerCodes.size() ? kBannerCodes[i] : "");
        if (shown.empty()) shown = "no banner";
        std::string code = i < kBannerCodes.size() ? std::string(kBannerCodes[i]) : "any other";
        auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.second == shown; });
        // "any other" always gets a group of its own, even where its place is already listed. For
        // network A the line has "tm: top centre" and ends with "any other: top centre".
        if (same != groups.end() && i < kBannerCodes.size()) same->first += ", " + code;
        else groups.emplace_back(code, shown);
    }
    std::string line;
    for (const auto& [codes, shown] : groups) line += (line.empty() ? "" : "; ") + codes + ": " + std::string(shown);
    return line;
}

std::string BannerPositionsTable() {
    std::string table = "| code |";
    for (const BannerPlaces& places : kBannerPlaces) table += std::string(" network ") + places.network + " |";
    // Four columns: the code and the three networks. A further row in kBannerPlaces needs one more
    // here.
    table += "\n|---|---|---|---|\n";
    for (size_t i = 0; i <= kBannerCodes.size(); ++i) {
        table += i < kBannerCodes.size() ? "| `" + std::string(kBannerCodes[i]) + "` |" : std::string("| any other |");
        // The step past the last code is in range because shown has one element more than
        // kBannerCodes.
        for (const BannerPlaces& places : kBannerPlaces)
            table += " " + std::string(places.shown[i].empty() ? "no banner" : places.shown[i]) + " |";
        table += "\n";
    }
    return table;
}

std::string_view FormName(ValueForm form) {
    switch (form) {
        case ValueForm::Switch: return "switch";
        case ValueForm::BannerSwitch: return "banner switch";
        case ValueForm::Priority: return "priority";
        case ValueForm::Seconds: return "seconds";
        case ValueForm::WholeNumber: return "whole number";
        case ValueForm::PackageId: return "package id";
        case ValueForm::Url: return "address";
        case ValueForm::Text: return "text";
    }
    return "text";
}

std::vector<Hint> AdviseRows(const Rows& rows) {
    std::vector<Hint> hints;
    // The keys are views into rows, which outlives the map.
    std::unordered_map<std::string_view, size_t> last;
    for (size_t i = 0; i < rows.size(); ++i) {
        hints.push_back(AdviseRow(rows[i]));
        // Later rows overwrite earlier ones, so after the loop each key holds the index of its
        // last row. With the same key at indexes 0 and 3, the first hint becomes "overridden by
        // row 4", counted from one for display.
        last[rows[i].key] = i;
    }
    // A row where the game stops reading keeps that warning: the later row
    // never takes effect.
    for (size_t i = 0; i < rows.size(); ++i)
        if (last[rows[i].key] != i && !hints[i].stopsReading)
            hints[i] = Warn("overridden by row " + std::to_string(last[rows[i].key] + 1) + " with the same key");
    return hints;
}

}  // namespace pellavine::config_server
