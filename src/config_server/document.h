// Settings documents: ordered rows of key and value text, how they are read
// from JSON and how they are served.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace pellavine::config_server {

/// The largest document file `import` reads, and the largest request body the
/// admin API takes: settings documents are a few kilobytes.
inline constexpr size_t kMaxDocumentBytes = 1 << 20;

/// One row of a settings document: the key and its value, both as text.
struct Row {
    std::string key;    ///< "mkey" as served; never empty
    std::string value;  ///< "mvalues" as served; may be empty
    bool operator==(const Row&) const = default;
};

using Rows = std::vector<Row>;

/// Result of reading rows from JSON: the rows, or a message saying what is wrong
/// and where ("rows[2].mkey must be a string").
struct RowsOrError {
    Rows rows;
    std::string error;  ///< empty on success
};

/// Reads a document file as the game reads it: the top level is an object or an
/// array whose first entry is the row list; each row has "mkey" and "mvalues".
/// A number in "mvalues" is taken by its decimal text. Used by `import`.
RowsOrError ParseDocument(std::string_view jsonText);

/// Reads the "rows" array of an admin request: every row an object with a
/// non-empty string "mkey" and a string "mvalues". Stricter than ParseDocument:
/// the admin page always sends strings, so anything else is a client fault.
/// `allowEmptyKeys` admits rows still being typed (for advice, not for saving).
RowsOrError ParseAdminRows(const nlohmann::ordered_json& rows, bool allowEmptyKeys = false);

/// The body served for these rows: {"data":[{"mkey":..,"mvalues":..},..]},
/// compact, UTF-8 as stored.
std::string RenderBody(const Rows& rows);

/// Strong entity tag of a body: a quoted hex digest of its content, so the same
/// content keeps the same tag across versions and restarts.
std::string EntityTag(std::string_view body);

/// True when token or lib is usable as an identifier: 1 to 512 characters of
/// letters, digits, '-' and '_' (the form the game's addresses use).
bool IsValidName(std::string_view name);

}  // namespace pellavine::config_server
