// The admin page, its script and the login form, embedded at build time from
// the files in admin/.
#pragma once

#include <string>
#include <string_view>

namespace pellavine::config_server {

/// The admin application page (needs a session).
std::string_view AdminPage();
/// The script of the admin page.
std::string_view AdminScript();
/// The login form; a non-empty `message` (plain text) says why the last
/// attempt was refused.
std::string LoginPage(std::string_view message);

}  // namespace pellavine::config_server
