// Small pieces of HTTP text handling shared by the front and the admin side.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pellavine::config_server {

/// The first value of `name` in a query string or form body
/// ("a=1&b=x%20y"), with %XX and '+' decoded; false when `name` is absent.
bool FormValue(std::string_view encoded, std::string_view name, std::string& value);

/// ASCII comparison ignoring case, as header names and tokens compare.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

/// True when `match` is true for an item of a comma-separated header value
/// (each item trimmed of spaces and tabs).
bool AnyListItem(std::string_view list, const std::function<bool(std::string_view)>& match);

}  // namespace pellavine::config_server
