/*
 * Picks values out of HTTP text: form fields, comma-separated lists, bearer credentials and
 * cookies. FormValue, AnyListItem and CookieValue walk a string_view from left to right and stop
 * at the first match, so of duplicates the first counts. FormValue decodes into the caller's
 * string, while BearerCredentials and CookieValue hand back views into the text they were given,
 * which must outlive the result.
 */
#include "http_text.h"

#include <algorithm>
#include <cctype>

namespace pellavine::config_server {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first '%' or '+' from `start`: two scans for one byte each, which the
// library makes fast, where find_first_of looks up every byte in its set.
size_t NextEscape(std::string_view text, size_t start) {
    // npos is the largest size_t, so the minimum is the nearer hit, and npos only when neither
    // byte occurs.
    return std::min(text.find('%', start), text.find('+', start));
}

// Decodes %XX and '+' into `out` (replacing what it held); runs without
// either are copied whole. A '%' not followed by two hex digits stays as it is.
void DecodeInto(std::string_view text, std::string& out) {
    // `out` is emptied first, so `text` must not point into it. "a%2Fb+c" becomes "a/b c": %2F is
    // 2 * 16 + 15 = 47, the code of '/'. In "100%" the '%' is kept, since 3 + 2 < 4 fails.
    out.clear();
    for (size_t start = 0;;) {
        size_t at = NextEscape(text, start);
        out.append(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return;
        if (text[at] == '+') {
            out += ' ';
            start = at + 1;
        } else if (at + 2 < text.size() && Hex(text[at + 1]) >= 0 && Hex(text[at + 2]) >= 0) {
            out += static_cast<char>(Hex(text[at + 1]) * 16 + Hex(text[at + 2]));
            start = at + 3;
        } else {
            out += '%';
            start = at + 1;
        }
    }
}

bool DecodesTo(std::string_view encoded, std::string_view name) {
    // Compares in place when nothing is encoded, which saves building a string.
    if (NextEscape(encoded, 0) == std::string_view::npos) return encoded == name;
    std::string decoded;
    DecodeInto(encoded, decoded);
    return decoded == name;
}

}  // namespace

bool FormValue(std::string_view encoded, std::string_view name, std::string& value) {
    while (!encoded.empty()) {
        size_t end = encoded.find('&');
        std::string_view pair = encoded.substr(0, end);
        size_t eq = pair.find('=');
        // A field without '=' is found with an empty value; `value` keeps its old content only
        // when the name is absent.
        if (DecodesTo(pair.substr(0, eq), name)) {
            if (eq == std::string_view::npos) value.clear();
            else DecodeInto(pair.substr(eq + 1), value);
            return true;
        }
        if (end == std::string_view::npos) break;
        encoded.remove_prefix(end + 1);
    }
    return false;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool AnyListItem(std::string_view list, const std::function<bool(std::string_view)>& match) {
    // Empty items between commas go to `match` too, but a trailing comma adds none: "a,,b," gives
    // "a", "" and "b".
    while (!list.empty()) {
        size_t end = list.find(',');
        std::string_view item = list.substr(0, end);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (match(item)) return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace pellavine::config_server

namespace pellavine::config_server {

bool BearerCredentials(std::string_view authorization, std::string_view& credentials) {
    constexpr std::string_view kScheme = "bearer";
    // The length test comes first because the character after the scheme is read below. "Bearer "
    // succeeds with empty credentials, so true means only that the scheme matched.
    if (authorization.size() <= kScheme.size() || !EqualsIgnoreCase(authorization.substr(0, kScheme.size()), kScheme) ||
        authorization[kScheme.size()] != ' ')
        return false;
    std::string_view rest = authorization.substr(kScheme.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    credentials = rest;
    return true;
}

std::string_view CookieValue(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        size_t end = cookies.find(';');
        std::string_view part = cookies.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The '=' must follow the name directly, so looking for "sid" does not match "sid2=1". An
        // absent cookie and an empty one both give an empty view.
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return part.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace pellavine::config_server
