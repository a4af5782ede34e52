// Small pieces of HTTP text handling shared by the server's request handling.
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

/// The credentials of an Authorization header of the Bearer scheme (the scheme
/// name in any case, then one or more spaces); false for any other header.
bool BearerCredentials(std::string_view authorization, std::string_view& credentials);

/// The value of cookie `name` in a Cookie header, or empty.
std::string_view CookieValue(std::string_view cookies, std::string_view name);

}  // namespace pellavine::config_server
