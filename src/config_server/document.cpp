/*
 * Turns JSON into rows of key and value text, and rows back into the JSON body that is served.
 * Both parsers check only the outer shape and leave the rows to ReadRows, whose flags make the
 * difference between a lenient file and a strict request. The first fault found ends the reading
 * and comes back as a message without rows. EntityTag works on the bytes it is given, so a change
 * in how RenderBody writes rows changes the tags too.
 */
#include "document.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

namespace pellavine::config_server {

using nlohmann::ordered_json;

namespace {

std::string Where(size_t index, const char* member) { return "rows[" + std::to_string(index) + "]." + member; }

// The text of a value as the game takes it: a string's characters or a number's
// decimal text; nothing else is accepted.
bool ValueText(const ordered_json& value, std::string& out) {
    if (value.is_string()) {
        out = value.get<std::string>();
        return true;
    }
    if (value.is_number()) {
        // The number is already parsed, so its text is the library's rendering and not the file's
        // spelling: 1.50 gives 1.5.
        out = value.dump();
        return true;
    }
    return false;
}

// Reads a row list; a number in "mvalues" is taken by its text only when
// `acceptNumbers` is set, an empty "mkey" only with `allowEmptyKeys`.
RowsOrError ReadRows(const ordered_json& list, bool acceptNumbers, bool allowEmptyKeys = false) {
    RowsOrError result;
    size_t index = 0;
    for (const auto& row : list) {
        if (!row.is_object()) return {{}, "rows[" + std::to_string(index) + "] must be an object"};
        auto key = row.find("mkey");
        if (key == row.end() || !key->is_string() || (!allowEmptyKeys && key->get<std::string>().empty()))
            return {{}, Where(index, "mkey") + " must be a non-empty string"};
        auto value = row.find("mvalues");
        std::string text;
        bool ok = value != row.end() && (acceptNumbers ? ValueText(*value, text) : value->is_string());
        if (!ok)
            return {{},
                    Where(index, "mvalues") + (acceptNumbers ? " must be a string or a number" : " must be a string")};
        if (!acceptNumbers) text = value->get<std::string>();
        result.rows.push_back({key->get<std::string>(), std::move(text)});
        ++index;
    }
    return result;
}

}  // namespace

RowsOrError ParseDocument(std::string_view jsonText) {
    // With exceptions off, a syntax error yields a discarded value, which has to be tested before
    // anything else.
    ordered_json doc = ordered_json::parse(jsonText, nullptr, false);
    if (doc.is_discarded()) return {{}, "not valid JSON"};
    if (!(doc.is_object() || doc.is_array()) || doc.empty())
        return {{}, "the top level must be an object or array whose first entry is the row list"};
    // ordered_json keeps insertion order, so in an object the first entry is the one written first
    // in the file, whatever its name; sorted keys could pick another.
    const ordered_json& list = doc.begin().value();
    if (!(list.is_array() || list.is_object())) return {{}, "the first entry must be a list of rows"};
    return ReadRows(list, true);
}

RowsOrError ParseAdminRows(const ordered_json& rows, bool allowEmptyKeys) {
    if (!rows.is_array()) return {{}, "\"rows\" must be an array"};
    return ReadRows(rows, false, allowEmptyKeys);
}

std::string RenderBody(const Rows& rows) {
    ordered_json data = ordered_json::array();
    for (const Row& row : rows) data.push_back({{"mkey", row.key}, {"mvalues", row.value}});
    ordered_json doc = {{"data", std::move(data)}};
    // Invalid UTF-8 is replaced rather than throwing: a stored document always serves.
    return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string EntityTag(std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag = "\"";
    // Sixteen digest bytes become 32 hex digits, high half first: a byte of 175 (0xaf) adds "af".
    for (unsigned int i = 0; i < 16 && i < length; ++i) {
        tag += kHex[digest[i] >> 4];
        tag += kHex[digest[i] & 15];
    }
    tag += '"';
    return tag;
}

bool IsValidName(std::string_view name) {
    // 512 is also the sum of the pieces ExportPath cuts, 200 + 200 + 112; a higher limit here
    // would lose the end of long tokens there.
    if (name.empty() || name.size() > 512) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace pellavine::config_server
