// The `preview` command of pellavine-config-server: a settings draft (a
// document file, or a stored document's version) run through whole sessions
// of the game's built-in player, reported as a table or as JSON.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace pellavine::config_server {

/// Runs `preview` with its parsed options ("--game" -> PATH, "--json" -> "").
/// `usageError` prints a usage mistake and gives its exit status. Returns the
/// exit status: 0 when the report was written, 1 when the preview could not run.
int RunPreviewCommand(const std::map<std::string, std::string>& options,
                      const std::function<int(const std::string&)>& usageError);

}  // namespace pellavine::config_server
